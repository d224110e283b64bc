// SPDX-License-Identifier: LGPL-2.1-or-later
// StreamingLock: held by the engine while a filter handles a sample, an end of stream or
// the end of a flush on its input. Recursive, and it knows whether the calling thread holds
// it, so that a state change asked for from inside a callback neither blocks on it nor
// waits for itself.
#pragma once

#include <platform/export.h>
#include <platform/sync.h>

#include <atomic>
#include <thread>

ORVEX_PUBLIC_BEGIN

namespace platform {

class ORVEX_CAPABILITY("mutex") StreamingLock {
 public:
  // Recursive by its own count over a plain mutex, which is cheaper to take than a
  // recursive one: the owner is only ever this thread's id when this thread stored it.
  void lock() ORVEX_ACQUIRE() ORVEX_NO_THREAD_SAFETY_ANALYSIS {
    const std::thread::id self = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) != self) {
      mutex_.lock();
      owner_.store(self, std::memory_order_relaxed);
    }
    ++depth_;
  }
  void unlock() ORVEX_RELEASE() ORVEX_NO_THREAD_SAFETY_ANALYSIS {
    if (--depth_ == 0) {
      owner_.store(std::thread::id(), std::memory_order_relaxed);
      mutex_.unlock();
    }
  }
  bool heldByCurrentThread() const noexcept {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

 private:
  Mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // the owner's only
};

// Holds a StreamingLock for its scope.
class ORVEX_SCOPED_CAPABILITY StreamingHold {
 public:
  explicit StreamingHold(StreamingLock& lock) ORVEX_ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
  ~StreamingHold() ORVEX_RELEASE() { lock_.unlock(); }
  StreamingHold(const StreamingHold&) = delete;
  StreamingHold& operator=(const StreamingHold&) = delete;

 private:
  StreamingLock& lock_;
};

}  // namespace platform

ORVEX_PUBLIC_END
