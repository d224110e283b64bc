// SPDX-License-Identifier: LGPL-2.1-or-later
// CVcamPresetDevice: the device object the virtual-camera adapter (orvex-vcam.vda) makes for
// virtual cameras: a CVideoCaptureDevice that can put all its properties into a preset at once.
#pragma once

#include <Orvex/VideoCaptureDevice.h>

#include <platform/export.h>

ORVEX_PUBLIC_BEGIN

namespace OrvexPlugins {

class CVcamPresetDevice : public Orvex::CVideoCaptureDevice {
 public:
  enum tPreset {
    eDefaults = 1,  // every property at its default value, in manual mode
    eAutomatic,     // every property that has an automatic mode in it
  };

  explicit CVcamPresetDevice(const Orvex::CVideoCaptureDeviceInfo& info);
  ~CVcamPresetDevice() override;

  // Puts the device's properties into `preset`; returns how many properties were set. The
  // properties' exceptions pass through.
  int applyPreset(tPreset preset);
};

}  // namespace OrvexPlugins

ORVEX_PUBLIC_END
