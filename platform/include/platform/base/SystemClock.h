// SPDX-License-Identifier: LGPL-2.1-or-later
// SystemClock (CLSID_SystemClock): the reference clock of a graph unless a source offers
// its own. Time is CLOCK_MONOTONIC in 100 ns units, the same in every instance and every
// thread. Advise requests are served by one timer thread per clock, started by the first
// request and ended by the clock's destructor; it only signals events (SetEvent of
// platform/events.h), it never calls out otherwise.
#pragma once

#include <platform/comobject.h>
#include <platform/export.h>
#include <platform/filters.h>

#include <platform/sync.h>
#include <platform/thread.h>

#include <vector>

ORVEX_PUBLIC_BEGIN

namespace platform {

class SystemClock : public ComObject<IReferenceClock> {
 public:
  SystemClock();

  // The clock's time now, callable without an instance.
  static REFERENCE_TIME now() noexcept;

  HRESULT GetTime(REFERENCE_TIME* time) override;
  // E_POINTER for a null cookie; E_INVALIDARG for a null event or a time that is not
  // positive. A time already passed signals at once.
  HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event, DWORD_PTR* cookie) override;
  // E_INVALIDARG for a null event or a start or period that is not positive. Periods missed
  // (the thread was late) are not signalled twice.
  HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME period, HSEMAPHORE semaphore,
                         DWORD_PTR* cookie) override;
  // S_OK when the request existed, S_FALSE otherwise.
  HRESULT Unadvise(DWORD_PTR cookie) override;

 protected:
  ~SystemClock() override;

 private:
  struct Advise {
    REFERENCE_TIME due;
    REFERENCE_TIME period;  // 0 for a single request
    HEVENT event;
    DWORD_PTR cookie;
  };
  HRESULT add(REFERENCE_TIME due, REFERENCE_TIME period, HEVENT event, DWORD_PTR* cookie);
  void insertLocked(const Advise& advise) ORVEX_REQUIRES(mutex_);
  void timerMain();

  Mutex mutex_;
  CondVar changed_;
  std::vector<Advise> advises_ ORVEX_GUARDED_BY(mutex_);  // ordered by due time
  DWORD_PTR nextCookie_ ORVEX_GUARDED_BY(mutex_) = 1;
  bool stopping_ ORVEX_GUARDED_BY(mutex_) = false;
  Thread timer_;  // started under mutex_ by the first request, joined by the destructor
};

}  // namespace platform

ORVEX_PUBLIC_END
