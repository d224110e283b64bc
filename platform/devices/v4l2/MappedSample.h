// SPDX-License-Identifier: LGPL-2.1-or-later
// A media sample over one driver buffer, without a copy: the streaming thread binds it to
// the buffer it dequeued, and its last Release queues that buffer again before the sample
// goes back to its pool.
#pragma once

#include "devices/v4l2/BufferQueue.h"

#include <platform/base/MediaSample.h>

#include <memory>

namespace platform::v4l2 {

class MappedSample final : public MediaSample {
 public:
  explicit MappedSample(MemoryAllocator* allocator) noexcept : MediaSample(allocator, nullptr, 0) {}

  // Points the sample at buffer `frame.index` of `queue`; the holder of the sample holds the
  // queue (and so the mapping). The streaming thread, while it holds the sample.
  void bind(const std::shared_ptr<BufferQueue>& queue, const BufferQueue::Frame& frame) noexcept;

 protected:
  void lastReleased() override;

 private:
  std::shared_ptr<BufferQueue> queue_;
  std::uint32_t index_ = 0;
};

}  // namespace platform::v4l2
