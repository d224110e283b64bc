// SPDX-License-Identifier: LGPL-2.1-or-later
// CVideoCaptureDeviceInfo: the descriptor of one entry of the video input device category.
#pragma once

#include <platform/export.h>

#include <Orvex/FilterInfo.h>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

// A CFilterInfo by another name: it shares the device's moniker and adds nothing.
class CVideoCaptureDeviceInfo : public CFilterInfo {
 public:
  CVideoCaptureDeviceInfo();
  CVideoCaptureDeviceInfo(const CVideoCaptureDeviceInfo& other);
  CVideoCaptureDeviceInfo(const smart_com<IMoniker>& moniker);  // NOLINT(google-explicit-constructor)
  CVideoCaptureDeviceInfo(const CFilterInfo& info);             // NOLINT(google-explicit-constructor)
  CVideoCaptureDeviceInfo& operator=(const CVideoCaptureDeviceInfo& other);
  CVideoCaptureDeviceInfo& operator=(const CFilterInfo& other);
};

}  // namespace Orvex

ORVEX_PUBLIC_END
