// SPDX-License-Identifier: LGPL-2.1-or-later
// The device object of the virtual-camera adapter: its presets reach the device's properties.
#include "../../plugins/vcam/VcamPresetDevice.h"

#include <Orvex/PropertyBase.h>

#include <platform/virtualcamera.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using OrvexPlugins::CVcamPresetDevice;

// Finds by substring and returns the first hit. A miss records a non-fatal failure and returns an
// empty pointer, so callers must test the result before using it.
smart_ptr<Orvex::CPropertyBase> property(const CVcamPresetDevice& device, const std::string& name) {
  const auto all = device.getProperties();
  for (const auto& p : *all) {
    if (p->getPropertyName().find(name) != std::string::npos) return p;
  }
  ADD_FAILURE() << "no property " << name;
  return {};
}

TEST(VcamPresetDevice, PresetsPutEveryPropertyToItsDefaultOrItsAutomaticMode) {
  // Devices left from elsewhere would break the size check below and the use of front().
  platform::vcam::removeAllDevices();
  ASSERT_EQ(platform::vcam::addDevices(R"({"devices": [{"id": "preset", "friendlyName": "Preset Camera",
      "capabilities": [{"subtype": "YUY2", "size": [320, 240], "frameRates": [30]}],
      "videoProcAmp": {"Brightness": {"min": 0, "max": 255, "step": 1, "default": 128},
                       "Gain": {"min": 0, "max": 100, "step": 1, "default": 0, "auto": true}}}]})")
                .size(),
            1u);
  auto cameras = Orvex::CVideoCaptureDevice::getSystemCaptureDevices();
  ASSERT_EQ(cameras->size(), 1u);
  CVcamPresetDevice device(cameras->front());
  auto brightness = property(device, "Brightness");
  auto gain = property(device, "Gain");
  ASSERT_TRUE(brightness && gain);
  // Both values are moved off their defaults first (Brightness from 128 to 135, Gain from 0 to 3),
  // as otherwise a preset that did nothing would pass.
  brightness->setManual(brightness->getDefault() + 7);
  gain->setManual(gain->getDefault() + 3);
  const int all = static_cast<int>(device.getProperties()->size());
  // The result is compared with the full property count, so the defaults preset has to reach the
  // properties not named in the JSON as well.
  EXPECT_EQ(device.applyPreset(CVcamPresetDevice::eDefaults), all);
  EXPECT_EQ(brightness->getValue(), brightness->getDefault());
  EXPECT_EQ(gain->getValue(), gain->getDefault());
  EXPECT_FALSE(gain->isAutomatic());

  const int automatic = device.applyPreset(CVcamPresetDevice::eAutomatic);
  EXPECT_GE(automatic, 1);
  // Gain alone is declared with "auto" here, so the count is at least 1, and Brightness keeps it
  // below the total.
  EXPECT_LT(automatic, all);
  EXPECT_TRUE(gain->isAutomatic());
  EXPECT_FALSE(brightness->isAutomatic());
  platform::vcam::removeAllDevices();
}

}  // namespace
