// SPDX-License-Identifier: LGPL-2.1-or-later
// CVideoCaptureDeviceManager: device adapters ("*.vda" beside liborvex) that make a device
// object of their own for the devices they claim.
//
// Plug-in exports (C linkage):
//   std::int32_t VCDAdapterIsMatchingFunc(CVideoCaptureDeviceInfo&)   optional; nonzero: a match
//   CVideoCaptureDevice* VCDAdapterFactoryFunc(CVideoCaptureDeviceInfo&)  a new object or null
// The first CreateAdapter of the process (on any instance) loads the plug-ins into that
// instance; no later call loads again, so other instances find none. One thread at a time.
#pragma once

#include <Orvex/AdapterLoader.h>
#include <Orvex/VideoCaptureDevice.h>
#include <Orvex/VideoCaptureDeviceInfo.h>

#include <platform/export.h>

#include <cstdint>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

using VCDAdapterIsMatchingFunc = std::int32_t (*)(CVideoCaptureDeviceInfo& info);
using VCDAdapterFactoryFunc = CVideoCaptureDevice* (*)(CVideoCaptureDeviceInfo& info);

class CVideoCaptureDeviceManager : public CAdapterLoader {
 public:
  CVideoCaptureDeviceManager();
  CVideoCaptureDeviceManager(const CVideoCaptureDeviceManager& other);
  CVideoCaptureDeviceManager& operator=(const CVideoCaptureDeviceManager& other);
  ~CVideoCaptureDeviceManager() override;

  // Every library is asked in load order (its matching function, or else its factory, whose
  // object is deleted at once); the last that matches makes the object, which may be null.
  // Without a match: a plain CVideoCaptureDevice(info). Exceptions of the constructor and of
  // the plug-in functions pass through.
  smart_ptr<CVideoCaptureDevice> CreateAdapter(CVideoCaptureDeviceInfo& info);
};

}  // namespace Orvex

ORVEX_PUBLIC_END
