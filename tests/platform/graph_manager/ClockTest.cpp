// SPDX-License-Identifier: LGPL-2.1-or-later
// The graph's clock and start time, on a graph without filters.
#include "Support.h"

namespace {

using gm_test::ManualClock;
using platform::ComPtr;

// REFERENCE_TIME counts 100 ns units, so ten million of them make one second.
constexpr REFERENCE_TIME kSecond = 10'000'000;

TEST(GraphClock, RunFixesTheStartFromTheClockAndAPauseDoesNotAdvanceStreamTime) {
  ComPtr<IGraphBuilder> graph = gm_test::makeGraph();
  auto filter = graph.as<IMediaFilter>();
  auto config = graph.as<IGraphConfig>();
  auto control = graph.as<IMediaControl>();
  ComPtr<ManualClock> clock = platform::makeComObject<ManualClock>();
  ASSERT_EQ(filter->SetSyncSource(clock.get()), S_OK);
  ComPtr<IReferenceClock> got;
  ASSERT_EQ(filter->GetSyncSource(got.put()), S_OK);
  EXPECT_EQ(got.get(), static_cast<IReferenceClock*>(clock.get()));

  REFERENCE_TIME start = 0;
  EXPECT_EQ(config->GetStartTime(&start), VFW_E_WRONG_STATE);  // no run yet
  // The clock's time is set by hand, so the pause and the resume below fall at exact times and the
  // test never sleeps.
  clock->now = 100 * kSecond;
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_EQ(config->GetStartTime(&start), S_OK);
  // The start may lie a little after the clock's time, but by less than a second, so the bounds
  // are a range and not one value.
  EXPECT_GE(start, 100 * kSecond);
  EXPECT_LT(start, 101 * kSecond);
  // Stream time is clock time minus start time. With a start of 100.1 s, the pause at 103 s comes
  // at stream time 2.9 s.
  const REFERENCE_TIME streamAtPause = 103 * kSecond - start;
  clock->now = 103 * kSecond;
  ASSERT_EQ(control->Pause(), S_OK);
  clock->now = 110 * kSecond;
  ASSERT_EQ(control->Run(), S_OK);
  REFERENCE_TIME resumed = 0;
  ASSERT_EQ(config->GetStartTime(&resumed), S_OK);
  // Stream time picks up where the pause left it (plus the small start delay).
  const REFERENCE_TIME streamAtResume = 110 * kSecond - resumed;
  // The seven paused seconds must not count. In the same example the new start has to lie from
  // 107.1 s up to, but not including, 108.1 s; keeping the old start would give 9.9 s here and
  // fail.
  EXPECT_LE(streamAtResume, streamAtPause);
  EXPECT_GT(streamAtResume, streamAtPause - kSecond);

  // The graph is running again, and its clock can be neither removed nor replaced until it stops.
  EXPECT_EQ(filter->SetSyncSource(nullptr), VFW_E_NOT_STOPPED);
  EXPECT_EQ(graph->SetDefaultSyncSource(), VFW_E_NOT_STOPPED);
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(config->GetStartTime(&start), VFW_E_WRONG_STATE);
}

TEST(GraphClock, RunWithTheGivenStartAndWithoutAClock) {
  ComPtr<IGraphBuilder> graph = gm_test::makeGraph();
  auto filter = graph.as<IMediaFilter>();
  auto config = graph.as<IGraphConfig>();
  ASSERT_EQ(filter->SetSyncSource(nullptr), S_OK);
  ComPtr<IReferenceClock> got;
  ASSERT_EQ(filter->GetSyncSource(got.put()), S_OK);
  EXPECT_FALSE(got);
  // IMediaFilter::Run takes the start time from the caller, and the graph must report exactly that
  // value, with no delay added.
  ASSERT_EQ(filter->Run(12345), S_OK);
  REFERENCE_TIME start = 0;
  ASSERT_EQ(config->GetStartTime(&start), S_OK);
  EXPECT_EQ(start, 12345);
  ASSERT_EQ(filter->Stop(), S_OK);
  // Explicitly without a clock, the first start does not choose one.
  ASSERT_EQ(graph.as<IMediaControl>()->Run(), S_OK);
  ASSERT_EQ(filter->GetSyncSource(got.put()), S_OK);
  EXPECT_FALSE(got);
  graph.as<IMediaControl>()->Stop();

  CLSID clsid = GUID_NULL;
  EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_FilterGraph);
  EXPECT_EQ(filter->GetSyncSource(nullptr), E_POINTER);
}

}  // namespace
