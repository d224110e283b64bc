// SPDX-License-Identifier: LGPL-2.1-or-later
// The crossbar of a V4L2 node with inputs to choose from: its inputs (VIDIOC_ENUMINPUT,
// typed as tuner, composite, S-video or camera connectors) routed to the one video decoder
// output with VIDIOC_S_INPUT. Found through the filter mapper by the medium of the source's
// analogue input.
#pragma once

#include "devices/v4l2/V4l2Device.h"

#include <platform/base/BaseOutputPin.h>
#include <platform/base/PushSourceFilter.h>
#include <platform/devicecontrol.h>

#include <memory>
#include <vector>

ORVEX_DEFINE_GUID(CLSID_V4l2Crossbar, 0x7A3E0201, 0x5634, 0x4C32, 0x9E, 0x00, 0x00, 0x00, 0x56, 0x34, 0x4C, 0x32);

namespace platform::v4l2 {

// The crossbar's video output: it connects to the source's analogue input; nothing is ever
// delivered over it.
class CrossbarVideoOut final : public BaseOutputPin {
 public:
  explicit CrossbarVideoOut(BaseFilter* filter) : BaseOutputPin(filter, L"Video Decoder Out") {}

 protected:
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override;
  HRESULT getMediaType(ULONG position, OwnedMediaType& mt) override;
  HRESULT decideBufferSize(ALLOCATOR_PROPERTIES& props) override;
};

// A filter without streams: a source base with no source pins serves.
class V4l2Crossbar final : public ComExtend<PushSourceFilter, IAMCrossbar> {
 public:
  explicit V4l2Crossbar(std::shared_ptr<V4l2Device> device);

  HRESULT get_PinCounts(LONG* outputs, LONG* inputs) override;
  HRESULT CanRoute(LONG output, LONG input) override;
  HRESULT Route(LONG output, LONG input) override;
  HRESULT get_IsRoutedTo(LONG output, LONG* input) override;
  HRESULT get_CrossbarPinInfo(BOOL isInput, LONG index, LONG* related, LONG* type) override;

  // The connector type of a V4L2 input.
  static LONG connectorOf(const v4l2_input& input, bool usb);

 private:
  const std::shared_ptr<V4l2Device> device_;
  const std::vector<LONG> inputs_;  // connector types, by V4L2 input index
  CrossbarVideoOut videoOut_;
};

}  // namespace platform::v4l2
