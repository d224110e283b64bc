// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/genicam/BufferSample.h"

#include <platform/base/MemoryAllocator.h>

namespace platform::genicam {

void BufferSample::bind(const std::shared_ptr<GenicamStream>& stream, ArvBuffer* buffer, BYTE* data,
                        LONG size) noexcept {
  stream_ = stream;
  buffer_ = buffer;
  setBuffer(data, size);
}

void BufferSample::lastReleased() {
  // Back to the stream before the pool sees the sample free, so that the stream has the
  // buffer to fill when the streaming thread asks for the next one.
  std::shared_ptr<GenicamStream> stream = std::move(stream_);
  ArvBuffer* buffer = buffer_;
  buffer_ = nullptr;
  setBuffer(nullptr, 0);
  if (stream && buffer != nullptr) stream->push(buffer);
  stream.reset();  // the last holder of an ended stream frees it here
  MediaSample::lastReleased();
}

}  // namespace platform::genicam
