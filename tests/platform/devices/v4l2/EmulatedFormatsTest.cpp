// SPDX-License-Identifier: LGPL-2.1-or-later
// Formats, frame sizes and intervals of each kind, the adjusting S_FMT/TRY_FMT and S_PARM,
// inputs and standards of the emulated device.
#include "EmulatorSupport.h"

#include <set>
#include <string>

namespace v4l2_test {
namespace {

// Checks how the emulated device lists and adjusts formats, sizes, intervals, inputs and
// standards. The first four tests share the description built here, with discrete, stepwise and
// continuous formats and one of an unknown code, and their expected numbers follow from its sizes
// and ranges, so a change here has to be carried into them. The order of the formats counts as
// well, since the first is the fallback for a format not offered. The last two tests describe
// devices of their own.
emu::DeviceDescription threeKinds() {
  emu::DeviceDescription d;
  emu::Format yuyv;  // discrete sizes, one with its own intervals
  yuyv.sizes = {{640, 480, {}}, {1280, 720, {{1, 10}}}, {320, 240, {}}};
  emu::Format mjpg = rangedFormat(V4L2_PIX_FMT_MJPEG, emu::SizeKind::Stepwise, {32, 1920, 16, 24, 1080, 8});
  mjpg.intervals = intervalRange(emu::IntervalKind::Stepwise, {1, 60}, {60, 60}, {1, 60});
  emu::Format grey = rangedFormat(V4L2_PIX_FMT_GREY, emu::SizeKind::Continuous, {8, 800, 1, 8, 600, 1});
  grey.intervals = intervalRange(emu::IntervalKind::Continuous, {1, 100}, {1, 2});
  emu::Format unknown;
  unknown.fourcc = v4l2_fourcc('Q', 'Z', 'X', '9');
  d.formats = {yuyv, mjpg, grey, unknown};
  return d;
}

TEST(EmulatedFormats, EnumeratesFormatsWithFlagsAndNames) {
  Node n(threeKinds());
  std::vector<std::uint32_t> fourccs;
  // The loop has no upper limit; the first index past the last format fails and ends it.
  for (std::uint32_t i = 0;; ++i) {
    v4l2_fmtdesc f{};
    f.index = i;
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (n.call(VIDIOC_ENUM_FMT, f) != 0) break;
    fourccs.push_back(f.pixelformat);
    // The flag must be present for MJPG and absent for the others, the unknown code included.
    EXPECT_EQ(f.flags == V4L2_FMT_FLAG_COMPRESSED, f.pixelformat == V4L2_PIX_FMT_MJPEG)
        << emu::fourccText(f.pixelformat);
    // A format with an unknown code needs a readable name too.
    EXPECT_NE(f.description[0], 0);
  }
  // The enumeration keeps the order of the description.
  EXPECT_EQ(fourccs, (std::vector<std::uint32_t>{V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_GREY,
                                                 v4l2_fourcc('Q', 'Z', 'X', '9')}));
  v4l2_fmtdesc wrongType{};
  wrongType.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  EXPECT_EQ(n.call(VIDIOC_ENUM_FMT, wrongType), EINVAL);
}

TEST(EmulatedFormats, FrameSizesAndIntervalsOfEachKind) {
  Node n(threeKinds());
  v4l2_frmsizeenum s{};
  s.pixel_format = V4L2_PIX_FMT_YUYV;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  // The same struct serves each call and only the index moves on. It is cleared before the next
  // format, as the index left over would be past the end.
  for (s.index = 0; n.call(VIDIOC_ENUM_FRAMESIZES, s) == 0; ++s.index) {
    EXPECT_EQ(s.type, static_cast<std::uint32_t>(V4L2_FRMSIZE_TYPE_DISCRETE));
    sizes.push_back({s.discrete.width, s.discrete.height});
  }
  EXPECT_EQ(sizes.size(), 3u);
  EXPECT_EQ(sizes[1], std::make_pair(1280u, 720u));

  s = {};
  s.pixel_format = V4L2_PIX_FMT_MJPEG;
  ASSERT_EQ(n.call(VIDIOC_ENUM_FRAMESIZES, s), 0);
  EXPECT_EQ(s.type, static_cast<std::uint32_t>(V4L2_FRMSIZE_TYPE_STEPWISE));
  EXPECT_EQ(s.stepwise.step_width, 16u);
  EXPECT_EQ(s.stepwise.max_height, 1080u);
  // A range is described by entry 0 alone, so index 1 is already past the end.
  s.index = 1;
  EXPECT_EQ(n.call(VIDIOC_ENUM_FRAMESIZES, s), EINVAL) << "one stepwise entry";

  s = {};
  s.pixel_format = V4L2_PIX_FMT_GREY;
  ASSERT_EQ(n.call(VIDIOC_ENUM_FRAMESIZES, s), 0);
  EXPECT_EQ(s.type, static_cast<std::uint32_t>(V4L2_FRMSIZE_TYPE_CONTINUOUS));
  // A continuous range is a range with step 1.
  EXPECT_EQ(s.stepwise.step_width, 1u);

  s = {};
  s.pixel_format = V4L2_PIX_FMT_NV12;
  EXPECT_EQ(n.call(VIDIOC_ENUM_FRAMESIZES, s), EINVAL) << "not offered";

  // Intervals: the format's, a size's own, stepwise, continuous.
  struct Case {
    std::uint32_t fourcc, width, height, type, count;
    v4l2_fract first;
  };
  // 640x480 has no intervals of its own and gets the two of the format, while 1280x720 has just
  // its 1/10. The MJPG size is 192x48, ten width steps and three height steps above the minimum.
  const Case cases[] = {
      {V4L2_PIX_FMT_YUYV, 640, 480, V4L2_FRMIVAL_TYPE_DISCRETE, 2, {1, 30}},
      {V4L2_PIX_FMT_YUYV, 1280, 720, V4L2_FRMIVAL_TYPE_DISCRETE, 1, {1, 10}},
      {V4L2_PIX_FMT_MJPEG, 32 + 16 * 10, 24 + 8 * 3, V4L2_FRMIVAL_TYPE_STEPWISE, 1, {1, 60}},
      {V4L2_PIX_FMT_GREY, 333, 77, V4L2_FRMIVAL_TYPE_CONTINUOUS, 1, {1, 100}},
  };
  for (const Case& c : cases) {
    v4l2_frmivalenum i{};
    i.pixel_format = c.fourcc;
    i.width = c.width;
    i.height = c.height;
    std::uint32_t count = 0;
    // The index moves on with the count, so after the failing call `count` holds the number of
    // entries.
    for (; n.call(VIDIOC_ENUM_FRAMEINTERVALS, i) == 0; i.index = ++count) {
      EXPECT_EQ(i.type, c.type);
      if (count == 0) {
        // Discrete and stepwise share a union, so the type decides which member may be read.
        const v4l2_fract got = i.type == V4L2_FRMIVAL_TYPE_DISCRETE ? i.discrete : i.stepwise.min;
        EXPECT_EQ(got.numerator, c.first.numerator);
        EXPECT_EQ(got.denominator, c.first.denominator);
      }
    }
    EXPECT_EQ(count, c.count) << emu::fourccText(c.fourcc) << " " << c.width << "x" << c.height;
  }
  v4l2_frmivalenum off{};
  off.pixel_format = V4L2_PIX_FMT_MJPEG;
  // Widths start at 32 and go up by 16, so 33 is no valid size and has no intervals.
  off.width = 33;  // not on the step
  off.height = 24;
  EXPECT_EQ(n.call(VIDIOC_ENUM_FRAMEINTERVALS, off), EINVAL);
}

TEST(EmulatedFormats, SetFormatAdjustsToWhatTheDriverSupports) {
  Node n(threeKinds());
  struct Case {
    // The first three fields are the request, the rest the answer after adjusting.
    std::uint32_t fourcc, width, height;
    std::uint32_t expectFourcc, expectWidth, expectHeight, expectLine;
  };
  // Width 1000 lies 60.5 steps of 16 above 32 and goes up to 61 steps, 1008; height 1000 is
  // exactly 122 steps of 8 above 24 and stays. A line takes two bytes per pixel in YUYV, one in
  // GREY, and is reported as 0 for MJPG.
  const Case cases[] = {
      {V4L2_PIX_FMT_YUYV, 640, 480, V4L2_PIX_FMT_YUYV, 640, 480, 1280},
      {V4L2_PIX_FMT_YUYV, 1200, 700, V4L2_PIX_FMT_YUYV, 1280, 720, 2560},  // nearest discrete
      {V4L2_PIX_FMT_YUYV, 1, 1, V4L2_PIX_FMT_YUYV, 320, 240, 640},
      {V4L2_PIX_FMT_YUYV, 0xffffffffu, 0xffffffffu, V4L2_PIX_FMT_YUYV, 1280, 720, 2560},  // no overflow
      {V4L2_PIX_FMT_MJPEG, 0xffffffffu, 0, V4L2_PIX_FMT_MJPEG, 1920, 24, 0},
      {V4L2_PIX_FMT_MJPEG, 1000, 1000, V4L2_PIX_FMT_MJPEG, 1008, 1000, 0},  // onto the step
      {V4L2_PIX_FMT_MJPEG, 5000, 1, V4L2_PIX_FMT_MJPEG, 1920, 24, 0},       // clamped
      {V4L2_PIX_FMT_GREY, 333, 77, V4L2_PIX_FMT_GREY, 333, 77, 333},
      {V4L2_PIX_FMT_NV12, 640, 480, V4L2_PIX_FMT_YUYV, 640, 480, 1280},  // not offered: the first format
  };
  for (const Case& c : cases) {
    // Both requests must adjust alike. The set comes last, so the G_FMT after the loop reads what
    // it stored.
    for (unsigned long request : {VIDIOC_TRY_FMT, VIDIOC_S_FMT}) {
      v4l2_format f{};
      f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      f.fmt.pix.pixelformat = c.fourcc;
      f.fmt.pix.width = c.width;
      f.fmt.pix.height = c.height;
      // Asks for interlaced on purpose, to see it replaced by progressive below.
      f.fmt.pix.field = V4L2_FIELD_INTERLACED;
      // An unsupported request is no error: the call succeeds and the caller has to read back what
      // it got.
      ASSERT_EQ(n.call(request, f), 0);
      EXPECT_EQ(f.fmt.pix.pixelformat, c.expectFourcc);
      EXPECT_EQ(f.fmt.pix.width, c.expectWidth) << c.width;
      EXPECT_EQ(f.fmt.pix.height, c.expectHeight) << c.height;
      EXPECT_EQ(f.fmt.pix.bytesperline, c.expectLine);
      EXPECT_EQ(f.fmt.pix.field, static_cast<std::uint32_t>(V4L2_FIELD_NONE));
      EXPECT_GT(f.fmt.pix.sizeimage, 0u);
    }
    v4l2_format g{};
    g.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(n.call(VIDIOC_G_FMT, g), 0);
    EXPECT_EQ(g.fmt.pix.width, c.expectWidth) << "S_FMT kept what it reported";
  }
}

TEST(EmulatedFormats, FrameIntervalIsAdjustedAndReported) {
  Node n(threeKinds());
  v4l2_streamparm p{};
  p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  ASSERT_EQ(n.call(VIDIOC_G_PARM, p), 0);
  EXPECT_EQ(p.parm.capture.capability, static_cast<std::uint32_t>(V4L2_CAP_TIMEPERFRAME));
  EXPECT_EQ(p.parm.capture.timeperframe.denominator, 30u);
  // As times, 1/14 is about 0.071 s, closer to 1/15 (0.067) than to 1/30 (0.033).
  p.parm.capture.timeperframe = {1, 14};  // nearest: 1/15
  ASSERT_EQ(n.call(VIDIOC_S_PARM, p), 0);
  EXPECT_EQ(p.parm.capture.timeperframe.numerator, 1u);
  EXPECT_EQ(p.parm.capture.timeperframe.denominator, 15u);
  p.parm.capture.timeperframe = {0, 0};  // undefined: the default
  ASSERT_EQ(n.call(VIDIOC_S_PARM, p), 0);
  EXPECT_EQ(p.parm.capture.timeperframe.denominator, 30u);

  // A size with its own intervals: S_FMT moves the interval onto them.
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
  f.fmt.pix.width = 1280;
  f.fmt.pix.height = 720;
  ASSERT_EQ(n.call(VIDIOC_S_FMT, f), 0);
  ASSERT_EQ(n.call(VIDIOC_G_PARM, p), 0);
  // The interval was 1/30 before the size changed; 1/10 is the only one that 1280x720 has.
  EXPECT_EQ(p.parm.capture.timeperframe.denominator, 10u);

  // Stepwise: rounded onto the step, clamped to the range.
  f.fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
  // The size is still 1280x720, which also lies on the MJPG steps.
  ASSERT_EQ(n.call(VIDIOC_S_FMT, f), 0);
  p.parm.capture.timeperframe = {1, 24};  // 2.5/60 -> 3/60 (or 2/60)
  ASSERT_EQ(n.call(VIDIOC_S_PARM, p), 0);
  EXPECT_EQ(p.parm.capture.timeperframe.denominator, 60u);
  // 1/24 s is halfway between two steps, so either neighbour passes. The fraction is not reduced:
  // 2/60 must not turn into 1/30.
  EXPECT_TRUE(p.parm.capture.timeperframe.numerator == 2 || p.parm.capture.timeperframe.numerator == 3);
  p.parm.capture.timeperframe = {10, 1};
  ASSERT_EQ(n.call(VIDIOC_S_PARM, p), 0);
  // 10 s is beyond the longest interval, 60/60 or one second.
  EXPECT_EQ(p.parm.capture.timeperframe.numerator, 60u);
}

TEST(EmulatedFormats, InputsAndStandards) {
  emu::DeviceDescription d;
  // Three inputs that differ in what they carry: both standards, PAL alone without a signal lock,
  // and none.
  d.inputs = {{"Composite", V4L2_INPUT_TYPE_CAMERA, 0, V4L2_STD_PAL | V4L2_STD_NTSC},
              {"Tuner", V4L2_INPUT_TYPE_TUNER, V4L2_IN_ST_NO_H_LOCK, V4L2_STD_PAL},
              {"Camera", V4L2_INPUT_TYPE_CAMERA, 0, 0}};
  d.standards = {{V4L2_STD_PAL, "PAL"}, {V4L2_STD_NTSC, "NTSC"}};
  Node n(d);
  v4l2_input in{};
  in.index = 1;
  ASSERT_EQ(n.call(VIDIOC_ENUMINPUT, in), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(in.name), "Tuner");
  EXPECT_EQ(in.type, static_cast<std::uint32_t>(V4L2_INPUT_TYPE_TUNER));
  EXPECT_EQ(in.status, static_cast<std::uint32_t>(V4L2_IN_ST_NO_H_LOCK));
  EXPECT_EQ(in.capabilities, static_cast<std::uint32_t>(V4L2_IN_CAP_STD));
  // Inputs are 0 to 2, so 3 is the first past the end.
  in.index = 3;
  EXPECT_EQ(n.call(VIDIOC_ENUMINPUT, in), EINVAL);

  v4l2_std_id id = 0;
  ASSERT_EQ(n.call(VIDIOC_G_STD, id), 0);
  // PAL, the first standard described, applies before any is set.
  EXPECT_EQ(id, V4L2_STD_PAL);
  id = V4L2_STD_NTSC_M;
  ASSERT_EQ(n.call(VIDIOC_S_STD, id), 0);
  ASSERT_EQ(n.call(VIDIOC_G_STD, id), 0);
  // NTSC-M is only a part of the NTSC set; the device keeps exactly the bits asked for and does
  // not widen them.
  EXPECT_EQ(id, V4L2_STD_NTSC_M);
  v4l2_standard s{};
  s.index = 1;
  ASSERT_EQ(n.call(VIDIOC_ENUMSTD, s), 0);
  // Index 1 is NTSC: 525 lines and a frame period of 1001/30000 s.
  EXPECT_EQ(s.framelines, 525u);
  EXPECT_EQ(s.frameperiod.denominator, 30000u);

  std::uint32_t index = 1;
  // The input selected here decides the answers of the standard calls that follow.
  ASSERT_EQ(n.call(VIDIOC_S_INPUT, index), 0);
  ASSERT_EQ(n.call(VIDIOC_QUERYSTD, id), 0);
  EXPECT_EQ(id, V4L2_STD_UNKNOWN) << "no horizontal lock, no standard detected";
  id = V4L2_STD_NTSC;
  EXPECT_EQ(n.call(VIDIOC_S_STD, id), EINVAL) << "the tuner carries PAL only";
  index = 2;
  ASSERT_EQ(n.call(VIDIOC_S_INPUT, index), 0);
  // ENODATA means that this input has no standards although the device has some; a device without
  // any answers ENOTTY, as checked last.
  EXPECT_EQ(n.call(VIDIOC_G_STD, id), ENODATA) << "a camera input has no standards";
  index = 7;
  EXPECT_EQ(n.call(VIDIOC_S_INPUT, index), EINVAL);

  Node camera;  // no standards at all
  EXPECT_EQ(camera.call(VIDIOC_G_STD, id), ENOTTY);
}

TEST(EmulatedFormats, NodesThatAreNotCaptureReportTheirCapabilities) {
  for (std::uint32_t caps : {V4L2_CAP_META_CAPTURE, V4L2_CAP_VIDEO_OUTPUT}) {
    emu::DeviceDescription d;
    d.capabilities = caps;
    Node n(d);
    v4l2_capability cap{};
    ASSERT_EQ(n.call(VIDIOC_QUERYCAP, cap), 0);
    // Neither capture bit may appear, so a program that looks for cameras by these bits passes the
    // node over.
    EXPECT_EQ(cap.device_caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE), 0u);
    EXPECT_TRUE(cap.device_caps & caps);
    // This bit says that `device_caps` is filled in and can be relied on.
    EXPECT_TRUE(cap.capabilities & V4L2_CAP_DEVICE_CAPS);
    v4l2_fmtdesc f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Any error will do here; the test does not fix which one.
    EXPECT_NE(n.call(VIDIOC_ENUM_FMT, f), 0);
  }
  // The default device as the counterpart: a capture node with streaming.
  Node n;
  v4l2_capability cap{};
  ASSERT_EQ(n.call(VIDIOC_QUERYCAP, cap), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(cap.card), "Orvex Emulated Camera");
  EXPECT_STREQ(reinterpret_cast<const char*>(cap.bus_info), "platform:orvex-emu-0");
  // The mask leaves other capability bits free, but both of these must be set.
  EXPECT_EQ(cap.device_caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING),
            static_cast<std::uint32_t>(V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING));
}

}  // namespace
}  // namespace v4l2_test
