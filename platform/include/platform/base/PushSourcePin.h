// SPDX-License-Identifier: LGPL-2.1-or-later
// PushSourcePin: an output pin with its own streaming thread, for sources.
//
// A derived pin implements fillSample (and the pin's type list, checkMediaType and
// decideBufferSize); the base owns the loop. While the filter delivers (Running, or Paused
// too for a stored source) the thread takes a free sample (waiting while the pool is empty),
// lets fillSample fill it, stamps it in stream time when fillSample set no time (start =
// clock time - tStart of Run, end = start + the type's frame duration), applies stream
// control, and delivers it. What fillSample answers decides the next step:
//   S_OK                         deliver the sample and go on;
//   S_FALSE                      end of stream: the loop ends and EndOfStream goes downstream;
//   HRESULT_DEVICE_NOT_CONNECTED the device is gone: the loop ends, EC_DEVICE_LOST is posted;
//   another failure              the loop ends and EC_ERRORABORT is posted with the code.
// A failed delivery also posts EC_ERRORABORT; S_FALSE from downstream ends the loop
// quietly. Whatever happens while the filter stops is silence. All of this is decided in one
// place at the end of the loop.
//
// Threads: the thread starts when the filter pauses (connected pins only) and ends when it
// stops. Stop wakes a thread blocked in the pool (the allocator is decommitted), calls
// unblock() for one waiting inside fillSample, and flushes downstream (BeginFlush before
// and EndFlush after the thread has ended) for one held by a downstream filter, since the
// graph stops sources first. A Stop asked for on the thread itself never waits for itself.
//
// Locks per frame: none of the pin's own while the gate and the stream control stay as
// they are; the clock is read once per change of the gate.
#pragma once

#include <platform/base/BaseOutputPin.h>
#include <platform/base/ClockWait.h>
#include <platform/export.h>
#include <platform/sync.h>
#include <platform/thread.h>

#include <atomic>
#include <thread>

ORVEX_PUBLIC_BEGIN

namespace platform {

class PushSourceFilter;

enum class StreamControlSupport { Offered = 1, NotOffered };

class PushSourcePin : public ComExtend<BaseOutputPin, IAMStreamControl> {
 public:
  PushSourcePin(PushSourceFilter* filter, std::wstring name,
                StreamControlSupport streamControl = StreamControlSupport::Offered);
  ~PushSourcePin() override;

  // IAMStreamControl, in reference-clock time. StartAt(null) starts now, StartAt(MAXLONGLONG)
  // keeps the stream off; StopAt(null) stops now, StopAt(MAXLONGLONG) cancels a stop. When
  // the stream starts or stops at a requested time (not "now") the pin posts
  // EC_STREAM_CONTROL_STARTED / _STOPPED with itself (IPin*) and the cookie. With sendExtra one more sample follows the
  // stop.
  HRESULT StartAt(const REFERENCE_TIME* start, DWORD cookie) override;
  HRESULT StopAt(const REFERENCE_TIME* stop, BOOL sendExtra, DWORD cookie) override;
  HRESULT GetInfo(AM_STREAM_INFO* info) override;

  PushSourceFilter* sourceFilter() const noexcept { return source_; }
  // True once Stop has begun for this run. Any thread.
  bool stopRequested() const noexcept { return stopRequested_.load(std::memory_order_acquire); }

 protected:
  enum class WaitResult { Due = 1, Signalled, Stopping, Failed };

  // Fills `sample` (buffer, actual length, optionally times and flags); on the streaming
  // thread. See the top of this file for what the result means.
  virtual HRESULT fillSample(IMediaSample* sample) = 0;
  // Before the thread starts, on the thread that pauses the filter, under the filter lock;
  // the allocator is committed. A failure stops the filter from pausing.
  virtual HRESULT startStreaming();
  // After the thread has ended, on the thread that stops the filter.
  virtual void stopStreaming();
  // On the thread that stops the filter, while the streaming thread may still be inside
  // fillSample: make it return (wake its device wait). stopRequested() is already true and
  // a waitForStreamTime in progress has already been woken.
  virtual void unblock();

  // From fillSample: waits until stream time `streamTime` of this run (the filter's clock at
  // tStart + streamTime while running; without a clock, system time since the pin began
  // delivering in this run), or until `event` (optional) is signalled. Stopping as soon as
  // Stop begins; Failed when the wait could not be set up (no events, the clock refused).
  // No polling: one advise on the clock and one multi-object wait.
  WaitResult waitForStreamTime(REFERENCE_TIME streamTime, HANDLE event = nullptr);

  HRESULT queryExtraInterface(REFIID riid, void** ppv) override;

 private:
  friend class PushSourceFilter;
  enum class Gate { Closed = 1, Paused, Running };
  enum class Exit { Stopping = 1, EndOfStream, DeviceLost, Error, DownstreamDeclined };
  enum class Control { Deliver = 1, Discard };

  HRESULT startThread();
  void setGate(Gate gate, REFERENCE_TIME tStart, ComPtr<IReferenceClock> clock);
  void haltThread();
  void joinThread();
  void threadMain(unsigned run);
  bool waitUntilDelivering(unsigned run);
  bool stopping(unsigned run) const;
  void stamp(IMediaSample* sample, IReferenceClock* clock, REFERENCE_TIME tStart);
  // Only when the pin offers stream control and a start or stop is set (controlIdle_ false).
  Control streamControl(IMediaSample* sample, IReferenceClock* clock, REFERENCE_TIME tStart);
  void updateControlIdle() ORVEX_REQUIRES(controlMutex_);
  REFERENCE_TIME referenceNow() const;
  void endLoop(unsigned run, Exit exit, HRESULT code);

  PushSourceFilter* const source_;
  const StreamControlSupport streamControl_;

  Thread thread_;  // owned by the thread that changes the filter's state
  std::atomic<std::thread::id> threadId_{};

  mutable Mutex gateMutex_;
  CondVar gateChanged_;
  Gate gate_ ORVEX_GUARDED_BY(gateMutex_) = Gate::Closed;
  unsigned run_ ORVEX_GUARDED_BY(gateMutex_) = 0;  // a thread that outlived its run sees it changed
  REFERENCE_TIME tStart_ ORVEX_GUARDED_BY(gateMutex_) = 0;
  ComPtr<IReferenceClock> clock_ ORVEX_GUARDED_BY(gateMutex_);
  // Written under gateMutex_, read without it: the loop takes the lock only when gateEpoch_
  // moved (every change of the gate, a stop, a new run bumps it).
  std::atomic<bool> stopRequested_{true};
  std::atomic<unsigned> gateEpoch_{0};
  bool started_ = false;  // startStreaming succeeded for this run; under the filter lock

  // The current run's streaming thread only: the gate as it last read it. The clock is
  // taken once per change of the gate, not per frame.
  ComPtr<IReferenceClock> runClock_;
  REFERENCE_TIME runStart_ = 0;
  REFERENCE_TIME systemBase_ = 0;  // system time when delivery began in this run
  bool haveSystemBase_ = false;
  ClockWait wait_;  // woken by Stop

  Mutex controlMutex_;
  REFERENCE_TIME controlStart_ ORVEX_GUARDED_BY(controlMutex_);  // MINLONGLONG: on from the beginning
  REFERENCE_TIME controlStop_ ORVEX_GUARDED_BY(controlMutex_);   // MAXLONGLONG: no stop
  DWORD startCookie_ ORVEX_GUARDED_BY(controlMutex_) = 0;
  DWORD stopCookie_ ORVEX_GUARDED_BY(controlMutex_) = 0;
  bool sendExtra_ ORVEX_GUARDED_BY(controlMutex_) = false;
  bool discarding_ ORVEX_GUARDED_BY(controlMutex_) = false;
  bool extraSent_ ORVEX_GUARDED_BY(controlMutex_) = false;
  // True while no start or stop is set and nothing is discarded: the loop then delivers
  // without taking controlMutex_. Written under it.
  std::atomic<bool> controlIdle_{true};
};

}  // namespace platform

ORVEX_PUBLIC_END
