// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/FrameCounter.h"

#include <algorithm>
#include <limits>

namespace platform {

namespace {
// Keeps a stream's frame and byte totals and answers queries in LONG, capping larger numbers at
// LONG's maximum. The totals are atomics read without the lock. The numbers of lost frames sit in
// a ring under mutex_, where recorded_ counts every number written and its remainder by kHistory
// is the next slot. Totals and ring are updated separately, so a reader may see a loss counted
// before its number is stored.
LONG clamp(std::uint64_t v) {
  return static_cast<LONG>(std::min<std::uint64_t>(v, static_cast<std::uint64_t>(std::numeric_limits<LONG>::max())));
}
}  // namespace

void FrameCounter::reset() {
  delivered_.store(0);
  dropped_.store(0);
  bytes_.store(0);
  MutexLock lock(mutex_);
  recorded_ = 0;
}

void FrameCounter::dropped(std::uint64_t first, std::uint64_t count) {
  if (count == 0) return;
  dropped_.fetch_add(count, std::memory_order_relaxed);
  MutexLock lock(mutex_);
  // A long gap keeps only its last numbers.
  const std::uint64_t from = count > kHistory ? first + count - kHistory : first;
  // With first 10 and count 100, from is 46, and the numbers 46 to 109 fill all 64 slots.
  for (std::uint64_t n = from; n < first + count; ++n) history_[recorded_++ % kHistory] = clamp(n);
}

HRESULT FrameCounter::numDropped(LONG* dropped) const {
  if (dropped == nullptr) return E_POINTER;
  *dropped = clamp(dropped_.load(std::memory_order_relaxed));
  return S_OK;
}

HRESULT FrameCounter::numNotDropped(LONG* notDropped) const {
  if (notDropped == nullptr) return E_POINTER;
  *notDropped = clamp(delivered_.load(std::memory_order_relaxed));
  return S_OK;
}

HRESULT FrameCounter::droppedInfo(LONG size, LONG* frames, LONG* copied) const {
  if (frames == nullptr || copied == nullptr) return E_POINTER;
  if (size <= 0) return E_INVALIDARG;
  MutexLock lock(mutex_);
  const std::uint64_t kept = std::min<std::uint64_t>(recorded_, kHistory);
  // With 70 recorded and size 10, slots 60 to 63 and then 0 to 5 are read.
  const std::uint64_t n = std::min<std::uint64_t>(kept, static_cast<std::uint64_t>(size));
  // The latest n, oldest first.
  for (std::uint64_t i = 0; i < n; ++i) frames[i] = history_[(recorded_ - n + i) % kHistory];
  *copied = static_cast<LONG>(n);
  return S_OK;
}

HRESULT FrameCounter::averageFrameSize(LONG* size) const {
  if (size == nullptr) return E_POINTER;
  // Read once, so that the zero test and the division use the same count.
  const std::uint64_t n = delivered_.load(std::memory_order_relaxed);
  *size = n == 0 ? 0 : clamp(bytes_.load(std::memory_order_relaxed) / n);
  return S_OK;
}

}  // namespace platform
