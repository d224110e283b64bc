// SPDX-License-Identifier: LGPL-2.1-or-later
#include <platform/base/PushSourceFilter.h>

namespace platform {

// Runs a group of source pins, each with its own streaming thread, through the stopped, paused and
// running states. Going from stopped to paused starts the connected pins; running and pausing
// after that only move each pin's gate, which its thread checks between samples. engineHalt ends
// the threads and the change to stopped then calls stopStreaming, so the halt has to come first.
PushSourceFilter::PushSourceFilter(REFCLSID clsid, SourceKind kind) : BaseFilter(clsid), kind_(kind) {}

PushSourceFilter::~PushSourceFilter() = default;

void PushSourceFilter::addSourcePin(PushSourcePin* pin) {
  addPin(pin);
  RecursiveLock lock(filterLock());
  sourcePins_.push_back(pin);
}

HRESULT PushSourceFilter::engineStateChange(FILTER_STATE from, FILTER_STATE to) {
  if (from == State_Stopped && to == State_Paused) {
    HRESULT hr = S_OK;
    for (PushSourcePin* pin : sourcePins_) {
      if (!pin->isConnected()) continue;
      hr = pin->startStreaming();
      if (FAILED(hr)) break;
      pin->started_ = true;
    }
    // Threads start only once startStreaming has succeeded on each connected pin, so a failure in
    // the first loop comes before any new thread runs.
    for (PushSourcePin* pin : sourcePins_) {
      if (SUCCEEDED(hr) && pin->started_) hr = pin->startThread();
    }
    if (FAILED(hr)) {
      for (PushSourcePin* pin : sourcePins_) {
        pin->haltThread();
        if (pin->started_) pin->stopStreaming();
        pin->started_ = false;
      }
    }
    return hr;
  }
  if (to == State_Running) {
    ComPtr<IReferenceClock> now = clock();
    for (PushSourcePin* pin : sourcePins_) pin->setGate(PushSourcePin::Gate::Running, startTime(), now);
    return S_OK;
  }
  if (from == State_Running && to == State_Paused) {
    for (PushSourcePin* pin : sourcePins_) pin->setGate(PushSourcePin::Gate::Paused, 0, nullptr);
    return S_OK;
  }
  if (to == State_Stopped) {
    for (PushSourcePin* pin : sourcePins_) {
      if (pin->started_) pin->stopStreaming();
      pin->started_ = false;
    }
  }
  return S_OK;
}

void PushSourceFilter::engineHalt() {
  for (PushSourcePin* pin : sourcePins_) pin->haltThread();
}

bool PushSourceFilter::onStreamingThread() const {
  if (streamingLock().heldByCurrentThread()) return true;
  const std::thread::id self = std::this_thread::get_id();
  for (PushSourcePin* pin : sourcePins_) {
    if (pin->threadId_.load() == self) return true;
  }
  return false;
}

// A live pin's thread waits at its gate while paused, so no sample arrives to cue with.
HRESULT PushSourceFilter::pausedResult() const { return kind_ == SourceKind::Live ? VFW_S_CANT_CUE : S_OK; }

}  // namespace platform
