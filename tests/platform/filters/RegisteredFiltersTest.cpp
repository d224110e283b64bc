// SPDX-License-Identifier: LGPL-2.1-or-later
// Every filter class registered in CLSID_LegacyAmFilterCategory goes through
// Stop -> Pause -> Run -> Pause -> Stop, alone and, when it takes video, with a source in
// front of it and a sink behind it.
#include "GraphHarness.h"

#include <platform/base/SystemClock.h>
#include <platform/com.h>
#include <platform/devenum.h>
#include <platform/grabber.h>
#include <platform/registry.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace orvex_test;

// Drives registered filters through their state changes, first joined to a fake graph with no
// connection, then inside a streaming chain, and ends with the registration data of four stock
// classes. The registry supplies the list of entries, create turns an entry's CLSID into a filter,
// and cycle walks that filter through the states. Entries that cannot take part in a video chain
// are skipped in the streaming test, so a minimum count at its end keeps it from passing with
// nothing streamed.
ComPtr<IBaseFilter> create(const CLSID& clsid) {
  ComPtr<IBaseFilter> filter;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.putVoid()), S_OK);
  return filter;
}

// Takes the filter through the cycle and checks each state it reports.
void cycle(IBaseFilter* filter) {
  // Lambdas without captures convert to plain function pointers, so the table can hold the calls
  // themselves.
  struct Step {
    HRESULT (*go)(IBaseFilter*);
    FILTER_STATE state;
  };
  // Starts with Stop on a filter that is already stopped, which has to succeed too.
  const Step steps[] = {
      {[](IBaseFilter* f) { return f->Stop(); }, State_Stopped},
      {[](IBaseFilter* f) { return f->Pause(); }, State_Paused},
      {[](IBaseFilter* f) { return f->Run(0); }, State_Running},
      {[](IBaseFilter* f) { return f->Pause(); }, State_Paused},
      {[](IBaseFilter* f) { return f->Stop(); }, State_Stopped},
  };
  for (const Step& step : steps) {
    HRESULT hr = step.go(filter);
    // VFW_S_CANT_CUE is a success code, returned when a paused filter has no data to cue.
    // SUCCEEDED would be too loose here, as it would also let S_FALSE through, a transition still
    // under way.
    EXPECT_TRUE(hr == S_OK || hr == VFW_S_CANT_CUE) << std::hex << hr;
    FILTER_STATE state;
    // Waits up to five seconds for a transition to finish before the state is compared.
    hr = filter->GetState(5000, &state);
    EXPECT_TRUE(hr == S_OK || hr == VFW_S_CANT_CUE) << std::hex << hr;
    EXPECT_EQ(state, step.state);
  }
}

// An empty category would let the loops over it pass without checking anything, hence the
// expectation here.
std::vector<platform::CategoryEntry> registeredFilters() {
  auto entries = platform::categoryEntries(CLSID_LegacyAmFilterCategory);
  EXPECT_FALSE(entries.empty());
  return entries;
}

TEST(RegisteredFilters, EachCyclesThroughItsStatesUnconnected) {
  for (const platform::CategoryEntry& entry : registeredFilters()) {
    SCOPED_TRACE(std::string(entry.displayName.begin(), entry.displayName.end()));
    ComPtr<IBaseFilter> filter = create(entry.clsid);
    ASSERT_TRUE(filter);
    CLSID clsid{};
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, entry.clsid);
    // Created per entry, so the error count below belongs to one filter.
    auto graph = platform::makeComObject<FakeGraph>();
    ComPtr<IReferenceClock> clock = platform::makeComObject<platform::SystemClock>();
    ASSERT_EQ(filter->JoinFilterGraph(graph.get(), L"under test"), S_OK);
    ASSERT_EQ(filter->SetSyncSource(clock.get()), S_OK);
    cycle(filter.get());
    // The second cycle shows whether a stop leaves the filter able to start again.
    cycle(filter.get());
    EXPECT_EQ(graph->count(EC_ERRORABORT), 0);
    // The filter is declared before the clock and the graph and so is destroyed after them. A
    // filter holds no reference on its graph, so it has to leave while the graph still exists.
    filter->SetSyncSource(nullptr);
    filter->JoinFilterGraph(nullptr, nullptr);
  }
}

TEST(RegisteredFilters, EachThatTakesVideoCyclesWhileStreaming) {
  int streamed = 0;
  for (const platform::CategoryEntry& entry : registeredFilters()) {
    SCOPED_TRACE(std::string(entry.displayName.begin(), entry.displayName.end()));
    ComPtr<IBaseFilter> filter = create(entry.clsid);
    ASSERT_TRUE(filter);
    SourceOptions options;
    options.kind = platform::SourceKind::Live;
    auto source = TestSource::make(std::move(options));
    ComPtr<IPin> in = findPin(filter.get(), PINDIR_INPUT);
    // Without an input pin there is nothing to connect the source to.
    if (!in) continue;
    ComPtr<IPin> out = findPin(filter.get(), PINDIR_OUTPUT);
    auto sink = TestSink::make();
    std::vector<ComPtr<IBaseFilter>> line{ComPtr<IBaseFilter>(source.get()), filter};
    // A filter without an output pin ends the chain itself.
    if (out) line.emplace_back(sink.get());
    Chain chain(std::move(line));
    if (FAILED(chain.connectResult())) continue;  // it does not take what the test source offers
    ++streamed;
    for (int round = 0; round < 3; ++round) {
      // The live source has nothing to deliver while paused, so the chain cannot cue.
      EXPECT_EQ(chain.pause(), VFW_S_CANT_CUE);
      ASSERT_EQ(chain.run(), S_OK);
      // Counting from this value makes each round wait for three new buffers, whatever earlier
      // rounds filled.
      const int before = source->pin().filled();
      while (source->pin().filled() < before + 3) std::this_thread::yield();
      EXPECT_EQ(chain.pause(), VFW_S_CANT_CUE);
      EXPECT_EQ(chain.stop(), S_OK);
    }
    EXPECT_EQ(chain.graph().count(EC_ERRORABORT), 0);
  }
  EXPECT_GE(streamed, 2) << "at least the null renderer and the sample grabber";
}

TEST(RegisteredFilters, StockClassesAreRegisteredWithTheirNamesAndMerit) {
  struct Expected {
    const CLSID* clsid;
    const wchar_t* name;
    // Whether the class is also expected in the filter category; the allocator and the clock are
    // classes but not filters.
    bool listed;
  };
  const Expected all[] = {{&CLSID_NullRenderer, L"Null Renderer", true},
                          {&CLSID_SampleGrabber, L"SampleGrabber", true},
                          {&CLSID_MemoryAllocator, L"Memory Allocator", false},
                          {&CLSID_SystemClock, L"System Clock", false}};
  const auto entries = registeredFilters();
  for (const Expected& e : all) {
    std::wstring name;
    ASSERT_TRUE(platform::registeredClassName(*e.clsid, name));
    EXPECT_EQ(name, e.name);
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.clsid == *e.clsid; });
    // Fatal on a mismatch, because the iterator is dereferenced below for listed classes.
    ASSERT_EQ(it != entries.end(), e.listed) << std::string(name.begin(), name.end());
    if (!e.listed) continue;
    EXPECT_EQ(std::get<std::wstring>(it->properties.at(L"FriendlyName")), e.name);
    // The intelligent connect must never pick these by itself.
    EXPECT_EQ(it->filterData.merit, static_cast<DWORD>(MERIT_DO_NOT_USE));
    ASSERT_FALSE(it->filterData.pins.empty());
    EXPECT_FALSE(it->filterData.pins[0].output);
    // A pair of null GUIDs is the wildcard: any major type, any subtype.
    EXPECT_EQ(it->filterData.pins[0].mediaTypes.at(0), (std::pair<GUID, GUID>{GUID_NULL, GUID_NULL}));
  }
}

}  // namespace
