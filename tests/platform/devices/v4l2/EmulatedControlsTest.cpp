// SPDX-License-Identifier: LGPL-2.1-or-later
// The emulated device's controls as v4l2-compliance's control checks see a driver:
// enumeration in id order with the class controls, menus with skipped items, clamping onto the
// step, auto clusters, grabbed controls while streaming, and the extended calls' error index.
#include "EmulatorSupport.h"

#include <poll.h>

#include <map>
#include <string>

namespace v4l2_test {
namespace {

// Checks the control calls of an emulated device through a Node, whose call answers 0 or the
// errno. The tests read and write through four helpers: enumerate walks the extended query into a
// map by id, get and set use the plain calls, and flags reads the state bits, which change when an
// auto control or streaming is switched. Each test builds its own Node and works from its starting
// values; the last two open /dev/video0 again through the same io to act as a second program.
std::map<std::uint32_t, v4l2_query_ext_ctrl> enumerate(Node& n) {
  std::map<std::uint32_t, v4l2_query_ext_ctrl> out;
  std::uint32_t last = 0;
  v4l2_query_ext_ctrl q{};
  // The flag with no id asks for the first control above id 0.
  q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
  while (n.call(VIDIOC_QUERY_EXT_CTRL, q) == 0) {
    // A repeated id has to fail here, since the map would merge the duplicates unnoticed.
    EXPECT_GT(q.id, last) << "ids ascend";
    last = q.id;
    out[q.id] = q;
    // The answer carries the plain id. Without the flag set again, the query would return this
    // same control forever.
    q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
  }
  return out;
}

// Expects the read to succeed, so it suits readable controls only; checks of refused reads make
// the call themselves.
std::int32_t get(Node& n, std::uint32_t id) {
  v4l2_control c{id, 0};
  EXPECT_EQ(n.call(VIDIOC_G_CTRL, c), 0) << std::hex << id;
  return c.value;
}

// Gives the errno back instead of expecting success, because several tests check refusals.
// `stored` receives the value as the call left it in the struct, which after a success is the
// adjusted one.
int set(Node& n, std::uint32_t id, std::int32_t value, std::int32_t* stored = nullptr) {
  v4l2_control c{id, value};
  const int err = n.call(VIDIOC_S_CTRL, c);
  if (stored != nullptr) *stored = c.value;
  return err;
}

// Asks the device anew each time, as the inactive and grabbed bits change while a test runs.
std::uint32_t flags(Node& n, std::uint32_t id) {
  v4l2_queryctrl q{};
  q.id = id;
  EXPECT_EQ(n.call(VIDIOC_QUERYCTRL, q), 0);
  return q.flags;
}

TEST(EmulatedControls, EnumerationCoversBothClassesInIdOrder) {
  Node n;
  const auto all = enumerate(n);
  // The list is a minimum: further controls do not fail the test.
  for (std::uint32_t id : {V4L2_CID_USER_CLASS,
                           V4L2_CID_BRIGHTNESS,
                           V4L2_CID_CONTRAST,
                           V4L2_CID_HUE,
                           V4L2_CID_SATURATION,
                           V4L2_CID_SHARPNESS,
                           V4L2_CID_GAMMA,
                           V4L2_CID_WHITE_BALANCE_TEMPERATURE,
                           V4L2_CID_AUTO_WHITE_BALANCE,
                           V4L2_CID_BACKLIGHT_COMPENSATION,
                           V4L2_CID_GAIN,
                           V4L2_CID_AUTOGAIN,
                           V4L2_CID_HFLIP,
                           V4L2_CID_VFLIP,
                           V4L2_CID_CAMERA_CLASS,
                           V4L2_CID_EXPOSURE_AUTO,
                           V4L2_CID_EXPOSURE_ABSOLUTE,
                           V4L2_CID_PAN_ABSOLUTE,
                           V4L2_CID_TILT_ABSOLUTE,
                           V4L2_CID_ZOOM_ABSOLUTE,
                           V4L2_CID_IRIS_ABSOLUTE,
                           V4L2_CID_FOCUS_ABSOLUTE,
                           V4L2_CID_FOCUS_AUTO})
    EXPECT_EQ(all.count(id), 1u) << std::hex << id;
  EXPECT_EQ(all.at(V4L2_CID_CAMERA_CLASS).type, static_cast<std::uint32_t>(V4L2_CTRL_TYPE_CTRL_CLASS));
  // The update flag tells a program to query the other controls again after a change; here
  // exposure time turns active or inactive with it.
  EXPECT_EQ(all.at(V4L2_CID_EXPOSURE_AUTO).flags & V4L2_CTRL_FLAG_UPDATE,
            static_cast<std::uint32_t>(V4L2_CTRL_FLAG_UPDATE));
  // The old query walks the same list.
  std::size_t count = 0;
  v4l2_queryctrl q{};
  q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
  while (n.call(VIDIOC_QUERYCTRL, q) == 0) {
    ++count;
    q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
  }
  // Only the number is compared, not the ids. It can match because the device has no compound
  // controls.
  EXPECT_EQ(count, all.size());
  v4l2_query_ext_ctrl compound{};
  compound.id = V4L2_CTRL_FLAG_NEXT_COMPOUND;
  EXPECT_EQ(n.call(VIDIOC_QUERY_EXT_CTRL, compound), EINVAL) << "no compound controls";
  v4l2_queryctrl missing{};
  missing.id = V4L2_CID_BASE + 100;
  EXPECT_EQ(n.call(VIDIOC_QUERYCTRL, missing), EINVAL);
}

TEST(EmulatedControls, MenusSkipTheItemsTheDeviceLacks) {
  Node n;
  std::vector<std::uint32_t> present;
  // The standard exposure menu has the indices 0 to 3. A hole in it answers EINVAL although the
  // index is in range, so the loop goes on past failures; 1 and 3 remain.
  for (std::uint32_t i = 0; i <= 3; ++i) {
    v4l2_querymenu m{};
    m.id = V4L2_CID_EXPOSURE_AUTO;
    m.index = i;
    if (n.call(VIDIOC_QUERYMENU, m) == 0) present.push_back(i);
  }
  EXPECT_EQ(present, (std::vector<std::uint32_t>{V4L2_EXPOSURE_MANUAL, V4L2_EXPOSURE_APERTURE_PRIORITY}));
  EXPECT_EQ(set(n, V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_AUTO), EINVAL) << "a skipped item";
  // Past the end of the menu is a different error from a hole inside it.
  EXPECT_EQ(set(n, V4L2_CID_EXPOSURE_AUTO, 9), ERANGE);
  v4l2_querymenu notMenu{};
  notMenu.id = V4L2_CID_BRIGHTNESS;
  EXPECT_EQ(n.call(VIDIOC_QUERYMENU, notMenu), EINVAL);
}

TEST(EmulatedControls, IntegersAreClampedOntoTheStep) {
  Node n;
  // `asked` is written; `stored` must come back both from the set itself and from a later read.
  struct Case {
    std::uint32_t id;
    std::int32_t asked, stored;
  };
  // Pan shows the rounding: 5000 is 1400 from 3600 but 2200 from 7200, so it goes down, while 6000
  // is nearer to 7200 and goes up. A boolean takes any non-zero value as 1.
  const Case cases[] = {
      {V4L2_CID_BRIGHTNESS, 1000, 64},
      {V4L2_CID_BRIGHTNESS, -1000, -64},
      {V4L2_CID_PAN_ABSOLUTE, 5000, 3600},
      {V4L2_CID_PAN_ABSOLUTE, 6000, 7200},
      {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 2804, 2800},
      {V4L2_CID_HFLIP, 5, 1},
  };
  for (const Case& c : cases) {
    std::int32_t stored = 0;
    // An integer out of range is adjusted and the call succeeds, unlike a menu index out of range.
    ASSERT_EQ(set(n, c.id, c.asked, &stored), 0);
    EXPECT_EQ(stored, c.stored) << std::hex << c.id << std::dec << " " << c.asked;
    EXPECT_EQ(get(n, c.id), c.stored);
  }
}

TEST(EmulatedControls, ManualControlsAreInactiveWhileTheirAutoControlIsOn) {
  Node n;
  // The on and off values are listed per cluster because exposure is a menu, where manual is 1 and
  // not 0.
  struct Cluster {
    std::uint32_t autoId, manualId;
    std::int32_t on, off;
  };
  const Cluster clusters[] = {
      {V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CID_WHITE_BALANCE_TEMPERATURE, 1, 0},
      {V4L2_CID_AUTOGAIN, V4L2_CID_GAIN, 1, 0},
      {V4L2_CID_EXPOSURE_AUTO, V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_EXPOSURE_APERTURE_PRIORITY, V4L2_EXPOSURE_MANUAL},
      {V4L2_CID_FOCUS_AUTO, V4L2_CID_FOCUS_ABSOLUTE, 1, 0},
  };
  for (const Cluster& c : clusters) {
    // Switching on first and then off shows both states whatever the device started with.
    ASSERT_EQ(set(n, c.autoId, c.on), 0);
    EXPECT_TRUE(flags(n, c.manualId) & V4L2_CTRL_FLAG_INACTIVE) << std::hex << c.manualId;
    ASSERT_EQ(set(n, c.autoId, c.off), 0);
    EXPECT_FALSE(flags(n, c.manualId) & V4L2_CTRL_FLAG_INACTIVE) << std::hex << c.manualId;
  }
}

TEST(EmulatedControls, GrabbedWhileStreaming) {
  Node n(emu::DeviceDescription{});
  // Set to 2 before streaming, so that the refused write of 1 below can be seen to leave it alone.
  EXPECT_EQ(set(n, V4L2_CID_POWER_LINE_FREQUENCY, 2), 0);
  ASSERT_EQ(n.request(2), 2);
  ASSERT_TRUE(n.mapAndQueue(2));
  ASSERT_EQ(n.streamOn(), 0);
  // Grabbed blocks writes only; reads go on working until the stream stops.
  EXPECT_TRUE(flags(n, V4L2_CID_POWER_LINE_FREQUENCY) & V4L2_CTRL_FLAG_GRABBED);
  EXPECT_EQ(set(n, V4L2_CID_POWER_LINE_FREQUENCY, 1), EBUSY);
  EXPECT_EQ(get(n, V4L2_CID_POWER_LINE_FREQUENCY), 2);
  EXPECT_EQ(set(n, V4L2_CID_BRIGHTNESS, 3), 0) << "others stay writable";
  ASSERT_EQ(n.streamOff(), 0);
  EXPECT_FALSE(flags(n, V4L2_CID_POWER_LINE_FREQUENCY) & V4L2_CTRL_FLAG_GRABBED);
  EXPECT_EQ(set(n, V4L2_CID_POWER_LINE_FREQUENCY, 1), 0);
}

TEST(EmulatedControls, ExtendedCallsCheckEverythingBeforeWritingAnything) {
  Node n;
  v4l2_ext_control c[2] = {};
  v4l2_ext_controls cs{};
  cs.which = V4L2_CTRL_WHICH_CUR_VAL;
  cs.count = 2;
  // The struct points at the array, so later edits of `c` reach the next call without setting it
  // again.
  cs.controls = c;
  c[0].id = V4L2_CID_BRIGHTNESS;
  c[0].value = 10;
  c[1].id = V4L2_CID_BASE + 100;  // no such control
  EXPECT_EQ(n.call(VIDIOC_TRY_EXT_CTRLS, cs), EINVAL);
  // A try names the culprit, here c[1].
  EXPECT_EQ(cs.error_idx, 1u);
  EXPECT_EQ(n.call(VIDIOC_S_EXT_CTRLS, cs), EINVAL);
  EXPECT_EQ(cs.error_idx, 2u) << "the set's index is the count: nothing was written";
  // Brightness comes first and is valid, yet still has its default: the bad second entry stopped
  // the whole set.
  EXPECT_EQ(get(n, V4L2_CID_BRIGHTNESS), 0);
  EXPECT_EQ(n.call(VIDIOC_G_EXT_CTRLS, cs), EINVAL);
  EXPECT_EQ(cs.error_idx, 2u) << "a get answers the count too";

  c[1].id = V4L2_CID_ZOOM_ABSOLUTE;
  c[1].value = 250;
  ASSERT_EQ(n.call(VIDIOC_S_EXT_CTRLS, cs), 0);
  EXPECT_EQ(get(n, V4L2_CID_BRIGHTNESS), 10);
  EXPECT_EQ(get(n, V4L2_CID_ZOOM_ABSOLUTE), 250);

  // A class in `which` admits only its own controls.
  cs.which = V4L2_CTRL_CLASS_CAMERA;
  // Brightness, still in c[0], is a user control and does not fit the camera class.
  EXPECT_EQ(n.call(VIDIOC_G_EXT_CTRLS, cs), EINVAL);
  EXPECT_EQ(cs.error_idx, 2u);
  EXPECT_EQ(n.call(VIDIOC_TRY_EXT_CTRLS, cs), EINVAL);
  EXPECT_EQ(cs.error_idx, 0u) << "a try names the first control of another class";
  // With no controls listed, the call only asks whether the class exists.
  cs.count = 0;
  EXPECT_EQ(n.call(VIDIOC_G_EXT_CTRLS, cs), 0) << "a class that exists";
  cs.which = V4L2_CTRL_CLASS_FLASH;
  EXPECT_EQ(n.call(VIDIOC_G_EXT_CTRLS, cs), EINVAL);

  // Defaults.
  cs.which = V4L2_CTRL_WHICH_DEF_VAL;
  // The count was zeroed above and must cover both controls again. The answers are the defaults 0
  // and 100, not the 10 and 250 written before, and defaults cannot be set.
  cs.count = 2;
  ASSERT_EQ(n.call(VIDIOC_G_EXT_CTRLS, cs), 0);
  EXPECT_EQ(c[0].value, 0);
  EXPECT_EQ(c[1].value, 100);
  EXPECT_EQ(n.call(VIDIOC_S_EXT_CTRLS, cs), EINVAL);
  // Class controls are write-only and read-only: neither read nor written.
  v4l2_control classControl{V4L2_CID_USER_CLASS, 0};
  EXPECT_EQ(n.call(VIDIOC_G_CTRL, classControl), EACCES);
  v4l2_ext_control one{};
  one.id = V4L2_CID_CAMERA_CLASS;
  // `which` stays 0, which is V4L2_CTRL_WHICH_CUR_VAL and admits controls of any class.
  v4l2_ext_controls single{};
  single.count = 1;
  single.controls = &one;
  EXPECT_EQ(n.call(VIDIOC_G_EXT_CTRLS, single), EACCES);
  // For a get and a set the index is the count, 1; for a try it is the position, 0.
  EXPECT_EQ(single.error_idx, 1u);
  EXPECT_EQ(n.call(VIDIOC_TRY_EXT_CTRLS, single), EACCES);
  EXPECT_EQ(single.error_idx, 0u);
  EXPECT_EQ(n.call(VIDIOC_S_EXT_CTRLS, single), EACCES);
  EXPECT_EQ(single.error_idx, 1u);
}

TEST(EmulatedControls, EventsReportInitialStateValueAndClusterFlagChanges) {
  Node n;
  // This file subscribes while the Node's own file makes the changes, since V4L2 by default sends
  // no event to the file that caused it.
  const int other = n.io->open("/dev/video0", O_RDWR);
  ASSERT_GE(other, 0);
  // The order of subscription is the order in which the initial events are expected below.
  for (std::uint32_t id : {V4L2_CID_GAIN, V4L2_CID_USER_CLASS, V4L2_CID_BRIGHTNESS}) {
    v4l2_event_subscription sub{};
    sub.type = V4L2_EVENT_CTRL;
    sub.id = id;
    sub.flags = V4L2_EVENT_SUB_FL_SEND_INITIAL;
    ASSERT_EQ(n.io->ioctl(other, VIDIOC_SUBSCRIBE_EVENT, &sub), 0);
  }
  v4l2_event_subscription bad{};
  bad.type = V4L2_EVENT_CTRL;
  bad.id = V4L2_CID_BASE + 100;
  EXPECT_EQ(n.call(VIDIOC_SUBSCRIBE_EVENT, bad), EINVAL);
  pollfd p{other, POLLPRI, 0};
  ASSERT_EQ(n.io->poll(&p, 1, 0), 1);
  EXPECT_TRUE(p.revents & POLLPRI);
  // Emptying the queue here leaves only the events of the later changes for the checks below.
  std::vector<std::uint32_t> initial;
  v4l2_event e{};
  while (n.io->ioctl(other, VIDIOC_DQEVENT, &e) == 0) initial.push_back(e.id);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(initial, (std::vector<std::uint32_t>{V4L2_CID_GAIN, V4L2_CID_BRIGHTNESS})) << "none for a class control";

  // Another file turns autogain off: gain's flags change (no longer inactive).
  ASSERT_EQ(set(n, V4L2_CID_AUTOGAIN, 0), 0);
  ASSERT_EQ(set(n, V4L2_CID_BRIGHTNESS, 7), 0);
  // Autogain itself was not subscribed to, so its change shows only through gain.
  ASSERT_EQ(n.io->ioctl(other, VIDIOC_DQEVENT, &e), 0);
  EXPECT_EQ(e.id, V4L2_CID_GAIN);
  EXPECT_EQ(e.u.ctrl.changes, static_cast<std::uint32_t>(V4L2_EVENT_CTRL_CH_FLAGS));
  EXPECT_FALSE(e.u.ctrl.flags & V4L2_CTRL_FLAG_INACTIVE);
  // `pending` counts what is still queued behind this event: the brightness change.
  EXPECT_EQ(e.pending, 1u);
  ASSERT_EQ(n.io->ioctl(other, VIDIOC_DQEVENT, &e), 0);
  EXPECT_EQ(e.id, V4L2_CID_BRIGHTNESS);
  EXPECT_EQ(e.u.ctrl.value, 7);
  EXPECT_EQ(n.io->close(other), 0);
}

TEST(EmulatedControls, PriorityOfAnotherFileBlocksChanges) {
  Node n;
  const int other = n.io->open("/dev/video0", O_RDWR);
  ASSERT_GE(other, 0);
  std::uint32_t record = V4L2_PRIORITY_RECORD;
  ASSERT_EQ(n.io->ioctl(other, VIDIOC_S_PRIORITY, &record), 0);
  // The Node's file has set no priority; the call answers the highest one held on the device.
  std::uint32_t seen = 0;
  ASSERT_EQ(n.call(VIDIOC_G_PRIORITY, seen), 0);
  EXPECT_EQ(seen, static_cast<std::uint32_t>(V4L2_PRIORITY_RECORD));
  EXPECT_EQ(set(n, V4L2_CID_BRIGHTNESS, 1), EBUSY);
  // Closing the file gives up its priority, so the same write now succeeds.
  EXPECT_EQ(n.io->close(other), 0);
  EXPECT_EQ(set(n, V4L2_CID_BRIGHTNESS, 1), 0);
}

}  // namespace
}  // namespace v4l2_test
