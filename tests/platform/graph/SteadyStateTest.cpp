// SPDX-License-Identifier: LGPL-2.1-or-later
// Steady streaming allocates nothing: from a source through an in-place filter into a
// renderer, the streaming thread makes no heap allocation per frame.
#include "AllocationCount.h"
#include "GraphHarness.h"

#include <gtest/gtest.h>

namespace {

using namespace orvex_test;

TEST(SteadyState, NoHeapAllocationPerFrame) {
  constexpr int kWarmUp = 20;
  constexpr int kMeasured = 200;
  std::size_t atStart = 0;
  std::size_t atEnd = 0;
  SourceOptions options;
  options.kind = platform::SourceKind::Live;
  options.frames = kWarmUp + kMeasured + 1;
  options.fill = [&](IMediaSample* sample, int frame) {
    // On the streaming thread: the counter is this thread's.
    if (frame == kWarmUp) atStart = allocationsOnThisThread();
    if (frame == kWarmUp + kMeasured) atEnd = allocationsOnThisThread();
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    p[0] = static_cast<BYTE>(frame);
    REFERENCE_TIME start = frame;
    REFERENCE_TIME end = frame + 1;
    sample->SetTime(&start, &end);
    sample->SetMediaTime(&start, &end);
    return S_OK;
  };
  auto source = TestSource::make(std::move(options));
  auto inPlace = TestInPlace::make();
  auto sink = TestSink::make();
  std::vector<ComPtr<IBaseFilter>> filters{ComPtr<IBaseFilter>(source.get()), ComPtr<IBaseFilter>(inPlace.get()),
                                           ComPtr<IBaseFilter>(sink.get())};
  Chain chain(std::move(filters));
  ASSERT_EQ(chain.connectResult(), S_OK);
  ASSERT_EQ(chain.run(), S_OK);
  ASSERT_TRUE(chain.graph().waitFor(EC_COMPLETE));
  EXPECT_EQ(sink->receivedCount(), kWarmUp + kMeasured + 1);
  EXPECT_EQ(atEnd - atStart, 0u) << "allocations on the streaming thread over " << kMeasured << " frames";
}

}  // namespace
