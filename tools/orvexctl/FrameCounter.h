// SPDX-License-Identifier: LGPL-2.1-or-later
// FrameCounter: the frames a frame grabber's callback saw on the streaming thread, for the
// command thread that waits on them.
#pragma once

#include <Orvex/smart_com.h>

#include <platform/filters.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace orvexctl {

struct FrameCounter {
  using Clock = std::chrono::steady_clock;

  FrameCounter() = default;
  FrameCounter(const FrameCounter&) = delete;
  FrameCounter& operator=(const FrameCounter&) = delete;
  virtual ~FrameCounter() = default;

  // For CFrameGrabber::addCB with the counter as the context: counts `sample`, keeps the
  // start times of the first and the last timed one, calls counted() and wakes the waiters,
  // all under `mutex`.
  static void onFrame(void* context, smart_com<IMediaSample>& sample);

  // Frames the start times say are missing between the first and the last, for frames
  // `frameDuration` apart; 0 without a duration or two times. Under `mutex`.
  std::uint64_t missing(REFERENCE_TIME frameDuration) const;

  // When a wait for `limit` frames gives up (after an hour) or, without a limit, when
  // `seconds` have passed; both from `started`.
  static Clock::time_point deadlineFor(std::optional<unsigned long> limit, double seconds, Clock::time_point started);

  // Waits, holding `lock` (on `mutex`) between the wake-ups, until done() says so or
  // `deadline` has passed; calls everySecond(seconds since `started`) once a second
  // meanwhile (may be empty). Both run under `mutex`.
  void waitFor(std::unique_lock<std::mutex>& lock, Clock::time_point started, Clock::time_point deadline,
               const std::function<bool()>& done, const std::function<void(double)>& everySecond);

  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t frames = 0;
  REFERENCE_TIME firstStart = -1;
  REFERENCE_TIME lastStart = -1;

 protected:
  // What a command does more with each sample, on the streaming thread under `mutex`, once
  // it was counted.
  virtual void counted(IMediaSample& /*sample*/) {}
};

}  // namespace orvexctl
