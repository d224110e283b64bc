// SPDX-License-Identifier: LGPL-2.1-or-later
// The V4L2 capture nodes in the video input category, listed afresh on every enumeration:
// "@device:v4l2:<key>" with the card name as the friendly name, the node path, the serial
// number and the USB identity. Nodes that capture no video (metadata, output, radio) are
// left out, and so is a node that no longer opens or answers VIDIOC_QUERYCAP (unplugged).
#pragma once

#include "com/BuiltinClasses.h"
#include "devices/v4l2/NodeInfo.h"

#include <platform/registry.h>

#include <string>
#include <vector>

namespace platform::v4l2 {

// The capture nodes now, in node-number order.
std::vector<NodeInfo> listCaptureNodes();

// The providers of CLSID_VideoInputDeviceCategory and of the crossbars.
std::vector<CategoryEntry> categoryEntries();
std::vector<CategoryEntry> crossbarEntries();

// CLSID_V4l2Source: a filter on the first capture node.
detail::BuiltinClass v4l2SourceClass();

}  // namespace platform::v4l2
