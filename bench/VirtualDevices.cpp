// SPDX-License-Identifier: LGPL-2.1-or-later
#include "VirtualDevices.h"

#include <platform/virtualcamera.h>

#include <stdexcept>
#include <vector>

namespace orvex_bench {

// Registers the described devices under the owner, then finds the requested one by enumerating the
// system's capture devices.
Orvex::CVideoCaptureDeviceInfo VirtualDevices::add(const std::string& description, const std::string& owner,
                                                   const std::string& friendlyName) {
  platform::vcam::addDevices(description, owner);
  smart_ptr<std::vector<Orvex::CVideoCaptureDeviceInfo>> devices =
      Orvex::CVideoCaptureDevice::getSystemCaptureDevices();
  // The first match is returned, so the friendly name should be unique.
  for (const Orvex::CVideoCaptureDeviceInfo& info : *devices)
    if (info == friendlyName) return info;
  // Devices added above stay registered when this throws.
  throw std::runtime_error("the benchmark device \"" + friendlyName + "\" did not appear");
}

}  // namespace orvex_bench
