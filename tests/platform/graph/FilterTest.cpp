// SPDX-License-Identifier: LGPL-2.1-or-later
// The filter base: identity and graph membership, pins and their enumeration, the clock,
// state changes with their hook, GetState during a change, and pin lifetimes.
#include "GraphHarness.h"

#include <platform/base/BaseFilter.h>
#include <platform/base/BaseInputPin.h>
#include <platform/base/BaseOutputPin.h>
#include <platform/base/SystemClock.h>
#include <platform/com.h>

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace orvex_test;
using platform::BaseFilter;

ORVEX_DEFINE_GUID(CLSID_HookFilter, 0x5E57F17E, 0x0002, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02);

using Step = std::pair<FILTER_STATE, FILTER_STATE>;

// Records every step of its one state-change hook; can fail or hold one step.
class HookFilter : public BaseFilter {
 public:
  explicit HookFilter(std::atomic<int>* destroyed = nullptr)
      : BaseFilter(CLSID_HookFilter), in_(this), out_(this), destroyed_(destroyed) {
    // The order of registration is the order of enumeration, so EnumPins yields In and then Out.
    addPin(&in_);
    addPin(&out_);
  }
  // The counter belongs to the test and must outlive the filter.
  ~HookFilter() override {
    if (destroyed_) ++*destroyed_;
  }

  // The hook appends without a lock, so read this only after the state call that fills it has
  // returned.
  std::vector<Step> steps;
  // Stopped to Stopped is not a step the filter takes, so by default no step matches and none
  // fails or is held.
  Step failing{State_Stopped, State_Stopped};
  Step holding{State_Stopped, State_Stopped};
  // A promise can be set once, so the held step may happen only once in the life of a filter.
  std::promise<void> entered;
  // Assign this before a held step can start, since the hook waits on it and a default-constructed
  // future has no state to wait for.
  std::shared_future<void> release;

 protected:
  HRESULT onStateChange(FILTER_STATE from, FILTER_STATE to) override {
    // Recorded before the hold and the result, so a refused step appears in the list too.
    steps.emplace_back(from, to);
    if (Step{from, to} == holding) {
      entered.set_value();
      release.wait();
    }
    return Step{from, to} == failing ? E_FAIL : S_OK;
  }

 private:
  // The pins are members of the filter, so they live exactly as long as it does, and a reference
  // to a pin has to keep the whole filter alive.
  struct In : platform::BaseInputPin {
    explicit In(BaseFilter* f) : BaseInputPin(f, L"In") {}
    HRESULT checkMediaType(const AM_MEDIA_TYPE&) override { return S_OK; }
    HRESULT receive(IMediaSample*) override { return S_OK; }
  } in_;
  struct Out : platform::BaseOutputPin {
    explicit Out(BaseFilter* f) : BaseOutputPin(f, L"Out") {}
    HRESULT checkMediaType(const AM_MEDIA_TYPE&) override { return S_OK; }
  } out_;
  std::atomic<int>* destroyed_;
};

// Release returns the count left after it, which is the count before the AddRef: with 2 references
// it goes to 3 and back, and the result is 2. The number means something only while no other
// thread changes the count.
ULONG refs(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

TEST(BaseFilter, NameGraphAndIdentity) {
  auto filter = platform::makeComObject<HookFilter>();
  auto graph = platform::makeComObject<FakeGraph>();

  FILTER_INFO info{};
  ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_STREQ(info.achName, L"");

  // A baseline is compared rather than a fixed number, so the references the test itself holds do
  // not matter.
  const ULONG before = refs(graph->identity());
  ASSERT_EQ(filter->JoinFilterGraph(graph.get(), L"my filter"), S_OK);
  EXPECT_EQ(refs(graph->identity()), before) << "the filter keeps no reference on its graph";
  ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
  EXPECT_STREQ(info.achName, L"my filter");
  EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(graph.get()));
  EXPECT_EQ(refs(graph->identity()), before + 1) << "QueryFilterInfo hands out a reference";
  // The reference belongs to the caller and must be given back, or the graph would leak.
  info.pGraph->Release();

  ASSERT_EQ(filter->notifyEvent(EC_USER, 1, 2), S_OK);
  EXPECT_EQ(graph->count(EC_USER), 1);

  // Joining a null graph is how a filter leaves: both the graph pointer and the name are cleared.
  ASSERT_EQ(filter->JoinFilterGraph(nullptr, nullptr), S_OK);
  ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_STREQ(info.achName, L"");
  EXPECT_EQ(filter->notifyEvent(EC_USER, 1, 2), S_FALSE) << "no graph, nobody to tell";

  CLSID clsid{};
  EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_HookFilter);
  // Starting from a non-null value shows that the out parameter is cleared even though the call
  // fails.
  LPWSTR vendor = reinterpret_cast<LPWSTR>(0x1);
  EXPECT_EQ(filter->QueryVendorInfo(&vendor), E_NOTIMPL);
  EXPECT_EQ(vendor, nullptr);
  EXPECT_EQ(filter->QueryFilterInfo(nullptr), E_POINTER);
  EXPECT_EQ(filter->GetClassID(nullptr), E_POINTER);
}

TEST(BaseFilter, EnumPinsIsASnapshotAndFindPinUsesIds) {
  auto filter = platform::makeComObject<HookFilter>();
  ComPtr<IEnumPins> pins;
  ASSERT_EQ(filter->EnumPins(pins.put()), S_OK);
  IPin* got[3] = {};
  ULONG fetched = 0;
  // Without a fetched count the caller could not tell how many of the two slots were filled. The
  // refused call must not move the position either, as the next one still gets both pins.
  EXPECT_EQ(pins->Next(2, got, nullptr), E_POINTER) << "a count above 1 needs `fetched`";
  // Three are asked for and two exist, so the call returns S_FALSE with the two it found.
  ASSERT_EQ(pins->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  PIN_DIRECTION d0;
  PIN_DIRECTION d1;
  got[0]->QueryDirection(&d0);
  got[1]->QueryDirection(&d1);
  EXPECT_EQ(d0, PINDIR_INPUT);
  EXPECT_EQ(d1, PINDIR_OUTPUT);

  ASSERT_EQ(pins->Reset(), S_OK);
  // The position is now 1, so the clone's next pin is Out. The clone then moves on alone, and the
  // original still stands at 1.
  EXPECT_EQ(pins->Skip(1), S_OK);
  ComPtr<IEnumPins> clone;
  ASSERT_EQ(pins->Clone(clone.put()), S_OK);
  ComPtr<IPin> second;
  // A null fetched pointer is allowed for a count of 1, where the return code says it all.
  ASSERT_EQ(clone->Next(1, second.put(), nullptr), S_OK);
  EXPECT_EQ(second.get(), got[1]) << "a clone goes on from the same position";
  // One pin is left after position 1, so skipping five runs off the end.
  EXPECT_EQ(pins->Skip(5), S_FALSE);

  ComPtr<IPin> found;
  ASSERT_EQ(filter->FindPin(L"Out", found.put()), S_OK);
  EXPECT_EQ(found.get(), got[1]);
  IPin* none = reinterpret_cast<IPin*>(0x1);
  EXPECT_EQ(filter->FindPin(L"Nothing", &none), VFW_E_NOT_FOUND);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(filter->FindPin(L"Out", nullptr), E_POINTER);
  // Next handed out a reference with each pin. They are released only here because got[1] serves
  // in the comparisons above.
  for (IPin* p : {got[0], got[1]}) p->Release();

  LPWSTR id = nullptr;
  ASSERT_EQ(found->QueryId(&id), S_OK);
  EXPECT_STREQ(id, L"Out");
  // The string comes from the COM task allocator, and the caller frees it.
  CoTaskMemFree(id);
  PIN_INFO info{};
  ASSERT_EQ(found->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(filter.get()));
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);
  EXPECT_STREQ(info.achName, L"Out");
  info.pFilter->Release();
}

TEST(BaseFilter, PinsCountOnTheirFilter) {
  std::atomic<int> destroyed{0};
  // Declared outside the block so that it outlives the test's own filter pointer.
  ComPtr<IPin> pin;
  {
    auto filter = platform::makeComObject<HookFilter>(&destroyed);
    const ULONG before = refs(filter.get());
    ASSERT_EQ(filter->FindPin(L"In", pin.put()), S_OK);
    EXPECT_EQ(refs(filter.get()), before + 1) << "a pin reference is a filter reference";
    ComPtr<IMemInputPin> mem;
    ASSERT_EQ(pin->QueryInterface(IID_IMemInputPin, mem.putVoid()), S_OK);
    ComPtr<IUnknown> unknown;
    // COM compares objects by their IUnknown pointer: asking any interface of one object for
    // IUnknown must give the same address, here the pin's.
    ASSERT_EQ(mem->QueryInterface(IID_IUnknown, unknown.putVoid()), S_OK);
    EXPECT_EQ(unknown.get(), static_cast<IUnknown*>(pin.get())) << "a pin has its own identity";
  }
  EXPECT_EQ(destroyed, 0) << "the pin keeps its filter alive";
  PIN_INFO info{};
  ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
  // QueryPinInfo added a filter reference. It must go first, so that resetting the pin drops the
  // last one.
  info.pFilter->Release();
  pin.reset();
  EXPECT_EQ(destroyed, 1);
}

TEST(BaseFilter, StateStepsGoThroughPausedWithOneHook) {
  auto filter = platform::makeComObject<HookFilter>();
  FILTER_STATE state;
  ASSERT_EQ(filter->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);

  // From Stopped this takes two steps, to Paused and then to Running, and so makes the first two
  // entries of the expected list.
  ASSERT_EQ(filter->Run(1234), S_OK);
  EXPECT_EQ(filter->startTime(), 1234);
  ASSERT_EQ(filter->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  // Running goes back through Paused as well, which gives entries three and four.
  ASSERT_EQ(filter->Stop(), S_OK);
  ASSERT_EQ(filter->Pause(), S_OK);
  ASSERT_EQ(filter->Pause(), S_OK);  // no step: no hook
  ASSERT_EQ(filter->Stop(), S_OK);
  const std::vector<Step> expected = {{State_Stopped, State_Paused}, {State_Paused, State_Running},
                                      {State_Running, State_Paused}, {State_Paused, State_Stopped},
                                      {State_Stopped, State_Paused}, {State_Paused, State_Stopped}};
  EXPECT_EQ(filter->steps, expected);
  EXPECT_EQ(filter->GetState(0, nullptr), E_POINTER);
}

TEST(BaseFilter, AFailedAcquireCancelsTheStep) {
  auto filter = platform::makeComObject<HookFilter>();
  // Run passes Stopped to Paused and fails on the second step, so the filter is left in Paused.
  filter->failing = {State_Paused, State_Running};
  EXPECT_EQ(filter->Run(0), E_FAIL);
  FILTER_STATE state;
  filter->GetState(0, &state);
  EXPECT_EQ(state, State_Paused) << "the step that worked stays";
  // Changed while paused: Stop takes the opposite step, which succeeds, and the Pause after it is
  // refused from Stopped.
  filter->failing = {State_Stopped, State_Paused};
  ASSERT_EQ(filter->Stop(), S_OK);
  EXPECT_EQ(filter->Pause(), E_FAIL);
  filter->GetState(0, &state);
  EXPECT_EQ(state, State_Stopped);
  // A hook that fails cleans up after itself: it is not called to release what it refused.
  const std::vector<Step> expected = {{State_Stopped, State_Paused},
                                      {State_Paused, State_Running},
                                      {State_Paused, State_Stopped},
                                      {State_Stopped, State_Paused}};
  EXPECT_EQ(filter->steps, expected);
}

TEST(BaseFilter, GetStateReportsAChangeInProgress) {
  auto filter = platform::makeComObject<HookFilter>();
  std::promise<void> release;
  // The release future and the held step are set before the thread starts, because the hook reads
  // both.
  filter->release = release.get_future().share();
  filter->holding = {State_Stopped, State_Paused};
  auto entered = filter->entered.get_future();
  // Pause blocks inside the hook until it is released, so it needs a thread of its own.
  auto pausing = std::async(std::launch::async, [&] { return filter->Pause(); });
  // From here on the change is known to be in progress, with no sleep needed.
  entered.wait();
  FILTER_STATE state = State_Stopped;
  // The 20 ms run out because the hook is still held. The call reports this with its own code and
  // still fills in the state.
  EXPECT_EQ(filter->GetState(20, &state), VFW_S_STATE_INTERMEDIATE);
  EXPECT_EQ(state, State_Paused) << "the target of the change";
  EXPECT_FALSE(filter->isStopped()) << "no connection may change meanwhile";
  release.set_value();
  EXPECT_EQ(pausing.get(), S_OK);
  EXPECT_EQ(filter->GetState(INFINITE, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  filter->Stop();
}

TEST(BaseFilter, KeepsAReferenceToItsClock) {
  auto filter = platform::makeComObject<HookFilter>();
  ComPtr<IReferenceClock> clock = platform::makeComObject<platform::SystemClock>();
  const ULONG before = refs(clock.get());
  ASSERT_EQ(filter->SetSyncSource(clock.get()), S_OK);
  EXPECT_EQ(refs(clock.get()), before + 1);
  ComPtr<IReferenceClock> got;
  ASSERT_EQ(filter->GetSyncSource(got.put()), S_OK);
  EXPECT_EQ(got.get(), clock.get());

  REFERENCE_TIME now = 0;
  EXPECT_FALSE(filter->streamTime(now)) << "no stream time unless running";
  REFERENCE_TIME t = 0;
  clock->GetTime(&t);
  // Starting at the clock's present time makes stream time begin near 0, so it cannot be negative
  // here.
  ASSERT_EQ(filter->Run(t), S_OK);
  ASSERT_TRUE(filter->streamTime(now));
  EXPECT_GE(now, 0);
  filter->Stop();

  ASSERT_EQ(filter->SetSyncSource(nullptr), S_OK);
  // The filter gave its reference back and GetSyncSource had added one for the caller, so the
  // total is the same as with the filter alone.
  EXPECT_EQ(refs(clock.get()), before + 1);  // `got` still holds one
  ASSERT_EQ(filter->GetSyncSource(got.put()), S_OK);
  EXPECT_FALSE(got);
  EXPECT_EQ(filter->GetSyncSource(nullptr), E_POINTER);
}

TEST(BaseFilter, ARunningFilterIsStoppedBeforeItIsDestroyed) {
  std::atomic<int> destroyed{0};
  SourceOptions options;
  options.kind = platform::SourceKind::Live;
  options.destroyed = &destroyed;
  auto source = TestSource::make(std::move(options));
  auto sink = TestSink::make();
  ASSERT_EQ(source->output()->Connect(sink->input(), nullptr), S_OK);
  // The sink runs first so that it is ready when the source begins to deliver.
  ASSERT_EQ(sink->Run(0), S_OK);
  ASSERT_EQ(source->Run(0), S_OK);
  // Three samples received prove that the streaming thread is up before it is made to block.
  ASSERT_TRUE(sink->waitForCount(3));
  source->pin().blockNextFill();
  while (!source->pin().waitingInFill()) std::this_thread::yield();

  source.reset();  // the sink's connection still holds the source
  EXPECT_EQ(destroyed, 0);
  // The sink must be stopped before its pin can be disconnected, while the source is left running
  // on purpose.
  ASSERT_EQ(sink->Stop(), S_OK);
  // The last reference goes while the source runs with its thread stuck in fillSample: it
  // must be stopped (woken, joined) before it is destroyed.
  ASSERT_EQ(sink->input()->Disconnect(), S_OK);
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
