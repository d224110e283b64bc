// SPDX-License-Identifier: LGPL-2.1-or-later
// Adding, removing, finding and listing filters.
#include "GraphFixture.h"

namespace {

using namespace gm_test;
using platform::ComPtr;

// Checks which filters a graph counts as its members and under which names, from both sides: the
// graph's lookup and enumeration, and what a filter reports about itself. Membership holds the
// filter's side, read by membershipOf(), while names() and FindFilterByName give the graph's. The
// tests follow a filter through joining, refused joining, removal and the destruction of the
// graph. Names have to stay unique within a graph, so several tests depend on which names are
// taken at that moment.
struct Membership {
  ComPtr<IFilterGraph> graph;
  std::wstring name;
};

// QueryFilterInfo adds a reference to the graph it returns, so adopt() takes that reference over
// instead of adding another. The zeroed structure gives a null graph and an empty name if the
// query fails.
Membership membershipOf(IBaseFilter* filter) {
  FILTER_INFO info{};
  EXPECT_EQ(filter->QueryFilterInfo(&info), S_OK);
  return {ComPtr<IFilterGraph>::adopt(info.pGraph), info.achName};
}

// Looks its own name up in the graph it joins, from inside the join.
class SelfSeekingFilter final : public platform::BaseFilter {
 public:
  SelfSeekingFilter() : BaseFilter(GUID_NULL) {}
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
    // A null graph means the filter is leaving. Skipping the lookup then keeps the result of the
    // join for the test to read.
    if (graph != nullptr) {
      ComPtr<IBaseFilter> found;
      // Has to come before the base class call, since the question is what the graph answers while
      // the join is still under way.
      foundWhileJoining = graph->FindFilterByName(name, found.put());
    }
    return BaseFilter::JoinFilterGraph(graph, name);
  }
  // Starts as a code the test does not expect, so a join that was never called cannot pass for a
  // lookup that found nothing.
  HRESULT foundWhileJoining = E_FAIL;
};

using MembershipTest = GraphTest;

TEST_F(MembershipTest, NamesAreUniqueAndTheFilterJoinsUnderItsName) {
  auto a = make<PlainFilter>(), b = make<PlainFilter>(), c = make<PlainFilter>();
  EXPECT_EQ(graph->AddFilter(a.get(), L"Cam"), S_OK);
  EXPECT_EQ(graph->AddFilter(b.get(), L"Cam"), VFW_S_DUPLICATE_NAME);
  EXPECT_EQ(graph->AddFilter(c.get(), L"Cam"), VFW_S_DUPLICATE_NAME);
  // A taken name gets a space and a four-digit number, counted from 0001.
  EXPECT_EQ(membershipOf(b.get()).name, L"Cam 0001");
  EXPECT_EQ(membershipOf(c.get()).name, L"Cam 0002");
  EXPECT_EQ(membershipOf(a.get()).graph.get(), static_cast<IFilterGraph*>(graph.get()));
  // Newest first.
  EXPECT_EQ(names(), (std::vector<std::wstring>{L"Cam 0002", L"Cam 0001", L"Cam"}));

  ComPtr<IBaseFilter> found;
  EXPECT_EQ(graph->FindFilterByName(L"Cam 0001", found.put()), S_OK);
  EXPECT_EQ(found.get(), static_cast<IBaseFilter*>(b.get()));
  // Lookup respects case, and a failed lookup leaves the result pointer empty although it held a
  // filter before.
  EXPECT_EQ(graph->FindFilterByName(L"cam", found.put()), VFW_E_NOT_FOUND);
  EXPECT_FALSE(found);

  // A freed name is free again.
  EXPECT_EQ(graph->RemoveFilter(b.get()), S_OK);
  auto d = make<PlainFilter>();
  // "Cam" and "Cam 0002" are still taken, so the lowest free suffix is 0001 again. The name was
  // altered, hence the duplicate code even though the number had been freed.
  EXPECT_EQ(graph->AddFilter(d.get(), L"Cam"), VFW_S_DUPLICATE_NAME);
  EXPECT_EQ(membershipOf(d.get()).name, L"Cam 0001");
}

TEST_F(MembershipTest, MissingNamesAreMadeUpFromTheClassName) {
  const GUID registeredClass = uniqueGuid();
  // The name is all this test needs of the class. Its factory creates nothing, and the filter is
  // made directly with the same class identifier.
  ASSERT_EQ(platform::registerClass(registeredClass, L"Registered Thing",
                                    [](REFIID, void** ppv) {
                                      *ppv = nullptr;
                                      return E_NOTIMPL;
                                    }),
            S_OK);
  auto named = make<PlainFilter>(registeredClass), anonymous = make<PlainFilter>(), second = make<PlainFilter>();
  EXPECT_EQ(graph->AddFilter(named.get(), nullptr), S_OK);
  // An empty name is treated like a null one. These two filters have the class GUID_NULL, which
  // leads to the plain name "Filter".
  EXPECT_EQ(graph->AddFilter(anonymous.get(), L""), S_OK);
  EXPECT_EQ(graph->AddFilter(second.get(), nullptr), S_OK);  // made-up names report no duplicate
  EXPECT_EQ(membershipOf(named.get()).name, L"Registered Thing");
  EXPECT_EQ(membershipOf(anonymous.get()).name, L"Filter");
  EXPECT_EQ(membershipOf(second.get()).name, L"Filter 0001");
  platform::unregisterClass(registeredClass);

  // Names are cut to what FILTER_INFO holds, the suffix included.
  const std::wstring longName(200, L'x');
  auto l1 = make<PlainFilter>(), l2 = make<PlainFilter>();
  EXPECT_EQ(graph->AddFilter(l1.get(), longName.c_str()), S_OK);
  EXPECT_EQ(graph->AddFilter(l2.get(), longName.c_str()), VFW_S_DUPLICATE_NAME);
  EXPECT_EQ(membershipOf(l1.get()).name, std::wstring(127, L'x'));
  // FILTER_INFO has room for 128 characters with the terminator, so 127 remain. The suffix " 0001"
  // takes 5 of them and the base is cut to 122; cutting after appending would lose the suffix and
  // the uniqueness with it.
  EXPECT_EQ(membershipOf(l2.get()).name, std::wstring(122, L'x') + L" 0001");
}

TEST_F(MembershipTest, RefusedAdditionsLeaveNoTrace) {
  EXPECT_EQ(graph->AddFilter(nullptr, L"x"), E_POINTER);

  auto a = add(make<PlainFilter>(), L"A");
  // Being a member already, here or in another graph, is an invalid argument and not a duplicate
  // name, even when the new name is free.
  EXPECT_EQ(graph->AddFilter(a.get(), L"again"), E_INVALIDARG);

  ComPtr<IGraphBuilder> other = makeGraph();
  auto elsewhere = make<PlainFilter>();
  ASSERT_EQ(other->AddFilter(elsewhere.get(), L"E"), S_OK);
  EXPECT_EQ(graph->AddFilter(elsewhere.get(), L"E"), E_INVALIDARG);
  // The refused addition must not detach the filter from the graph it belongs to.
  EXPECT_EQ(membershipOf(elsewhere.get()).graph.get(), static_cast<IFilterGraph*>(other.get()));

  auto unjoinable = make<UnjoinableFilter>();
  // The filter's own error from JoinFilterGraph comes back to the caller, and the list below shows
  // that the filter did not stay in the graph.
  EXPECT_EQ(graph->AddFilter(unjoinable.get(), L"U"), E_FAIL);
  EXPECT_EQ(names(), std::vector<std::wstring>{L"A"});
}

TEST_F(MembershipTest, DuplicateNameWhenEverySuffixIsTaken) {
  std::vector<ComPtr<PlainFilter>> filters;
  auto addNamed = [&](const std::wstring& name) {
    filters.push_back(make<PlainFilter>());
    return graph->AddFilter(filters.back().get(), name.c_str());
  };
  ASSERT_EQ(addNamed(L"N"), S_OK);
  // Each numbered name is asked for outright, so it is free and gives S_OK. With the plain "N"
  // that makes 1 + 9999 = 10000 members and leaves no four-digit suffix for the next "N".
  for (int i = 1; i <= 9999; ++i) {
    wchar_t name[16];
    std::swprintf(name, 16, L"N %04d", i);
    ASSERT_EQ(addNamed(name), S_OK) << i;
  }
  auto last = make<PlainFilter>();
  EXPECT_EQ(graph->AddFilter(last.get(), L"N"), VFW_E_DUPLICATE_NAME);
  EXPECT_FALSE(membershipOf(last.get()).graph);
  EXPECT_EQ(names().size(), 10000u);
}

TEST_F(MembershipTest, FindFilterByNameFindsMembersOnly) {
  auto seeker = make<SelfSeekingFilter>();
  ASSERT_EQ(graph->AddFilter(seeker.get(), L"Seeker"), S_OK);
  EXPECT_EQ(seeker->foundWhileJoining, VFW_E_NOT_FOUND);  // the name is taken, the filter not in yet
  ComPtr<IBaseFilter> found;
  EXPECT_EQ(graph->FindFilterByName(L"Seeker", found.put()), S_OK);
  EXPECT_EQ(found.get(), static_cast<IBaseFilter*>(seeker.get()));

  ASSERT_EQ(graph->RemoveFilter(seeker.get()), S_OK);
  EXPECT_EQ(graph->FindFilterByName(L"Seeker", found.put()), VFW_E_NOT_FOUND);
  EXPECT_FALSE(found);
  // The name, taken again, leads to the new filter.
  auto successor = add(make<PlainFilter>(), L"Seeker");
  // Removal has to clear whatever the lookup goes by, or the old filter could be found under the
  // name its successor now holds.
  EXPECT_EQ(graph->FindFilterByName(L"Seeker", found.put()), S_OK);
  EXPECT_EQ(found.get(), static_cast<IBaseFilter*>(successor.get()));
}

TEST_F(MembershipTest, RemoveFilterDisconnectsAndLetsGo) {
  auto source = add(make<TestSource>(SourceConfig{}), L"Source");
  auto renderer = add(make<TestRenderer>(), L"Renderer");
  ASSERT_EQ(graph->ConnectDirect(source->out(), renderer->in(), nullptr), S_OK);

  EXPECT_EQ(graph->RemoveFilter(nullptr), E_POINTER);
  auto stranger = make<PlainFilter>();
  // A filter that is not a member is told apart from a null pointer, and removing the same filter
  // twice counts as the former.
  EXPECT_EQ(graph->RemoveFilter(stranger.get()), VFW_E_NOT_FOUND);

  ASSERT_EQ(graph->RemoveFilter(renderer.get()), S_OK);
  // Removal breaks the connection at both ends, so the source that stays behind is free to connect
  // again.
  EXPECT_FALSE(peer(source->out()));
  EXPECT_FALSE(peer(renderer->in()));
  Membership m = membershipOf(renderer.get());
  EXPECT_FALSE(m.graph);
  EXPECT_EQ(m.name, L"");
  EXPECT_EQ(names(), std::vector<std::wstring>{L"Source"});
  EXPECT_EQ(graph->RemoveFilter(renderer.get()), VFW_E_NOT_FOUND);
}

TEST_F(MembershipTest, GraphHoldsItsFiltersAndReleasesThemDisconnectedWhenDestroyed) {
  auto source = make<TestSource>(SourceConfig{});
  auto renderer = make<TestRenderer>();
  {
    ComPtr<IGraphBuilder> g = makeGraph();
    ASSERT_EQ(g->AddFilter(source.get(), L"S"), S_OK);
    ASSERT_EQ(g->AddFilter(renderer.get(), L"R"), S_OK);
    ASSERT_EQ(g->ConnectDirect(source->out(), renderer->in(), nullptr), S_OK);
    // The graph goes out of scope while running, so its destruction has to stop and disconnect the
    // filters as well as release them. The outer pointers keep both alive for the checks that
    // follow.
    ASSERT_TRUE(SUCCEEDED(g.as<IMediaControl>()->Run()));
  }
  FILTER_STATE state;
  EXPECT_EQ(source->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  EXPECT_FALSE(peer(source->out()));
  EXPECT_FALSE(membershipOf(renderer.get()).graph);
  ComPtr<IReferenceClock> clock;
  source->GetSyncSource(clock.put());
  EXPECT_FALSE(clock);

  // A filter whose only holder is the graph lives as long as the graph.
  ComPtr<IGraphBuilder> g = makeGraph();
  {
    ComPtr<IBaseFilter> f = make<PlainFilter>();
    ASSERT_EQ(g->AddFilter(f.get(), L"only"), S_OK);
  }
  ComPtr<IBaseFilter> found;
  EXPECT_EQ(g->FindFilterByName(L"only", found.put()), S_OK);
  EXPECT_EQ(membershipOf(found.get()).name, L"only");
}

TEST_F(MembershipTest, EnumeratorIsASnapshotThatResetRenews) {
  add(make<PlainFilter>(), L"one");
  add(make<PlainFilter>(), L"two");
  ComPtr<IEnumFilters> all;
  ASSERT_EQ(graph->EnumFilters(all.put()), S_OK);
  add(make<PlainFilter>(), L"three");

  IBaseFilter* got[4] = {};
  ULONG fetched = 0;
  // Asks for 4 and gets the 2 filters present when the enumerator was made; "three" came later.
  // Fewer than requested gives S_FALSE, and the ones delivered still have to be released.
  EXPECT_EQ(all->Next(4, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  for (ULONG i = 0; i < fetched; ++i) got[i]->Release();
  // A null count is accepted for a single element alone, since the caller could not tell how many
  // of several it received.
  EXPECT_EQ(all->Next(2, got, nullptr), E_POINTER);

  // The new snapshot is "three", "two", "one", newest first, and Skip(1) passes "three". The clone
  // starts at that same position.
  ASSERT_EQ(all->Reset(), S_OK);
  EXPECT_EQ(all->Skip(1), S_OK);
  ComPtr<IEnumFilters> clone;
  ASSERT_EQ(all->Clone(clone.put()), S_OK);
  EXPECT_EQ(clone->Next(2, got, &fetched), S_OK);  // "two", "one": the rest of the new snapshot
  for (ULONG i = 0; i < fetched; ++i) got[i]->Release();
  // Reading from the clone has not moved the original: two filters are left, so skipping three
  // falls short.
  EXPECT_EQ(all->Skip(3), S_FALSE);
  EXPECT_EQ(graph->EnumFilters(nullptr), E_POINTER);
}

}  // namespace
