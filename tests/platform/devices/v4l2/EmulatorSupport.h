// SPDX-License-Identifier: LGPL-2.1-or-later
// Helpers of the emulator tests: a device behind an EmulatedIo opened like an application
// opens a node, and the streaming steps every test repeats.
#pragma once

#include "devices/v4l2/emulator/EmulatedIo.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace v4l2_test {

namespace emu = platform::v4l2::emu;

// A format of `fourcc` whose frame sizes are `range`, stepwise or continuous.
inline emu::Format rangedFormat(std::uint32_t fourcc, emu::SizeKind kind, emu::SizeRange range) {
  emu::Format f;
  f.fourcc = fourcc;
  f.sizeKind = kind;
  f.range = range;
  return f;
}

// Frame intervals from `min` to `max`, stepwise (by `step`) or continuous.
inline emu::Intervals intervalRange(emu::IntervalKind kind, emu::Fraction min, emu::Fraction max,
                                    emu::Fraction step = emu::Intervals{}.step) {
  emu::Intervals i;
  i.kind = kind;
  i.min = min;
  i.max = max;
  i.step = step;
  return i;
}

// One emulated device at /dev/video0, opened once.
class Node {
 public:
  explicit Node(emu::DeviceDescription d = emu::DeviceDescription{}, int flags = O_RDWR)
      : io(std::make_shared<emu::EmulatedIo>()) {
    if (d.controls.empty()) d.controls = emu::standardControls();
    device = io->add(std::move(d));
    fd = io->open(device->description().paths.front().c_str(), flags);
  }
  ~Node() {
    for (auto& m : maps) io->munmap(m.first, m.second);
    if (fd >= 0) io->close(fd);
  }

  // The ioctl's errno (0 on success).
  template <class T>
  int call(unsigned long request, T& arg) {
    return io->ioctl(fd, request, &arg) == 0 ? 0 : errno;
  }
  std::uint32_t type() const {
    return (device->description().capabilities & V4L2_CAP_VIDEO_CAPTURE) ? V4L2_BUF_TYPE_VIDEO_CAPTURE
                                                                         : V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
  }
  v4l2_buffer buffer(std::uint32_t index = 0) {
    v4l2_buffer b{};
    b.type = type();
    b.memory = V4L2_MEMORY_MMAP;
    b.index = index;
    if (type() == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE) {
      b.m.planes = &plane;
      b.length = 1;
    }
    return b;
  }
  // REQBUFS(count); the count the driver chose, or -errno.
  int request(std::uint32_t count) {
    v4l2_requestbuffers r{};
    r.count = count;
    r.type = type();
    r.memory = V4L2_MEMORY_MMAP;
    const int err = call(VIDIOC_REQBUFS, r);
    return err != 0 ? -err : static_cast<int>(r.count);
  }
  // Maps every buffer and queues it; false on any failure.
  bool mapAndQueue(std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
      v4l2_buffer b = buffer(i);
      if (call(VIDIOC_QUERYBUF, b) != 0) return false;
      const std::uint32_t length = type() == V4L2_BUF_TYPE_VIDEO_CAPTURE ? b.length : plane.length;
      const std::uint32_t offset = type() == V4L2_BUF_TYPE_VIDEO_CAPTURE ? b.m.offset : plane.m.mem_offset;
      void* p = io->mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
      if (p == MAP_FAILED) return false;
      maps.push_back({p, length});
      b = buffer(i);
      if (call(VIDIOC_QBUF, b) != 0) return false;
    }
    return true;
  }
  int streamOn() {
    std::uint32_t t = type();
    return call(VIDIOC_STREAMON, t);
  }
  int streamOff() {
    std::uint32_t t = type();
    return call(VIDIOC_STREAMOFF, t);
  }
  const std::uint8_t* memory(std::uint32_t index) const { return static_cast<const std::uint8_t*>(maps[index].first); }

  std::shared_ptr<emu::EmulatedIo> io;
  std::shared_ptr<emu::EmulatedDevice> device;
  int fd = -1;
  v4l2_plane plane{};
  std::vector<std::pair<void*, std::size_t>> maps;
};

}  // namespace v4l2_test
