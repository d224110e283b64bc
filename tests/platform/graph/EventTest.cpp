// SPDX-License-Identifier: LGPL-2.1-or-later
// Events and mutexes: signalling, auto-reset consumption, multi-object waits, time-outs,
// recursive and named mutexes, bad handles.
#include <platform/events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Closes the handles it holds.
struct Handles {
  // The tests rely on insertion order: the named-mutex test closes entries 0 and 1 itself and
  // nulls their slots, so the destructor does not close those values a second time.
  std::vector<HANDLE> list;
  // A null handle is a non-fatal failure: it is still stored and returned, and the test goes on.
  HANDLE add(HANDLE h) {
    EXPECT_NE(h, nullptr);
    list.push_back(h);
    return h;
  }
  ~Handles() {
    for (HANDLE h : list) CloseHandle(h);
  }
};

// The second argument of CreateEventW selects manual reset and the third the initial state. A
// time-out of 0 polls, so each wait here reports the state at that moment without blocking.
TEST(Event, ManualResetStaysSignalledUntilReset) {
  Handles h;
  HANDLE e = h.add(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0) << "a manual-reset event is not consumed by a wait";
  ASSERT_TRUE(ResetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);

  HANDLE initiallySet = h.add(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(initiallySet, 0), WAIT_OBJECT_0);
}

TEST(Event, AutoResetWakesExactlyOneWaiter) {
  Handles h;
  HANDLE e = h.add(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  // Signals are not counted. Two sets with no waiter leave one signal, so the first poll takes it
  // and the second finds nothing.
  SetEvent(e);
  SetEvent(e);  // a second set of a set event changes nothing
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);

  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      // The time-out lets the three threads that get no signal finish, so the joins below return
      // after about 1.5 s.
      if (WaitForSingleObject(e, 1500) == WAIT_OBJECT_0) ++woken;
    });
  }
  // This gives the threads time to block, but the count does not depend on it: an auto-reset event
  // with no waiter stays set until one wait takes it, so a late thread still makes the total 1.
  std::this_thread::sleep_for(50ms);
  SetEvent(e);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 1);
}

TEST(Event, SetFromAnotherThreadEndsAnInfiniteWait) {
  Handles h;
  HANDLE e = h.add(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  auto waiter = std::async(std::launch::async, [e] { return WaitForSingleObject(e, INFINITE); });
  // Still pending after 50 ms means the wait did not return without a signal.
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  SetEvent(e);
  // The bounded wait comes first because get() has no time limit of its own.
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), WAIT_OBJECT_0);
}

TEST(Event, TimeOutWaitsAtLeastItsTime) {
  Handles h;
  HANDLE e = h.add(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // Neither event is ever set, so wait-any and wait-all must both run out their full 60 ms, with
  // one event of each reset kind in the array.
  HANDLE both[] = {e, h.add(CreateEventW(nullptr, FALSE, FALSE, nullptr))};
  for (BOOL all : {FALSE, TRUE}) {
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForMultipleObjects(2, both, all, 60), WAIT_TIMEOUT);
    // The bound is 5 ms below the requested 60 to allow for differences between the wait's timer
    // and steady_clock.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 55ms);
  }
}

TEST(Event, WaitAnyTakesTheLowestSignalledIndexOnly) {
  Handles h;
  HANDLE a = h.add(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  HANDLE b = h.add(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  HANDLE c = h.add(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  HANDLE all[] = {a, b, c};
  // c is set before b on purpose: the array index decides the winner, not the order of signalling.
  // The result is WAIT_OBJECT_0 plus that index, so b gives 1.
  SetEvent(c);
  SetEvent(b);
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1);
  // Only the winner was consumed: c is still signalled.
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_TIMEOUT);
}

TEST(Event, WaitAllNeedsEveryObjectAndTakesThemTogether) {
  Handles h;
  HANDLE manual = h.add(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE automatic = h.add(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  HANDLE mutex = h.add(CreateMutexW(nullptr, FALSE, nullptr));
  HANDLE all[] = {manual, automatic, mutex};

  // The mutex is free and the auto-reset event is set, so only the manual event holds the wait
  // back.
  SetEvent(automatic);
  EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 20), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0) << "a failed wait-all must not consume anything";

  // The poll above consumed the signal, so it has to be set again for the second attempt.
  SetEvent(automatic);
  auto waiter = std::async(std::launch::async, [&] {
    DWORD r = WaitForMultipleObjects(3, all, TRUE, 10000);
    // A mutex belongs to a thread, so the release must happen in this lambda and not in the test
    // body after get().
    BOOL released = ReleaseMutex(mutex);  // the waiter owns the mutex now
    return std::make_pair(r, released);
  });
  std::this_thread::sleep_for(30ms);
  // This completes the set while the waiter is most likely blocked with the other two objects
  // already available.
  SetEvent(manual);
  auto [result, released] = waiter.get();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  EXPECT_TRUE(released);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT) << "wait-all consumes the auto-reset event";
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
}

TEST(Mutex, IsRecursiveAndOwnedByOneThread) {
  Handles h;
  HANDLE m = h.add(CreateMutexW(nullptr, FALSE, nullptr));
  // Each successful wait by the owner adds one level, so these two waits need two releases before
  // another thread can get in.
  ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  // The attempt needs its own thread, because a wait on this one would succeed as a recursive
  // acquisition. get() makes the call synchronous.
  auto otherTry = [m] { return std::async(std::launch::async, [m] { return WaitForSingleObject(m, 0); }).get(); };
  EXPECT_EQ(otherTry(), WAIT_TIMEOUT);
  EXPECT_FALSE(std::async(std::launch::async, [m] { return ReleaseMutex(m); }).get()) << "only the owner releases";
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(otherTry(), WAIT_TIMEOUT) << "still held once";
  EXPECT_TRUE(ReleaseMutex(m));
  // Both levels are gone, so a third release comes from a thread that no longer owns the mutex.
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(std::async(std::launch::async,
                       [m] {
                         DWORD r = WaitForSingleObject(m, 0);
                         // Released before the thread ends, so that no finished thread is left as
                         // the owner.
                         ReleaseMutex(m);
                         return r;
                       })
                .get(),
            WAIT_OBJECT_0);
}

TEST(Mutex, InitialOwnerAndWaitingWithEvents) {
  Handles h;
  // TRUE makes the creating thread the owner without a wait.
  HANDLE m = h.add(CreateMutexW(nullptr, TRUE, nullptr));
  HANDLE e = h.add(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  HANDLE both[] = {e, m};
  auto waiter = std::async(std::launch::async, [&] {
    DWORD r = WaitForMultipleObjects(2, both, FALSE, 10000);
    // The event at index 0 is never set, so index 1 is the only success, and only then does this
    // thread have something to release.
    if (r == WAIT_OBJECT_0 + 1) ReleaseMutex(m);
    return r;
  });
  EXPECT_EQ(waiter.wait_for(30ms), std::future_status::timeout) << "the creator owns the mutex";
  ReleaseMutex(m);
  EXPECT_EQ(waiter.get(), WAIT_OBJECT_0 + 1);
}

TEST(Mutex, SameNameIsOneMutexWhileAHandleIsOpen) {
  Handles h;
  HANDLE a = h.add(CreateMutexW(nullptr, FALSE, L"orvex-test-named-mutex"));
  HANDLE b = h.add(CreateMutexW(nullptr, FALSE, L"orvex-test-named-mutex"));
  HANDLE other = h.add(CreateMutexW(nullptr, FALSE, L"orvex-test-other-mutex"));
  ASSERT_NE(a, b);
  ASSERT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  // Ownership and recursion depth belong to the mutex and not to the handle, so this wait is the
  // second level of the one above.
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0) << "the owner takes it again through the other handle";
  EXPECT_EQ(std::async(std::launch::async, [b] { return WaitForSingleObject(b, 0); }).get(), WAIT_TIMEOUT);
  EXPECT_EQ(std::async(std::launch::async,
                       [other] {
                         DWORD r = WaitForSingleObject(other, 0);
                         ReleaseMutex(other);
                         return r;
                       })
                .get(),
            WAIT_OBJECT_0);
  // Two levels were taken, so two releases are needed, one through each handle.
  ReleaseMutex(b);
  ReleaseMutex(a);

  // With every handle closed the name is free: a new mutex of that name starts unowned.
  ASSERT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);  // owned, then both handles go
  // Slots 0 and 1 are a and b, the first two handles added.
  for (HANDLE* slot : {&h.list[0], &h.list[1]}) {
    EXPECT_TRUE(CloseHandle(*slot));
    *slot = nullptr;
  }
  HANDLE fresh = h.add(CreateMutexW(nullptr, FALSE, L"orvex-test-named-mutex"));
  // Polled from another thread so the result tells the cases apart: had the name still led to the
  // old mutex, which this thread owned, the poll would time out, while a poll here would succeed
  // either way.
  EXPECT_EQ(std::async(std::launch::async,
                       [fresh] {
                         DWORD r = WaitForSingleObject(fresh, 0);
                         ReleaseMutex(fresh);
                         return r;
                       })
                .get(),
            WAIT_OBJECT_0);
}

TEST(Event, BadHandlesAndArgumentsFail) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  HANDLE bogus = reinterpret_cast<HANDLE>(0x1234);
  EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(0, &e, FALSE, 0), WAIT_FAILED);
  // The pointer leads to a single handle, so the count must be refused before the array is read.
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, &e, FALSE, 0), WAIT_FAILED);
  // The same handle twice is an invalid argument for wait-all, even though both entries are valid.
  HANDLE twice[] = {e, e};
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  // Valid handles of the wrong kind fail just as the bogus one does.
  EXPECT_FALSE(SetEvent(m));
  EXPECT_FALSE(ReleaseMutex(e));
  EXPECT_FALSE(SetEvent(bogus));
  EXPECT_TRUE(CloseHandle(e));
  EXPECT_FALSE(CloseHandle(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
  EXPECT_TRUE(CloseHandle(m));
}

TEST(Event, HandleSurvivesTheIntegerFormOfHeventAndOaevent) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A handle passed through an integer of pointer size must come back naming the same event, which
  // the set and the wait on the original value confirm.
  const auto asNumber = reinterpret_cast<std::uintptr_t>(e);
  EXPECT_TRUE(SetEvent(reinterpret_cast<HANDLE>(asNumber)));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  CloseHandle(e);
}

}  // namespace
