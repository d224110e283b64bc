// SPDX-License-Identifier: LGPL-2.1-or-later
#include <platform/base/PushSourceFilter.h>
#include <platform/base/PushSourcePin.h>
#include <platform/base/SystemClock.h>
#include <platform/diagnostics.h>
#include <platform/graph.h>

#include <cwchar>
#include <limits>

namespace platform {

namespace {
constexpr REFERENCE_TIME kMinTime = std::numeric_limits<REFERENCE_TIME>::min();
constexpr REFERENCE_TIME kMaxTime = MAXLONGLONG;
}  // namespace

PushSourcePin::PushSourcePin(PushSourceFilter* filter, std::wstring name, StreamControlSupport streamControl)
    : ComExtend(filter, std::move(name)),
      source_(filter),
      streamControl_(streamControl),
      controlStart_(kMinTime),
      controlStop_(kMaxTime) {}

PushSourcePin::~PushSourcePin() {
  // The filter stopped before it was destroyed; a thread that ended on its own may be left.
  // On the thread itself (its last reference dropped by a callback) Thread detaches it.
  thread_.join();
}

HRESULT PushSourcePin::queryExtraInterface(REFIID riid, void** ppv) {
  if (riid == IID_IAMStreamControl && streamControl_ == StreamControlSupport::NotOffered) return E_NOINTERFACE;
  return ComExtend::queryExtraInterface(riid, ppv);
}

HRESULT PushSourcePin::startStreaming() { return S_OK; }
void PushSourcePin::stopStreaming() {}
void PushSourcePin::unblock() {}

bool PushSourcePin::stopping(unsigned run) const {
  MutexLock lock(gateMutex_);
  return stopRequested_.load(std::memory_order_relaxed) || run != run_;
}

HRESULT PushSourcePin::startThread() {
  // Left from a run that was stopped from its own thread (which may be this one: then it
  // is detached and leaves its loop on its own).
  joinThread();
  unsigned run;
  {
    MutexLock lock(gateMutex_);
    stopRequested_.store(false, std::memory_order_release);
    gate_ = Gate::Paused;
    run = ++run_;
    gateEpoch_.fetch_add(1, std::memory_order_release);
  }
  HRESULT hr = thread_.start("orvex-source", [this, run](const Thread::StopToken&) { threadMain(run); });
  if (FAILED(hr)) {
    MutexLock lock(gateMutex_);
    stopRequested_.store(true, std::memory_order_release);
    gate_ = Gate::Closed;
    gateEpoch_.fetch_add(1, std::memory_order_release);
  }
  return hr;
}

void PushSourcePin::setGate(Gate gate, REFERENCE_TIME tStart, ComPtr<IReferenceClock> clock) {
  ComPtr<IReferenceClock> previous;  // released after the lock
  {
    MutexLock lock(gateMutex_);
    gate_ = gate;
    tStart_ = tStart;
    previous = std::move(clock_);
    clock_ = std::move(clock);
    gateEpoch_.fetch_add(1, std::memory_order_release);
  }
  gateChanged_.notifyAll();
}

void PushSourcePin::haltThread() {
  bool first;
  {
    MutexLock lock(gateMutex_);
    first = !stopRequested_.load(std::memory_order_relaxed);
    stopRequested_.store(true, std::memory_order_release);
    gate_ = Gate::Closed;
    gateEpoch_.fetch_add(1, std::memory_order_release);
  }
  gateChanged_.notifyAll();
  if (!first) {
    // Already stopped: only a thread that ended on its own may be left to join.
    joinThread();
    return;
  }
  thread_.requestStop();
  wait_.wake();
  unblock();
  // Wakes a thread waiting for a free sample; the pin commits again on the next pause.
  if (IMemAllocator* pool = allocator()) pool->Decommit();
  // Sources stop before what is downstream of them: a flush releases a downstream filter
  // that holds the thread (a renderer waiting for a sample's time).
  const bool flush = thread_.owned() && isConnected();
  if (flush) deliverBeginFlush();
  joinThread();  // not on the thread itself: it leaves its loop when its callback returns
  if (flush) deliverEndFlush();
}

bool PushSourcePin::waitUntilDelivering(unsigned run) {
  const bool live = source_->kind() == SourceKind::Live;
  ComPtr<IReferenceClock> previous;  // released after the lock
  MutexLock lock(gateMutex_);
  while (!(stopRequested_.load(std::memory_order_relaxed) || run != run_ || gate_ == Gate::Running ||
           (gate_ == Gate::Paused && !live))) {
    gateChanged_.wait(lock);
  }
  if (stopRequested_.load(std::memory_order_relaxed) || run != run_) return false;
  previous = std::move(runClock_);
  if (gate_ == Gate::Running) {
    runClock_ = clock_;
    runStart_ = tStart_;
  } else {
    runStart_ = 0;
  }
  if (!haveSystemBase_) {
    systemBase_ = SystemClock::now();
    haveSystemBase_ = true;
  }
  return true;
}

PushSourcePin::WaitResult PushSourcePin::waitForStreamTime(REFERENCE_TIME streamTime, HANDLE event) {
  wait_.arm();
  if (stopRequested()) return WaitResult::Stopping;
  IReferenceClock* clock = runClock_.get();
  const REFERENCE_TIME base = clock != nullptr ? runStart_ : systemBase_;
  if (streamTime > 0 && base > MAXLONGLONG - streamTime) return WaitResult::Failed;
  switch (wait_.waitUntil(clock, base + streamTime, event)) {
    case ClockWait::Result::Due:
      return stopRequested() ? WaitResult::Stopping : WaitResult::Due;
    case ClockWait::Result::Signalled:
      return WaitResult::Signalled;
    case ClockWait::Result::Woken:
      return WaitResult::Stopping;
    case ClockWait::Result::Failed:
      break;
  }
  return WaitResult::Failed;
}

void PushSourcePin::threadMain(unsigned run) {
  threadId_.store(std::this_thread::get_id());
  haveSystemBase_ = false;
  Exit exit = Exit::Stopping;
  HRESULT code = S_OK;
  // The gate is looked at under its lock only when it moved since the last look.
  unsigned seen = gateEpoch_.load(std::memory_order_acquire) - 1;
  for (;;) {
    const unsigned epoch = gateEpoch_.load(std::memory_order_acquire);
    if (epoch != seen) {
      if (!waitUntilDelivering(run)) break;
      seen = epoch;
      // A change while the lock was being taken is seen in the next turn.
    }

    ComPtr<IMediaSample> sample;
    HRESULT hr = getDeliveryBuffer(sample.put(), nullptr, nullptr, 0);
    if (FAILED(hr)) {
      exit = Exit::Error;
      code = hr;
      break;
    }
    hr = fillSample(sample.get());
    if (hr == S_FALSE) {
      exit = Exit::EndOfStream;
      break;
    }
    if (FAILED(hr)) {
      exit = hr == HRESULT_DEVICE_NOT_CONNECTED ? Exit::DeviceLost : Exit::Error;
      code = hr;
      break;
    }
    IReferenceClock* clock = runClock_.get();
    stamp(sample.get(), clock, runStart_);
    if (streamControl_ == StreamControlSupport::Offered && !controlIdle_.load(std::memory_order_acquire) &&
        streamControl(sample.get(), clock, runStart_) == Control::Discard) {
      continue;
    }

    hr = deliver(sample.get());
    sample.reset();  // back to the pool before anything else happens
    if (hr == S_FALSE) {
      exit = Exit::DownstreamDeclined;
      break;
    }
    if (FAILED(hr)) {
      exit = Exit::Error;
      code = hr;
      break;
    }
  }
  endLoop(run, exit, code);
  // A thread stopped from itself is not joined, so the next run's thread may already have
  // put its own id here: only this thread's id is cleared.
  std::thread::id self = std::this_thread::get_id();
  threadId_.compare_exchange_strong(self, std::thread::id());
}

void PushSourcePin::joinThread() {
  // Only a joined thread is known to be done with the run's view; a detached one (stopped
  // from itself) leaves it to the next run's thread, which overwrites it.
  if (thread_.join() == Thread::JoinResult::Joined) runClock_.reset();
}

// The one place that decides what the end of the loop means to the rest of the graph.
void PushSourcePin::endLoop(unsigned run, Exit exit, HRESULT code) {
  if (stopping(run)) exit = Exit::Stopping;
  if (exit == Exit::Error) {
    // These mean that the pool or a downstream filter is being stopped, or that downstream
    // has ended its stream: not an error of the stream.
    if (code == VFW_E_NOT_COMMITTED || code == VFW_E_WRONG_STATE) exit = Exit::Stopping;
    if (code == VFW_E_SAMPLE_REJECTED_EOS) exit = Exit::DownstreamDeclined;
  }
  switch (exit) {
    case Exit::Stopping:
    case Exit::DownstreamDeclined:
      break;
    case Exit::EndOfStream:
      deliverEndOfStream();
      break;
    case Exit::DeviceLost:
      diag::write(diag::Level::Warning, "graph", [&] { return L"source pin " + name() + L": device lost"; });
      source_->notifyEvent(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(source_->identity()), 0);
      break;
    case Exit::Error: {
      diag::write(diag::Level::Warning, "graph", [&] {
        wchar_t text[64];
        std::swprintf(text, 64, L": streaming failed with 0x%08X", static_cast<unsigned>(code));
        return L"source pin " + name() + text;
      });
      source_->notifyEvent(EC_ERRORABORT, code, 0);
      break;
    }
  }
}

void PushSourcePin::stamp(IMediaSample* sample, IReferenceClock* clock, REFERENCE_TIME tStart) {
  if (clock == nullptr) return;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  if (sample->GetTime(&start, &end) != VFW_E_SAMPLE_TIME_NOT_SET) return;  // the pin stamped it
  REFERENCE_TIME now = 0;
  if (FAILED(clock->GetTime(&now))) return;
  start = now - tStart;
  const REFERENCE_TIME duration = frameDurationOf(mediaType());
  if (duration > 0) {
    end = start + duration;
    sample->SetTime(&start, &end);
  } else {
    sample->SetTime(&start, nullptr);
  }
}

REFERENCE_TIME PushSourcePin::referenceNow() const {
  ComPtr<IReferenceClock> clock = source_->clock();
  REFERENCE_TIME now = 0;
  if (!clock || FAILED(clock->GetTime(&now))) return 0;
  return now;
}

PushSourcePin::Control PushSourcePin::streamControl(IMediaSample* sample, IReferenceClock* clock,
                                                    REFERENCE_TIME tStart) {
  // The sample's reference time: its stream time when stamped, else the clock's now.
  REFERENCE_TIME at = 0;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  if (clock != nullptr && SUCCEEDED(sample->GetTime(&start, &end))) {
    at = tStart + start;
  } else if (clock != nullptr) {
    clock->GetTime(&at);
  }
  LONG event = 0;
  DWORD cookie = 0;
  Control result = Control::Deliver;
  {
    MutexLock lock(controlMutex_);
    const bool on = controlStart_ <= controlStop_ ? (at >= controlStart_ && at < controlStop_)
                                                  : (at < controlStop_ || at >= controlStart_);
    if (on) {
      if (discarding_) {
        discarding_ = false;
        extraSent_ = false;
        if (controlStart_ != kMinTime) {
          event = EC_STREAM_CONTROL_STARTED;
          cookie = startCookie_;
        }
      }
    } else if (!discarding_) {
      if (sendExtra_ && !extraSent_) {
        extraSent_ = true;  // this one still goes; the stop takes effect after it
      } else {
        discarding_ = true;
        result = Control::Discard;
        if (controlStop_ != kMaxTime && controlStop_ != kMinTime) {  // a stop "now" is not announced
          event = EC_STREAM_CONTROL_STOPPED;
          cookie = stopCookie_;
        }
      }
    } else {
      result = Control::Discard;
    }
    updateControlIdle();
  }
  if (event != 0) source_->notifyEvent(event, reinterpret_cast<LONG_PTR>(static_cast<IPin*>(this)), cookie);
  return result;
}

HRESULT PushSourcePin::StartAt(const REFERENCE_TIME* start, DWORD cookie) {
  const REFERENCE_TIME now = referenceNow();
  MutexLock lock(controlMutex_);
  startCookie_ = cookie;
  if (start == nullptr) {
    controlStart_ = kMinTime;
    // Starting now overrides a stop that has already taken effect.
    if (controlStop_ == kMinTime || (controlStop_ != kMaxTime && controlStop_ <= now)) controlStop_ = kMaxTime;
  } else {
    controlStart_ = *start;
  }
  updateControlIdle();
  return S_OK;
}

HRESULT PushSourcePin::StopAt(const REFERENCE_TIME* stop, BOOL sendExtra, DWORD cookie) {
  const REFERENCE_TIME now = referenceNow();
  MutexLock lock(controlMutex_);
  stopCookie_ = cookie;
  sendExtra_ = sendExtra != FALSE;
  extraSent_ = false;
  if (stop == nullptr) {
    controlStop_ = kMinTime;
    // Stopping now also drops a start that has already taken effect.
    if (controlStart_ == kMinTime || controlStart_ <= now) controlStart_ = kMaxTime;
  } else {
    controlStop_ = *stop;
  }
  updateControlIdle();
  return S_OK;
}

void PushSourcePin::updateControlIdle() {
  // An extra sample is only ever pending with a stop set, so sendExtra_ needs no look here.
  controlIdle_.store(controlStart_ == kMinTime && controlStop_ == kMaxTime && !discarding_, std::memory_order_release);
}

HRESULT PushSourcePin::GetInfo(AM_STREAM_INFO* info) {
  if (info == nullptr) return E_POINTER;
  MutexLock lock(controlMutex_);
  info->tStart = controlStart_ == kMinTime ? 0 : controlStart_;
  info->tStop = controlStop_ == kMaxTime ? 0 : controlStop_;
  info->dwStartCookie = startCookie_;
  info->dwStopCookie = stopCookie_;
  info->dwFlags = 0;
  if (controlStart_ != kMinTime) info->dwFlags |= AM_STREAM_INFO_START_DEFINED;
  if (controlStop_ != kMaxTime) info->dwFlags |= AM_STREAM_INFO_STOP_DEFINED;
  if (discarding_) info->dwFlags |= AM_STREAM_INFO_DISCARDING;
  if (sendExtra_) info->dwFlags |= AM_STREAM_INFO_STOP_SEND_EXTRA;
  return S_OK;
}

}  // namespace platform
