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

#include "devices/CapturePin.h"
#include "devices/genicam/ControlProbe.h"
#include "devices/genicam/GenicamFormats.h"
#include "devices/genicam/GenicamStream.h"

#include <chrono>
#include <memory>
#include <vector>

namespace platform::genicam {

class GenicamCapturePin final : public CapturePin {
 public:
  GenicamCapturePin(PushSourceFilter* filter, std::shared_ptr<GenicamCamera> camera);

  const std::vector<Capability>& capabilities() const noexcept { return caps_; }

 protected:
  // IAMStreamConfig (CapturePin): SetFormat sets the camera (PixelFormat, OffsetX/Y 0,
  // Width, Height, AcquisitionFrameRate) at once; a camera that refuses a value refuses the
  // type (VFW_E_INVALIDMEDIATYPE) and goes back to the previous format.
  // IAMDroppedFrames (CapturePin): buffers the stream delivered incomplete, timed out or
  // wrongly sized, and the frames it lost without a buffer (no free one, or nothing of it
  // arrived), counted as the next buffer comes.
  std::size_t capabilityCount() const override { return caps_.size(); }
  int capabilityOf(const AM_MEDIA_TYPE& mt) const override;
  HRESULT defaultType(int index, OwnedMediaType& mt) const override;
  EntryRange entryRange(int index) const override;
  HRESULT applyFormat(const AM_MEDIA_TYPE& mt, OwnedMediaType& chosen) override;
  HRESULT decideBufferSize(ALLOCATOR_PROPERTIES& props) override;
  // Always the pin's own pool of BufferSamples: a sample is a stream buffer.
  HRESULT decideAllocator(IMemInputPin* input, ComPtr<IMemAllocator>& allocator) override;
  HRESULT fillSample(IMediaSample* sample) override;
  HRESULT startStreaming() override;
  void stopStreaming() override;
  void unblock() override;

 private:
  HRESULT makeType(const Capability& cap, LONG width, LONG height, REFERENCE_TIME interval, OwnedMediaType& mt) const;
  // The frame period the watchdog allows for: the longer of the frame interval and the
  // exposure, in microseconds.
  std::int64_t framePeriodUs() const;

  const std::shared_ptr<GenicamCamera> camera_;
  const std::vector<Capability> caps_;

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
};

}  // namespace platform::genicam
