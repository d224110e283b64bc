// SPDX-License-Identifier: LGPL-2.1-or-later
#include "graph/manager/EventQueue.h"

#include <platform/boundary.h>
#include <platform/events.h>

#include <algorithm>
#include <chrono>
#include <new>

namespace platform::detail {

namespace {

// The events whose param1 is an interface pointer: the queue holds a reference on it from
// Notify until FreeEventParams, so it stays valid however long the event waits.
bool param1IsInterface(LONG code) {
  return code == EC_DEVICE_LOST || code == EC_STREAM_CONTROL_STARTED || code == EC_STREAM_CONTROL_STOPPED;
}

// Event parameters are LONG_PTR by interface; for these codes they carry an IUnknown*.
IUnknown* interfaceParam(LONG_PTR param) {
  return reinterpret_cast<IUnknown*>(param);  // NOLINT(performance-no-int-to-ptr)
}

void addRefParams(LONG code, LONG_PTR param1) {
  if (param1IsInterface(code) && param1 != 0) interfaceParam(param1)->AddRef();
}

void releaseParams(LONG code, LONG_PTR param1) {
  if (param1IsInterface(code) && param1 != 0) interfaceParam(param1)->Release();
}

bool isTerminal(LONG code) { return code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT; }

// Waits on `cv` until `done()` or the time-out; a negative time-out (INFINITE) never ends.
template <class Done>
bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, LONG msTimeout, Done done) {
  if (msTimeout < 0) {
    cv.wait(lock, done);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(msTimeout), done);
}

}  // namespace

EventQueue::EventQueue() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (handle_ == nullptr) throw std::bad_alloc();
}

// No other thread can reach a queue being destroyed. Nothing here allocates (an empty deque
// does): a graph that failed to be made is destroyed while memory is short.
EventQueue::~EventQueue() {
  while (!queue_.empty()) {
    const Entry e = queue_.front();
    queue_.pop_front();
    releaseParams(e.code, e.param1);
  }
  CloseHandle(handle_);
}

std::deque<EventQueue::Entry> EventQueue::takeAllLocked() {
  std::deque<Entry> taken;
  taken.swap(queue_);
  ResetEvent(handle_);
  return taken;
}

// Outside the lock: a last Release may run a filter's destructor, which may post.
void EventQueue::releaseAll(const std::deque<Entry>& entries) {
  for (const Entry& e : entries) releaseParams(e.code, e.param1);
}

void EventQueue::beginStreaming() {
  std::unique_lock lock(mutex_);
  std::deque<Entry> stale = takeAllLocked();
  active_ = true;
  running_ = false;
  renderers_.clear();
  reported_.clear();
  firstFailure_ = S_OK;
  completePosted_ = errorAbortPosted_ = deviceLostPosted_ = false;
  terminal_ = 0;
  lock.unlock();
  releaseAll(stale);
}

void EventQueue::setRunning(std::vector<Renderer> renderers) {
  std::lock_guard lock(mutex_);
  running_ = true;
  renderers_ = std::move(renderers);
  completeIfDoneLocked();
}

void EventQueue::setPaused() {
  std::lock_guard lock(mutex_);
  running_ = false;
}

void EventQueue::endStreaming() {
  std::lock_guard lock(mutex_);
  active_ = false;
  running_ = false;
  changed_.notify_all();
}

void EventQueue::pushLocked(LONG code, LONG_PTR param1, LONG_PTR param2) {
  if (notifyFlags_ & AM_MEDIAEVENT_NONOTIFY) return;
  addRefParams(code, param1);
  queue_.push_back({code, param1, param2});
  if (queue_.size() == 1) SetEvent(handle_);
  if (terminal_ == 0 && isTerminal(code)) terminal_ = code;
  changed_.notify_all();
}

void EventQueue::completeIfDoneLocked() {
  if (!running_ || completePosted_ || renderers_.empty()) return;
  for (const Renderer& r : renderers_) {
    const bool done =
        std::any_of(reported_.begin(), reported_.end(), [&](LONG_PTR p) { return p == r.filter || p == r.identity; });
    if (!done) return;
  }
  completePosted_ = true;
  pushLocked(EC_COMPLETE, firstFailure_, 0);
}

HRESULT EventQueue::notify(LONG code, LONG_PTR param1, LONG_PTR param2) try {
  std::lock_guard lock(mutex_);
  // A stopped graph has no stream to report on: late events of the last run go nowhere.
  if (!active_) return S_OK;
  switch (code) {
    case EC_COMPLETE:
      if (!defaultComplete_) break;
      if (std::find(reported_.begin(), reported_.end(), param2) == reported_.end()) {
        reported_.push_back(param2);
        if (FAILED(static_cast<HRESULT>(param1)) && SUCCEEDED(firstFailure_))
          firstFailure_ = static_cast<HRESULT>(param1);
      }
      completeIfDoneLocked();
      return S_OK;
    case EC_ERRORABORT:
      if (errorAbortPosted_) return S_OK;
      errorAbortPosted_ = true;
      break;
    case EC_DEVICE_LOST:
      if (deviceLostPosted_) return S_OK;
      deviceLostPosted_ = true;
      break;
    default:
      break;
  }
  pushLocked(code, param1, param2);
  return S_OK;
}
ORVEX_CATCH_HRESULT

HRESULT EventQueue::get(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) {
  if (code == nullptr || param1 == nullptr || param2 == nullptr) return E_POINTER;
  *code = 0;
  *param1 = *param2 = 0;
  std::unique_lock lock(mutex_);
  if (!waitFor(changed_, lock, msTimeout, [&] { return !queue_.empty(); })) return E_ABORT;
  const Entry e = queue_.front();
  queue_.pop_front();
  if (queue_.empty()) ResetEvent(handle_);
  *code = e.code;
  *param1 = e.param1;
  *param2 = e.param2;
  return S_OK;
}

HRESULT EventQueue::waitForCompletion(LONG msTimeout, LONG* code) {
  if (code == nullptr) return E_POINTER;
  *code = 0;
  std::unique_lock lock(mutex_);
  if (terminal_ == 0 && !active_) return VFW_E_WRONG_STATE;
  waitFor(changed_, lock, msTimeout, [&] { return terminal_ != 0 || !active_; });
  if (terminal_ != 0) {
    *code = terminal_;
    return S_OK;
  }
  return active_ ? E_ABORT : VFW_E_WRONG_STATE;
}

HRESULT EventQueue::cancelDefaultHandling(LONG code) {
  if (code != EC_COMPLETE) return S_FALSE;  // the only event with default handling
  std::lock_guard lock(mutex_);
  defaultComplete_ = false;
  return S_OK;
}

HRESULT EventQueue::restoreDefaultHandling(LONG code) {
  if (code != EC_COMPLETE) return S_FALSE;
  std::lock_guard lock(mutex_);
  defaultComplete_ = true;
  return S_OK;
}

HRESULT EventQueue::freeParams(LONG code, LONG_PTR param1, LONG_PTR /*param2*/) {
  releaseParams(code, param1);
  return S_OK;
}

HRESULT EventQueue::setNotifyFlags(LONG flags) {
  if (flags & ~AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
  std::unique_lock lock(mutex_);
  notifyFlags_ = flags;
  std::deque<Entry> dropped;
  if (flags & AM_MEDIAEVENT_NONOTIFY) dropped = takeAllLocked();
  lock.unlock();
  releaseAll(dropped);
  return S_OK;
}

HRESULT EventQueue::getNotifyFlags(LONG* flags) {
  if (flags == nullptr) return E_POINTER;
  std::lock_guard lock(mutex_);
  *flags = notifyFlags_;
  return S_OK;
}

}  // namespace platform::detail
