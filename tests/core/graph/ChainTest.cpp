// SPDX-License-Identifier: LGPL-2.1-or-later
// CFilterChain: members, ends, rollback of a failed addition.
#include "GraphSupport.h"

#include <Orvex/FilterChain.h>

namespace {

using namespace graph_test;
using Orvex::CFilter;
using Orvex::CFilterChain;
using Orvex::CFilterGraph;
using Orvex::IFilterItf;

// Records what is asked of it in a log shared by the elements of one test.
class Element : public IFilterItf {
 public:
  // The log is held by reference and must outlive the element, because the destructor still writes
  // to it.
  Element(std::string label, std::vector<std::string>& log, HRESULT addResult = S_OK, HRESULT removeResult = S_OK)
      : label_(std::move(label)), log_(log), add_(addResult), remove_(removeResult) {}
  // Logging the destruction lets a test see when the last owner lets go, and in which order.
  ~Element() override { log_.push_back(label_ + ".destroyed"); }
  bool isValid() const override { return valid; }
  smart_ptr<CFilterGraph> getFilterGraph() const override { return smart_ptr<CFilterGraph>(); }
  void run() override { log_.push_back(label_ + ".run"); }
  void pause() override { log_.push_back(label_ + ".pause"); }
  void stop() override { log_.push_back(label_ + ".stop"); }
  _FilterState getState(unsigned long timeout, tStateQuery query) const override {
    // Both arguments are logged as numbers, so a test can see that the chain passes them on
    // unchanged.
    log_.push_back(label_ + ".getState " + std::to_string(timeout) + " " + std::to_string(query));
    return state;
  }
  HRESULT addToGraph(CFilterGraph&) override {
    log_.push_back(label_ + ".add");
    return add_;
  }
  HRESULT removeFromGraph(CFilterGraph&) override {
    log_.push_back(label_ + ".remove");
    return remove_;
  }
  std::vector<Orvex::CPin> getInputPins() const override { return inputs; }

  bool valid = true;
  _FilterState state = State_Paused;
  std::vector<Orvex::CPin> inputs;

 private:
  std::string label_;
  std::vector<std::string>& log_;
  HRESULT add_, remove_;
};

// Makes the chain's joining step observable: joined counts how often connect reaches
// internal_connect.
class Chain : public CFilterChain {
 public:
  using CFilterChain::CFilterChain;
  int joined = 0;

 protected:
  void internal_connect() override { ++joined; }
};

struct ChainFixture : ::testing::Test {
  smart_ptr<IFilterItf> element(const std::string& label, HRESULT add = S_OK, HRESULT remove = S_OK) {
    return make_smart<Element>(label, log, add, remove);
  }
  // Locals of a test body are destroyed before the fixture's members, so elements can still log
  // while their chain goes away.
  std::vector<std::string> log;
  CFilterGraph graph;
};

TEST_F(ChainFixture, FailedAdditionRemovesTheEarlierMembersBackwards) {
  Chain chain;
  chain.addFilter(element("a"));
  chain.addFilter(element("b"));
  chain.addFilter(element("c", E_ACCESSDENIED));
  chain.addFilter(element("d"));
  EXPECT_EQ(chain.addToGraph(graph), E_ACCESSDENIED);
  // c refuses, so d is never asked. c itself is not removed, since it was never added; b and a are
  // undone in reverse order.
  EXPECT_EQ(log, (std::vector<std::string>{"a.add", "b.add", "c.add", "b.remove", "a.remove"}));

  // Through the graph the failure becomes error 21 with the code.
  log.clear();
  // addToGraph returns the HRESULT, while the graph's addFilter turns the same failure into an
  // exception.
  Orvex::COrvexException e = expectError(21, [&] { graph.addFilter(chain); });
  EXPECT_TRUE(contains(e.what(), Orvex::getCOMMessage(E_ACCESSDENIED))) << e.what();
}

TEST_F(ChainFixture, SuccessfulAdditionReturnsTheLastMembersCode) {
  Chain chain;
  chain.addFilter(element("a"));
  chain.addFilter(element("b", S_FALSE));
  // S_FALSE is a success code, so it triggers no rollback and is handed back as it is instead of
  // being flattened to S_OK.
  EXPECT_EQ(chain.addToGraph(graph), S_FALSE);
  EXPECT_EQ(log, (std::vector<std::string>{"a.add", "b.add"}));
}

TEST_F(ChainFixture, RemovalTriesEveryMemberAndReturnsTheLastFailure) {
  Chain chain;
  chain.addFilter(element("a", S_OK, E_FAIL));
  chain.addFilter(element("b"));
  chain.addFilter(element("c", S_OK, E_ACCESSDENIED));
  // The failure of a does not stop the walk: b and c are still asked, and c's code replaces a's
  // E_FAIL. Removal runs forwards, unlike the rollback.
  EXPECT_EQ(chain.removeFromGraph(graph), E_ACCESSDENIED);
  EXPECT_EQ(log, (std::vector<std::string>{"a.remove", "b.remove", "c.remove"}));
  Orvex::COrvexException e = expectError(22, [&] { graph.removeFilter(chain); });
  EXPECT_TRUE(contains(e.what(), Orvex::getCOMMessage(E_ACCESSDENIED))) << e.what();
}

TEST_F(ChainFixture, WithoutMembers) {
  Chain chain;
  EXPECT_EQ(chain.addToGraph(graph), S_OK);
  EXPECT_EQ(chain.removeFromGraph(graph), S_OK);
  chain.run();
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(chain.isValid());
  chain.setStart(element("s"));
  // A start alone is not enough. Validity needs both ends, but no members, as the last check
  // shows.
  EXPECT_FALSE(chain.isValid());
  chain.setEnd(element("e"));
  EXPECT_TRUE(chain.isValid());
}

TEST_F(ChainFixture, ValidityAsksMembersInOrderUntilTheFirstInvalidOne) {
  Chain chain;
  auto a = element("a"), b = element("b");
  chain.setStart(a);
  chain.setEnd(b);
  chain.addFilter(a);
  chain.addFilter(b);
  EXPECT_TRUE(chain.isValid());
  // The chain shares the element, so a change made through b is seen by the chain at once.
  static_cast<Element*>(b.get())->valid = false;
  EXPECT_FALSE(chain.isValid());
}

TEST_F(ChainFixture, RunControlGoesToMembersAndStateToTheStart) {
  Chain chain;
  auto s = element("s"), m = element("m");
  static_cast<Element*>(s.get())->state = State_Running;
  chain.setStart(s);
  // setStart does not make an element a member. Without this line run, pause and stop would not
  // reach s.
  chain.addFilter(s);
  chain.addFilter(m);
  chain.run();
  chain.pause();
  chain.stop();
  // The start alone is asked: it says Running, while m would have answered with its default,
  // Paused.
  EXPECT_EQ(chain.getState(250, IFilterItf::eStateQueryDefault), State_Running);
  EXPECT_EQ(log,
            (std::vector<std::string>{"s.run", "m.run", "s.pause", "m.pause", "s.stop", "m.stop", "s.getState 250 1"}));
  chain.connect();
  EXPECT_EQ(chain.joined, 1);
}

TEST_F(ChainFixture, CopiesShareElementsAndReleaseInOrder) {
  // The copy lives on the heap so that reset can end its life at a chosen point, before the log is
  // checked.
  auto copy = std::make_unique<Chain>();
  {
    Chain first;
    first.setStart(element("start"));
    first.setEnd(element("end"));
    first.addFilter(element("m1"));
    first.addFilter(element("m2"));
    *copy = first;
  }
  EXPECT_TRUE(log.empty());  // the copy still holds every element
  copy->run();
  // The start and end elements were never added as members, so they get no run.
  EXPECT_EQ(log, (std::vector<std::string>{"m1.run", "m2.run"}));
  log.clear();
  copy.reset();
  // Members go first, front to back, then the end and last the start.
  EXPECT_EQ(log, (std::vector<std::string>{"m1.destroyed", "m2.destroyed", "end.destroyed", "start.destroyed"}));
}

TEST_F(ChainFixture, RemoveFilterGoesByIdentity) {
  Chain chain;
  auto a = element("a"), b = element("b");
  chain.addFilter(a);
  chain.addFilter(b);
  chain.addFilter(a);
  chain.removeFilter(element("stranger"));  // not a member: nothing changes
  // Only the first match is taken out: a, b, a becomes b, a, and the run order below shows it.
  chain.removeFilter(a);
  chain.run();
  // The stranger was a temporary, destroyed at the end of its statement because the chain kept no
  // hold on it. That puts its entry before the runs.
  EXPECT_EQ(log, (std::vector<std::string>{"stranger.destroyed", "b.run", "a.run"}));
}

TEST_F(ChainFixture, PinsComeFromTheEnds) {
  CFilter s = source(L"S", MEDIASUBTYPE_YUY2), r = renderer(L"R", MEDIASUBTYPE_YUY2);
  Chain chain;
  EXPECT_TRUE(chain.getAllPins().empty());
  expectError(15, [&] { chain.getInputPin(0); });
  auto start = element("start");
  // The same pin is listed twice and counts twice, since the chain does not filter duplicates.
  static_cast<Element*>(start.get())->inputs = {in(r), in(r)};
  chain.setStart(start);
  chain.setEnd(make_smart<CFilter>(s));
  chain.addFilter(element("other"));
  EXPECT_EQ(chain.getInputPinCount(), 2u);
  EXPECT_EQ(chain.getOutputPinCount(), 1u);
  EXPECT_EQ(*chain.getOutputPin(0), out(s));
  std::vector<Orvex::CPin> all = chain.getAllPins();
  ASSERT_EQ(all.size(), 3u);
  // Input pins come before output pins, so the two inputs take indexes 0 and 1 and the output
  // index 2.
  EXPECT_EQ(all[2], out(s));
  // This start returns a null graph instead of throwing. Asking for the name then raises error 17,
  // while the membership question simply answers false.
  expectError(17, [&] { chain.getFilterGraphName(); });
  EXPECT_FALSE(chain.isFilterGraphMember());
}

TEST_F(ChainFixture, GraphMembershipAsksTheStart) {
  CFilter r = renderer(L"R", MEDIASUBTYPE_YUY2);
  Chain chain;
  chain.setStart(make_smart<CFilter>(r));
  // A start in no graph: its getFilterGraph throws error 17, which passes through.
  expectError(17, [&] { chain.isFilterGraphMember(); });
  // The filter is added directly and not through the chain. The chain's start wraps the same
  // filter, so it sees the membership too.
  graph.addFilter(r);
  EXPECT_TRUE(chain.isFilterGraphMember());
  EXPECT_EQ(chain.getFilterGraph()->get().get(), graph.get().get());
}

}  // namespace
