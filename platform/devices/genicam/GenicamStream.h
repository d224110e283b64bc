// SPDX-License-Identifier: LGPL-2.1-or-later
// One acquisition of a GenICam camera: an ArvStream with its pool of buffers, acquisition
// started on it. Samples that wrap its buffers hold it (shared), so it outlives the run
// until the last of them came back.
//
// Threads: pop on the streaming thread; push from whichever thread releases a sample last
// (Aravis's stream queues are thread-safe); stop on the thread that stops the filter.
#pragma once

#include "devices/genicam/GenicamCamera.h"

#include <atomic>
#include <cstdint>
#include <memory>

typedef struct _ArvStream ArvStream;
typedef struct _ArvBuffer ArvBuffer;

namespace platform::genicam {

class GenicamStream {
 public:
  // Creates the stream with `buffers` buffers of the camera's payload and starts acquisition.
  static std::shared_ptr<GenicamStream> start(const std::shared_ptr<GenicamCamera>& camera, unsigned buffers,
                                              HRESULT& hr);
  ~GenicamStream();
  GenicamStream(const GenicamStream&) = delete;
  GenicamStream& operator=(const GenicamStream&) = delete;

  // The next filled buffer, waiting up to `timeoutUs`; null when none came.
  ArvBuffer* pop(std::uint64_t timeoutUs) const;
  // Gives a buffer back to the stream to be filled again.
  void push(ArvBuffer* buffer) const;
  // Stops acquisition (once); buffers still out come back through push.
  void stop();
  std::size_t payload() const noexcept { return payload_; }
  // Bytes the stream has received so far (0 from a stream that does not count them): a
  // camera whose frame is late but whose packets still come is alive.
  std::uint64_t receivedBytes() const;

 private:
  GenicamStream(std::shared_ptr<GenicamCamera> camera, ArvStream* stream, std::size_t payload)
      : camera_(std::move(camera)), stream_(stream), payload_(payload) {}

  const std::shared_ptr<GenicamCamera> camera_;
  ArvStream* const stream_;  // owned (one reference); it owns the buffers pushed to it
  const std::size_t payload_;
  std::atomic<bool> stopped_{false};
};

}  // namespace platform::genicam
