// SPDX-License-Identifier: LGPL-2.1-or-later
// orvex-vcam.vda: claims the platform's virtual cameras and makes CVcamPresetDevice objects.
#include "VcamPresetDevice.h"

#include <Orvex/VideoCaptureDeviceInfo.h>

#include <cstdint>
#include <string>

namespace {

bool isVirtualCamera(const Orvex::CVideoCaptureDeviceInfo& info) {
  return info.getDisplayName().rfind(L"@device:vcam:", 0) == 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) std::int32_t VCDAdapterIsMatchingFunc(Orvex::CVideoCaptureDeviceInfo& info) {
  return isVirtualCamera(info) ? 1 : 0;
}

__attribute__((visibility("default"))) Orvex::CVideoCaptureDevice* VCDAdapterFactoryFunc(
    Orvex::CVideoCaptureDeviceInfo& info) {
  return isVirtualCamera(info) ? new OrvexPlugins::CVcamPresetDevice(info) : nullptr;
}

}  // extern "C"
