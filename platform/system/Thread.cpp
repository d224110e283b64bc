// SPDX-License-Identifier: LGPL-2.1-or-later
// The worker-thread owner. The body's completion is published through state shared with the
// thread, so that a bounded join can wait for it and a detached thread never touches a
// destroyed owner.
#include <platform/boundary.h>
#include <platform/hresult.h>
#include <platform/sync.h>
#include <platform/thread.h>

#include <pthread.h>

#include <cstring>
#include <system_error>

namespace platform {

namespace {
// Runs one body on a std::thread and lets its owner ask it to stop and wait for it to end. start()
// creates a fresh Shared block that owner and thread both hold. requestStop() sets its stop flag
// and then calls the wake function, and the thread sets done under the mutex once the body has
// returned. The destructor requests the stop before joining, since the body may be waiting for
// just that.
thread_local bool tWorker = false;
}  // namespace

struct Thread::Shared {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> wakeCalled{false};
  Mutex mutex;
  CondVar ended;
  bool done ORVEX_GUARDED_BY(mutex) = false;
};

Thread::~Thread() {
  requestStop();
  join();
}

HRESULT Thread::start(const char* name, std::function<void(const StopToken&)> body, std::function<void()> wake) try {
  if (thread_.joinable()) return E_UNEXPECTED;
  auto shared = std::make_shared<Shared>();
  StopToken token(shared->stop);
  // Linux allows 15 characters plus the NUL and refuses longer names, so the name is cut here. The
  // array is copied into the thread, so the caller's string need not outlive start().
  char threadName[16] = {};
  if (name != nullptr) std::strncpy(threadName, name, sizeof threadName - 1);
  try {
    thread_ = std::thread([shared, token, body = std::move(body), threadName]() mutable {
      tWorker = true;
      if (threadName[0] != '\0') ::pthread_setname_np(::pthread_self(), threadName);
      body(token);
      body = nullptr;  // what the body captured goes before the owner learns it ended
      MutexLock lock(shared->mutex);
      shared->done = true;
      shared->ended.notifyAll();
    });
  } catch (const std::system_error&) {
    return E_OUTOFMEMORY;  // no resources for another thread
  }
  shared_ = std::move(shared);
  wake_ = std::move(wake);
  return S_OK;
}
ORVEX_CATCH_HRESULT

void Thread::requestStop() {
  if (!shared_) return;
  shared_->stop->store(true, std::memory_order_release);
  // The stop flag is stored first, so a body that wakes up finds it set. The exchange lets wake_
  // run at most once per start.
  if (wake_ && !shared_->wakeCalled.exchange(true)) wake_();
}

bool Thread::stopRequested() const noexcept { return shared_ && shared_->stop->load(std::memory_order_acquire); }

bool Thread::onWorkerThread() noexcept { return tWorker; }

bool Thread::isCurrent() const noexcept { return thread_.joinable() && thread_.get_id() == std::this_thread::get_id(); }

Thread::JoinResult Thread::join() {
  if (!thread_.joinable()) return JoinResult::NotStarted;
  // A thread cannot join itself, so an owner destroyed from within its own body detaches instead.
  if (isCurrent()) {
    thread_.detach();
    return JoinResult::Self;
  }
  thread_.join();
  return JoinResult::Joined;
}

Thread::JoinResult Thread::join(std::chrono::milliseconds bound) {
  if (!thread_.joinable()) return JoinResult::NotStarted;
  if (isCurrent()) {
    thread_.detach();
    return JoinResult::Self;
  }
  const auto deadline = std::chrono::steady_clock::now() + bound;
  {
    MutexLock lock(shared_->mutex);
    while (!shared_->done) {
      // done is tested again after a failed wait: a body that ends right at the deadline is still
      // joined, not detached.
      if (!shared_->ended.waitUntil(lock, deadline) && !shared_->done) {
        lock.unlock();
        thread_.detach();
        return JoinResult::TimedOut;
      }
    }
  }
  thread_.join();
  return JoinResult::Joined;
}

}  // namespace platform
