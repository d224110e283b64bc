// SPDX-License-Identifier: LGPL-2.1-or-later
// Thread: the one owner of a worker thread in the platform and the library.
//
// start() runs a body on a new thread; requestStop() sets the stop flag the body reads
// through stopRequested() (or its StopToken) and runs the wake-up the owner gave to start(),
// so a body blocked in a wait returns; join() waits for the body to end, with an optional
// bound. A thread is never joined from itself: join() called on the thread's own body
// (a callback that drops the last reference to its owner) detaches it and returns Self.
// When a bounded join times out, the thread is detached and keeps running: the body must
// then hold what it touches by shared ownership, never through its owner's `this`.
//
// Threads: start, requestStop and join are for the owner's thread (or the body itself);
// stopRequested is safe from any thread.
#pragma once

#include <platform/export.h>
#include <platform/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

ORVEX_PUBLIC_BEGIN

namespace platform {

class Thread {
 public:
  // What the body sees: whether its owner asked it to stop.
  class StopToken {
   public:
    bool stopRequested() const noexcept { return flag_->load(std::memory_order_acquire); }

   private:
    friend class Thread;
    explicit StopToken(std::shared_ptr<const std::atomic<bool>> flag) : flag_(std::move(flag)) {}
    std::shared_ptr<const std::atomic<bool>> flag_;
  };

  enum class JoinResult { Joined = 1, NotStarted, Self, TimedOut };

  Thread() = default;
  // Requests a stop and joins without a bound (detaches when called on the thread itself).
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts `body` on a new thread named `name` (at most 15 characters are kept). `wake`, when
  // given, is called by requestStop() on the requesting thread to wake a blocked body.
  // E_UNEXPECTED when a thread is still owned (join it first), E_OUTOFMEMORY when the system
  // refuses a thread.
  HRESULT start(const char* name, std::function<void(const StopToken&)> body, std::function<void()> wake = {});

  // Sets the stop flag and calls the wake-up; later calls do nothing more.
  void requestStop();
  bool stopRequested() const noexcept;

  // Waits for the body to end. NotStarted when no thread is owned, Self on the thread itself
  // (detached), TimedOut when `bound` passed first (detached).
  JoinResult join();
  JoinResult join(std::chrono::milliseconds bound);

  // True while a thread is owned (started and not yet joined or detached).
  bool owned() const noexcept { return thread_.joinable(); }
  // True on the thread's own body.
  bool isCurrent() const noexcept;
  // True on any thread started by a Thread (streaming, clock, dispatcher threads): such a
  // thread may be joined by whoever holds a lock it asks for, so it must not wait for it.
  static bool onWorkerThread() noexcept;

 private:
  struct Shared;
  std::thread thread_;
  std::shared_ptr<Shared> shared_;
  std::function<void()> wake_;
};

}  // namespace platform

ORVEX_PUBLIC_END
