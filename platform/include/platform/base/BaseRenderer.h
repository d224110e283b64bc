// SPDX-License-Identifier: LGPL-2.1-or-later
// BaseRenderer: a filter with one input pin that consumes samples (a display, a null sink).
//
// Each sample goes to render(). With Presentation::Immediate (the default) it is rendered
// at once, whatever the state and the sample's time; with Presentation::AtSampleTime the
// base holds it until the clock reaches tStart + its start time (while paused it waits for
// Run), and a stop or flush releases the wait at once. The wait is an advise on the clock
// (ClockWait), not a poll. End of stream is reported to the graph as
// EC_COMPLETE (S_OK, the renderer's IBaseFilter) once per run, when the renderer is running
// (an end of stream that arrives while paused is reported on Run).
#pragma once

#include <platform/base/BaseFilter.h>
#include <platform/base/BaseInputPin.h>
#include <platform/base/ClockWait.h>
#include <platform/export.h>
#include <platform/sync.h>

#include <atomic>
#include <memory>

ORVEX_PUBLIC_BEGIN

namespace platform {

enum class Presentation { Immediate = 1, AtSampleTime };

class BaseRenderer : public BaseFilter {
 public:
  BaseInputPin* inputPin() const noexcept;

 protected:
  BaseRenderer(REFCLSID clsid, Presentation presentation = Presentation::Immediate, std::wstring pinName = L"In");
  ~BaseRenderer() override;

  // S_OK when the renderer takes `mt`.
  virtual HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) = 0;
  // The input's preferred types, tried first when an output connects to it (see
  // BasePin::getMediaType); the default offers none.
  virtual HRESULT getMediaType(ULONG position, OwnedMediaType& mt);
  // Renders one sample, on the streaming thread. A failure stops the stream.
  virtual HRESULT render(IMediaSample* sample) = 0;

 private:
  class Input;
  HRESULT engineStateChange(FILTER_STATE from, FILTER_STATE to) final;
  void engineHalt() final;
  HRESULT receive(IMediaSample* sample);
  HRESULT waitForPresentation(IMediaSample* sample);
  // On the streaming thread: waits until the stream time `streamTime` of this run, or until
  // a stop, flush or state change wakes it. Woken: look at the state again.
  ClockWait::Result waitForStreamTime(REFERENCE_TIME streamTime);
  void wake();
  void endOfStream();
  void resetEndOfStream();

  const Presentation presentation_;
  std::unique_ptr<Input> input_;
  std::atomic<FILTER_STATE> presenting_{State_Stopped};            // the state the waits look at
  Mutex waitMutex_;                                                // taken after the filter lock, never before it
  ComPtr<IReferenceClock> runClock_ ORVEX_GUARDED_BY(waitMutex_);  // the clock and tStart of this run
  REFERENCE_TIME runStart_ ORVEX_GUARDED_BY(waitMutex_) = 0;
  std::atomic<unsigned> runEpoch_{0};  // bumped with every change of runClock_ / runStart_
  // The streaming side's copy (under the streaming lock): refreshed when runEpoch_ moved, so
  // a presented sample costs no clock reference.
  ComPtr<IReferenceClock> streamClock_;
  REFERENCE_TIME streamStart_ = 0;
  unsigned streamEpoch_ = ~0u;
  ClockWait wait_;
  bool endPending_ = false;  // under the filter lock
  bool endPosted_ = false;
};

}  // namespace platform

ORVEX_PUBLIC_END
