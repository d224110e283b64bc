// SPDX-License-Identifier: LGPL-2.1-or-later
// What the capture providers put into the video input category for one device.
#pragma once

#include <platform/registry.h>

#include <string>
#include <vector>

namespace platform {

// One device's entry: `displayName`, the properties FriendlyName, CLSID (`clsid` in registry
// form) and DevicePath, the class `clsid`, the `factory` that binds this device, and one
// capture output pin of video in `subtypes` (any video when empty) at MERIT_DO_NOT_USE, so
// that a device is never picked to render a stream. The provider adds its own properties.
CategoryEntry captureSourceEntry(std::wstring displayName, std::wstring friendlyName, REFCLSID clsid,
                                 std::wstring devicePath, ClassFactory factory, const std::vector<GUID>& subtypes = {});
// A class id in registry form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::wstring clsidText(REFCLSID clsid);

}  // namespace platform
