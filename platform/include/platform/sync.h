// SPDX-License-Identifier: LGPL-2.1-or-later
// Locks whose use the compiler checks: a mutex type with clang's capability attributes, a
// scoped lock, and a condition variable that waits on that lock.
//
// Mark each field with ORVEX_GUARDED_BY(mutex_) and each private function that expects the
// lock with ORVEX_REQUIRES(mutex_); the "thread-safety" preset builds with clang's
// -Wthread-safety, which then reports every access without the lock. Other compilers see
// plain std::mutex wrappers with no cost.
//
// A wait with a predicate is written as a loop in the caller (while (!ready_) cv.wait(lock);)
// so that the analysis sees the lock held where the guarded fields are read.
#pragma once

#include <platform/export.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define ORVEX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ORVEX_THREAD_ANNOTATION(x)
#endif

#define ORVEX_CAPABILITY(name) ORVEX_THREAD_ANNOTATION(capability(name))
#define ORVEX_SCOPED_CAPABILITY ORVEX_THREAD_ANNOTATION(scoped_lockable)
#define ORVEX_GUARDED_BY(m) ORVEX_THREAD_ANNOTATION(guarded_by(m))
#define ORVEX_PT_GUARDED_BY(m) ORVEX_THREAD_ANNOTATION(pt_guarded_by(m))
#define ORVEX_REQUIRES(...) ORVEX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ORVEX_EXCLUDES(...) ORVEX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ORVEX_ACQUIRE(...) ORVEX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ORVEX_RELEASE(...) ORVEX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ORVEX_TRY_ACQUIRE(...) ORVEX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ORVEX_ASSERT_CAPABILITY(m) ORVEX_THREAD_ANNOTATION(assert_capability(m))
#define ORVEX_RETURN_CAPABILITY(m) ORVEX_THREAD_ANNOTATION(lock_returned(m))
#define ORVEX_NO_THREAD_SAFETY_ANALYSIS ORVEX_THREAD_ANNOTATION(no_thread_safety_analysis)

ORVEX_PUBLIC_BEGIN

namespace platform {

class CondVar;
class MutexLock;

// A non-recursive mutex (std::mutex underneath).
class ORVEX_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ORVEX_ACQUIRE() { mutex_.lock(); }
  void unlock() ORVEX_RELEASE() { mutex_.unlock(); }
  bool try_lock() ORVEX_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  // Tells the analysis that the caller holds the lock (where it cannot see it).
  void assertHeld() const ORVEX_ASSERT_CAPABILITY(this) {}

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// A recursive mutex (std::recursive_mutex underneath).
class ORVEX_CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock() ORVEX_ACQUIRE() { mutex_.lock(); }
  void unlock() ORVEX_RELEASE() { mutex_.unlock(); }
  bool try_lock() ORVEX_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  void assertHeld() const ORVEX_ASSERT_CAPABILITY(this) {}

 private:
  std::recursive_mutex mutex_;
};

// Holds a Mutex for its scope; CondVar waits release and retake it.
class ORVEX_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ORVEX_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() ORVEX_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Lets go of the lock before the end of the scope (e.g. before a notify or a callback).
  void unlock() ORVEX_RELEASE() { lock_.unlock(); }
  // Takes it again after unlock().
  void lock() ORVEX_ACQUIRE() { lock_.lock(); }

 private:
  friend class CondVar;
  std::unique_lock<std::mutex> lock_;
};

// Holds a RecursiveMutex for its scope.
class ORVEX_SCOPED_CAPABILITY RecursiveLock {
 public:
  explicit RecursiveLock(RecursiveMutex& mutex) ORVEX_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~RecursiveLock() ORVEX_RELEASE() { mutex_.unlock(); }
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

 private:
  RecursiveMutex& mutex_;
};

// A condition variable for MutexLock. Spurious wake-ups happen: wait in a loop on the
// condition.
class CondVar {
 public:
  void wait(MutexLock& lock) { cv_.wait(lock.lock_); }
  // False when the time ran out (the condition may still have become true).
  template <class Rep, class Period>
  bool waitFor(MutexLock& lock, std::chrono::duration<Rep, Period> timeout) {
    return cv_.wait_for(lock.lock_, timeout) == std::cv_status::no_timeout;
  }
  template <class Clock, class Duration>
  bool waitUntil(MutexLock& lock, std::chrono::time_point<Clock, Duration> deadline) {
    return cv_.wait_until(lock.lock_, deadline) == std::cv_status::no_timeout;
  }
  void notifyOne() noexcept { cv_.notify_one(); }
  void notifyAll() noexcept { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace platform

ORVEX_PUBLIC_END
