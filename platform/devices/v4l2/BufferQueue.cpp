// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/v4l2/BufferQueue.h"

#include <sys/mman.h>

#include <cerrno>

namespace platform::v4l2 {

namespace {
// Runs memory-mapped V4L2 streaming for one device. Start asks the driver for buffers, maps and
// queues each one and turns the stream on; from then on dequeue hands out filled buffers by index
// and requeue gives them back. The list of mappings is complete before start publishes the queue
// and does not change afterwards, so dequeue and owns read it without the lock. The mutex ties the
// streaming flag to the calls that depend on it.
constexpr std::uint32_t kMaxBuffers = 32;
}

// Any early return destroys q, whose destructor unmaps what was mapped so far. Since out is reset
// first, the caller gets a queue only when every step succeeded.
int BufferQueue::start(std::shared_ptr<V4l2Device> device, std::uint32_t count, std::shared_ptr<BufferQueue>& out,
                       const char*& step) {
  out.reset();
  std::shared_ptr<BufferQueue> q(new BufferQueue(std::move(device)));
  const V4l2Device& dev = *q->device_;
  const bool mplane = dev.multiPlanar();
  v4l2_requestbuffers req{};
  req.count = count;
  req.type = dev.bufferType();
  req.memory = V4L2_MEMORY_MMAP;
  step = "VIDIOC_REQBUFS";
  if (int e = dev.control(VIDIOC_REQBUFS, &req)) return e;
  // The driver writes the granted count back into req, and the loops follow that number: ask for
  // 4, be granted 6, and 6 are mapped.
  if (req.count == 0 || req.count > kMaxBuffers) return ENOMEM;
  for (std::uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer b{};
    v4l2_plane planes[VIDEO_MAX_PLANES] = {};
    b.index = i;
    b.type = req.type;
    b.memory = V4L2_MEMORY_MMAP;
    // In multi-planar mode b.length counts the entries of planes rather than bytes, so the size
    // and offset must come from planes[0].
    if (mplane) {
      b.m.planes = planes;
      b.length = VIDEO_MAX_PLANES;
    }
    step = "VIDIOC_QUERYBUF";
    if (int e = dev.control(VIDIOC_QUERYBUF, &b)) return e;
    // One plane: a multi-planar format with several is not offered (see V4l2Formats).
    const std::size_t length = mplane ? planes[0].length : b.length;
    const off_t offset = static_cast<off_t>(mplane ? planes[0].m.mem_offset : b.m.offset);
    if (length == 0) return EINVAL;
    step = "mmap";
    void* address = dev.io().mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, dev.fd(), offset);
    if (address == MAP_FAILED) return errno;
    q->maps_.push_back({address, length});
  }
  for (std::uint32_t i = 0; i < q->count(); ++i) {
    step = "VIDIOC_QBUF";
    if (int e = q->queue(i)) return e;
  }
  std::uint32_t type = dev.bufferType();
  step = "VIDIOC_STREAMON";
  if (int e = dev.control(VIDIOC_STREAMON, &type)) return e;
  {
    // Set only after STREAMON succeeded, so a failed start skips STREAMOFF on its way out.
    MutexLock lock(q->mutex_);
    q->streaming_ = true;
  }
  out = std::move(q);
  return 0;
}

// The order matters: the stream stops before its memory is unmapped, and unmapping comes before
// REQBUFS because a driver may refuse to free buffers that are still mapped.
BufferQueue::~BufferQueue() {
  stop();
  for (const Mapping& m : maps_) device_->io().munmap(m.address, m.length);
  if (!maps_.empty() && !device_->gone()) {
    v4l2_requestbuffers req{};
    req.type = device_->bufferType();
    req.memory = V4L2_MEMORY_MMAP;
    device_->control(VIDIOC_REQBUFS, &req);  // count 0 frees them; a failure leaves them to close
  }
}

int BufferQueue::queue(std::uint32_t index) {
  v4l2_buffer b{};
  v4l2_plane planes[VIDEO_MAX_PLANES] = {};
  b.index = index;
  b.type = device_->bufferType();
  b.memory = V4L2_MEMORY_MMAP;
  if (device_->multiPlanar()) {
    b.m.planes = planes;
    b.length = 1;
  }
  return device_->control(VIDIOC_QBUF, &b);
}

int BufferQueue::dequeue(Frame& frame) {
  v4l2_buffer b{};
  v4l2_plane planes[VIDEO_MAX_PLANES] = {};
  b.type = device_->bufferType();
  b.memory = V4L2_MEMORY_MMAP;
  const bool mplane = device_->multiPlanar();
  if (mplane) {
    b.m.planes = planes;
    b.length = VIDEO_MAX_PLANES;
  }
  if (int e = device_->control(VIDIOC_DQBUF, &b)) return e;
  if (b.index >= maps_.size()) return EINVAL;  // not one of ours: nothing to hand out
  const Mapping& m = maps_[b.index];
  frame.index = b.index;
  frame.data = static_cast<BYTE*>(m.address);
  frame.length = static_cast<std::uint32_t>(m.length);
  frame.bytesUsed = mplane ? planes[0].bytesused : b.bytesused;
  frame.sequence = b.sequence;
  frame.flags = b.flags;
  frame.timestamp = b.timestamp;
  return 0;
}

void BufferQueue::requeue(std::uint32_t index) {
  MutexLock lock(mutex_);
  // Under the lock, so that no buffer goes back after STREAMOFF.
  if (streaming_ && index < maps_.size()) queue(index);
}

void BufferQueue::stop() {
  MutexLock lock(mutex_);
  if (!streaming_) return;
  // Cleared under the same lock as STREAMOFF, so a requeue that was waiting for the lock finds the
  // stream off and does nothing.
  streaming_ = false;
  std::uint32_t type = device_->bufferType();
  device_->control(VIDIOC_STREAMOFF, &type);
}

bool BufferQueue::owns(const BYTE* data, std::size_t length) const noexcept {
  for (const Mapping& m : maps_) {
    const auto* base = static_cast<const BYTE*>(m.address);
    // The whole range must fit one mapping: in a 4096-byte buffer, offset 4000 with length 96
    // passes and length 97 does not.
    if (data >= base && data + length <= base + m.length) return true;
  }
  return false;
}

}  // namespace platform::v4l2
