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
#pragma once

#include <platform/base/BaseOutputPin.h>
#include <platform/export.h>

#include <condition_variable>
#include <mutex>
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
  // True once Stop has begun for this run; a fillSample that waits may poll it.
  bool stopRequested() const;

 protected:
  // Fills `sample` (buffer, actual length, optionally times and flags); on the streaming
  // thread. See the top of this file for what the result means.
  virtual HRESULT fillSample(IMediaSample* sample) = 0;
  // Before the thread starts, on the thread that pauses the filter, under the filter lock;
  // the allocator is committed. A failure stops the filter from pausing.
  virtual HRESULT startStreaming();
  // After the thread has ended, on the thread that stops the filter.
  virtual void stopStreaming();
  // On the thread that stops the filter, while the streaming thread may still be inside
  // fillSample: make it return (wake its device wait). stopRequested() is already true.
  virtual void unblock();

  HRESULT queryExtraInterface(REFIID riid, void** ppv) override;

 private:
  friend class PushSourceFilter;
  enum class Gate { Closed = 1, Paused, Running };
  enum class Exit { Stopping = 1, EndOfStream, DeviceLost, Error, DownstreamDeclined };
  enum class Control { Deliver = 1, Discard };

  HRESULT startThread();
  void setGate(Gate gate, REFERENCE_TIME tStart, ComPtr<IReferenceClock> clock);
  void haltThread();
  void threadMain(unsigned run);
  bool waitUntilDelivering(unsigned run, ComPtr<IReferenceClock>& clock, REFERENCE_TIME& tStart);
  bool stopping(unsigned run) const;
  void stamp(IMediaSample* sample, IReferenceClock* clock, REFERENCE_TIME tStart);
  Control streamControl(IMediaSample* sample, IReferenceClock* clock, REFERENCE_TIME tStart);
  REFERENCE_TIME referenceNow() const;
  void endLoop(unsigned run, Exit exit, HRESULT code);

  PushSourceFilter* const source_;
  const StreamControlSupport streamControl_;

  std::thread thread_;
  std::atomic<std::thread::id> threadId_{};
  mutable std::mutex gateMutex_;
  std::condition_variable gateChanged_;
  Gate gate_ = Gate::Closed;
  bool stopRequested_ = true;
  unsigned run_ = 0;      // a thread that outlived its run (stopped from itself) sees it changed
  bool started_ = false;  // startStreaming succeeded for this run
  REFERENCE_TIME tStart_ = 0;
  ComPtr<IReferenceClock> clock_;

  std::mutex controlMutex_;
  REFERENCE_TIME controlStart_;  // MINLONGLONG: on from the beginning
  REFERENCE_TIME controlStop_;   // MAXLONGLONG: no stop
  DWORD startCookie_ = 0;
  DWORD stopCookie_ = 0;
  bool sendExtra_ = false;
  bool discarding_ = false;
  bool extraSent_ = false;
};

}  // namespace platform

ORVEX_PUBLIC_END
