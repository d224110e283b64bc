// SPDX-License-Identifier: LGPL-2.1-or-later
// Helpers of the capture tests: virtual camera devices made for one test, the descriptor of
// such a device, and error checks.
#pragma once

#include "../ExpectError.h"

#include <Orvex/Orvex.h>

#include <platform/virtualcamera.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

namespace capture_test {

using Orvex::COrvexException;

// A virtual camera device that lives as long as the object. `extra` is JSON members added
// to the device object (with a leading comma).
class VirtualDevice {
 public:
  explicit VirtualDevice(const std::string& extra = {}, const std::string& friendlyName = "Capture Test Camera",
                         const std::string& pacing = "fast") {
    static std::atomic<int> next{0};
    id_ = "captest" + std::to_string(next++);
    const std::string json = R"({"devices":[{"id":")" + id_ + R"(","friendlyName":")" + friendlyName +
                             R"(","pacing":")" + pacing + R"(","capabilities":[{"subtype":"RGB24","size":[64,48]}])" +
                             extra + "}]}";
    const auto ids = platform::vcam::addDevices(json, "capture_test");
    EXPECT_EQ(ids.size(), 1u) << json;
  }
  ~VirtualDevice() { platform::vcam::removeDevice(wid()); }
  VirtualDevice(const VirtualDevice&) = delete;
  VirtualDevice& operator=(const VirtualDevice&) = delete;

  std::wstring wid() const { return std::wstring(id_.begin(), id_.end()); }
  std::wstring displayName() const { return L"@device:vcam:" + wid(); }

  // The device's entry in getSystemCaptureDevices (fails the test when it is absent).
  Orvex::CVideoCaptureDeviceInfo info() const {
    auto devices = Orvex::CVideoCaptureDevice::getSystemCaptureDevices();
    for (const auto& d : *devices)
      if (d.getDisplayName() == displayName()) return d;
    ADD_FAILURE() << "device not listed";
    return {};
  }

 private:
  std::string id_;
};

using core_test::expectError;

// The message carries the platform's text for `hr`.
inline bool carries(const std::string& message, HRESULT hr) {
  return message.find("\nCOM Error Message : " + Orvex::getCOMMessage(hr)) != std::string::npos;
}
inline bool carriesComText(const std::string& message) {
  return message.find("\nCOM Error Message : ") != std::string::npos;
}

}  // namespace capture_test
