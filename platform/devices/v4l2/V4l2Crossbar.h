// SPDX-License-Identifier: LGPL-2.1-or-later
// The crossbar of a V4L2 node with inputs to choose from: its inputs (VIDIOC_ENUMINPUT,
// typed as tuner, composite, S-video or camera connectors) routed to the one video decoder
// output with VIDIOC_S_INPUT. Found through the filter mapper by the medium of the source's
// analogue input.
#pragma once

#include "devices/CrossbarFilter.h"
#include "devices/v4l2/V4l2Device.h"

#include <platform/devicecontrol.h>

#include <memory>

ORVEX_DEFINE_GUID(CLSID_V4l2Crossbar, 0x7A3E0201, 0x5634, 0x4C32, 0x9E, 0x00, 0x00, 0x00, 0x56, 0x34, 0x4C, 0x32);
// The medium set of the V4L2 sources' analogue links; the id is the node's (NodeInfo::mediumId).
ORVEX_DEFINE_GUID(MEDIUMSETID_V4l2, 0x7A3E0202, 0x5634, 0x4C32, 0x9E, 0x00, 0x00, 0x00, 0x56, 0x34, 0x4C, 0x32);

namespace platform::v4l2 {

class V4l2Crossbar final : public CrossbarFilter {
 public:
  explicit V4l2Crossbar(std::shared_ptr<V4l2Device> device);

  // IAMCrossbar::Route: VIDIOC_S_INPUT, for a route CanRoute takes (else its answer).
  HRESULT Route(LONG output, LONG input) override;

  // The connector type of a V4L2 input.
  static LONG connectorOf(const v4l2_input& input, bool usb);

 protected:
  // VIDIOC_G_INPUT.
  HRESULT routedFrom(LONG output, LONG& input) override;

 private:
  const std::shared_ptr<V4l2Device> device_;
};

}  // namespace platform::v4l2
