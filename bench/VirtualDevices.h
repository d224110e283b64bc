// SPDX-License-Identifier: LGPL-2.1-or-later
// Virtual cameras for the bench programs: adds the devices of a description to the virtual
// camera and finds one of them in the library's capture-device list.
#pragma once

#include <Orvex/Orvex.h>

#include <string>

namespace orvex_bench {

class VirtualDevices {
 public:
  // Adds the devices of `description` (the virtual camera's JSON) as `owner`, then returns
  // the listed capture device whose friendly name is `friendlyName`. Throws
  // std::runtime_error when the description is refused or the device is not listed.
  static Orvex::CVideoCaptureDeviceInfo add(const std::string& description, const std::string& owner,
                                            const std::string& friendlyName);
};

}  // namespace orvex_bench
