// SPDX-License-Identifier: LGPL-2.1-or-later
// Run, Pause, Stop: the order filters change in, rollback, GetState, clocks, and many cycles.
#include "GraphFixture.h"

#include <platform/base/SystemClock.h>

namespace {

using namespace gm_test;
using platform::ComPtr;

using Log = std::vector<std::wstring>;

// source → in-place → renderer, added in an order that is not the stream's.
class ChainTest : public GraphTest {
 protected:
  // The filters join as middle, source, renderer, so an expected log in stream order can come from
  // the connections alone and not from the order of joining. The source is live, which decides the
  // results of Pause and GetState in the tests below.
  void SetUp() override {
    GraphTest::SetUp();
    SourceConfig config;
    config.kind = platform::SourceKind::Live;
    middle = add(make<TestInPlace>(), L"Middle");
    source = add(make<TestSource>(config), L"Source");
    renderer = add(make<TestRenderer>(), L"Renderer");
    // A filter whose log pointer is null leaves no record, so all three are given the log before
    // the first state change.
    for (Hooks* h : {&source->hooks, &middle->hooks, &renderer->hooks}) h->log = &log;
    source->hooks.label = L"source";
    middle->hooks.label = L"middle";
    renderer->hooks.label = L"renderer";
    ASSERT_EQ(graph->Connect(source->out(), middle->in()), S_OK);
    ASSERT_EQ(graph->Connect(middle->out(), renderer->in()), S_OK);
  }

  FILTER_STATE stateOf(IBaseFilter* f) {
    FILTER_STATE s = State_Stopped;
    // Waits up to 1000 ms for a pending change. The result code is ignored, because a paused live
    // source answers VFW_S_CANT_CUE, which is no failure and still fills in the state.
    f->GetState(1000, &s);
    return s;
  }
  bool allIn(FILTER_STATE s) {
    return stateOf(source.get()) == s && stateOf(middle.get()) == s && stateOf(renderer.get()) == s;
  }

  StateLog log;
  ComPtr<TestSource> source;
  ComPtr<TestInPlace> middle;
  ComPtr<TestRenderer> renderer;
};

TEST_F(ChainTest, DownstreamFirstGoingUpSourcesFirstGoingDown) {
  // Starting from Stopped takes two passes: all filters reach Paused before the first one runs.
  // Within a pass the renderer goes first, so receivers are ready before the source delivers.
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  EXPECT_EQ(log.entries(), (Log{L"renderer>Paused", L"middle>Paused", L"source>Paused", L"renderer>Running",
                                L"middle>Running", L"source>Running"}));
  log.clear();
  ASSERT_EQ(control->Pause(), S_OK);
  EXPECT_EQ(log.entries(), (Log{L"source>Paused", L"middle>Paused", L"renderer>Paused"}));
  log.clear();
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  EXPECT_EQ(log.entries(), (Log{L"renderer>Running", L"middle>Running", L"source>Running"}));
  log.clear();
  // Stopping from Running also passes through Paused, now with the source first, so that it ceases
  // to deliver before the filters below it stop.
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(log.entries(), (Log{L"source>Paused", L"middle>Paused", L"renderer>Paused", L"source>Stopped",
                                L"middle>Stopped", L"renderer>Stopped"}));
  log.clear();
  ASSERT_EQ(control->Stop(), S_OK);  // already there: nothing happens
  EXPECT_TRUE(log.entries().empty());
}

TEST_F(ChainTest, AFailingFilterRollsTheOthersBackAndTheGraphStaysUsable) {
  middle->hooks.refuse = State_Running;
  middle->hooks.refuseWith = VFW_E_RUNTIME_ERROR;
  EXPECT_EQ(control->Run(), VFW_E_RUNTIME_ERROR);
  // The refused step leaves no entry. Only the renderer had reached Running, so it alone returns
  // to Paused; after that all three are stopped, source first, because the graph started from
  // Stopped.
  EXPECT_EQ(log.entries(), (Log{L"renderer>Paused", L"middle>Paused", L"source>Paused", L"renderer>Running",
                                L"renderer>Paused", L"source>Stopped", L"middle>Stopped", L"renderer>Stopped"}));
  EXPECT_TRUE(allIn(State_Stopped));
  OAFilterState state = -1;
  EXPECT_EQ(control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);

  // From Paused, a failing Run goes back to Paused, not further.
  middle->hooks.refuse = -1;
  // Checked with SUCCEEDED because pausing from Stopped gives S_FALSE with a live source.
  ASSERT_TRUE(SUCCEEDED(control->Pause()));
  source->hooks.refuse = State_Running;
  log.clear();
  EXPECT_EQ(control->Run(), E_FAIL);
  // The source is last going up, so both others are already running when it refuses. They go back
  // in the downward order, middle before renderer.
  EXPECT_EQ(log.entries(), (Log{L"renderer>Running", L"middle>Running", L"middle>Paused", L"renderer>Paused"}));
  EXPECT_TRUE(allIn(State_Paused));

  source->hooks.refuse = -1;
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  EXPECT_TRUE(eventually([&] { return renderer->received() > 3; }));
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_TRUE(allIn(State_Stopped));
}

TEST_F(ChainTest, GetStateReportsTheLiveSourceThatCannotCue) {
  // The success code depends on the start: from Stopped the live source has nothing to cue with,
  // whereas pausing a running graph gives S_OK in the tests above and below.
  EXPECT_EQ(control->Pause(), S_FALSE);  // a filter answered VFW_S_CANT_CUE
  OAFilterState state = -1;
  EXPECT_EQ(control->GetState(1000, &state), VFW_S_CANT_CUE);
  EXPECT_EQ(state, State_Paused);
  EXPECT_EQ(renderer->received(), 0) << "a live source delivers only while running";
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  EXPECT_EQ(control->GetState(1000, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  EXPECT_EQ(control->GetState(0, nullptr), E_POINTER);
}

TEST_F(ChainTest, GetStateDoesNotWaitForAStateChangeInProgress) {
  // Stops the renderer inside its change to Paused, which keeps the graph's Pause unfinished on
  // the other thread for as long as the test needs.
  renderer->hooks.hold = State_Paused;
  std::thread pauser([&] { control->Pause(); });
  // Without this wait GetState could run before the other thread has begun and would see a graph
  // that is simply stopped.
  ASSERT_TRUE(eventually([&] { return renderer->hooks.holding(); }));
  OAFilterState state = -1;
  EXPECT_EQ(control->GetState(10, &state), VFW_S_STATE_INTERMEDIATE);
  EXPECT_EQ(state, State_Paused) << "the state being changed to";
  // Must come before join(): the other thread cannot finish its Pause while the renderer is held.
  renderer->hooks.release();
  pauser.join();
  EXPECT_EQ(control->GetState(1000, &state), VFW_S_CANT_CUE);
  EXPECT_EQ(state, State_Paused);
}

TEST_F(ChainTest, RemovingAFilterWhileRunningIsRefusedAndTheGraphRunsOn) {
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  EXPECT_EQ(graph->RemoveFilter(middle.get()), VFW_E_NOT_STOPPED);
  // Counted after the refusal, so more than 3 further samples prove that the chain still delivers
  // and was not merely working before.
  const int before = renderer->received();
  EXPECT_TRUE(eventually([&] { return renderer->received() > before + 3; }));
  EXPECT_EQ(peer(source->out()).get(), middle->in());
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(graph->RemoveFilter(middle.get()), S_OK);
}

TEST_F(ChainTest, StartsAndStopsAThousandTimes) {
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(SUCCEEDED(control->Run())) << i;
    // Every tenth round, 100 of the 1000, stops from Paused instead of Running, so both ways down
    // are repeated.
    if (i % 10 == 0) {
      ASSERT_EQ(control->Pause(), S_OK) << i;
    }
    ASSERT_EQ(control->Stop(), S_OK) << i;
  }
  EXPECT_TRUE(allIn(State_Stopped));
  EXPECT_TRUE(drain(0).empty()) << "no run reported an error";
  // One more start, this time waiting for a sample, shows that the graph still carries data after
  // all the cycles and does not just report success.
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  EXPECT_TRUE(eventually([&] { return renderer->received() > 0; }));
}

TEST_F(ChainTest, TheSystemClockIsTheDefaultAndEveryFilterGetsIt) {
  // Read before Run so that it is a lower bound for the start time checked at the end.
  const REFERENCE_TIME before = platform::SystemClock::now();
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ComPtr<IReferenceClock> clock;
  ASSERT_EQ(graph.as<IMediaFilter>()->GetSyncSource(clock.put()), S_OK);
  ASSERT_TRUE(clock);
  // The three pointers have different types, so the list names IBaseFilter* explicitly for them to
  // convert to.
  for (IBaseFilter* f : std::initializer_list<IBaseFilter*>{source.get(), middle.get(), renderer.get()}) {
    ComPtr<IReferenceClock> theirs;
    f->GetSyncSource(theirs.put());
    EXPECT_EQ(theirs.get(), clock.get());
  }
  REFERENCE_TIME start = 0;
  ASSERT_EQ(graph.as<IGraphConfig>()->GetStartTime(&start), S_OK);
  EXPECT_GE(start, before);
  // Times are in units of 100 ns, so 10'000'000 is one second: the start may lie slightly ahead of
  // the present, but by less than that.
  EXPECT_LT(start, platform::SystemClock::now() + 10'000'000);
}

TEST_F(GraphTest, ASourceWithItsOwnClockBecomesTheGraphsClockUntilItLeaves) {
  SourceConfig config;
  config.kind = platform::SourceKind::Live;
  auto renderer = add(make<TestRenderer>(), L"Renderer");
  auto source = add(make<ClockSource>(config), L"Camera");
  ASSERT_EQ(graph->Connect(source->out(), renderer->in()), S_OK);
  // Has the graph choose its clock now, before a run. The source offers IReferenceClock itself and
  // is preferred to the system clock.
  ASSERT_EQ(graph->SetDefaultSyncSource(), S_OK);
  ComPtr<IReferenceClock> clock;
  ASSERT_EQ(graph.as<IMediaFilter>()->GetSyncSource(clock.put()), S_OK);
  EXPECT_EQ(clock.get(), static_cast<IReferenceClock*>(source.get()));
  ComPtr<IReferenceClock> renderers;
  // The choice is passed on to the other filters at once; the renderer has it although nothing has
  // run yet.
  renderer->GetSyncSource(renderers.put());
  EXPECT_EQ(renderers.get(), clock.get());

  ASSERT_TRUE(SUCCEEDED(control->Run()));
  EXPECT_TRUE(eventually([&] { return renderer->received() > 0; }));
  ASSERT_EQ(control->Stop(), S_OK);

  // The clock leaves with its filter; nobody keeps it.
  ASSERT_EQ(graph->RemoveFilter(source.get()), S_OK);
  // Having no clock is a valid answer: the call gives S_OK with a null pointer. A graph that still
  // held the removed source's clock would keep that filter alive.
  ASSERT_EQ(graph.as<IMediaFilter>()->GetSyncSource(clock.put()), S_OK);
  EXPECT_FALSE(clock);
  renderer->GetSyncSource(renderers.put());
  EXPECT_FALSE(renderers);
}

}  // namespace
