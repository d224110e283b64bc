// SPDX-License-Identifier: LGPL-2.1-or-later
// The counts behind IAMDroppedFrames, shared by the capture sources: frames delivered and
// lost in the current stream, with the numbers of the latest lost ones. The streaming thread
// counts; any thread reads.
#pragma once

#include <platform/devicecontrol.h>
#include <platform/sync.h>

#include <atomic>
#include <cstdint>

namespace platform {

class FrameCounter {
 public:
  // A new stream: everything back to zero. Before the streaming thread starts.
  void reset();
  // One frame delivered with `bytes` of data. No lock.
  void delivered(std::uint32_t bytes) noexcept {
    delivered_.fetch_add(1, std::memory_order_relaxed);
    bytes_.fetch_add(bytes, std::memory_order_relaxed);
  }
  // `count` frames lost, the first of them frame number `first`.
  void dropped(std::uint64_t first, std::uint64_t count);

  // The IAMDroppedFrames answers.
  HRESULT numDropped(LONG* dropped) const;
  HRESULT numNotDropped(LONG* notDropped) const;
  HRESULT droppedInfo(LONG size, LONG* frames, LONG* copied) const;
  HRESULT averageFrameSize(LONG* size) const;

 private:
  static constexpr std::size_t kHistory = 64;
  std::atomic<std::uint64_t> delivered_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> bytes_{0};
  mutable Mutex mutex_;
  LONG history_[kHistory] ORVEX_GUARDED_BY(mutex_) = {};
  std::uint64_t recorded_ ORVEX_GUARDED_BY(mutex_) = 0;
};

}  // namespace platform
