// SPDX-License-Identifier: LGPL-2.1-or-later
// The driver's mmap buffers of one stream: requested, mapped and queued at start, handed out
// as they are filled, queued again when the sample over them is released. The mappings live
// as long as the queue, and the queue as long as its last sample: a sample released after
// the stream has ended still points at mapped memory, and is simply not queued again.
#pragma once

#include "devices/v4l2/V4l2Device.h"

#include <platform/sync.h>
#include <platform/types.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::v4l2 {

class BufferQueue {
 public:
  struct Frame {
    std::uint32_t index = 0;
    BYTE* data = nullptr;
    std::uint32_t length = 0;     // of the mapped buffer
    std::uint32_t bytesUsed = 0;  // as the driver says; not yet checked against length
    std::uint32_t sequence = 0;
    std::uint32_t flags = 0;
    timeval timestamp{};
  };

  // REQBUFS(count) (the driver may grant another count), QUERYBUF and mmap each buffer,
  // QBUF them all and STREAMON. The errno of the step that failed, with `step` naming it.
  static int start(std::shared_ptr<V4l2Device> device, std::uint32_t count, std::shared_ptr<BufferQueue>& queue,
                   const char*& step);
  // Unmaps the buffers and frees them in the driver.
  ~BufferQueue();
  BufferQueue(const BufferQueue&) = delete;
  BufferQueue& operator=(const BufferQueue&) = delete;

  // A filled buffer: 0, EAGAIN when none is ready, or the errno. The streaming thread only.
  int dequeue(Frame& frame);
  // Gives buffer `index` back to the driver while the stream is on; ignored after stop().
  // Any thread.
  void requeue(std::uint32_t index);
  // STREAMOFF: every buffer leaves the driver; later requeues are ignored.
  void stop();

  std::uint32_t count() const noexcept { return static_cast<std::uint32_t>(maps_.size()); }
  const V4l2Device& device() const noexcept { return *device_; }
  // Whether [data, data + length) lies inside one of the mapped buffers.
  bool owns(const BYTE* data, std::size_t length) const noexcept;

 private:
  struct Mapping {
    void* address = nullptr;
    std::size_t length = 0;
  };
  explicit BufferQueue(std::shared_ptr<V4l2Device> device) : device_(std::move(device)) {}
  int queue(std::uint32_t index);

  const std::shared_ptr<V4l2Device> device_;
  std::vector<Mapping> maps_;  // fixed after start
  Mutex mutex_;
  bool streaming_ ORVEX_GUARDED_BY(mutex_) = false;
};

}  // namespace platform::v4l2
