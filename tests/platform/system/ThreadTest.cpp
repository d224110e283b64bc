// SPDX-License-Identifier: LGPL-2.1-or-later
#include <platform/hresult.h>
#include <platform/sync.h>
#include <platform/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

using platform::CondVar;
using platform::Mutex;
using platform::MutexLock;
using platform::Thread;

namespace {

// A body that blocks until it is woken, the way a worker waits for its device.
struct Blocker {
  Mutex mutex;
  CondVar cv;
  // Remembers a wake that comes before the wait, which a bare notification would lose. It is never
  // reset, so a Blocker works once.
  bool woken ORVEX_GUARDED_BY(mutex) = false;
  void wake() {
    MutexLock lock(mutex);
    woken = true;
    cv.notifyAll();
  }
  // The loop checks the flag again after each return of wait, so a spurious wake-up does not let
  // the body go on.
  void waitForWake() {
    MutexLock lock(mutex);
    while (!woken) cv.wait(lock);
  }
};

TEST(ThreadTest, RequestStopWakesTheBodyAndJoinWaitsForIt) {
  Blocker blocker;
  std::atomic<bool> sawStop{false};
  Thread thread;
  ASSERT_EQ(thread.start(
                "test-worker",
                [&](const Thread::StopToken& token) {
                  blocker.waitForWake();
                  // Sees true only if requestStop marks the stop before it calls the wake
                  // function.
                  sawStop = token.stopRequested();
                },
                [&] { blocker.wake(); }),
            S_OK);
  EXPECT_TRUE(thread.owned());
  // A thread that still owns a body refuses a second one.
  EXPECT_EQ(thread.start("again", [](const Thread::StopToken&) {}), E_UNEXPECTED);
  thread.requestStop();
  EXPECT_TRUE(thread.stopRequested());
  EXPECT_EQ(thread.join(), Thread::JoinResult::Joined);
  EXPECT_TRUE(sawStop);
  EXPECT_FALSE(thread.owned());
  EXPECT_EQ(thread.join(), Thread::JoinResult::NotStarted);
}

TEST(ThreadTest, BoundedJoinTimesOutAndDetachesABodyThatKeepsRunning) {
  // Shared, because the body may outlive this function once the join has given up on it.
  auto blocker = std::make_shared<Blocker>();
  Thread thread;
  ASSERT_EQ(thread.start("test-slow", [blocker](const Thread::StopToken&) { blocker->waitForWake(); }), S_OK);
  // No wake function was given, so the body is still blocked after 20 ms.
  EXPECT_EQ(thread.join(std::chrono::milliseconds(20)), Thread::JoinResult::TimedOut);
  EXPECT_FALSE(thread.owned());
  blocker->wake();  // the detached body ends on its own, holding the blocker by shared ownership

  Thread quick;
  ASSERT_EQ(quick.start("test-quick", [](const Thread::StopToken&) {}), S_OK);
  // The 10 seconds are a limit, not a delay: the empty body ends at once.
  EXPECT_EQ(quick.join(std::chrono::seconds(10)), Thread::JoinResult::Joined);
}

TEST(ThreadTest, JoinFromTheBodyItselfDetachesInsteadOfDeadlocking) {
  auto thread = std::make_shared<Thread>();
  std::atomic<int> result{0};
  Blocker done;
  Blocker started;
  ASSERT_EQ(thread->start("test-self",
                          [&, thread](const Thread::StopToken&) {
                            // Holds the body back until start has returned in the test's thread.
                            started.waitForWake();
                            // Waiting for itself would never end, so join lets go of the thread
                            // and returns Self.
                            result = static_cast<int>(thread->join());
                            done.wake();
                          }),
            S_OK);
  started.wake();
  // The thread is detached and can no longer be joined, so this wait shows when result is set.
  done.waitForWake();
  EXPECT_EQ(result.load(), static_cast<int>(Thread::JoinResult::Self));
  EXPECT_FALSE(thread->owned());
}

TEST(ThreadTest, WorkerThreadsKnowThemselves) {
  EXPECT_FALSE(Thread::onWorkerThread());
  std::atomic<bool> inside{false};
  Thread thread;
  // The question is asked inside the body, and the join comes before the answer is read.
  ASSERT_EQ(thread.start("test-marker", [&](const Thread::StopToken&) { inside = Thread::onWorkerThread(); }), S_OK);
  EXPECT_EQ(thread.join(), Thread::JoinResult::Joined);
  EXPECT_TRUE(inside);
}

}  // namespace
