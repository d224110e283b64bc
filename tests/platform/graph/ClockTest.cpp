// SPDX-License-Identifier: LGPL-2.1-or-later
// The system reference clock: time, one-shot and periodic advise requests, Unadvise.
#include "GraphHarness.h"

#include <platform/base/SystemClock.h>
#include <platform/com.h>
#include <platform/events.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using platform::ComPtr;

constexpr REFERENCE_TIME kMs = 10'000;  // 100 ns units per millisecond

using Event = orvex_test::ClockEvent;  // auto-reset
ComPtr<IReferenceClock> makeClock() { return orvex_test::makeSystemClock(); }

// The first and second readings come from different instances, so their difference only makes
// sense if both count from the same origin.
TEST(SystemClock, TimeAdvancesIn100NanosecondUnitsAndIsSharedByInstances) {
  ComPtr<IReferenceClock> a = makeClock();
  ComPtr<IReferenceClock> b = makeClock();
  ASSERT_TRUE(a && b);
  REFERENCE_TIME t0 = 0;
  REFERENCE_TIME t1 = 0;
  REFERENCE_TIME t2 = 0;
  ASSERT_EQ(a->GetTime(&t0), S_OK);
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(b->GetTime(&t1), S_OK);
  ASSERT_EQ(a->GetTime(&t2), S_OK);
  EXPECT_GT(t0, 0);
  EXPECT_GE(t1 - t0, 19 * kMs) << "20 ms are at least 190000 units";
  // The ten-second limit is generous for a slow machine but still catches a clock that counts in a
  // much finer unit.
  EXPECT_LT(t1 - t0, 10'000 * kMs);
  EXPECT_GE(t2, t1);
  EXPECT_EQ(a->GetTime(nullptr), E_POINTER);
}

TEST(SystemClock, AdviseTimeSignalsOnceWhenDue) {
  ComPtr<IReferenceClock> clock = makeClock();
  Event e;
  REFERENCE_TIME now = 0;
  clock->GetTime(&now);
  DWORD_PTR cookie = 0;
  // The request is due at base plus offset, here 30 ms or 300000 units after `now`.
  ASSERT_EQ(clock->AdviseTime(now, 30 * kMs, e.number(), &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  ASSERT_EQ(WaitForSingleObject(e.handle, 10000), WAIT_OBJECT_0);
  REFERENCE_TIME woke = 0;
  clock->GetTime(&woke);
  EXPECT_GE(woke, now + 30 * kMs) << "not before its time";
  EXPECT_EQ(WaitForSingleObject(e.handle, 100), WAIT_TIMEOUT) << "a one-shot request fires once";
  EXPECT_EQ(clock->Unadvise(cookie), S_FALSE) << "a fired request is gone";

  // A time already passed fires at once.
  ASSERT_EQ(clock->AdviseTime(now, 0, e.number(), &cookie), S_OK);
  EXPECT_EQ(WaitForSingleObject(e.handle, 10000), WAIT_OBJECT_0);
}

TEST(SystemClock, AdvisePeriodicRepeatsUntilUnadvised) {
  ComPtr<IReferenceClock> clock = makeClock();
  Event e;
  REFERENCE_TIME start = 0;
  clock->GetTime(&start);
  DWORD_PTR cookie = 0;
  ASSERT_EQ(clock->AdvisePeriodic(start + 10 * kMs, 20 * kMs, e.number(), &cookie), S_OK);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(WaitForSingleObject(e.handle, 10000), WAIT_OBJECT_0);
    REFERENCE_TIME now = 0;
    clock->GetTime(&now);
    // Signal i is due no earlier than 10 + 20 * i ms after the start, so the third comes at 50 ms
    // or later. A late wait may merge signals in the auto-reset event, but that only moves the
    // reading later and keeps the bound true.
    EXPECT_GE(now, start + 10 * kMs + i * 20 * kMs);
  }
  EXPECT_EQ(clock->Unadvise(cookie), S_OK);
  WaitForSingleObject(e.handle, 0);  // one may have fired meanwhile
  // The event was drained first, so a signal within these 150 ms, more than seven periods, would
  // mean that the request still runs.
  EXPECT_EQ(WaitForSingleObject(e.handle, 150), WAIT_TIMEOUT);
}

TEST(SystemClock, UnadviseBeforeTheTimeCancels) {
  ComPtr<IReferenceClock> clock = makeClock();
  Event e;
  REFERENCE_TIME now = 0;
  clock->GetTime(&now);
  DWORD_PTR cookie = 0;
  ASSERT_EQ(clock->AdviseTime(now, 100 * kMs, e.number(), &cookie), S_OK);
  EXPECT_EQ(clock->Unadvise(cookie), S_OK);
  // The wait lasts twice as long as the cancelled request had to go, so a signal would have shown.
  EXPECT_EQ(WaitForSingleObject(e.handle, 200), WAIT_TIMEOUT);
}

TEST(SystemClock, AdviseArgumentErrors) {
  ComPtr<IReferenceClock> clock = makeClock();
  Event e;
  DWORD_PTR cookie = 0;
  EXPECT_EQ(clock->AdviseTime(1, 1, e.number(), nullptr), E_POINTER);
  EXPECT_EQ(clock->AdviseTime(1, 1, 0, &cookie), E_INVALIDARG);
  // The due time has to be positive, and 0 + 0 is not. In the next case the sum of both times does
  // not fit into 64 bits.
  EXPECT_EQ(clock->AdviseTime(0, 0, e.number(), &cookie), E_INVALIDARG);
  EXPECT_EQ(clock->AdviseTime(MAXLONGLONG, 10, e.number(), &cookie), E_INVALIDARG);
  EXPECT_EQ(clock->AdvisePeriodic(1, 0, e.number(), &cookie), E_INVALIDARG);
  EXPECT_EQ(clock->AdvisePeriodic(0, 10, e.number(), &cookie), E_INVALIDARG);
  EXPECT_EQ(clock->AdvisePeriodic(1, 10, 0, &cookie), E_INVALIDARG);
  // An unknown cookie is answered with S_FALSE, a success code, just like that of a request that
  // has already fired.
  EXPECT_EQ(clock->Unadvise(12345), S_FALSE);
}

}  // namespace
