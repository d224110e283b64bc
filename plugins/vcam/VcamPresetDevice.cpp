// SPDX-License-Identifier: LGPL-2.1-or-later
#include "VcamPresetDevice.h"

#include <Orvex/PropertyBase.h>

namespace OrvexPlugins {

// Adds one bulk operation to the library's capture device: a single pass over its properties that
// applies a preset and counts the changes.
CVcamPresetDevice::CVcamPresetDevice(const Orvex::CVideoCaptureDeviceInfo& info) : CVideoCaptureDevice(info) {}

CVcamPresetDevice::~CVcamPresetDevice() = default;

int CVcamPresetDevice::applyPreset(tPreset preset) {
  int set = 0;
  auto properties = getProperties();
  // An exception from one property ends the pass, with the earlier ones already changed.
  for (const smart_ptr<Orvex::CPropertyBase>& p : *properties) {
    if (preset == eDefaults) {
      p->setManual(p->getDefault());
      ++set;
    } else if (preset == eAutomatic && p->isAutomaticAvailable()) {
      // Properties without an automatic mode keep their state and are not counted.
      p->setAutomatic();
      ++set;
    }
  }
  return set;
}

}  // namespace OrvexPlugins
