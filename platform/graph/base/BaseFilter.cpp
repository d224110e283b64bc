// SPDX-License-Identifier: LGPL-2.1-or-later
#include <platform/base/BaseFilter.h>
#include <platform/base/BasePin.h>
#include <platform/boundary.h>
#include <platform/com.h>
#include <platform/diagnostics.h>
#include <platform/events.h>
#include <platform/graph.h>

#include "graph/base/Enumerators.h"

#include <algorithm>
#include <chrono>
#include <cwchar>

namespace platform {

namespace {

// Relies on the numeric order stopped, paused, running, so going from stopped to running passes
// through paused. The two states must differ, since equal ones would give from - 1; the loop in
// runTransition ensures that.
FILTER_STATE nextStep(FILTER_STATE from, FILTER_STATE target) {
  if (target > from) return static_cast<FILTER_STATE>(from + 1);
  return static_cast<FILTER_STATE>(from - 1);
}

// Names longer than capacity - 1 characters are cut so that the terminator fits; capacity must be
// at least 1.
void copyName(WCHAR* dest, std::size_t capacity, const std::wstring& name) {
  const std::size_t n = std::min(name.size(), capacity - 1);
  std::wmemcpy(dest, name.data(), n);
  dest[n] = L'\0';
}

void logStepFailure(FILTER_STATE from, FILTER_STATE to, HRESULT hr) {
  if (!diag::enabled(diag::Level::Warning, "graph")) return;
  wchar_t text[96];
  std::swprintf(text, 96, L"state change %d -> %d failed: 0x%08X", static_cast<int>(from), static_cast<int>(to),
                static_cast<unsigned>(hr));
  diag::write(diag::Level::Warning, "graph", std::wstring_view(text));
}

}  // namespace

BaseFilter::BaseFilter(REFCLSID clsid) : clsid_(clsid) {}

BaseFilter::~BaseFilter() = default;

void BaseFilter::addPin(BasePin* pin) {
  RecursiveLock lock(lock_);
  pins_.push_back(pin);
}

void BaseFilter::lastReleased() {
  if (!shuttingDown_ && state() != State_Stopped) {
    if (onStreamingThread()) {
      // Destroying the filter here would pull the stack from under this very thread.
      diag::write(diag::Level::Error, "graph", "a running filter lost its last reference on its own streaming thread");
      return;
    }
    // With this flag set, a later call goes straight to the delete, so the stop is attempted at
    // most once.
    shuttingDown_ = true;
    AddRef();  // alive while it stops; whoever takes a reference meanwhile delays the end
    Stop();
    Release();
    return;
  }
  delete this;
}

HRESULT BaseFilter::GetClassID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = clsid_;
  return S_OK;
}

HRESULT BaseFilter::Stop() { return changeState(State_Stopped, 0); }
HRESULT BaseFilter::Pause() { return changeState(State_Paused, 0); }
HRESULT BaseFilter::Run(REFERENCE_TIME tStart) { return changeState(State_Running, tStart); }

// serial_ is held over the whole transition, so two callers cannot interleave their steps. An
// ordinary thread waits for it, while a streaming thread leaves its request in the deferred slot
// and may get VFW_S_STATE_INTERMEDIATE back. The tail of this method carries out what was left
// there.
HRESULT BaseFilter::changeState(FILTER_STATE target, REFERENCE_TIME tStart) {
  if (onStreamingThread()) {
    // The thread that holds the serialisation may be waiting for this very thread, so this
    // thread must not wait: it leaves the request for the holder to carry out.
    if (!serial_.try_lock()) {
      {
        MutexLock d(deferredMutex_);
        hasDeferred_ = true;
        deferredTarget_ = target;
        deferredStart_ = tStart;
      }
      // The holder may have finished in the meantime; then the request is this thread's.
      if (!serial_.try_lock()) return VFW_S_STATE_INTERMEDIATE;
      // If the former holder has already taken the request, this returns false and target keeps
      // its value; runTransition then takes no step when the state is already reached.
      takeDeferred(target, tStart);
    }
  } else {
    serial_.lock();
  }
  HRESULT hr = runTransition(target, tStart);
  // Requests left by the streaming thread meanwhile come after this one.
  FILTER_STATE next = target;
  // Results of deferred requests are dropped: hr and the paused result below belong to this call's
  // own target.
  REFERENCE_TIME nextStart = tStart;
  while (takeDeferred(next, nextStart)) runTransition(next, nextStart);
  serial_.unlock();
  if (FAILED(hr)) return hr;
  return target == State_Paused ? pausedResult() : S_OK;
}

// There is one slot, so a later request overwrites an earlier one that was not yet taken. Clearing
// the flag under the mutex lets a request be taken once.
bool BaseFilter::takeDeferred(FILTER_STATE& target, REFERENCE_TIME& tStart) {
  MutexLock d(deferredMutex_);
  if (!hasDeferred_) return false;
  hasDeferred_ = false;
  target = deferredTarget_;
  tStart = deferredStart_;
  return true;
}

// The caller must hold serial_. The fields set first let GetState wait for the end, report the
// target and recognise the thread doing the work.
HRESULT BaseFilter::runTransition(FILTER_STATE target, REFERENCE_TIME tStart) {
  {
    MutexLock t(transitionMutex_);
    inTransition_ = true;
    target_ = target;
    transitionThread_ = std::this_thread::get_id();
  }
  // A thread of an earlier run that was stopped from itself may still be finishing.
  if (state() == State_Stopped && target != State_Stopped) engineHalt();
  HRESULT hr = S_OK;
  // A failed step ends the loop in the last state reached: if stopped to running fails at the
  // second step, the filter stays paused.
  while (SUCCEEDED(hr) && state() != target) {
    const FILTER_STATE from = state();
    hr = step(from, nextStep(from, target), tStart);
  }
  {
    MutexLock t(transitionMutex_);
    inTransition_ = false;
    transitionThread_ = std::thread::id();
  }
  // The flag is cleared before the wake-up, so a waiter that tests it again in GetState finds the
  // transition over.
  transitionDone_.notifyAll();
  return hr;
}

// Upward steps acquire first and publish the new state last, and they can fail and be undone.
// Downward steps publish first and release afterwards; a hook failure there is logged and the step
// still returns S_OK, so a stop cannot get stuck halfway.
HRESULT BaseFilter::step(FILTER_STATE from, FILTER_STATE to, REFERENCE_TIME tStart) {
  if (to > from) {
    RecursiveLock lock(lock_);
    // Set before the hooks run, so that they can already read the new startTime().
    if (to == State_Running) tStart_ = tStart;
    HRESULT hr = from == State_Stopped ? activatePins() : S_OK;
    if (FAILED(hr)) return hr;
    hr = onStateChange(from, to);
    if (SUCCEEDED(hr)) {
      hr = engineStateChange(from, to);
      if (SUCCEEDED(hr)) {
        // Stored after the pins and both hooks have succeeded; on failure state() still gives the
        // old state and needs no repair.
        state_.store(to, std::memory_order_release);
        return S_OK;
      }
      onStateChange(to, from);  // release what the hook acquired
    }
    // Pins were activated by this step when it came from stopped. If activatePins itself failed,
    // it has already undone its part and this line is not reached.
    if (from == State_Stopped) deactivatePins();
    return hr;
  }

  if (to == State_Stopped) {
    state_.store(State_Stopped, std::memory_order_release);  // from here on samples are refused
    // Called before either lock is taken, so that a streaming thread which needs them can still
    // finish. The streaming lock then comes before the filter lock, the same order as in
    // BaseInputPin::Receive; swapping them could deadlock with a sample that changes the format.
    engineHalt();
    StreamingHold streaming(streaming_);  // a sample in progress finishes first
    RecursiveLock lock(lock_);
    engineStateChange(from, to);
    HRESULT hr = onStateChange(from, to);
    if (FAILED(hr)) logStepFailure(from, to, hr);
    deactivatePins();
    return S_OK;
  }

  // Running to paused does not take the streaming lock, so it does not wait for a sample in
  // progress.
  RecursiveLock lock(lock_);
  state_.store(to, std::memory_order_release);
  engineStateChange(from, to);
  HRESULT hr = onStateChange(from, to);
  if (FAILED(hr)) logStepFailure(from, to, hr);
  return S_OK;
}

// When pin i fails, the pins before it are made inactive in reverse order; the failing pin gets no
// inactive() call and must clean up after itself. If pin 2 fails, pins 1 and 0 are undone.
HRESULT BaseFilter::activatePins() {
  for (std::size_t i = 0; i < pins_.size(); ++i) {
    HRESULT hr = pins_[i]->active();
    if (FAILED(hr)) {
      while (i > 0) pins_[--i]->inactive();
      return hr;
    }
  }
  return S_OK;
}

void BaseFilter::deactivatePins() {
  for (BasePin* pin : pins_) pin->inactive();
}

HRESULT BaseFilter::GetState(DWORD msTimeout, FILTER_STATE* state) {
  if (state == nullptr) return E_POINTER;
  MutexLock t(transitionMutex_);
  // The thread doing the transition and the streaming thread must not wait here: the first would
  // wait for itself, and the second may be what the transition is waiting for.
  if (inTransition_ && transitionThread_ != std::this_thread::get_id() && !onStreamingThread()) {
    if (msTimeout == INFINITE) {
      while (inTransition_) transitionDone_.wait(t);
    } else {
      // A fixed deadline keeps repeated wake-ups from stretching the timeout.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msTimeout);
      while (inTransition_ && transitionDone_.waitUntil(t, deadline)) {
      }
    }
  }
  // Still in transition after the wait, or not allowed to wait: the answer is the state being
  // headed for, marked as intermediate.
  if (inTransition_) {
    *state = target_;
    return VFW_S_STATE_INTERMEDIATE;
  }
  *state = this->state();
  return *state == State_Paused ? pausedResult() : S_OK;
}

HRESULT BaseFilter::SetSyncSource(IReferenceClock* clock) {
  RecursiveLock lock(lock_);
  clock_ = ComPtr<IReferenceClock>(clock);
  return S_OK;
}

HRESULT BaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (clock == nullptr) return E_POINTER;
  RecursiveLock lock(lock_);
  return clock_.copyTo(clock);
}

HRESULT BaseFilter::EnumPins(IEnumPins** pins) try {
  if (pins == nullptr) return E_POINTER;
  // The enumerator works on a snapshot holding references, so pins added later do not disturb an
  // enumeration under way.
  auto list = std::make_shared<std::vector<ComPtr<IPin>>>();
  {
    RecursiveLock lock(lock_);
    list->reserve(pins_.size());
    for (BasePin* pin : pins_) list->push_back(ComPtr<IPin>(pin));
  }
  *pins = makeComObject<detail::PinEnumerator>(std::move(list)).detach();
  return S_OK;
}
ORVEX_CATCH_HRESULT

HRESULT BaseFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (pin == nullptr) return E_POINTER;
  *pin = nullptr;
  if (id == nullptr) return E_POINTER;
  RecursiveLock lock(lock_);
  for (BasePin* p : pins_) {
    if (p->name() == id) {
      *pin = p;
      p->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

HRESULT BaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (info == nullptr) return E_POINTER;
  RecursiveLock lock(lock_);
  copyName(info->achName, MAX_FILTER_NAME, name_);
  info->pGraph = graph_;
  // The caller receives a reference to the graph and must release it, although the filter itself
  // holds none.
  if (graph_ != nullptr) graph_->AddRef();
  return S_OK;
}

HRESULT BaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) try {
  IMediaEventSink* sink = nullptr;
  if (graph != nullptr) {
    // Kept without a reference: the graph owns the filter, not the other way round.
    ComPtr<IMediaEventSink> queried;
    // The reference in queried ends with this block, so the raw sink pointer is good just as long
    // as the graph lives. The graph has to call JoinFilterGraph with null before it goes away.
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, queried.putVoid()))) sink = queried.get();
  }
  // The name is copied first: when that fails, the filter is still in no graph.
  std::wstring joinedName = graph != nullptr && name != nullptr ? std::wstring(name) : std::wstring();
  RecursiveLock lock(lock_);
  graph_ = graph;
  sink_ = sink;
  // A swap allocates nothing, so graph, sink and name change together under the lock.
  name_.swap(joinedName);
  return S_OK;
}
ORVEX_CATCH_HRESULT

HRESULT BaseFilter::QueryVendorInfo(LPWSTR* vendorInfo) {
  if (vendorInfo == nullptr) return E_POINTER;
  *vendorInfo = nullptr;
  return E_NOTIMPL;
}

// Both tests are needed: a stop publishes State_Stopped before the engine and pins are done, and
// inTransition_ covers that rest. The pins rely on this before they change a connection.
bool BaseFilter::isStopped() const {
  if (state() != State_Stopped) return false;
  MutexLock t(transitionMutex_);
  return !inTransition_;
}

REFERENCE_TIME BaseFilter::startTime() const {
  RecursiveLock lock(lock_);
  return tStart_;
}

ComPtr<IReferenceClock> BaseFilter::clock() const {
  RecursiveLock lock(lock_);
  return clock_;
}

bool BaseFilter::streamTime(REFERENCE_TIME& now) const {
  ComPtr<IReferenceClock> clock;
  REFERENCE_TIME start = 0;
  {
    RecursiveLock lock(lock_);
    if (state() != State_Running || !clock_) return false;
    // Clock and start time are copied as a pair and GetTime is called without the lock. With the
    // clock at 5000000 and a start of 2000000, now is 3000000; before the start time it is
    // negative.
    clock = clock_;
    start = tStart_;
  }
  REFERENCE_TIME t = 0;
  if (FAILED(clock->GetTime(&t))) return false;
  now = t - start;
  return true;
}

HRESULT BaseFilter::notifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
  IMediaEventSink* sink = nullptr;
  {
    RecursiveLock lock(lock_);
    sink = sink_;
  }
  if (sink == nullptr) return S_FALSE;
  // Notify runs outside the lock, so a sink that calls back into the filter from another thread
  // does not block on it.
  return sink->Notify(code, param1, param2);
}

IFilterGraph* BaseFilter::graph() const {
  RecursiveLock lock(lock_);
  return graph_;
}

std::wstring BaseFilter::name() const {
  RecursiveLock lock(lock_);
  return name_;
}

int BaseFilter::pinCount() const {
  RecursiveLock lock(lock_);
  return static_cast<int>(pins_.size());
}

BasePin* BaseFilter::pin(int index) const {
  RecursiveLock lock(lock_);
  return index >= 0 && index < static_cast<int>(pins_.size()) ? pins_[static_cast<std::size_t>(index)] : nullptr;
}

// Runs under the filter lock. It is also called with the states swapped to undo an upward step
// whose engineStateChange failed, so an override must accept that call.
HRESULT BaseFilter::onStateChange(FILTER_STATE, FILTER_STATE) { return S_OK; }
HRESULT BaseFilter::engineStateChange(FILTER_STATE, FILTER_STATE) { return S_OK; }
// May be called with nothing running, as runTransition calls it on leaving the stopped state as
// well as during a stop.
void BaseFilter::engineHalt() {}
bool BaseFilter::onStreamingThread() const { return streaming_.heldByCurrentThread(); }
// Gives the success code for a paused filter to Pause and GetState. GetState calls it while
// holding transitionMutex_, so an override must not call isStopped() or GetState().
HRESULT BaseFilter::pausedResult() const { return S_OK; }

}  // namespace platform
