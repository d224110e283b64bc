// SPDX-License-Identifier: LGPL-2.1-or-later
// ClockWait: the one wait of the streaming bases for a time on the reference clock.
//
// A wait asks the clock for an advise (IReferenceClock::AdviseTime on an event of its own)
// and sleeps on that event, on the wake-up event and, when given, on one more event of the
// caller, in one multi-object wait. wake() is how stop, flush and unblock end a wait at
// once; the wake-up stays set until the waiter calls arm(), so a wake that comes between
// the waiter's last look at its state and its wait is not lost:
//   arm();  if (state says stop) return;  waitUntil(...);
// Without a clock the time is the system's monotonic time (SystemClock::now()), waited for
// with a bound on the same events.
//
// Threads: one waiter at a time (the streaming thread); wake() from any thread.
#pragma once

#include <platform/export.h>
#include <platform/filters.h>

ORVEX_PUBLIC_BEGIN

namespace platform {

class ClockWait {
 public:
  enum class Result { Due = 1, Woken, Signalled, Failed };

  ClockWait();
  ~ClockWait();
  ClockWait(const ClockWait&) = delete;
  ClockWait& operator=(const ClockWait&) = delete;

  // Ends the current wait and every later one until arm(). Any thread.
  void wake();
  // Forgets earlier wake-ups; the waiter calls it before it looks at what wake() announces.
  void arm();

  // Waits until reference time `due` on `clock` (system time when null). Woken after
  // wake(), Signalled when `extra` (optional) was signalled first, Failed when the events
  // could not be made or the clock refused the advise (the wait did not happen).
  Result waitUntil(IReferenceClock* clock, REFERENCE_TIME due, HANDLE extra = nullptr);
  // Waits without a time: Woken or Signalled.
  Result waitForWake(HANDLE extra = nullptr);

 private:
  Result waitOn(HANDLE advise, DWORD milliseconds, HANDLE extra);

  HANDLE wake_;    // manual reset: set by wake(), cleared by arm()
  HANDLE advise_;  // auto reset: signalled by the clock
};

}  // namespace platform

ORVEX_PUBLIC_END
