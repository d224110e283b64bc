// SPDX-License-Identifier: LGPL-2.1-or-later
// The controls of an emulated device, answering the control ioctls as the kernel's control
// framework does: enumeration in id order (V4L2_CTRL_FLAG_NEXT_CTRL), integers clamped and
// rounded to the step, menus with skipped indices, auto clusters (the manual control is
// INACTIVE while its auto control is on), grabbed controls while streaming, the error_idx
// rules of the extended calls.
//
// Not thread-safe: the device calls it under its own lock.
#pragma once

#include "devices/v4l2/emulator/DeviceDescription.h"

#include <linux/videodev2.h>

#include <cstdint>
#include <vector>

namespace platform::v4l2::emu {

class ControlSet {
 public:
  explicit ControlSet(std::vector<Control> controls);

  // Each answers 0 or the errno the ioctl fails with.
  int queryControl(v4l2_queryctrl& q) const;
  int queryExtControl(v4l2_query_ext_ctrl& q) const;
  int queryMenu(v4l2_querymenu& m) const;
  int getControl(v4l2_control& c) const;
  int setControl(v4l2_control& c);
  // `request` is VIDIOC_G_EXT_CTRLS, VIDIOC_S_EXT_CTRLS or VIDIOC_TRY_EXT_CTRLS.
  int extControls(unsigned long request, v4l2_ext_controls& cs);

  // What the control events compare: each control's id, value and reported flags.
  struct State {
    std::uint32_t id;
    std::int64_t value;
    std::uint32_t flags;
  };
  std::vector<State> snapshot() const;
  bool contains(std::uint32_t id) const { return find(id) != nullptr; }
  // A V4L2_EVENT_CTRL event for control `id` reporting `changes` (V4L2_EVENT_CTRL_CH_*).
  void fillEvent(std::uint32_t id, std::uint32_t changes, v4l2_event& event) const;

  // While streaming, the grabbed-while-streaming controls refuse writes.
  void setStreaming(bool streaming) { streaming_ = streaming; }
  // The current value (false when there is no such control).
  bool value(std::uint32_t id, std::int64_t& value) const;
  bool empty() const { return controls_.empty(); }

 private:
  struct Entry {
    Control control;
    std::int64_t value = 0;
  };
  const Entry* find(std::uint32_t id) const;
  Entry* find(std::uint32_t id);
  // The entry a query names: `id` itself, or with the NEXT flags the first one after it.
  const Entry* queried(std::uint32_t id) const;
  std::uint32_t flagsOf(const Entry& e) const;
  // The value a write would store (clamped, rounded), or the errno it fails with.
  int validate(const Entry& e, std::int64_t& value) const;

  std::vector<Entry> controls_;  // sorted by id
  bool streaming_ = false;
};

}  // namespace platform::v4l2::emu
