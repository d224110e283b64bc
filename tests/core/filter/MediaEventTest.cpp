// SPDX-License-Identifier: LGPL-2.1-or-later
// CMediaEvent: dispatch order, registrations, the debugger message, and destruction on and
// off the dispatch thread.
#include "Fixtures.h"

#include <platform/diagnostics.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace filter_test {
namespace {

using namespace std::chrono_literals;
using Orvex::CFilterGraph;
using Orvex::CMediaEvent;

constexpr long kCodeA = EC_USER + 1;
constexpr long kCodeB = EC_USER + 2;

// Calls seen by the recording callbacks, with the thread they ran on.
struct Record {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> calls;
  std::thread::id thread;

  // Runs on the dispatch thread while the test waits. Notifying before the lock is released keeps
  // a waiter from seeing the call and going on while notify_all is still running.
  void add(const std::string& call) {
    std::lock_guard lock(mutex);
    calls.push_back(call);
    thread = std::this_thread::get_id();
    changed.notify_all();
  }
  // Waits until `count` calls arrived; the calls then.
  std::vector<std::string> waitFor(std::size_t count) {
    // count is a lower limit, so calls beyond it are returned too. After 3 s the wait gives up and
    // returns what has come, so a missing call shows as a differing list instead of a hang.
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 3s, [&] { return calls.size() >= count; });
    return calls;
  }
};

void general(void* context, long code, long p1, long p2) {
  static_cast<Record*>(context)->add("general " + std::to_string(code - EC_USER) + " " + std::to_string(p1) + " " +
                                     std::to_string(p2));
}
void specific(void* context, long code, long, long) {
  static_cast<Record*>(context)->add("specific " + std::to_string(code - EC_USER));
}

// The ASSERT macros need a void function and leave only this one, so after a failure here the
// calling test still goes on to its waitFor.
void post(CFilterGraph& graph, long code, long p1 = 0, long p2 = 0) {
  smart_com<IMediaEventSink> sink = graph.get().query<IMediaEventSink>();
  ASSERT_FALSE(sink.isNull());
  ASSERT_TRUE(SUCCEEDED(sink->Notify(code, p1, p2)));
}

TEST(CMediaEvent, GeneralCallbacksComeFirstThenThoseOfTheCode) {
  CFilterGraph graph;
  graph.pauseGraph();  // a stopped graph takes no events
  Record record;
  smart_ptr<CMediaEvent> events = graph.getMediaEvent();
  // Registered in the opposite order to the one expected, so the order seen comes from the kind of
  // callback and not from the order of registration.
  events->registerCallback(specific, &record, kCodeA);
  events->registerCallback(general, &record);
  post(graph, kCodeA, 5, -6);
  post(graph, kCodeB, 7, 8);
  EXPECT_EQ(record.waitFor(3), (std::vector<std::string>{"general 1 5 -6", "specific 1", "general 2 7 8"}));
  EXPECT_NE(record.thread, std::this_thread::get_id());
}

TEST(CMediaEvent, RegistrationsCountAndDeregistrationRemovesOneAtATime) {
  CFilterGraph graph;
  graph.pauseGraph();  // a stopped graph takes no events
  Record record;
  smart_ptr<CMediaEvent> events = graph.getMediaEvent();
  events->registerCallback(specific, &record, kCodeA);
  events->registerCallback(specific, &record, kCodeA);
  post(graph, kCodeA);
  // Both calls have to arrive before the deregistration below; otherwise the first event might
  // find only one registration left and the count would be lower.
  EXPECT_EQ(record.waitFor(2).size(), 2u);

  events->deregisterCallback(specific, kCodeA);
  events->deregisterCallback(specific, kCodeB);  // a code without a list
  events->deregisterCallback(general);           // not registered
  events->registerCallback(general, &record);
  post(graph, kCodeA, 1, 1);
  EXPECT_EQ(record.waitFor(4), (std::vector<std::string>{"specific 1", "specific 1", "general 1 1 1", "specific 1"}));

  events->deregisterCallback(specific, kCodeA);  // the code's last: the code goes
  post(graph, kCodeA, 2, 2);
  post(graph, kCodeB, 3, 3);  // in order after it: once it arrives, nothing more of code A will
  EXPECT_EQ(record.waitFor(6), (std::vector<std::string>{"specific 1", "specific 1", "general 1 1 1", "specific 1",
                                                         "general 1 2 2", "general 2 3 3"}));
}

void registerFromCallback(void* context, long, long, long) {
  auto* pair = static_cast<std::pair<CMediaEvent*, Record*>*>(context);
  pair->first->registerCallback(specific, pair->second, kCodeB);  // the lock is taken again, not waited for
}

TEST(CMediaEvent, ACallbackMayRegisterWithoutWaiting) {
  CFilterGraph graph;
  graph.pauseGraph();  // a stopped graph takes no events
  Record record;
  smart_ptr<CMediaEvent> events = graph.getMediaEvent();
  // The pair is a local and is destroyed before events and graph, which is why the callback is
  // deregistered at the end, while the pair still exists.
  std::pair<CMediaEvent*, Record*> context{events.get(), &record};
  events->registerCallback(registerFromCallback, &context, kCodeA);
  post(graph, kCodeA);
  // Events are dispatched in the order posted, so code B finds the callback that the handler of
  // code A has just registered.
  post(graph, kCodeB);
  EXPECT_EQ(record.waitFor(1), (std::vector<std::string>{"specific 2"}));
  events->deregisterCallback(registerFromCallback, kCodeA);
}

TEST(CMediaEvent, DebugMessageGoesToTheDiagnosticChannel) {
  std::wstring seen;
  // The sink refers to the local string, so the previous sink is put back before seen goes out of
  // scope.
  auto previous = platform::diag::setCaptureSink([&](std::wstring_view text) { seen += text; });
  CMediaEvent::EventCallback_DbgMessage(nullptr, 1, 2, -3);
  platform::diag::setCaptureSink(previous);
  EXPECT_EQ(seen, L"CMediaEvent::EventCallback_DbgMessage => Event : 1, Param1 : 2, Param2 : -3\n");
}

TEST(CMediaEvent, DestroyingTheLastGraphCopyStopsTheThreadPromptly) {
  auto graph = std::make_unique<CFilterGraph>();
  graph->pauseGraph();
  Record record;
  // The CMediaEvent handle is a temporary and is not kept, which leaves graph as the test's only
  // owner when it is reset. Waiting for the first call makes sure the dispatch thread is running
  // before the clock starts.
  graph->getMediaEvent()->registerCallback(general, &record);
  post(*graph, kCodeA);
  record.waitFor(1);
  const auto start = std::chrono::steady_clock::now();
  graph.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
}

struct SelfDestruct {
  CFilterGraph* graph = nullptr;
  Record record;
  std::atomic<bool> deleted{false};
};

// After the delete only state may be touched; it belongs to the test and outlives the graph.
// "deleted" is added last, so a delete that hung would leave the record empty.
void destroyGraph(void* context, long, long, long) {
  auto* state = static_cast<SelfDestruct*>(context);
  delete state->graph;  // the last copy: its dispatcher ends on its own thread
  state->deleted = true;
  state->record.add("deleted");
}
void after(void* context, long, long, long) { static_cast<SelfDestruct*>(context)->record.add("after"); }

TEST(CMediaEvent, ACallbackThatDestroysTheLastGraphCopyNeitherHangsNorCallsOn) {
  auto state = std::make_shared<SelfDestruct>();
  state->graph = new CFilterGraph();
  state->graph->pauseGraph();
  // The sink is fetched up front because state->graph may already be deleted when the second event
  // is sent.
  smart_com<IMediaEventSink> sink = state->graph->get().query<IMediaEventSink>();
  {
    smart_ptr<CMediaEvent> events = state->graph->getMediaEvent();
    // destroyGraph is registered first, so after is next in line for the same event and again for
    // the second one. The block ends before the events are sent, so this handle does not keep the
    // dispatcher alive.
    events->registerCallback(destroyGraph, state.get());
    events->registerCallback(after, state.get());
  }
  ASSERT_TRUE(SUCCEEDED(sink->Notify(kCodeA, 0, 0)));
  ASSERT_TRUE(SUCCEEDED(sink->Notify(kCodeB, 0, 0)));
  EXPECT_EQ(state->record.waitFor(1), std::vector<std::string>{"deleted"});
  std::this_thread::sleep_for(100ms);  // room for a wrongly continued dispatch
  EXPECT_EQ(state->record.waitFor(1), std::vector<std::string>{"deleted"});
}

struct Flow {
  std::atomic<int> delivered{0};
  std::atomic<bool> destroyed{false};
  std::atomic<int> late{0};
};

void count(void* context, long, long, long) {
  auto* flow = static_cast<Flow*>(context);
  // destroyed is set only once reset() has returned, so a call that runs while the graph is being
  // destroyed is not counted as late.
  if (flow->destroyed) ++flow->late;
  ++flow->delivered;
}

TEST(CMediaEvent, DestroyingWhileEventsFlowEndsCleanly) {
  // Repeated because the outcome depends on where the dispatcher happens to be when the graph
  // goes.
  for (int round = 0; round < 20; ++round) {
    Flow flow;
    auto graph = std::make_unique<CFilterGraph>();
    graph->pauseGraph();
    graph->getMediaEvent()->registerCallback(count, &flow);
    smart_com<IMediaEventSink> sink = graph->get().query<IMediaEventSink>();
    std::atomic<bool> posting{true};
    std::thread poster([&] {
      while (posting) sink->Notify(kCodeA, 1, 2);
    });
    while (flow.delivered < 5) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    graph.reset();
    flow.destroyed = true;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2100ms);
    // The poster is still sending, so a dispatcher that lived on would have events to deliver and
    // would raise late. posting must be cleared before join, or the poster's loop would not end.
    std::this_thread::sleep_for(2ms);
    posting = false;
    poster.join();
    EXPECT_EQ(flow.late, 0);
  }
}

}  // namespace
}  // namespace filter_test
