// SPDX-License-Identifier: LGPL-2.1-or-later
// The GenICam cameras in the video input category, listed afresh on every enumeration
// through Aravis (ArvSystem.h says which interfaces and addresses are searched):
// "@device:genicam:<device id>" with vendor and model (or the user-defined name) as the
// friendly name, the device id as the device path, the serial number, vendor and model.
#pragma once

#include "com/BuiltinClasses.h"
#include "devices/genicam/CameraInfo.h"

#include <platform/registry.h>

#include <vector>

namespace platform::genicam {

// The provider of CLSID_VideoInputDeviceCategory.
std::vector<CategoryEntry> categoryEntries();

// CLSID_GenicamSource: a filter on the first camera listed.
detail::BuiltinClass genicamSourceClass();

}  // namespace platform::genicam
