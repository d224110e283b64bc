// SPDX-License-Identifier: LGPL-2.1-or-later
// The emulated device's buffer queue, as v4l2-compliance's streaming checks see a driver:
// buffer counts, queue states and flags, sequence numbers, time stamps, frame content, the
// errors of misuse, non-blocking and blocking dequeues, and the mapped memory.
#include "EmulatorSupport.h"

#include "devices/v4l2/emulator/TestPattern.h"

#include <poll.h>
#include <time.h>

#include <chrono>
#include <future>
#include <thread>

namespace v4l2_test {
namespace {

using namespace std::chrono_literals;

// Drives one emulated device through Node's V4L2 calls and compares its answers with what the test
// made it do. Most tests use manual pacing, where a frame appears only after trigger(); the others
// use on-demand, fast or the description's own pacing. The usual path is request(), mapAndQueue(),
// streamOn(), then DQBUF and QBUF in turn, and that order matters because Node::memory(index)
// reads the mappings in the order mapAndQueue() made them. The counter that readRawCounter() finds
// in the mapped bytes ties a buffer's sequence number to its real content.
emu::DeviceDescription manual(emu::DeviceDescription d = {}) {
  d.pacing = emu::Pacing::Manual;
  return d;
}

TEST(EmulatedStreaming, BufferCountsAreAdjustedAndZeroFrees) {
  Node n;
  EXPECT_EQ(n.request(1), 2);     // below the minimum
  EXPECT_EQ(n.request(100), 32);  // above the maximum
  EXPECT_EQ(n.request(4), 4);
  // Index 3 is the last of the four buffers just granted.
  v4l2_buffer b = n.buffer(3);
  ASSERT_EQ(n.call(VIDIOC_QUERYBUF, b), 0);
  // Mappings work in whole pages, so the length is a multiple of 4096. A 640x480 frame at two
  // bytes a pixel takes 614400 bytes, exactly 150 pages.
  EXPECT_EQ(b.length % 4096, 0u);
  EXPECT_GE(b.length, 640u * 480 * 2);
  EXPECT_EQ(b.flags & (V4L2_BUF_FLAG_QUEUED | V4L2_BUF_FLAG_DONE | V4L2_BUF_FLAG_MAPPED), 0u);
  EXPECT_EQ(n.request(0), 0);
  // With every buffer freed, even index 0 is out of range.
  b = n.buffer(0);
  EXPECT_EQ(n.call(VIDIOC_QUERYBUF, b), EINVAL);
}

TEST(EmulatedStreaming, FramesCarrySequenceTimestampAndCounter) {
  Node n(manual());
  ASSERT_EQ(n.request(3), 3);
  ASSERT_TRUE(n.mapAndQueue(3));
  v4l2_buffer q = n.buffer(0);
  ASSERT_EQ(n.call(VIDIOC_QUERYBUF, q), 0);
  EXPECT_TRUE(q.flags & V4L2_BUF_FLAG_QUEUED);
  EXPECT_TRUE(q.flags & V4L2_BUF_FLAG_MAPPED);
  ASSERT_EQ(n.streamOn(), 0);
  // Six frames are asked for while only three buffers are queued. The last three can be delivered
  // only because the loop gives each buffer back with QBUF.
  n.device->trigger(6);
  timeval last{};
  for (std::uint32_t i = 0; i < 6; ++i) {
    v4l2_buffer b = n.buffer();
    ASSERT_EQ(n.call(VIDIOC_DQBUF, b), 0) << i;
    EXPECT_EQ(b.sequence, i);
    // Buffers are filled in the order they were queued, so frame 4 lands in buffer 4 % 3 = 1.
    EXPECT_EQ(b.index, i % 3);
    EXPECT_EQ(b.bytesused, 640u * 480 * 2);
    EXPECT_EQ(b.field, static_cast<std::uint32_t>(V4L2_FIELD_NONE));
    EXPECT_EQ(b.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK, static_cast<std::uint32_t>(V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC));
    EXPECT_EQ(b.flags & (V4L2_BUF_FLAG_QUEUED | V4L2_BUF_FLAG_DONE), 0u);
    // Equal stamps pass: time may stand still between two frames but must not run backwards.
    EXPECT_TRUE(b.timestamp.tv_sec > last.tv_sec ||
                (b.timestamp.tv_sec == last.tv_sec && b.timestamp.tv_usec >= last.tv_usec));
    last = b.timestamp;
    std::uint32_t counter = 0;
    ASSERT_TRUE(emu::readRawCounter(n.memory(b.index), b.bytesused, counter));
    // Reading the number from the pixels shows that the buffer holds its own frame and not an
    // older one with a new sequence number.
    EXPECT_EQ(counter, i);
    EXPECT_EQ(n.memory(b.index)[100], 100);  // the ramp below the counter
    ASSERT_EQ(n.call(VIDIOC_QBUF, b), 0);
  }
  // The stamps claim the monotonic clock, so the last one can't lie ahead of that clock read now.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  EXPECT_LE(last.tv_sec, now.tv_sec);
  // Three calls from mapAndQueue() and six from the loop make nine.
  EXPECT_EQ(n.device->qbufCount(), 9u);
  EXPECT_EQ(n.device->dqbufCount(), 6u);
  ASSERT_EQ(n.streamOff(), 0);
  // Every buffer was queued again in the loop, so buffer 1 was still with the driver when the
  // stream stopped.
  v4l2_buffer b = n.buffer(1);
  ASSERT_EQ(n.call(VIDIOC_QUERYBUF, b), 0);
  EXPECT_EQ(b.flags & (V4L2_BUF_FLAG_QUEUED | V4L2_BUF_FLAG_DONE), 0u) << "STREAMOFF returns every buffer";
  // A new stream starts counting from 0 again.
  ASSERT_TRUE(n.mapAndQueue(0));
  // STREAMOFF took the buffers out of the queue but left them allocated and mapped, so queueing
  // them again is enough.
  for (std::uint32_t i = 0; i < 3; ++i) {
    v4l2_buffer again = n.buffer(i);
    ASSERT_EQ(n.call(VIDIOC_QBUF, again), 0);
  }
  ASSERT_EQ(n.streamOn(), 0);
  n.device->trigger();
  b = n.buffer();
  ASSERT_EQ(n.call(VIDIOC_DQBUF, b), 0);
  EXPECT_EQ(b.sequence, 0u);
}

TEST(EmulatedStreaming, MisuseIsRefused) {
  Node n(manual());
  std::uint32_t type = n.type();
  v4l2_buffer b = n.buffer();
  EXPECT_EQ(n.call(VIDIOC_STREAMON, type), EINVAL) << "no buffers";
  EXPECT_EQ(n.call(VIDIOC_QBUF, b), EINVAL) << "no buffers";
  v4l2_requestbuffers user{};
  user.count = 2;
  user.type = n.type();
  user.memory = V4L2_MEMORY_USERPTR;
  EXPECT_EQ(n.call(VIDIOC_REQBUFS, user), EINVAL);
  v4l2_requestbuffers output{};
  output.count = 2;
  output.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  output.memory = V4L2_MEMORY_MMAP;
  EXPECT_EQ(n.call(VIDIOC_REQBUFS, output), EINVAL);
  // From here on buffers exist but nothing streams, so the refusals below have causes other than a
  // missing allocation.
  ASSERT_EQ(n.request(2), 2);
  b = n.buffer();
  EXPECT_EQ(n.call(VIDIOC_DQBUF, b), EINVAL) << "not streaming";
  // With two buffers the valid indexes are 0 and 1, so 2 is the first one past the end.
  b = n.buffer(2);
  EXPECT_EQ(n.call(VIDIOC_QBUF, b), EINVAL) << "index out of range";
  b = n.buffer(0);
  b.memory = V4L2_MEMORY_USERPTR;
  EXPECT_EQ(n.call(VIDIOC_QBUF, b), EINVAL) << "wrong memory";
  b = n.buffer(0);
  ASSERT_EQ(n.call(VIDIOC_QBUF, b), 0);
  b = n.buffer(0);
  EXPECT_EQ(n.call(VIDIOC_QBUF, b), EINVAL) << "queued twice";
  // Setting the very format that G_FMT returned is still refused, so EBUSY comes from the
  // allocated buffers and not from a bad format.
  v4l2_format f{};
  f.type = n.type();
  ASSERT_EQ(n.call(VIDIOC_G_FMT, f), 0);
  EXPECT_EQ(n.call(VIDIOC_S_FMT, f), EBUSY) << "buffers allocated";
  type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  EXPECT_EQ(n.call(VIDIOC_STREAMON, type), EINVAL);

  // A second open file may look but not touch the queue.
  const int other = n.io->open("/dev/video0", O_RDWR);
  ASSERT_GE(other, 0);
  v4l2_requestbuffers r{};
  r.count = 2;
  r.type = n.type();
  r.memory = V4L2_MEMORY_MMAP;
  // These calls go to the io directly because Node::call() uses the node's own descriptor. They
  // return -1 and leave the reason in errno, which must be read before another call can change it.
  EXPECT_EQ(n.io->ioctl(other, VIDIOC_REQBUFS, &r), -1);
  EXPECT_EQ(errno, EBUSY);
  type = n.type();
  EXPECT_EQ(n.io->ioctl(other, VIDIOC_STREAMON, &type), -1);
  EXPECT_EQ(errno, EBUSY);
  // Querying needs no ownership of the queue, so it works on the second descriptor until that is
  // closed.
  v4l2_capability cap{};
  EXPECT_EQ(n.io->ioctl(other, VIDIOC_QUERYCAP, &cap), 0);
  EXPECT_EQ(n.io->close(other), 0);
  EXPECT_EQ(n.io->ioctl(other, VIDIOC_QUERYCAP, &cap), -1) << "closed";

  EXPECT_EQ(n.call(0xdeadbeefUL, cap), ENOTTY);
  // An unknown request is refused before its argument is looked at; a known one without one faults.
  EXPECT_EQ(n.io->ioctl(n.fd, _IOWR('V', 200, int), nullptr), -1);
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_EQ(n.io->ioctl(n.fd, VIDIOC_G_FMT, nullptr), -1);
  EXPECT_EQ(errno, EFAULT);
  // This request takes no argument, so a null pointer is no fault here.
  EXPECT_EQ(n.io->ioctl(n.fd, VIDIOC_LOG_STATUS, nullptr), 0);
}

TEST(EmulatedStreaming, NonBlockingDequeueAnswersEagainAndBlockingOneWaits) {
  Node n(manual(), O_RDWR | O_NONBLOCK);
  ASSERT_EQ(n.request(2), 2);
  ASSERT_TRUE(n.mapAndQueue(2));
  ASSERT_EQ(n.streamOn(), 0);
  v4l2_buffer b = n.buffer();
  EXPECT_EQ(n.call(VIDIOC_DQBUF, b), EAGAIN);
  // The same pollfd serves both polls, as each call writes revents anew.
  pollfd p{n.fd, POLLIN, 0};
  EXPECT_EQ(n.io->poll(&p, 1, 0), 0) << "nothing finished yet";
  n.device->trigger();
  // The long timeout is only an upper limit; poll returns as soon as the frame is ready.
  ASSERT_EQ(n.io->poll(&p, 1, 5000), 1);
  EXPECT_EQ(p.revents, POLLIN);
  b = n.buffer();
  EXPECT_EQ(n.call(VIDIOC_DQBUF, b), 0);

  // The same file, made blocking: the dequeue waits for the frame.
  ASSERT_EQ(fcntl(n.fd, F_SETFL, O_RDWR), 0);
  // F_SETFL replaced the status flags, so passing O_RDWR alone cleared O_NONBLOCK. One of the two
  // buffers is still queued, and the next trigger fills it for this dequeue.
  auto pending = std::async(std::launch::async, [&] {
    v4l2_buffer w = n.buffer();
    return n.call(VIDIOC_DQBUF, w);
  });
  // A timeout is the wanted result: it shows that the dequeue is waiting and did not return
  // EAGAIN.
  EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout);
  n.device->trigger();
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(pending.get(), 0);

  // STREAMOFF wakes a blocked dequeue with EINVAL.
  auto stopped = std::async(std::launch::async, [&] {
    v4l2_buffer w = n.buffer();
    return n.call(VIDIOC_DQBUF, w);
  });
  // Both buffers have been dequeued by now, so no frame can end this wait. The 20 ms also give the
  // thread time to enter the dequeue before the stream stops.
  EXPECT_EQ(stopped.wait_for(20ms), std::future_status::timeout);
  ASSERT_EQ(n.streamOff(), 0);
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(stopped.get(), EINVAL);
}

TEST(EmulatedStreaming, OnDemandPacingFillsTheBufferInTheDequeue) {
  emu::DeviceDescription d;
  d.pacing = emu::Pacing::OnDemand;
  Node n(d, O_RDWR | O_NONBLOCK);
  ASSERT_EQ(n.request(3), 3);
  ASSERT_TRUE(n.mapAndQueue(3));
  ASSERT_EQ(n.streamOn(), 0);
  // Nothing is made ahead: the frame is made by the call that takes it.
  EXPECT_FALSE(n.device->waitForFrames(1, 20ms));
  // Readable here means that a dequeue would succeed, though no frame has been made yet.
  pollfd p{n.fd, POLLIN, 0};
  ASSERT_EQ(n.io->poll(&p, 1, 0), 1) << "a queued buffer can be filled at once";
  EXPECT_EQ(p.revents, POLLIN);
  for (std::uint32_t i = 0; i < 7; ++i) {  // more frames than buffers: the queues wrap
    v4l2_buffer b = n.buffer();
    ASSERT_EQ(n.call(VIDIOC_DQBUF, b), 0) << i;
    EXPECT_EQ(b.sequence, i);
    EXPECT_EQ(b.index, i % 3);
    std::uint32_t counter = 0;
    ASSERT_TRUE(emu::readRawCounter(n.memory(b.index), b.bytesused, counter));
    EXPECT_EQ(counter, i);
    // The count grows by exactly one per dequeue, so no frame is made in advance even after a
    // buffer is queued again.
    EXPECT_EQ(n.device->framesDone(), i + 1);
    ASSERT_EQ(n.call(VIDIOC_QBUF, b), 0);
  }
  // With every buffer out, there is nothing to fill.
  for (std::uint32_t i = 0; i < 3; ++i) {
    v4l2_buffer b = n.buffer();
    ASSERT_EQ(n.call(VIDIOC_DQBUF, b), 0);
  }
  v4l2_buffer none = n.buffer();
  EXPECT_EQ(n.call(VIDIOC_DQBUF, none), EAGAIN);
  // Only POLLIN was asked for, but poll reports POLLERR regardless and counts the descriptor as
  // ready, hence 1.
  EXPECT_EQ(n.io->poll(&p, 1, 0), 1);
  EXPECT_EQ(p.revents, POLLERR) << "the driver holds no buffer";
  // A silent device fills nothing, even on demand; a blocked dequeue waits until it speaks.
  v4l2_buffer back = n.buffer(0);
  ASSERT_EQ(n.call(VIDIOC_QBUF, back), 0);
  n.device->setSilent(true);
  EXPECT_EQ(n.call(VIDIOC_DQBUF, none), EAGAIN);
  // One buffer is queued again, so there is no POLLERR; the device is merely silent and poll runs
  // out of time.
  EXPECT_EQ(n.io->poll(&p, 1, 0), 0);
  // Leaving out O_NONBLOCK makes the descriptor blocking for the dequeue below.
  ASSERT_EQ(fcntl(n.fd, F_SETFL, O_RDWR), 0);
  auto pending = std::async(std::launch::async, [&] {
    v4l2_buffer w = n.buffer();
    return n.call(VIDIOC_DQBUF, w);
  });
  EXPECT_EQ(pending.wait_for(20ms), std::future_status::timeout);
  // Ending the silence must itself wake the waiting dequeue, as no other call is made to do so.
  n.device->setSilent(false);
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(pending.get(), 0);
}

TEST(EmulatedStreaming, PacingChangesBetweenOnDemandAndAThread) {
  emu::DeviceDescription d;
  d.pacing = emu::Pacing::OnDemand;
  Node n(d);
  ASSERT_EQ(n.request(2), 2);
  ASSERT_TRUE(n.mapAndQueue(2));
  ASSERT_EQ(n.streamOn(), 0);
  n.device->setPacing(emu::Pacing::Fast);
  // The producer thread takes over and fills both queued buffers without a dequeue.
  EXPECT_TRUE(n.device->waitForFrames(2, 10s));
  // Two finished frames are waiting at this point, and the change of pacing must not lose them.
  n.device->setPacing(emu::Pacing::OnDemand);
  for (std::uint32_t i = 0; i < 4; ++i) {
    v4l2_buffer b = n.buffer();
    ASSERT_EQ(n.call(VIDIOC_DQBUF, b), 0) << i;
    EXPECT_EQ(b.sequence, i);
    ASSERT_EQ(n.call(VIDIOC_QBUF, b), 0);
  }
  // Frames 0 and 1 came from the thread, 2 and 3 from the dequeues. The last QBUF adds none, as
  // on-demand pacing waits for a dequeue.
  EXPECT_EQ(n.device->framesDone(), 4u);
}

TEST(EmulatedStreaming, PollReportsErrorsWhileNotStreamingAndMixesOrdinaryDescriptors) {
  Node n(manual());
  pollfd p{n.fd, POLLIN, 0};
  ASSERT_EQ(n.io->poll(&p, 1, 0), 1);
  EXPECT_EQ(p.revents, POLLERR) << "not streaming";
  ASSERT_EQ(n.request(2), 2);
  ASSERT_TRUE(n.mapAndQueue(2));
  ASSERT_EQ(n.streamOn(), 0);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pollfd both[2] = {{n.fd, POLLIN, 0}, {pipeFds[0], POLLIN, 0}};
  // No trigger is given, so only the pipe can become ready, and the poll must wake for it while
  // also watching the device.
  auto writer = std::async(std::launch::async, [&] { return write(pipeFds[1], "x", 1); });
  ASSERT_EQ(n.io->poll(both, 2, 10000), 1);
  // Streaming with queued buffers but no frame is neither readable nor an error, unlike the first
  // poll of this test.
  EXPECT_EQ(both[0].revents, 0);
  EXPECT_EQ(both[1].revents, POLLIN);
  // The writer uses pipeFds by reference, so it must finish before the descriptors are closed.
  writer.get();
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST(EmulatedStreaming, MappedMemoryIsTheMemoryTheDeviceWrites) {
  Node n(manual());
  ASSERT_EQ(n.request(2), 2);
  ASSERT_TRUE(n.mapAndQueue(2));
  // A second mapping of buffer 0 sees the same pages.
  v4l2_buffer b = n.buffer(0);
  ASSERT_EQ(n.call(VIDIOC_QUERYBUF, b), 0);
  // This mapping is made before the stream starts and is not added to Node's maps, so the test
  // unmaps it itself at the end.
  void* second = n.io->mmap(nullptr, b.length, PROT_READ, MAP_SHARED, n.fd, b.m.offset);
  ASSERT_NE(second, MAP_FAILED);
  EXPECT_EQ(n.io->mmap(nullptr, b.length, PROT_READ, MAP_PRIVATE, n.fd, b.m.offset), MAP_FAILED);
  EXPECT_EQ(errno, EINVAL) << "private mappings are refused";
  EXPECT_EQ(n.io->mmap(nullptr, b.length, PROT_READ, MAP_SHARED, n.fd, 12345), MAP_FAILED);
  ASSERT_EQ(n.streamOn(), 0);
  n.device->trigger();
  b = n.buffer();
  ASSERT_EQ(n.call(VIDIOC_DQBUF, b), 0);
  ASSERT_EQ(b.index, 0u);
  // Starting at 1 makes the expected 0 proof that the counter was really read.
  std::uint32_t counter = 1;
  EXPECT_TRUE(emu::readRawCounter(static_cast<const std::uint8_t*>(second), b.bytesused, counter));
  EXPECT_EQ(counter, 0u);
  EXPECT_EQ(n.io->munmap(second, b.length), 0);
}

TEST(EmulatedStreaming, RealTimePacingCountsFramesWithNoBufferInTheSequence) {
  emu::DeviceDescription d;
  // One frame every 1/200 s, or 5 ms, makes the pause below span about ten frames.
  d.formats.front().intervals.discrete = {{1, 200}};
  Node n(d);
  ASSERT_EQ(n.request(2), 2);
  ASSERT_TRUE(n.mapAndQueue(2));
  ASSERT_EQ(n.streamOn(), 0);
  // Hold both buffers a while: frames fall due and are lost, the sequence counts them.
  ASSERT_TRUE(n.device->waitForFrames(2, 10s));
  std::this_thread::sleep_for(50ms);
  v4l2_buffer b = n.buffer();
  ASSERT_EQ(n.call(VIDIOC_DQBUF, b), 0);
  v4l2_buffer c = n.buffer();
  ASSERT_EQ(n.call(VIDIOC_DQBUF, c), 0);
  // Only this buffer goes back, so the next dequeue gets the first frame made after the gap.
  ASSERT_EQ(n.call(VIDIOC_QBUF, b), 0);
  v4l2_buffer d2 = n.buffer();
  ASSERT_EQ(n.call(VIDIOC_DQBUF, d2), 0);
  // Without lost frames the next number would be c.sequence + 1; a larger one shows that the lost
  // frames were counted.
  EXPECT_GT(d2.sequence, c.sequence + 1);
}

TEST(EmulatedStreaming, MultiPlanarNodeStreamsThroughPlanes) {
  emu::DeviceDescription d;
  // This capability makes Node::type() choose the multi-planar type, so all of Node's helpers pass
  // a plane array.
  d.capabilities = V4L2_CAP_VIDEO_CAPTURE_MPLANE;
  d.formats.front().fourcc = V4L2_PIX_FMT_NV12;
  d.pacing = emu::Pacing::Manual;
  Node n(d);
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  EXPECT_EQ(n.call(VIDIOC_G_FMT, f), EINVAL);
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
  ASSERT_EQ(n.call(VIDIOC_G_FMT, f), 0);
  // NV12 keeps luma and chroma in one memory plane here: 640 * 480 * 3 / 2 = 460800 bytes.
  EXPECT_EQ(f.fmt.pix_mp.num_planes, 1);
  EXPECT_EQ(f.fmt.pix_mp.plane_fmt[0].sizeimage, 640u * 480 * 3 / 2);
  ASSERT_EQ(n.request(2), 2);
  // Built by hand because Node::buffer() would attach its plane; without a plane array there is
  // nowhere to put the answer.
  v4l2_buffer noPlanes{};
  noPlanes.type = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
  noPlanes.memory = V4L2_MEMORY_MMAP;
  EXPECT_EQ(n.call(VIDIOC_QUERYBUF, noPlanes), EINVAL);
  ASSERT_TRUE(n.mapAndQueue(2));
  ASSERT_EQ(n.streamOn(), 0);
  n.device->trigger();
  v4l2_buffer b = n.buffer();
  ASSERT_EQ(n.call(VIDIOC_DQBUF, b), 0);
  // The size comes back in the plane and not in the buffer. Node has one plane shared by all its
  // buffers, so it holds the answer of the latest call only.
  EXPECT_EQ(n.plane.bytesused, 640u * 480 * 3 / 2);
  std::uint32_t counter = 1;
  EXPECT_TRUE(emu::readRawCounter(n.memory(b.index), n.plane.bytesused, counter));
  EXPECT_EQ(counter, 0u);
}

TEST(EmulatedStreaming, ClosingTheOwnerFreesTheQueueForOthers) {
  Node n(manual());
  ASSERT_EQ(n.request(2), 2);
  ASSERT_TRUE(n.mapAndQueue(2));
  ASSERT_EQ(n.streamOn(), 0);
  const int other = n.io->open("/dev/video0", O_RDWR);
  ASSERT_GE(other, 0);
  ASSERT_EQ(n.io->close(n.fd), 0);
  // Marks the descriptor as closed so that Node's destructor doesn't close it a second time; it
  // still unmaps the buffers.
  n.fd = -1;
  EXPECT_FALSE(n.device->streaming());
  v4l2_requestbuffers r{};
  r.count = 2;
  r.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  r.memory = V4L2_MEMORY_MMAP;
  // The same request fails with EBUSY while another descriptor owns the queue, so success shows
  // that closing gave up ownership.
  EXPECT_EQ(n.io->ioctl(other, VIDIOC_REQBUFS, &r), 0);
  EXPECT_EQ(n.io->close(other), 0);
}

}  // namespace
}  // namespace v4l2_test
