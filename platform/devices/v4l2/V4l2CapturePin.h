// SPDX-License-Identifier: LGPL-2.1-or-later
// The capture pin of a V4L2 source: the node's formats through IAMStreamConfig, mmap
// streaming with a sample over each driver buffer, and the frames the driver or the checks
// lost through IAMDroppedFrames.
//
// Threads: configuration under the filter lock; the streaming thread waits in poll() on the
// device and on an eventfd that unblock() signals, so Stop never waits for a frame.
#pragma once

#include "devices/CapturePin.h"
#include "devices/v4l2/BufferQueue.h"
#include "devices/v4l2/V4l2Formats.h"
#include "system/WakeFd.h"

#include <memory>
#include <vector>

namespace platform::v4l2 {

class V4l2CapturePin final : public CapturePin {
 public:
  V4l2CapturePin(PushSourceFilter* filter, std::shared_ptr<V4l2Device> device);
  ~V4l2CapturePin() override;

  const std::vector<Capability>& capabilities() const noexcept { return caps_; }

 protected:
  // IAMStreamConfig (CapturePin): SetFormat sets the node (S_FMT, S_PARM) at once and keeps
  // what the driver chose; a driver that changes the size or the pixel format refuses the
  // type (VFW_E_INVALIDMEDIATYPE) and the node goes back to the previous format.
  // IAMDroppedFrames (CapturePin): frames lost by the driver (gaps in its sequence numbers,
  // buffers it flagged as bad) and frames not delivered because they were empty, cut or
  // overlong.
  std::size_t capabilityCount() const override { return caps_.size(); }
  int capabilityOf(const AM_MEDIA_TYPE& mt) const override;
  HRESULT defaultType(int index, OwnedMediaType& mt) const override;
  EntryRange entryRange(int index) const override;
  // S_FMT and S_PARM for `mt`; `chosen` receives the type of what the driver took.
  HRESULT applyFormat(const AM_MEDIA_TYPE& mt, OwnedMediaType& chosen) override;
  void formatRefused(const AM_MEDIA_TYPE& mt) const override;
  HRESULT decideBufferSize(ALLOCATOR_PROPERTIES& props) override;
  // Always the pin's own pool of MappedSamples: a sample is a driver buffer.
  HRESULT decideAllocator(IMemInputPin* input, ComPtr<IMemAllocator>& allocator) override;
  HRESULT fillSample(IMediaSample* sample) override;
  HRESULT startStreaming() override;
  void stopStreaming() override;
  void unblock() override;

 private:
  HRESULT makeType(const Capability& cap, LONG width, LONG height, REFERENCE_TIME interval, std::uint32_t sizeImage,
                   OwnedMediaType& mt) const;
  // Waits for the device or the stop signal: S_OK when the device is ready, E_ABORT when
  // stopping, HRESULT_DEVICE_NOT_CONNECTED when it reports an error.
  HRESULT waitForFrame();
  // Whether a dequeued frame may go out; counts and reports the ones that may not.
  bool acceptable(const BufferQueue::Frame& frame);

  const std::shared_ptr<V4l2Device> device_;
  const std::vector<Capability> caps_;
  WakeFd wake_;  // Stop's way out of the wait for a frame

  // Streaming: set by startStreaming, used by the streaming thread, dropped by stopStreaming.
  std::shared_ptr<BufferQueue> queue_;
  std::uint32_t expectedBytes_ = 0;  // a whole uncompressed frame
  bool compressed_ = false;
  bool turnOver_ = false;  // bottom-up subtype over top-down rows
  LONG stride_ = 0;
  LONG rows_ = 0;
  REFERENCE_TIME interval_ = 0;
  bool haveSequence_ = false;
  std::uint32_t lastSequence_ = 0;
  bool reportedBad_ = false;
  bool haveOffset_ = false;
  REFERENCE_TIME offset_ = 0;  // graph stream time less monotonic time
};

}  // namespace platform::v4l2
