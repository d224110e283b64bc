// SPDX-License-Identifier: LGPL-2.1-or-later
// Helpers of the virtual camera tests: the diagnostic channel captured, devices as the
// device enumerator lists them, and a real graph (camera -> sample grabber -> null renderer).
#pragma once

#include "DeviceGraphSupport.h"

#include <platform/capture.h>
#include <platform/diagnostics.h>
#include <platform/virtualcamera.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace vcam_test {

using platform::ComPtr;
using namespace std::chrono_literals;

// Collects what the diagnostic channel writes while it lives.
class DiagnosticCapture {
 public:
  DiagnosticCapture() {
    previous_ = platform::diag::setCaptureSink([this](std::wstring_view text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(text);
    });
  }
  ~DiagnosticCapture() { platform::diag::setCaptureSink(previous_); }
  std::vector<std::wstring> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // The lines mentioning `vcam` errors, joined, for failure messages and substring checks.
  std::wstring text() const {
    std::wstring all;
    for (const auto& l : lines()) all += l + L"\n";
    return all;
  }

 private:
  platform::diag::Sink previous_;
  mutable std::mutex mutex_;
  std::vector<std::wstring> lines_;
};

using device_test::listDevices;
using device_test::Listed;
using device_test::pinsOf;

// The filter of device `id`, bound through its moniker as an application would.
inline ComPtr<IBaseFilter> bindDevice(const std::wstring& id) { return device_test::bindListed(L"@device:vcam:" + id); }

inline GUID pinCategory(IPin* pin) {
  GUID g = GUID_NULL;
  auto ks = ComPtr<IPin>(pin).as<IKsPropertySet>();
  DWORD returned = 0;
  if (ks) {
    EXPECT_EQ(ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &g, sizeof g, &returned), S_OK);
  }
  return g;
}

// One frame as the grabber's callback saw it, and the graph camera -> grabber -> null renderer.
using Frame = device_test::Seen;
using CaptureGraph = device_test::GrabberGraph;

}  // namespace vcam_test
