// SPDX-License-Identifier: LGPL-2.1-or-later
// A VideoNode from a udev device of the video4linux subsystem (the lister and the monitor
// share it).
#pragma once

#include "devices/v4l2/NodeList.h"

struct udev_device;

namespace platform::v4l2 {

// False when the device has no node in /dev.
bool nodeFromUdev(udev_device* device, VideoNode& node);

}  // namespace platform::v4l2
