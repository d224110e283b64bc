// SPDX-License-Identifier: LGPL-2.1-or-later
#include <platform/base/SystemClock.h>
#include <platform/boundary.h>
#include <platform/events.h>

#include "graph/GraphClasses.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace platform {

// Gives out monotonic time in 100 ns units and signals handles when requested times arrive.
// Requests wait in advises_, sorted by due time; one timer thread, started by the first request,
// sleeps until the front entry is due, signals it and puts a periodic one back with its next time.
// mutex_ guards the list and the stop flag, and changed_ wakes the thread after an insertion or a
// stop.
SystemClock::SystemClock() { advises_.reserve(16); }

SystemClock::~SystemClock() {
  timer_.requestStop();  // runs the wake-up given at start
  timer_.join();
}

REFERENCE_TIME SystemClock::now() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The division drops what is below one unit: 2 s and 550 ns give 20,000,005.
  return static_cast<REFERENCE_TIME>(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
}

HRESULT SystemClock::GetTime(REFERENCE_TIME* time) {
  if (time == nullptr) return E_POINTER;
  *time = now();
  return S_OK;
}

HRESULT SystemClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event, DWORD_PTR* cookie) {
  if (cookie == nullptr) return E_POINTER;
  *cookie = 0;
  if (event == 0) return E_INVALIDARG;
  // Tested before adding, since signed overflow is undefined.
  if (streamTime > 0 && baseTime > MAXLONGLONG - streamTime) return E_INVALIDARG;
  const REFERENCE_TIME due = baseTime + streamTime;
  if (due <= 0) return E_INVALIDARG;
  return add(due, 0, event, cookie);
}

HRESULT SystemClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                    DWORD_PTR* cookie) {
  if (cookie == nullptr) return E_POINTER;
  *cookie = 0;
  if (semaphore == 0 || startTime <= 0 || period <= 0) return E_INVALIDARG;
  return add(startTime, period, semaphore, cookie);
}

HRESULT SystemClock::add(REFERENCE_TIME due, REFERENCE_TIME period, HEVENT event, DWORD_PTR* cookie) try {
  {
    MutexLock lock(mutex_);
    if (!timer_.owned()) {
      // The thread touches only this clock, which joins it before it goes.
      HRESULT hr = timer_.start(
          "orvex-clock", [this](const Thread::StopToken&) { timerMain(); },
          [this] {
            {
              // Set under the mutex, so that the thread cannot test the flag, miss the
              // notification and then wait.
              MutexLock stopLock(mutex_);
              stopping_ = true;
            }
            changed_.notifyAll();
          });
      if (FAILED(hr)) return hr;
    }
    *cookie = nextCookie_++;
    insertLocked(Advise{due, period, event, *cookie});
  }
  changed_.notifyAll();
  return S_OK;
}
ORVEX_CATCH_HRESULT

void SystemClock::insertLocked(const Advise& advise) {
  // upper_bound puts a new entry behind those with the same due time, so equal times are signalled
  // in order of insertion.
  auto at = std::upper_bound(advises_.begin(), advises_.end(), advise.due,
                             [](REFERENCE_TIME due, const Advise& a) { return due < a.due; });
  advises_.insert(at, advise);
}

// S_FALSE is also the answer for a one-shot request that has already been signalled, as timerMain
// erases it first. The thread is not woken: at worst it wakes at the removed entry's time and
// looks at the list again.
HRESULT SystemClock::Unadvise(DWORD_PTR cookie) {
  MutexLock lock(mutex_);
  auto it = std::find_if(advises_.begin(), advises_.end(), [cookie](const Advise& a) { return a.cookie == cookie; });
  if (it == advises_.end()) return S_FALSE;
  advises_.erase(it);
  return S_OK;
}

void SystemClock::timerMain() {
  MutexLock lock(mutex_);
  while (!stopping_) {
    if (advises_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const REFERENCE_TIME t = now();
    Advise next = advises_.front();
    if (next.due > t) {
      changed_.waitFor(lock, std::chrono::nanoseconds((next.due - t) * 100));  // until due or a change
      continue;
    }
    advises_.erase(advises_.begin());
    // NOLINTNEXTLINE(performance-no-int-to-ptr): HEVENT carries a handle
    SetEvent(reinterpret_cast<HANDLE>(next.event));
    // With due 100, period 30 and t 165 the step is (65 / 30 + 1) * 30 = 90: the next due time is
    // 190, and 130 and 160 are skipped.
    if (next.period > 0) {
      // The next period after now, so a late wake-up does not signal a burst.
      next.due += ((t - next.due) / next.period + 1) * next.period;
      insertLocked(next);
    }
  }
}

}  // namespace platform

// ---- Registration -------------------------------------------------------------------------

platform::detail::BuiltinClass platform::detail::systemClockClass() {
  return {CLSID_SystemClock, L"System Clock", engineFactory<SystemClock>(), nullptr, {}};
}
