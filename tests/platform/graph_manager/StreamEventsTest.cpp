// SPDX-License-Identifier: LGPL-2.1-or-later
// The events that running graphs produce: completion, errors, device loss.
#include "GraphFixture.h"

namespace {

using namespace gm_test;
using platform::ComPtr;

// Builds a source that delivers `frames` samples and then ends with `endWith`: S_FALSE is a
// regular end of stream, a failure code makes the source fail. With `holdEnd` the end is kept back
// until the test calls releaseEnd().
SourceConfig finite(int frames, HRESULT endWith = S_FALSE, bool holdEnd = false) {
  SourceConfig c;
  c.frames = frames;
  c.endWith = endWith;
  c.holdEnd = holdEnd;
  return c;
}

using StreamEventsTest = GraphTest;

TEST_F(StreamEventsTest, CompleteIsPostedOnceAfterEveryRendererHasFinished) {
  auto quick = add(make<TestSource>(finite(5)), L"Quick");
  auto slow = add(make<TestSource>(finite(5, S_FALSE, true)), L"Slow");
  auto quickSink = add(make<TestRenderer>(), L"Quick sink");
  auto slowSink = add(make<TestRenderer>(), L"Slow sink");
  ASSERT_EQ(graph->Connect(quick->out(), quickSink->in()), S_OK);
  ASSERT_EQ(graph->Connect(slow->out(), slowSink->in()), S_OK);

  // The second pass shows that completion is tracked per run: EC_COMPLETE must come again, and
  // again only after both branches have ended.
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    const int expected = 5 * (run + 1);  // the renderers count across runs
    ASSERT_TRUE(eventually([&] { return quickSink->received() == expected && slowSink->received() == expected; }));
    // One renderer is done, the other still waits for its end of stream.
    LONG code = 0;
    // All ten samples have arrived but the slow branch has not ended, so the wait has to time out.
    // An event posted for the first finished renderer alone would show up here.
    EXPECT_EQ(events->WaitForCompletion(100, &code), E_ABORT);
    slow->releaseEnd();
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    // WaitForCompletion leaves the event in the queue, so draining still finds it. A count of one
    // therefore rules out one event per renderer.
    const std::vector<Event> taken = drain(100);
    ASSERT_EQ(countOf(taken, EC_COMPLETE), 1) << "run " << run;
    for (const Event& e : taken) {
      if (e.code != EC_COMPLETE) continue;
      EXPECT_EQ(static_cast<HRESULT>(e.param1), S_OK);
      EXPECT_EQ(e.param2, 0);
    }
    ASSERT_EQ(control->Stop(), S_OK);
  }
}

// The grabber's output pin stays unconnected, so no renderer exists to report the end. The
// in-place filter has to count as the end of its branch, or the wait below would time out.
TEST_F(StreamEventsTest, AnInPlaceFilterWithAFreeOutputEndsItsBranch) {
  auto source = add(make<TestSource>(finite(3)), L"Source");
  auto grabber = add(make<TestInPlace>(), L"Grabber");
  ASSERT_EQ(graph->Connect(source->out(), grabber->in()), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  LONG code = 0;
  ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(grabber->seen(), 3);
}

TEST_F(StreamEventsTest, AFailingSourceAbortsOnceWithItsCodeAndTheGraphCanStop) {
  // The value does not fit a signed 32-bit literal, hence the unsigned suffix and the cast. Its
  // top bit is set, which makes it a failure HRESULT.
  constexpr HRESULT kDeviceFailure = static_cast<HRESULT>(0x80040999u);
  auto source = add(make<TestSource>(finite(3, kDeviceFailure)), L"Source");
  auto renderer = add(make<TestRenderer>(), L"Renderer");
  ASSERT_EQ(graph->Connect(source->out(), renderer->in()), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  LONG code = 0;
  ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  const std::vector<Event> taken = drain(100);
  ASSERT_EQ(countOf(taken, EC_ERRORABORT), 1);
  // An error abort takes the place of completion; the two are not both posted for one run.
  EXPECT_EQ(countOf(taken, EC_COMPLETE), 0);
  for (const Event& e : taken) {
    if (e.code == EC_ERRORABORT) {
      EXPECT_EQ(static_cast<HRESULT>(e.param1), kDeviceFailure);
    }
  }
  EXPECT_EQ(control->Stop(), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT) << "the next run reports again";
}

TEST_F(StreamEventsTest, ALostDeviceIsReportedWithTheFilter) {
  auto source = add(make<TestSource>(finite(2, HRESULT_DEVICE_NOT_CONNECTED)), L"Camera");
  auto renderer = add(make<TestRenderer>(), L"Renderer");
  ASSERT_EQ(graph->Connect(source->out(), renderer->in()), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  // Taken straight from the queue instead of through WaitForCompletion, so the device loss must be
  // the first event the graph posts.
  Event e{};
  ASSERT_EQ(events->GetEvent(&e.code, &e.param1, &e.param2, 10000), S_OK);
  EXPECT_EQ(e.code, EC_DEVICE_LOST);
  // COM promises equal pointers for one object only when both come from QueryInterface for
  // IID_IUnknown, so the filter is asked for that pointer before comparing.
  ComPtr<IUnknown> identity;
  source->QueryInterface(IID_IUnknown, identity.putVoid());
  EXPECT_EQ(reinterpret_cast<IUnknown*>(e.param1), identity.get());
  EXPECT_EQ(e.param2, 0);
  // Must follow the comparison, since it gives up the reference that the event holds on the
  // filter.
  events->FreeEventParams(e.code, e.param1, e.param2);
  EXPECT_EQ(control->Stop(), S_OK);
}

}  // namespace
