// SPDX-License-Identifier: LGPL-2.1-or-later
#include "FrameCounter.h"

#include <algorithm>

namespace orvexctl {

// Counts frames on the streaming thread while a command thread sleeps on the condition variable
// until its condition or a deadline is met. Both sides share the counters under one mutex, which
// callers of missing and waitFor must already hold.
void FrameCounter::onFrame(void* context, smart_com<IMediaSample>& sample) {
  auto* self = static_cast<FrameCounter*>(context);
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  const bool timed = SUCCEEDED(sample->GetTime(&start, &end));
  std::lock_guard<std::mutex> lock(self->mutex);
  ++self->frames;
  if (timed) {
    if (self->firstStart < 0) self->firstStart = start;
    self->lastStart = start;
  }
  self->counted(*sample.get());
  self->changed.notify_all();
}

std::uint64_t FrameCounter::missing(REFERENCE_TIME frameDuration) const {
  if (frames < 2 || frameDuration <= 0 || lastStart <= firstStart) return 0;
  // Half a duration is added to round to the nearest frame: starts 0 and 1000000 at 333333 apart
  // give 3 intervals, so 4 frames expected; with 3 counted, 1 is missing.
  const auto span = static_cast<std::uint64_t>((lastStart - firstStart + frameDuration / 2) / frameDuration) + 1;
  return span > frames ? span - frames : 0;
}

FrameCounter::Clock::time_point FrameCounter::deadlineFor(std::optional<unsigned long> limit, double seconds,
                                                          Clock::time_point started) {
  return started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit ? 3600.0 : seconds));
}

void FrameCounter::waitFor(std::unique_lock<std::mutex>& lock, Clock::time_point started, Clock::time_point deadline,
                           const std::function<bool()>& done, const std::function<void(double)>& everySecond) {
  auto nextReport = Clock::now() + std::chrono::seconds(1);
  while (Clock::now() < deadline && !done()) {
    changed.wait_until(lock, std::min(nextReport, deadline));
    if (Clock::now() >= nextReport) {
      if (everySecond) everySecond(std::chrono::duration<double>(Clock::now() - started).count());
      // Steps from the planned time, not from now, so late wake-ups do not add up.
      nextReport += std::chrono::seconds(1);
    }
  }
}

}  // namespace orvexctl
