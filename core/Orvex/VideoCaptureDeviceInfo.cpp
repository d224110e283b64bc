// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/VideoCaptureDeviceInfo.h>

namespace Orvex {

// Passes every construction and assignment on to CFilterInfo and holds no state of its own, so a
// plain CFilterInfo converts to this type, and is assigned to it, with nothing lost.
CVideoCaptureDeviceInfo::CVideoCaptureDeviceInfo() = default;
CVideoCaptureDeviceInfo::CVideoCaptureDeviceInfo(const CVideoCaptureDeviceInfo& other) = default;
CVideoCaptureDeviceInfo::CVideoCaptureDeviceInfo(const smart_com<IMoniker>& moniker) : CFilterInfo(moniker) {}
CVideoCaptureDeviceInfo::CVideoCaptureDeviceInfo(const CFilterInfo& info) : CFilterInfo(info) {}

CVideoCaptureDeviceInfo& CVideoCaptureDeviceInfo::operator=(const CVideoCaptureDeviceInfo& other) {
  CFilterInfo::operator=(other);
  return *this;
}

CVideoCaptureDeviceInfo& CVideoCaptureDeviceInfo::operator=(const CFilterInfo& other) {
  CFilterInfo::operator=(other);
  return *this;
}

}  // namespace Orvex
