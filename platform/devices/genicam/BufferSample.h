// SPDX-License-Identifier: LGPL-2.1-or-later
// A media sample over one ArvBuffer, without a copy: the streaming thread binds it to the
// buffer it popped, and its last Release pushes that buffer back to its stream before the
// sample goes back to its pool.
#pragma once

#include "devices/genicam/GenicamStream.h"

#include <platform/base/MediaSample.h>

#include <memory>

namespace platform::genicam {

class BufferSample final : public MediaSample {
 public:
  explicit BufferSample(MemoryAllocator* allocator) noexcept : MediaSample(allocator, nullptr, 0) {}

  // Points the sample at `buffer` (`data`, `size` bytes) of `stream`; the holder of the sample
  // holds the stream. The streaming thread, while it holds the sample.
  void bind(const std::shared_ptr<GenicamStream>& stream, ArvBuffer* buffer, BYTE* data, LONG size) noexcept;

 protected:
  void lastReleased() override;

 private:
  std::shared_ptr<GenicamStream> stream_;
  ArvBuffer* buffer_ = nullptr;
};

}  // namespace platform::genicam
