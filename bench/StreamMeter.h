// SPDX-License-Identifier: LGPL-2.1-or-later
// One measured stretch of streaming in a bench program: the wall-clock time, the frames and
// the process's heap allocations (AllocationCounter) between start and stop, and the figures
// the programs print from them. The caller reads its own frame counter and hands the value
// in, so the meter works with any callback.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvex_bench {

class StreamMeter {
 public:
  // Marks the start; `frames` is the caller's frame counter now.
  void start(std::uint64_t frames);
  // Marks the end; `frames` is the caller's frame counter now (at least the value given to
  // start).
  void stop(std::uint64_t frames);

  // Between start and stop.
  std::uint64_t frames() const { return frames_; }
  double seconds() const { return seconds_; }
  long allocations() const { return allocations_; }
  // Allocations at start: 0 means the counter's hooks are not in use.
  long allocationsAtStart() const { return allocationsAtStart_; }

  // 0 when no frame went through.
  double nsPerFrame() const;
  double framesPerSecond() const;
  double allocationsPerFrame() const;

 private:
  std::chrono::steady_clock::time_point started_;
  std::uint64_t framesAtStart_ = 0;
  long allocationsAtStart_ = 0;
  std::uint64_t frames_ = 0;
  double seconds_ = 0;
  long allocations_ = 0;
};

}  // namespace orvex_bench
