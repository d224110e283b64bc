// StreamingLock: held by the engine while a filter handles a sample, an end of stream or
// the end of a flush on its input. Recursive, and it knows whether the calling thread holds
// it, so that a state change asked for from inside a callback neither blocks on it nor
// waits for itself.
#pragma once

#include <platform/export.h>

#include <atomic>
#include <mutex>
#include <thread>

ORVEX_PUBLIC_BEGIN

namespace platform {

class StreamingLock {
 public:
  void lock() {
    mutex_.lock();
    if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void unlock() {
    if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  bool heldByCurrentThread() const noexcept {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

 private:
  std::recursive_mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // under mutex_
};

}  // namespace platform

ORVEX_PUBLIC_END
