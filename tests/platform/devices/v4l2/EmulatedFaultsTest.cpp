// SPDX-License-Identifier: LGPL-2.1-or-later
// Faults the emulated device injects: unplug at any moment (the disconnect checks of
// v4l2-compliance), silence, frames the driver drops, empty and cut MJPG frames, and
// malformed answers.
#include "EmulatorSupport.h"

#include "devices/v4l2/emulator/TestPattern.h"

#include <poll.h>

#include <chrono>
#include <future>

namespace v4l2_test {
namespace {

using namespace std::chrono_literals;

// Checks how faults injected into the emulated device reach a program: as errno values, poll
// events, gaps in the sequence, odd byte counts and zeroed answers. With the description built
// here frames come only when a test calls trigger, so it decides which frame meets which fault.
// Such a test starts streaming with two queued buffers, injects the fault and reads the effect
// through the same Node. A dequeued buffer has to be queued again before two more frames can be
// triggered.
emu::DeviceDescription manual(std::uint32_t fourcc = V4L2_PIX_FMT_YUYV) {
  emu::DeviceDescription d;
  d.pacing = emu::Pacing::Manual;
  d.formats.front().fourcc = fourcc;
  return d;
}

// The order is fixed: buffers are requested, then mapped and queued, and only then does the stream
// start. Two buffers let two frames finish before one has to be given back.
void startStreaming(Node& n) {
  ASSERT_EQ(n.request(2), 2);
  ASSERT_TRUE(n.mapAndQueue(2));
  ASSERT_EQ(n.streamOn(), 0);
}

TEST(EmulatedFaults, UnplugWakesABlockedDequeueAndABlockedPoll) {
  Node n(manual());
  startStreaming(n);
  // No frame is triggered in this test, so only the unplug can end this wait.
  auto dequeue = std::async(std::launch::async, [&] {
    v4l2_buffer b = n.buffer();
    return n.call(VIDIOC_DQBUF, b);
  });
  // Opened before the unplug, to show that files already open fail too.
  const int second = n.io->open("/dev/video0", O_RDWR);
  ASSERT_GE(second, 0);
  auto polled = std::async(std::launch::async, [&] {
    pollfd p{n.fd, POLLIN, 0};
    // The 30 s timeout is longer than the 10 s allowed below, so a poll that ends in time was
    // woken and did not just expire.
    const int r = n.io->poll(&p, 1, 30000);
    return std::pair{r, p.revents};
  });
  // Shows that the dequeue is really blocked; unplugging earlier might test only a call made
  // afterwards.
  EXPECT_EQ(dequeue.wait_for(30ms), std::future_status::timeout);
  n.device->unplug();
  ASSERT_EQ(dequeue.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(dequeue.get(), ENODEV);
  ASSERT_EQ(polled.wait_for(10s), std::future_status::ready);
  const auto [r, revents] = polled.get();
  EXPECT_EQ(r, 1);
  // An exact match: POLLIN must not be set, as there is no frame to fetch.
  EXPECT_EQ(revents, POLLERR | POLLHUP);

  // Every later call fails, on every open file; closing still works.
  v4l2_capability cap{};
  EXPECT_EQ(n.call(VIDIOC_QUERYCAP, cap), ENODEV);
  EXPECT_EQ(n.io->ioctl(second, VIDIOC_QUERYCAP, &cap), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(n.streamOff(), ENODEV);
  EXPECT_EQ(n.io->mmap(nullptr, 4096, PROT_READ, MAP_SHARED, n.fd, 0), MAP_FAILED);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(n.io->open("/dev/video0", O_RDWR), -1);
  EXPECT_EQ(errno, ENODEV);
  // The memory already mapped stays readable.
  EXPECT_EQ(n.memory(0)[200], 200);
  EXPECT_EQ(n.io->close(second), 0);
}

TEST(EmulatedFaults, RemovedDeviceLeavesItsPathsToTheKernel) {
  emu::DeviceDescription d;
  // Two paths for one device: it is opened by the second and removed by the first, so the removal
  // must act on the device and not on a single name.
  d.paths = {"/dev/video7", "/dev/v4l/by-path/platform-orvex-video-index0"};
  auto io = std::make_shared<emu::EmulatedIo>();
  auto device = io->add(d);
  const int fd = io->open("/dev/v4l/by-path/platform-orvex-video-index0", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(io->deviceOf(fd), device);
  EXPECT_TRUE(io->remove("/dev/video7"));
  EXPECT_TRUE(device->unplugged());
  EXPECT_EQ(io->device("/dev/v4l/by-path/platform-orvex-video-index0"), nullptr);
  v4l2_capability cap{};
  // The descriptor outlives the removal: calls on it fail, but it can still be closed.
  EXPECT_EQ(io->ioctl(fd, VIDIOC_QUERYCAP, &cap), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(io->close(fd), 0);
  // Unlike an unplugged device, which answers ENODEV, a removed path is no longer the emulator's.
  // The check relies on a host without a /dev/video7 of its own.
  EXPECT_EQ(io->open("/dev/video7", O_RDWR), -1) << "the kernel has no such node here";
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(io->remove("/dev/video7"));
}

TEST(EmulatedFaults, SilentDeviceStreamsButFinishesNothing) {
  emu::DeviceDescription d;
  // Fast pacing needs no trigger, so missing frames can only come from the silence.
  d.pacing = emu::Pacing::Fast;
  d.silent = true;
  // Non-blocking, so that the dequeue answers EAGAIN instead of waiting for a frame that never
  // comes.
  Node n(d, O_RDWR | O_NONBLOCK);
  startStreaming(n);
  pollfd p{n.fd, POLLIN, 0};
  EXPECT_EQ(n.io->poll(&p, 1, 30), 0);
  v4l2_buffer b = n.buffer();
  EXPECT_EQ(n.call(VIDIOC_DQBUF, b), EAGAIN);
  n.device->setSilent(false);
  // The buffers queued before are filled once the silence ends. The 10 s are only an upper limit.
  EXPECT_EQ(n.io->poll(&p, 1, 10000), 1);
  EXPECT_EQ(n.call(VIDIOC_DQBUF, b), 0);
}

TEST(EmulatedFaults, DroppedFramesLeaveGapsInTheSequence) {
  Node n(manual());
  startStreaming(n);
  n.device->trigger();
  v4l2_buffer b = n.buffer();
  ASSERT_EQ(n.call(VIDIOC_DQBUF, b), 0);
  EXPECT_EQ(b.sequence, 0u);
  // Both buffers must be queued again, because two frames are triggered at once below.
  ASSERT_EQ(n.call(VIDIOC_QBUF, b), 0);
  // Frame 0 is done, so 1, 2 and 3 are lost. They use up numbers but no triggers: the two
  // triggered frames arrive as 4 and 5.
  n.device->dropFrames(3);
  n.device->trigger(2);
  b = n.buffer();
  ASSERT_EQ(n.call(VIDIOC_DQBUF, b), 0);
  EXPECT_EQ(b.sequence, 4u);
  std::uint32_t counter = 0;
  // The counter drawn into the picture must agree with the sequence, so the gap shows in the
  // content too.
  ASSERT_TRUE(emu::readRawCounter(n.memory(b.index), b.bytesused, counter));
  EXPECT_EQ(counter, 4u);
  b = n.buffer();
  ASSERT_EQ(n.call(VIDIOC_DQBUF, b), 0);
  EXPECT_EQ(b.sequence, 5u);
}

TEST(EmulatedFaults, MjpgFramesAreJpegsAndCanBeEmptyOrCut) {
  Node n(manual(V4L2_PIX_FMT_MJPEG));
  startStreaming(n);
  n.device->trigger();
  v4l2_buffer whole = n.buffer();
  ASSERT_EQ(n.call(VIDIOC_DQBUF, whole), 0);
  const std::uint8_t* f = n.memory(whole.index);
  ASSERT_GT(whole.bytesused, 100u);
  EXPECT_EQ(f[0], 0xff);
  EXPECT_EQ(f[1], 0xd8);
  EXPECT_EQ(f[whole.bytesused - 2], 0xff);
  EXPECT_EQ(f[whole.bytesused - 1], 0xd9) << "ends with EOI";
  // Starts at 9 so that the 0 checked below must have been written by the reader.
  std::uint32_t counter = 9;
  EXPECT_TRUE(emu::readJpegCounter(f, whole.bytesused, counter));
  EXPECT_EQ(counter, 0u);
  ASSERT_EQ(n.call(VIDIOC_QBUF, whole), 0);

  // Sequence 1 becomes the empty frame and 2 the cut one.
  n.device->injectEmptyFrames(1);
  n.device->injectCutFrames(1);
  n.device->trigger(2);
  v4l2_buffer empty = n.buffer();
  ASSERT_EQ(n.call(VIDIOC_DQBUF, empty), 0);
  EXPECT_EQ(empty.bytesused, 0u);
  v4l2_buffer cut = n.buffer();
  ASSERT_EQ(n.call(VIDIOC_DQBUF, cut), 0);
  // Half the size of the whole frame, rounded down, so the end marker is missing.
  EXPECT_EQ(cut.bytesused, whole.bytesused / 2);
  EXPECT_EQ(cut.sequence, 2u);
}

TEST(EmulatedFaults, MalformedAnswers) {
  emu::DeviceDescription d = manual();
  // The first format lists discrete sizes, which have no step; a stepwise one is needed to see a
  // zero step.
  d.formats.push_back(emu::Format{});
  d.formats.back().fourcc = V4L2_PIX_FMT_GREY;
  d.formats.back().sizeKind = emu::SizeKind::Stepwise;
  Node n(d);
  n.device->setMalformed(emu::kZeroFrameSize | emu::kZeroInterval | emu::kOversizeBytesused);
  v4l2_frmsizeenum s{};
  s.pixel_format = V4L2_PIX_FMT_YUYV;
  // The call itself succeeds. The fault lies in the values, so a caller that checks only the
  // result would miss it.
  ASSERT_EQ(n.call(VIDIOC_ENUM_FRAMESIZES, s), 0);
  EXPECT_EQ(s.discrete.width, 0u);
  EXPECT_EQ(s.discrete.height, 0u);
  s = {};
  s.pixel_format = V4L2_PIX_FMT_GREY;
  ASSERT_EQ(n.call(VIDIOC_ENUM_FRAMESIZES, s), 0);
  EXPECT_EQ(s.stepwise.step_width, 0u);
  v4l2_frmivalenum i{};
  i.pixel_format = V4L2_PIX_FMT_YUYV;
  i.width = 640;
  i.height = 480;
  ASSERT_EQ(n.call(VIDIOC_ENUM_FRAMEINTERVALS, i), 0);
  EXPECT_EQ(i.discrete.numerator, 0u);
  v4l2_streamparm p{};
  p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  ASSERT_EQ(n.call(VIDIOC_G_PARM, p), 0);
  EXPECT_EQ(p.parm.capture.timeperframe.numerator, 0u);
  startStreaming(n);
  n.device->trigger();
  v4l2_buffer b = n.buffer();
  ASSERT_EQ(n.call(VIDIOC_DQBUF, b), 0);
  // More bytes than the buffer holds: a reader that does not limit the count to `length` would run
  // past the mapping.
  EXPECT_GT(b.bytesused, b.length);
  // Normal answers return at once, with the stream still running.
  n.device->setMalformed(emu::kMalformedNone);
  ASSERT_EQ(n.call(VIDIOC_G_PARM, p), 0);
  EXPECT_EQ(p.parm.capture.timeperframe.denominator, 30u);
  EXPECT_NE(p.parm.capture.timeperframe.numerator, 0u);
}

}  // namespace
}  // namespace v4l2_test
