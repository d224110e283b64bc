// SPDX-License-Identifier: LGPL-2.1-or-later
// BaseFilter: what every filter has — pins, one lock, a state, a clock, a graph and a name.
//
// A filter derives from one of the stream bases (PushSourceFilter, TransformFilter,
// TransformInPlaceFilter, BaseRenderer) or from BaseFilter itself, makes its pins as members
// and lists them with addPin in its constructor. Pins count their references on the filter
// (DelegatingComObject), so the filter lives while anybody holds one of its pins.
//
// State: Stopped -> Paused -> Running and back, one step at a time; Run from Stopped passes
// through Paused and Stop from Running through Paused. Each step calls onStateChange, the
// filter's one state-change hook: going up it acquires (a failure cancels the step and is
// returned), going down it releases (it cannot refuse). State changes are serialised; they
// are safe to call from any thread, including from inside a sample callback.
//
// Locks: filterLock() guards the filter's and its pins' configuration (connections, types,
// properties) and is held during each step. Streaming code never waits for it while a state
// change waits for streaming code: Stop first tells the streaming side to end (without the
// lock), waits for it, and only then takes the lock for the release step.
#pragma once

#include <platform/base/StreamingLock.h>
#include <platform/comobject.h>
#include <platform/export.h>
#include <platform/filters.h>

#include <platform/sync.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

ORVEX_PUBLIC_BEGIN

struct IMediaEventSink;

namespace platform {

class BasePin;

class BaseFilter : public ComObject<IBaseFilter> {
 public:
  // IPersist
  HRESULT GetClassID(CLSID* clsid) override;
  // IMediaFilter. Pause answers VFW_S_CANT_CUE for a live source. A state change asked for
  // on a streaming thread of this filter while another thread changes the state returns
  // VFW_S_STATE_INTERMEDIATE at once instead of waiting for itself.
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME tStart) override;
  // Waits up to msTimeout for a state change in progress; VFW_S_STATE_INTERMEDIATE (and the
  // target state) when it has not finished. A live source in Paused answers VFW_S_CANT_CUE.
  HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) override;
  // The filter keeps a reference to the clock.
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;
  // IBaseFilter. EnumPins hands out a snapshot of the pins. FindPin looks pins up by their
  // id (QueryId), VFW_E_NOT_FOUND otherwise. QueryFilterInfo gives the graph with a
  // reference. JoinFilterGraph keeps the graph without a reference, and its event sink; a
  // graph leaves (null) only while the filter is stopped.
  HRESULT EnumPins(IEnumPins** pins) override;
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  // E_NOTIMPL: override to give vendor text (CoTaskMemAlloc'ed).
  HRESULT QueryVendorInfo(LPWSTR* vendorInfo) override;

  // ---- For pins and derived classes ----------------------------------------------------
  RecursiveMutex& filterLock() const noexcept ORVEX_RETURN_CAPABILITY(lock_) { return lock_; }
  StreamingLock& streamingLock() const noexcept { return streaming_; }
  // The state as last set; during Stop it reads Stopped from the first moment on.
  FILTER_STATE state() const noexcept { return state_.load(std::memory_order_acquire); }
  // Stopped, and no state change in progress: connections may change.
  bool isStopped() const;
  // tStart of the last Run.
  REFERENCE_TIME startTime() const;
  // The clock set by SetSyncSource (null when none).
  ComPtr<IReferenceClock> clock() const;
  // Stream time now (clock time - tStart); false when not running or without a clock.
  bool streamTime(REFERENCE_TIME& now) const;
  // Posts an event to the graph's queue (IMediaEventSink::Notify). S_FALSE when the filter is
  // in no graph or the graph takes no events. Any thread.
  HRESULT notifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
  // The graph the filter is in (no reference), and the name it was given there.
  IFilterGraph* graph() const;
  std::wstring name() const;
  int pinCount() const;
  BasePin* pin(int index) const;

 protected:
  explicit BaseFilter(REFCLSID clsid);
  ~BaseFilter() override;

  // Adds a pin (owned by the derived class, usually a member); in the constructor.
  void addPin(BasePin* pin);

  // The state-change hook; see the top of this file. Called under the filter lock, after the
  // pins took their resources going up and before they give them back going down.
  virtual HRESULT onStateChange(FILTER_STATE from, FILTER_STATE to);

  // Stops a filter that still runs before it is destroyed.
  void lastReleased() override;

 private:
  friend class BasePin;
  // The stream bases' part of a step: after onStateChange going up, before it going down.
  virtual HRESULT engineStateChange(FILTER_STATE from, FILTER_STATE to);
  // Before the step to Stopped, without the filter lock: end everything that streams
  // (threads, waits), so that the release runs alone.
  virtual void engineHalt();
  // True on a thread that is streaming through this filter now.
  virtual bool onStreamingThread() const;
  // What Pause and GetState answer in Paused (S_OK, or VFW_S_CANT_CUE for a live source).
  virtual HRESULT pausedResult() const;

  HRESULT changeState(FILTER_STATE target, REFERENCE_TIME tStart);
  HRESULT step(FILTER_STATE from, FILTER_STATE to, REFERENCE_TIME tStart);
  HRESULT activatePins();
  void deactivatePins();

  const CLSID clsid_;
  mutable RecursiveMutex lock_;
  mutable StreamingLock streaming_;
  Mutex serial_;  // one state change at a time
  // A state request made on the filter's own streaming thread while another thread held
  // serial_: the holder carries it out when its own change is done, so it is not lost.
  Mutex deferredMutex_;
  bool hasDeferred_ ORVEX_GUARDED_BY(deferredMutex_) = false;
  FILTER_STATE deferredTarget_ ORVEX_GUARDED_BY(deferredMutex_) = State_Stopped;
  REFERENCE_TIME deferredStart_ ORVEX_GUARDED_BY(deferredMutex_) = 0;
  bool takeDeferred(FILTER_STATE& target, REFERENCE_TIME& tStart);
  HRESULT runTransition(FILTER_STATE target, REFERENCE_TIME tStart);
  std::atomic<FILTER_STATE> state_{State_Stopped};
  // Filled in the derived constructors, then read without the lock (the list never
  // changes afterwards); addPin takes it.
  std::vector<BasePin*> pins_;
  ComPtr<IReferenceClock> clock_ ORVEX_GUARDED_BY(lock_);
  REFERENCE_TIME tStart_ ORVEX_GUARDED_BY(lock_) = 0;
  IFilterGraph* graph_ ORVEX_GUARDED_BY(lock_) = nullptr;
  IMediaEventSink* sink_ ORVEX_GUARDED_BY(lock_) = nullptr;
  std::wstring name_ ORVEX_GUARDED_BY(lock_);
  bool shuttingDown_ = false;  // the thread of the last Release only

  // Whether a state change is under way, for GetState.
  mutable Mutex transitionMutex_;
  CondVar transitionDone_;
  bool inTransition_ ORVEX_GUARDED_BY(transitionMutex_) = false;
  FILTER_STATE target_ ORVEX_GUARDED_BY(transitionMutex_) = State_Stopped;
  std::thread::id transitionThread_ ORVEX_GUARDED_BY(transitionMutex_);
};

}  // namespace platform

ORVEX_PUBLIC_END
