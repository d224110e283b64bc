// SPDX-License-Identifier: LGPL-2.1-or-later
// The capture pin of a GenICam source: the camera's formats through IAMStreamConfig, an
// ArvStream with a sample over each of its buffers, and the frames the stream lost through
// IAMDroppedFrames.
//
// Threads: configuration under the filter lock; the streaming thread sleeps until the
// stream has a buffer, Stop wakes it (unblock) or the camera is lost. In free run a
// watchdog declares the camera lost when no frame came for two frame periods (plus a
// margin) and no data either since it last looked: control-lost itself only arrives with
// the heartbeat, seconds later, and a late frame whose packets still come is not a loss.
#pragma once

#include "devices/FrameCounter.h"
#include "devices/genicam/ControlProbe.h"
#include "devices/genicam/GenicamFormats.h"
#include "devices/genicam/GenicamStream.h"

#include <platform/base/OwnedMediaType.h>
#include <platform/base/PushSourceFilter.h>
#include <platform/capture.h>
#include <platform/devicecontrol.h>
#include <platform/sync.h>

#include <chrono>
#include <memory>
#include <vector>

namespace platform::genicam {

class GenicamCapturePin final : public ComExtend<PushSourcePin, IAMStreamConfig, IKsPropertySet, IAMDroppedFrames> {
 public:
  GenicamCapturePin(PushSourceFilter* filter, std::shared_ptr<GenicamCamera> camera);

  const std::vector<Capability>& capabilities() const noexcept { return caps_; }
  // The mean interval of the frames delivered lately, in 100 ns; false before two came.
  bool actualInterval(LONGLONG& interval) const;

  // IAMStreamConfig. SetFormat sets the camera (PixelFormat, OffsetX/Y 0, Width, Height,
  // AcquisitionFrameRate) at once; a camera that refuses a value refuses the type
  // (VFW_E_INVALIDMEDIATYPE) and goes back to the previous format.
  HRESULT SetFormat(AM_MEDIA_TYPE* mt) override;
  HRESULT GetFormat(AM_MEDIA_TYPE** mt) override;
  HRESULT GetNumberOfCapabilities(int* count, int* size) override;
  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) override;
  // IKsPropertySet: AMPROPSETID_Pin, the pin category.
  HRESULT Set(REFGUID propSet, DWORD id, LPVOID, DWORD, LPVOID, DWORD) override;
  HRESULT Get(REFGUID propSet, DWORD id, LPVOID, DWORD, LPVOID data, DWORD length, DWORD* returned) override;
  HRESULT QuerySupported(REFGUID propSet, DWORD id, DWORD* support) override;
  // IAMDroppedFrames: buffers the stream delivered incomplete, timed out or wrongly sized,
  // and the frames it lost without a buffer (no free one, or nothing of it arrived), counted
  // as the next buffer comes.
  HRESULT GetNumDropped(LONG* dropped) override { return counter_.numDropped(dropped); }
  HRESULT GetNumNotDropped(LONG* notDropped) override { return counter_.numNotDropped(notDropped); }
  HRESULT GetDroppedInfo(LONG size, LONG* frames, LONG* copied) override {
    return counter_.droppedInfo(size, frames, copied);
  }
  HRESULT GetAverageFrameSize(LONG* size) override { return counter_.averageFrameSize(size); }

 protected:
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override;
  HRESULT getMediaType(ULONG position, OwnedMediaType& mt) override;
  HRESULT decideBufferSize(ALLOCATOR_PROPERTIES& props) override;
  // Always the pin's own pool of BufferSamples: a sample is a stream buffer.
  HRESULT decideAllocator(IMemInputPin* input, ComPtr<IMemAllocator>& allocator) override;
  HRESULT fillSample(IMediaSample* sample) override;
  HRESULT startStreaming() override;
  void stopStreaming() override;
  void unblock() override;

 private:
  int capabilityOf(const AM_MEDIA_TYPE& mt) const;
  HRESULT makeType(const Capability& cap, LONG width, LONG height, REFERENCE_TIME interval, OwnedMediaType& mt) const;
  HRESULT defaultType(int index, OwnedMediaType& mt) const;
  HRESULT applyFormat(const AM_MEDIA_TYPE& mt, OwnedMediaType& chosen);
  // The frame period the watchdog allows for: the longer of the frame interval and the
  // exposure, in microseconds.
  std::int64_t framePeriodUs() const;

  const std::shared_ptr<GenicamCamera> camera_;
  const std::vector<Capability> caps_;

  // Configuration, under the filter lock.
  OwnedMediaType current_;
  bool formatSet_ = false;

  // Streaming: set by startStreaming, used by the streaming thread, dropped by stopStreaming.
  std::shared_ptr<GenicamStream> stream_;
  std::uint32_t expectedBytes_ = 0;
  bool bgrBottomUp_ = false;  // RGB8 rows and bytes into RGB24's order
  LONG width_ = 0;
  LONG rows_ = 0;
  REFERENCE_TIME interval_ = 0;
  bool watchdog_ = false;         // free run: no frame for too long means the camera is gone
  std::int64_t allowanceUs_ = 0;  // the watchdog's limit between frames
  std::chrono::steady_clock::time_point lastFrame_;
  std::uint64_t lastBytes_ = 0;  // receivedBytes() when the watchdog last looked
  // A GigE Vision camera's control port, asked before a silent camera is called lost.
  std::unique_ptr<ControlProbe> probe_;
  bool firstFrame_ = true;
  bool reportedBad_ = false;
  bool reportedStall_ = false;
  std::uint64_t frameNumber_ = 0;
  std::uint64_t lostFrames_ = 0;  // stream_->lostFrames() already counted as dropped

  FrameCounter counter_;
  static constexpr std::size_t kMeasured = 16;
  mutable Mutex measureMutex_;
  std::chrono::steady_clock::time_point delivered_[kMeasured] ORVEX_GUARDED_BY(measureMutex_);
  std::size_t deliveredCount_ ORVEX_GUARDED_BY(measureMutex_) = 0;
};

}  // namespace platform::genicam
