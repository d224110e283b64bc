// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/v4l2/MappedSample.h"

#include <platform/base/MemoryAllocator.h>

namespace platform::v4l2 {

void MappedSample::bind(const std::shared_ptr<BufferQueue>& queue, const BufferQueue::Frame& frame) noexcept {
  queue_ = queue;
  index_ = frame.index;
  setBuffer(frame.data, static_cast<LONG>(frame.length));
}

void MappedSample::lastReleased() {
  // Queued again before the pool sees the sample free, so that a pool that waits for a free
  // sample finds the driver with the buffer back.
  std::shared_ptr<BufferQueue> queue = std::move(queue_);
  setBuffer(nullptr, 0);
  if (queue) queue->requeue(index_);
  queue.reset();  // the last holder of an ended stream unmaps it here
  MediaSample::lastReleased();
}

}  // namespace platform::v4l2
