// SPDX-License-Identifier: LGPL-2.1-or-later
#include "StreamMeter.h"

#include "AllocationCounter.h"

namespace orvex_bench {

// Takes a baseline of frames, allocations and time at start, which stop turns into differences for
// the per-frame figures, so start must come first.
void StreamMeter::start(std::uint64_t frames) {
  framesAtStart_ = frames;
  allocationsAtStart_ = AllocationCounter::count();
  // Read last, so that counting the allocations is not timed.
  started_ = std::chrono::steady_clock::now();
}

void StreamMeter::stop(std::uint64_t frames) {
  // The clock first: what follows is not part of the stretch.
  seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  allocations_ = AllocationCounter::count() - allocationsAtStart_;
  // Unsigned: a count below the one given to start would wrap around.
  frames_ = frames - framesAtStart_;
}

// 200 frames in 0.5 s give 2,500,000 ns.
double StreamMeter::nsPerFrame() const { return frames_ > 0 ? seconds_ * 1e9 / double(frames_) : 0; }

double StreamMeter::framesPerSecond() const { return seconds_ > 0 ? double(frames_) / seconds_ : 0; }

double StreamMeter::allocationsPerFrame() const { return frames_ > 0 ? double(allocations_) / double(frames_) : 0; }

}  // namespace orvex_bench
