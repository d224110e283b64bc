// SPDX-License-Identifier: LGPL-2.1-or-later
// Waiting on time: ClockWait on its own (due, woken, another event, no clock), and a source
// that paces its frames with PushSourcePin::waitForStreamTime.
#include "GraphHarness.h"

#include <platform/base/ClockWait.h>
#include <platform/base/SystemClock.h>
#include <platform/com.h>
#include <platform/events.h>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace orvex_test;
using platform::ClockWait;
using platform::SystemClock;

constexpr REFERENCE_TIME kMs = 10'000;  // 100 ns units per millisecond

ComPtr<IReferenceClock> makeClock() { return makeSystemClock(); }

// ---- ClockWait ----------------------------------------------------------------------------

TEST(ClockWait, EndsAtItsTimeAndNeverBefore) {
  ComPtr<IReferenceClock> clock = makeClock();
  ASSERT_TRUE(clock);
  // Both passes use the same expectations: with no clock, the due time is still measured on the
  // SystemClock scale.
  for (IReferenceClock* c : {clock.get(), static_cast<IReferenceClock*>(nullptr)}) {
    SCOPED_TRACE(c != nullptr ? "system clock" : "no clock");
    ClockWait wait;
    // 20 * kMs is 200,000 units of 100 ns.
    const REFERENCE_TIME due = SystemClock::now() + 20 * kMs;
    EXPECT_EQ(wait.waitUntil(c, due), ClockWait::Result::Due);
    EXPECT_GE(SystemClock::now(), due);
    // A time already passed is due at once.
    EXPECT_EQ(wait.waitUntil(c, SystemClock::now() - 1000 * kMs), ClockWait::Result::Due);
  }
}

TEST(ClockWait, AWakeUpEndsTheWaitAndStaysUntilArmed) {
  ComPtr<IReferenceClock> clock = makeClock();
  ASSERT_TRUE(clock);
  for (IReferenceClock* c : {clock.get(), static_cast<IReferenceClock*>(nullptr)}) {
    SCOPED_TRACE(c != nullptr ? "system clock" : "no clock");
    ClockWait wait;
    // 600,000 * 10,000 is 6,000,000,000 units, or 600 s, so a result of Due cannot come from time
    // running out during the test.
    const REFERENCE_TIME farAway = SystemClock::now() + 600'000 * kMs;  // ten minutes
    auto waiting = std::async(std::launch::async, [&] { return wait.waitUntil(c, farAway); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // most likely asleep by now
    wait.wake();
    // Checked with a limit before get(), which would otherwise block on a lost wake-up.
    ASSERT_EQ(waiting.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(waiting.get(), ClockWait::Result::Woken);
    // A wake-up that came before the wait is not lost...
    EXPECT_EQ(wait.waitUntil(c, farAway), ClockWait::Result::Woken);
    // This call has no due time, so it returns only because the wake-up is still latched after the
    // two waits before it.
    EXPECT_EQ(wait.waitForWake(), ClockWait::Result::Woken);
    // ...until the waiter arms again.
    wait.arm();
    // With the latch cleared, the wait can end by time again.
    EXPECT_EQ(wait.waitUntil(c, SystemClock::now() + 5 * kMs), ClockWait::Result::Due);
  }
}

TEST(ClockWait, AnotherEventEndsTheWaitAsSignalled) {
  ComPtr<IReferenceClock> clock = makeClock();
  ASSERT_TRUE(clock);
  ClockWait wait;
  // Manual reset matters because the same signal has to be seen by several waits in a row, and an
  // auto-reset event would be used up by the first.
  ClockEvent extra(true);  // manual reset
  SetEvent(extra.handle);
  EXPECT_EQ(wait.waitUntil(clock.get(), SystemClock::now() + 600'000 * kMs, extra.handle),
            ClockWait::Result::Signalled);
  EXPECT_EQ(wait.waitForWake(extra.handle), ClockWait::Result::Signalled);
  // A wake-up wins over the other event.
  wait.wake();
  EXPECT_EQ(wait.waitForWake(extra.handle), ClockWait::Result::Woken);
}

// ---- A source that paces its frames --------------------------------------------------------

class PacedSource;

// Frame n is due at stream time n * interval; the pin records when each wait ended.
class PacedPin : public platform::PushSourcePin {
 public:
  PacedPin(PacedSource* filter, REFERENCE_TIME interval);

  using WaitResult = PushSourcePin::WaitResult;
  // One entry for each finished wait, including those cut short by a stop.
  struct Wake {
    WaitResult result;
    REFERENCE_TIME due;  // stream time asked for
    // When this is false, streamTimeThen holds no usable time, so check it first.
    bool streamTimeKnown;
    REFERENCE_TIME streamTimeThen;  // the filter's stream time when the wait ended
  };
  // Returns a copy made under the lock, so a test may call it while the streaming thread is adding
  // entries.
  std::vector<Wake> wakes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return wakes_;
  }
  // Counts waits begun, not waits ended: while one is pending it is one more than the number of
  // recorded wakes.
  int waiting() const { return waiting_.load(); }

 protected:
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override {
    return mt.subtype == MEDIASUBTYPE_RGB32 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT getMediaType(ULONG position, platform::OwnedMediaType& mt) override {
    // One type is offered, at position 0; S_FALSE marks the end of the list.
    if (position != 0) return S_FALSE;
    return mt.assign(videoType(MEDIASUBTYPE_RGB32, 16, 16).get());
  }
  HRESULT fillSample(IMediaSample* sample) override;

 private:
  PacedSource* const owner_;
  const REFERENCE_TIME interval_;
  REFERENCE_TIME frame_ = 0;  // streaming thread only
  std::atomic<int> waiting_{0};
  // Mutable because the const method wakes() has to lock it.
  mutable std::mutex mutex_;
  std::vector<Wake> wakes_;
};

class PacedSource : public platform::PushSourceFilter {
 public:
  explicit PacedSource(REFERENCE_TIME interval)
      : PushSourceFilter(GUID_NULL, platform::SourceKind::Live), pin_(this, interval) {
    addSourcePin(&pin_);
  }
  PacedPin& pin() { return pin_; }
  bool now(REFERENCE_TIME& t) const { return streamTime(t); }

 private:
  PacedPin pin_;
};

PacedPin::PacedPin(PacedSource* filter, REFERENCE_TIME interval)
    : PushSourcePin(filter, L"Out"), owner_(filter), interval_(interval) {}

// Waits for the frame's due time, records how the wait ended and stamps the sample. With an
// interval of 150,000, frame 2 is due at 300,000 and is stamped 300,000 to 450,000.
HRESULT PacedPin::fillSample(IMediaSample* sample) {
  const REFERENCE_TIME due = frame_ * interval_;
  // Raised before the wait, so a test that sees the count knows that this wait has been reached.
  waiting_.fetch_add(1);
  const WaitResult result = waitForStreamTime(due);
  Wake wake{result, due, false, 0};
  // Read before taking the lock, so that contention on it does not add to the recorded time.
  wake.streamTimeKnown = owner_->now(wake.streamTimeThen);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wakes_.push_back(wake);
  }
  // The wake is already recorded, so a stop remains visible to the tests, but no frame goes out
  // and frame_ does not advance.
  if (result != WaitResult::Due) return E_ABORT;
  REFERENCE_TIME end = due + interval_;
  REFERENCE_TIME start = due;
  ++frame_;
  return sample->SetTime(&start, &end);
}

TEST(Pacing, FramesLeaveAtTheirStreamTimeOnTheClock) {
  // The first four frames are due at 0, 15, 30 and 45 ms of stream time.
  constexpr REFERENCE_TIME kInterval = 15 * kMs;
  auto source = platform::makeComObject<PacedSource>(kInterval);
  auto sink = TestSink::make();
  Chain chain({ComPtr<IBaseFilter>(source.get()), ComPtr<IBaseFilter>(sink.get())});
  ASSERT_EQ(chain.connectResult(), S_OK);
  ASSERT_EQ(chain.run(), S_OK);
  ASSERT_TRUE(sink->waitForCount(4));
  ASSERT_EQ(chain.stop(), S_OK);
  const auto wakes = source->pin().wakes();
  // There may be more than four, as the source goes on until the stop and an interrupted wait is
  // recorded too.
  ASSERT_GE(wakes.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(wakes[i].result, PacedPin::WaitResult::Due);
    ASSERT_TRUE(wakes[i].streamTimeKnown);
    EXPECT_GE(wakes[i].streamTimeThen, wakes[i].due) << "a frame left before its time";
  }
}

TEST(Pacing, StopDuringALongFrameIntervalReturnsPromptly) {
  // One frame every 100 s: the first goes at once, the second is far away.
  auto source = platform::makeComObject<PacedSource>(1'000'000'000);
  auto sink = TestSink::make();
  Chain chain({ComPtr<IBaseFilter>(source.get()), ComPtr<IBaseFilter>(sink.get())});
  ASSERT_EQ(chain.connectResult(), S_OK);
  ASSERT_EQ(chain.run(), S_OK);
  // Frame 0 is due at stream time 0 and arrives at once. The loop below then waits for the count
  // to reach 2, so that the stop meets the pin at its second wait.
  ASSERT_TRUE(sink->waitForCount(1));
  while (source->pin().waiting() < 2) std::this_thread::yield();

  // Run on another thread so that a stop that hangs is reported as a failure after kPatience.
  auto stopping = std::async(std::launch::async, [&] { return chain.stop(); });
  ASSERT_EQ(stopping.wait_for(kPatience), std::future_status::ready) << "Stop hangs in the pacing wait";
  EXPECT_EQ(stopping.get(), S_OK);
  const auto wakes = source->pin().wakes();
  // One entry is frame 0, which was due, and the other is frame 1, whose wait was ended by the
  // stop and which never reached the sink.
  ASSERT_EQ(wakes.size(), 2u);
  EXPECT_EQ(wakes[1].result, PacedPin::WaitResult::Stopping);
  EXPECT_EQ(sink->receivedCount(), 1);
  EXPECT_TRUE(chain.graph().events().empty()) << "a wait ended by Stop is silence";
}

}  // namespace
