// SPDX-License-Identifier: LGPL-2.1-or-later
// Helpers of the V4L2 source tests: emulated devices behind the seam for one test, the
// source's entries as the device enumerator lists them, and a graph that records what the
// grabber sees (pointer, bytes, times) without holding the samples.
#pragma once

#include "../VcamSupport.h"
#include "EmulatorSupport.h"

#include "devices/v4l2/DeviceIo.h"
#include "devices/v4l2/emulator/EmulatedIo.h"

#include <platform/devicecontrol.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace v4l2_source_test {

namespace emu = platform::v4l2::emu;
using platform::ComPtr;
using namespace std::chrono_literals;
using device_test::listCategory;
using v4l2_test::intervalRange;
using v4l2_test::rangedFormat;
using vcam_test::Listed;

// A camera description: one node with its by-path alias, the standard controls.
inline emu::DeviceDescription camera(const std::string& node, const std::string& byPath,
                                     const std::string& card = "Emulated Cam") {
  emu::DeviceDescription d;
  d.paths = {node, "/dev/v4l/by-path/" + byPath};
  d.card = card;
  d.busInfo = "usb-" + byPath;
  d.controls = emu::standardControls();
  d.pacing = emu::Pacing::Fast;
  return d;
}

// Installs an emulated seam for the fixture's lifetime.
class EmulatedSeam : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = platform::v4l2::replaceIo(io); }
  void TearDown() override { platform::v4l2::replaceIo(previous_); }

  // The V4L2 entries of the video input category, in listing order.
  static std::vector<Listed> v4l2Devices() { return device_test::devicesUnder(L"@device:v4l2:"); }
  // The source filter of the entry with this by-path key.
  static ComPtr<IBaseFilter> bind(const std::string& byPath) {
    return device_test::bindListed(L"@device:v4l2:" + std::wstring(byPath.begin(), byPath.end()));
  }

  std::shared_ptr<emu::EmulatedIo> io = std::make_shared<emu::EmulatedIo>();

 private:
  std::shared_ptr<platform::v4l2::DeviceIo> previous_;
};

// What the grabber saw of each sample, and source -> sample grabber -> null renderer.
using device_test::mappingName;
using device_test::SampleLog;
using device_test::Seen;
using SourceGraph = device_test::GrabberGraph;

}  // namespace v4l2_source_test
