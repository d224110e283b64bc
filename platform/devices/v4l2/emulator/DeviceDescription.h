// SPDX-License-Identifier: LGPL-2.1-or-later
// What an emulated V4L2 device is: identity, capabilities, formats with their frame sizes and
// intervals, controls, inputs and standards, and how it streams. Tests fill these structs in
// code; descriptionsFromJson() reads the same from a file (docs/platform/v4l2-emulator.md).
#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::v4l2::emu {

// Seconds per frame, as V4L2 writes intervals.
struct Fraction {
  std::uint32_t numerator = 1;
  std::uint32_t denominator = 30;
};

enum class SizeKind { Discrete, Stepwise, Continuous };
enum class IntervalKind { Discrete, Stepwise, Continuous };

struct Intervals {
  IntervalKind kind = IntervalKind::Discrete;
  std::vector<Fraction> discrete{{1, 30}, {1, 15}};  // fastest first, as drivers list them
  Fraction min{1, 60}, max{1, 1}, step{1, 60};       // stepwise / continuous
};

struct FrameSize {
  std::uint32_t width = 640;
  std::uint32_t height = 480;
  // Empty: the format's intervals apply.
  std::vector<Fraction> intervals;
};

struct SizeRange {
  std::uint32_t minWidth = 16, maxWidth = 1920, stepWidth = 16;
  std::uint32_t minHeight = 16, maxHeight = 1080, stepHeight = 8;
};

struct Format {
  std::uint32_t fourcc = V4L2_PIX_FMT_YUYV;
  std::string description;  // empty: derived from the FOURCC
  SizeKind sizeKind = SizeKind::Discrete;
  std::vector<FrameSize> sizes{{640, 480, {}}, {320, 240, {}}};  // discrete
  SizeRange range;                                               // stepwise / continuous (step 1)
  Intervals intervals;
};

struct MenuItem {
  std::int64_t index = 0;
  std::string name;
};

struct Control {
  std::uint32_t id = 0;
  std::uint32_t type = V4L2_CTRL_TYPE_INTEGER;
  std::string name;
  std::int64_t minimum = 0, maximum = 255, step = 1, defaultValue = 128;
  std::uint32_t flags = 0;
  std::vector<MenuItem> menu;  // V4L2_CTRL_TYPE_MENU: the indices present (others are skipped)
  // The auto control of this one's cluster (0: none) and the auto control's values under
  // which this control is inactive.
  std::uint32_t autoControl = 0;
  std::vector<std::int64_t> inactiveWhenAuto;
  // Answers EBUSY to writes and reports V4L2_CTRL_FLAG_GRABBED while the device streams.
  bool grabbedWhileStreaming = false;
};

struct Input {
  std::string name = "Camera 1";
  std::uint32_t type = V4L2_INPUT_TYPE_CAMERA;
  std::uint32_t status = 0;   // V4L2_IN_ST_* flags
  v4l2_std_id standards = 0;  // the standards this input carries (0: none, no STD capability)
};

struct Standard {
  v4l2_std_id id = V4L2_STD_PAL;
  std::string name = "PAL";
};

// How frames are made once the device streams.
enum class Pacing {
  RealTime,  // one frame per frame interval
  Fast,      // a frame whenever a buffer is queued
  Manual,    // a frame per EmulatedDevice::trigger()
  OnDemand,  // a queued buffer is filled in the DQBUF that takes it, on the caller's thread
};

struct DeviceDescription {
  // The paths the device answers at: the node first, then aliases (a by-path name).
  std::vector<std::string> paths{"/dev/video0"};
  std::string card = "Orvex Emulated Camera";
  std::string driver = "orvex_emu";
  std::string busInfo = "platform:orvex-emu-0";
  // The node's capabilities: V4L2_CAP_VIDEO_CAPTURE, V4L2_CAP_VIDEO_CAPTURE_MPLANE, or a node
  // the source must skip (V4L2_CAP_META_CAPTURE, V4L2_CAP_VIDEO_OUTPUT). V4L2_CAP_STREAMING
  // is added.
  std::uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE;
  std::vector<Format> formats{Format{}};
  std::vector<Control> controls;  // standardControls() by default in the JSON form
  std::vector<Input> inputs{Input{}};
  std::vector<Standard> standards;  // empty: no standard ioctls (ENOTTY)
  Pacing pacing = Pacing::RealTime;
  bool silent = false;  // streams but never completes a buffer
  std::uint32_t minBuffers = 2;
  std::uint32_t maxBuffers = 32;
};

// The camera controls of a typical UVC webcam (see docs/platform/v4l2-emulator.md): the user
// class (brightness ... flips, white balance and gain with their auto controls, power line
// frequency, which is grabbed while streaming) and the camera class (exposure with its auto
// menu, pan/tilt/zoom, iris, focus with autofocus), with their class controls.
std::vector<Control> standardControls();

// Reads the devices of a JSON description (text of `source`, named in errors). Empty with
// `error` set ("<source>: <where>: <why>") when any device is malformed.
std::vector<DeviceDescription> descriptionsFromJson(std::string_view text, std::string_view source, std::string& error);
// The same from a file.
std::vector<DeviceDescription> descriptionsFromFile(const std::string& path, std::string& error);

// "YUYV" for V4L2_PIX_FMT_YUYV; the FOURCC from four characters (false for another length).
std::string fourccText(std::uint32_t fourcc);
bool fourccFromText(std::string_view text, std::uint32_t& fourcc);

}  // namespace platform::v4l2::emu
