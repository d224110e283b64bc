// SPDX-License-Identifier: LGPL-2.1-or-later
#include <platform/base/ClockWait.h>
#include <platform/base/SystemClock.h>
#include <platform/events.h>

#include <limits>

namespace platform {

ClockWait::ClockWait()
    : wake_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), advise_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

ClockWait::~ClockWait() {
  if (wake_ != nullptr) CloseHandle(wake_);
  if (advise_ != nullptr) CloseHandle(advise_);
}

void ClockWait::wake() {
  if (wake_ != nullptr) SetEvent(wake_);
}

void ClockWait::arm() {
  if (wake_ != nullptr) ResetEvent(wake_);
}

ClockWait::Result ClockWait::waitOn(HANDLE advise, DWORD milliseconds, HANDLE extra) {
  HANDLE handles[3];
  DWORD count = 0;
  handles[count++] = wake_;
  if (extra != nullptr) handles[count++] = extra;
  if (advise != nullptr) handles[count++] = advise;
  const DWORD woken = WaitForMultipleObjects(count, handles, FALSE, milliseconds);
  if (woken == WAIT_TIMEOUT) return Result::Due;
  if (woken >= WAIT_OBJECT_0 + count) return Result::Failed;
  HANDLE which = handles[woken - WAIT_OBJECT_0];
  if (which == wake_) return Result::Woken;
  if (which == extra) return Result::Signalled;
  return Result::Due;
}

ClockWait::Result ClockWait::waitUntil(IReferenceClock* clock, REFERENCE_TIME due, HANDLE extra) {
  if (wake_ == nullptr || advise_ == nullptr) return Result::Failed;
  if (clock == nullptr) {
    // One bounded wait, rounded up to the millisecond so that it never ends early.
    const REFERENCE_TIME left = due - SystemClock::now();
    if (left <= 0) return waitOn(nullptr, 0, extra);  // a wake-up still wins
    const REFERENCE_TIME ms = (left + 9'999) / 10'000;
    const DWORD bound = ms >= static_cast<REFERENCE_TIME>(std::numeric_limits<DWORD>::max() - 1)
                            ? INFINITE - 1
                            : static_cast<DWORD>(ms);
    return waitOn(nullptr, bound, extra);
  }
  ResetEvent(advise_);  // a signal left from an advise that a wake-up cut short
  DWORD_PTR cookie = 0;
  if (FAILED(clock->AdviseTime(due, 0, reinterpret_cast<HEVENT>(advise_), &cookie))) {
    // AdviseTime takes only positive times: a time at or before the clock's zero is due.
    if (due <= 0) return waitOn(nullptr, 0, extra);
    return Result::Failed;
  }
  const Result result = waitOn(advise_, INFINITE, extra);
  if (result != Result::Due) clock->Unadvise(cookie);
  return result;
}

ClockWait::Result ClockWait::waitForWake(HANDLE extra) {
  if (wake_ == nullptr) return Result::Failed;
  return waitOn(nullptr, INFINITE, extra);
}

}  // namespace platform
