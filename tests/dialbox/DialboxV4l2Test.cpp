// SPDX-License-Identifier: LGPL-2.1-or-later
// dialbox on V4L2 devices: the flat exports, resolved by name as a host resolves them, on the
// two emulated nodes of dialbox-v4l2.json (ctest sets ORVEX_V4L2_EMULATE). What the device
// holds is read around dialbox, through IAMVideoProcAmp on a filter bound separately.
#include "DialboxSupport.h"

#include <Orvex/Orvex.h>

#include <platform/capture.h>
#include <platform/devicecontrol.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

namespace {

using dialbox_test::Capture;
using dialbox_test::Exports;

// Both nodes carry this card name: the first has the emulator's standard controls, the second
// only contrast (0..10) and gain (0..8, no auto control) and no flips.
constexpr const char* kCard = "Dialbox Webcam";
const char* const kName[] = {"Dialbox Webcam", "Dialbox Webcam 1"};
constexpr LONG kAuto = VideoProcAmp_Flags_Auto;
constexpr LONG kManual = VideoProcAmp_Flags_Manual;
constexpr LONG kProps = 10;  // VideoProcAmpProperty 0..9

struct Control {
  LONG value = 0;
  LONG flags = 0;
  bool operator==(const Control&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Control& c) {
  return out << "{value " << c.value << ", flags " << c.flags << "}";
}

class DialboxV4l2 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(x.lib, nullptr);
    // Without the emulated nodes every call below would fail for the wrong reason.
    const auto listed = nodes();
    ASSERT_EQ(listed.size(), 2u) << "run with ORVEX_V4L2_EMULATE=" DIALBOX_V4L2_DESCRIPTION;
    for (const auto& node : listed) ASSERT_EQ(node.getDisplayName().rfind(L"@device:v4l2:", 0), 0u);
    before_ = state();
  }
  // Puts every property back as SetUp found it: the nodes live as long as the process.
  void TearDown() override {
    if (before_.empty()) return;  // SetUp failed
    auto c = before_.begin();     // node 0's properties, then node 1's, as state() lists them
    for (int node = 0; node < 2; ++node) {
      const auto amp = procAmp(node);
      for (LONG prop = 0; prop < kProps; ++prop, ++c) {
        if (!amp || !*c) continue;
        EXPECT_EQ(amp->Set(prop, (*c)->value, kManual), S_OK);
        if ((*c)->flags == kAuto) {
          EXPECT_EQ(amp->Set(prop, (*c)->value, kAuto), S_OK);
        }
      }
    }
  }

  // The devices listed under kCard, in listing order.
  static std::vector<Orvex::CVideoCaptureDeviceInfo> nodes() {
    const auto devices = Orvex::CVideoCaptureDevice::getSystemCaptureDevices();
    std::vector<Orvex::CVideoCaptureDeviceInfo> out;
    for (const auto& d : *devices)
      if (Orvex::strWCharToString(d.getFriendlyName()) == kCard) out.push_back(d);
    return out;
  }
  // Node 0 or 1 on a filter of its own.
  static std::unique_ptr<Orvex::CVideoCaptureDevice> bind(int node) {
    const auto listed = nodes();
    if (static_cast<std::size_t>(node) >= listed.size()) {
      ADD_FAILURE() << "node " << node << " not listed";
      return nullptr;
    }
    return std::make_unique<Orvex::CVideoCaptureDevice>(listed[static_cast<std::size_t>(node)]);
  }
  static smart_com<IAMVideoProcAmp> procAmp(int node) {
    const auto device = bind(node);
    return device ? device->get().query<IAMVideoProcAmp>() : smart_com<IAMVideoProcAmp>();
  }
  // What the node holds for `prop`; nothing when it lacks the property.
  static std::optional<Control> control(int node, LONG prop) {
    const auto amp = procAmp(node);
    Control c;
    if (!amp || FAILED(amp->Get(prop, &c.value, &c.flags))) return std::nullopt;
    return c;
  }
  // Every property of both nodes, node 0's first.
  static std::vector<std::optional<Control>> state() {
    std::vector<std::optional<Control>> all;
    for (int node = 0; node < 2; ++node)
      for (LONG prop = 0; prop < kProps; ++prop) all.push_back(control(node, prop));
    return all;
  }

  Exports x;
  std::vector<std::optional<Control>> before_;
};

// The card name, then the counter among the nodes that share it; the virtual cameras listed
// before them are not counted.
TEST_F(DialboxV4l2, FindsTheNodesByName) {
  const struct {
    const char* request;
    int32_t result, contrastMax;
  } cases[] = {
      {"Dialbox Webcam", 1, 95},   {"Dialbox Webcam 0", 1, 95}, {"Dialbox Webcam 1", 1, 10},
      {"Dialbox Webcam#1", 1, 10}, {"Dialbox Webcam 2", -1, 0}, {"dialbox webcam", -1, 0},
      {"Dialbox", -1, 0},
  };
  for (const auto& c : cases) {
    int32_t min = -99, max = -99;
    EXPECT_EQ(x.GetDevPropertyRange(c.request, 1, &min, &max), c.result) << c.request;
    if (c.result == 1) {
      EXPECT_EQ(min, 0) << c.request;
      EXPECT_EQ(max, c.contrastMax) << c.request;
    }
  }
}

// Value, default, range and mode as the driver reports them, and the value and flags the node
// holds.
TEST_F(DialboxV4l2, ReadsTheDriversControls) {
  const struct {
    int node;
    int32_t prop, value, deflt, min, max, autoAvailable, flags;
  } cases[] = {
      {0, 0, 0, 0, -64, 64, 0, kManual},  // brightness: no auto control
      {0, 1, 32, 32, 0, 95, 0, kManual},
      {0, 2, 0, 0, -2000, 2000, 0, kManual},
      {0, 3, 64, 64, 0, 100, 0, kManual},
      {0, 4, 2, 2, 0, 7, 0, kManual},
      {0, 5, 100, 100, 100, 300, 0, kManual},
      {0, 7, 4600, 4600, 2800, 6500, 1, kAuto},  // white balance temperature, auto on
      {0, 8, 1, 1, 0, 2, 0, kManual},
      {0, 9, 0, 0, 0, 100, 1, kAuto},  // gain, auto on
      {1, 1, 5, 5, 0, 10, 0, kManual},
      {1, 9, 2, 2, 0, 8, 0, kManual},  // gain without an auto control
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << kName[c.node] << " prop " << c.prop);
    const char* name = kName[c.node];
    EXPECT_EQ(x.DevPropertyAvailable(name, c.prop), 1);
    EXPECT_EQ(x.GetDevProperty(name, c.prop), c.value);
    EXPECT_EQ(x.GetDevPropertyDefault(name, c.prop), c.deflt);
    int32_t min = -99, max = -99;
    EXPECT_EQ(x.GetDevPropertyRange(name, c.prop, &min, &max), 1);
    EXPECT_EQ(min, c.min);
    EXPECT_EQ(max, c.max);
    EXPECT_EQ(x.DevPropertyAutoAvailable(name, c.prop), c.autoAvailable);
    EXPECT_EQ(x.GetDevPropertyFlags(name, c.prop), c.flags);
    EXPECT_EQ(x.GetDevPropertyAuto(name, c.prop), c.flags == kAuto ? 1 : 0);
    EXPECT_EQ(control(c.node, c.prop), (Control{c.value, c.flags}));
  }
}

// A value set is the node's, in manual mode, on that node only; where there is an auto
// control, auto mode goes on and off again and the value stays.
TEST_F(DialboxV4l2, SetReachesTheNode) {
  const struct {
    int node;
    int32_t prop, value;
    bool autoControl;
  } cases[] = {
      {0, 0, -30, false},  // brightness below 0
      {0, 0, -1, false},   // reads back as -1, as a failure does: DevPropertyAvailable tells
      {0, 1, 95, false},   // contrast at its maximum
      {0, 3, 0, false},    // saturation at its minimum
      {0, 7, 5000, true},  // white balance temperature, inactive while auto was on
      {0, 9, 40, true},    // gain, likewise
      {1, 1, 9, false},    // the second node's contrast
      {1, 9, 8, false},    // its gain at the maximum
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << kName[c.node] << " prop " << c.prop << " = " << c.value);
    const char* name = kName[c.node];
    const int other = 1 - c.node;
    const auto otherBefore = control(other, c.prop);
    ASSERT_EQ(x.SetDevProperty(name, c.prop, c.value), 1);
    EXPECT_EQ(control(c.node, c.prop), (Control{c.value, kManual}));
    EXPECT_EQ(control(other, c.prop), otherBefore);
    EXPECT_EQ(x.GetDevProperty(name, c.prop), c.value);
    EXPECT_EQ(x.GetDevPropertyFlags(name, c.prop), kManual);
    EXPECT_EQ(x.GetDevPropertyAuto(name, c.prop), 0);
    if (!c.autoControl) continue;

    EXPECT_EQ(x.SetDevPropertyAuto(name, c.prop, 2), 1);  // only 1 means automatic
    EXPECT_EQ(control(c.node, c.prop), (Control{c.value, kManual}));
    EXPECT_EQ(x.SetDevPropertyAuto(name, c.prop, 1), 1);
    EXPECT_EQ(control(c.node, c.prop), (Control{c.value, kAuto}));
    EXPECT_EQ(x.GetDevPropertyAuto(name, c.prop), 1);
    EXPECT_EQ(x.GetDevPropertyFlags(name, c.prop), kAuto);
    EXPECT_EQ(x.SetDevPropertyFlags(name, c.prop, kManual), 1);
    EXPECT_EQ(control(c.node, c.prop), (Control{c.value, kManual}));
    EXPECT_EQ(x.SetDevPropertyFlags(name, c.prop, kAuto), 1);
    EXPECT_EQ(control(c.node, c.prop), (Control{c.value, kAuto}));
  }
}

// Off the range or the driver's step: refused, not clamped, and the node keeps value and mode.
TEST_F(DialboxV4l2, RefusedValueLeavesTheNode) {
  const struct {
    int node;
    int32_t prop, value;
  } cases[] = {
      {0, 0, 65},         // brightness above the range
      {0, 0, -65},        // and below
      {0, 1, INT32_MAX},  // contrast
      {0, 3, INT32_MIN},  // saturation
      {0, 7, 5005},       // white balance temperature off the step of 10, auto on: stays on
      {0, 7, 2790},       // below the range
      {0, 9, 101},        // gain above, auto on
      {1, 1, 11},         // above the second node's narrower contrast range
      {1, 9, -1},         // below its gain range
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << kName[c.node] << " prop " << c.prop << " = " << c.value);
    const auto before = control(c.node, c.prop);
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(x.SetDevProperty(kName[c.node], c.prop, c.value), -1);
    EXPECT_EQ(control(c.node, c.prop), before);
    EXPECT_EQ(x.GetDevProperty(kName[c.node], c.prop), before->value);
  }
  EXPECT_EQ(state(), before_);
}

// What a V4L2 node does not offer answers the documented failure value, and changes nothing.
TEST_F(DialboxV4l2, WhatTheNodeLacks) {
  const char* const cam = kName[0];
  const char* const bare = kName[1];
  int32_t a = -7, b = -7;
  const struct {
    const char* what;
    std::function<int32_t()> call;
    int32_t expected;
  } cases[] = {
      // No private camera set: 100 and 101 go to IAMVideoProcAmp, which has no such property.
      {"Get 101", [&] { return x.GetDevProperty(cam, 101); }, -1},
      {"Get 100", [&] { return x.GetDevProperty(cam, 100); }, -1},
      {"Available 101", [&] { return x.DevPropertyAvailable(cam, 101); }, 0},
      {"Available 100", [&] { return x.DevPropertyAvailable(cam, 100); }, 0},
      {"AutoAvailable 101", [&] { return x.DevPropertyAutoAvailable(cam, 101); }, -1},
      {"Default 100", [&] { return x.GetDevPropertyDefault(cam, 100); }, -1},
      {"Range 101", [&] { return x.GetDevPropertyRange(cam, 101, &a, &b); }, -1},
      {"Set 101", [&] { return x.SetDevProperty(cam, 101, 5); }, -1},
      {"Set 100", [&] { return x.SetDevProperty(cam, 100, 5); }, -1},
      {"SetAuto 101", [&] { return x.SetDevPropertyAuto(cam, 101, 1); }, -1},
      {"Flags 101", [&] { return x.GetDevPropertyFlags(cam, 101); }, -1},
      {"Auto 100", [&] { return x.GetDevPropertyAuto(cam, 100); }, -1},
      {"SetFlags 4 on 101", [&] { return x.SetDevPropertyFlags(cam, 101, 4); }, -1},
      {"SetFlags 4 on brightness", [&] { return x.SetDevPropertyFlags(cam, 0, 4); }, -1},
      {"SetFlags 3", [&] { return x.SetDevPropertyFlags(cam, 0, 3); }, -1},
      // Properties the node has no control for.
      {"Available colour enable", [&] { return x.DevPropertyAvailable(cam, 6); }, 0},
      {"Get colour enable", [&] { return x.GetDevProperty(cam, 6); }, -1},
      {"Set colour enable", [&] { return x.SetDevProperty(cam, 6, 1); }, -1},
      {"Available 10", [&] { return x.DevPropertyAvailable(cam, 10); }, 0},
      {"Set -1", [&] { return x.SetDevProperty(cam, -1, 0); }, -1},
      {"Available brightness on bare", [&] { return x.DevPropertyAvailable(bare, 0); }, 0},
      {"Set brightness on bare", [&] { return x.SetDevProperty(bare, 0, 1); }, -1},
      // No auto control: automatic is refused, manual is a plain write of the value read.
      {"SetAuto contrast", [&] { return x.SetDevPropertyAuto(cam, 1, 1); }, -1},
      {"SetFlags auto contrast", [&] { return x.SetDevPropertyFlags(cam, 1, kAuto); }, -1},
      {"SetAuto gain on bare", [&] { return x.SetDevPropertyAuto(bare, 9, 1); }, -1},
      {"AutoAvailable gain on bare", [&] { return x.DevPropertyAutoAvailable(bare, 9); }, 0},
      {"SetAuto 0 contrast", [&] { return x.SetDevPropertyAuto(cam, 1, 0); }, 1},
      // Neither physical-units store.
      {"SetPhysicalUnits", [&] { return x.SetPhysicalUnits(cam, 1, 1); }, -1},
      {"GetPhysicalUnits", [&] { return x.GetPhysicalUnits(cam, &a, &b); }, -1},
      // No flip controls: setting answers 1 and does nothing.
      {"FlipAvailable on bare", [&] { return x.SonyFlipHAvailable(bare); }, 0},
      {"GetFlip on bare", [&] { return x.GetSonyFlipH(bare); }, -1},
      {"SetFlip on bare", [&] { return x.SetSonyFlipH(bare, 1); }, 1},
      // A third node is not there.
      {"Get on node 2", [&] { return x.GetDevProperty("Dialbox Webcam 2", 1); }, -1},
      {"Available on node 2", [&] { return x.DevPropertyAvailable("Dialbox Webcam 2", 1); }, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
  EXPECT_EQ(a, -7);
  EXPECT_EQ(b, -7);
  EXPECT_EQ(state(), before_);

  // The node answers IKsPropertySet (its serial and device information), so the probe runs.
  Capture capture;
  x.GetDevProperty(cam, 101);
  EXPECT_EQ(capture.text, L"GetDevProperty( char* pDevName, long prop_enum )\nNon fwcam driver found\n");
}

// The flip these functions drive is the node's vertical flip control, not the horizontal one.
TEST_F(DialboxV4l2, FlipIsTheVerticalFlipControl) {
  const char* const cam = kName[0];
  // Horizontal and vertical flip of node 0, on a filter of its own.
  const auto flips = [] {
    const auto device = bind(0);
    if (!device) return std::pair{false, false};
    const auto video = device->getVideoControl(PIN_CATEGORY_CAPTURE);
    return std::pair{video->getFlipHorizontal(), video->getFlipVertical()};
  };
  ASSERT_EQ(x.SonyFlipHAvailable(cam), 1);
  ASSERT_EQ(flips(), std::pair(false, false));
  EXPECT_EQ(x.GetSonyFlipH(cam), 0);
  for (const int32_t on : {1, 2, 1, 0}) {
    SCOPED_TRACE(testing::Message() << "on " << on);
    EXPECT_EQ(x.SetSonyFlipH(cam, on), 1);
    EXPECT_EQ(flips(), std::pair(false, on == 1));
    EXPECT_EQ(x.GetSonyFlipH(cam), on == 1 ? 1 : 0);
  }
}

}  // namespace
