// SPDX-License-Identifier: LGPL-2.1-or-later
// One acquisition of a GenICam camera: an ArvStream with its pool of buffers, acquisition
// started on it. Samples that wrap its buffers hold it (shared), so it outlives the run
// until the last of them came back.
//
// Threads: wait on the streaming thread; push from whichever thread releases a sample last
// (Aravis's stream queues are thread-safe); wake and stop on the thread that stops the
// filter. The stream's "new-buffer" signal (on Aravis's stream thread) only bumps an
// eventfd, so the streaming thread sleeps until a buffer, a wake-up or the camera's loss.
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

  // The next filled buffer, waiting up to `timeoutMs` (-1: no bound) for one; null when
  // none came in time, after wake(), or once the camera is gone.
  ArvBuffer* wait(int timeoutMs) const;
  // Makes a wait in progress (or the next one) return null; any thread.
  void wake() const;
  // An eventfd readable from wake() until the next wait(), for other waits of the streaming
  // thread that Stop must cut short.
  int wakeFd() const noexcept { return wakeFd_; }
  // Gives a buffer back to the stream to be filled again.
  void push(ArvBuffer* buffer) const;
  // Stops acquisition (once); buffers still out come back through push.
  void stop();
  std::size_t payload() const noexcept { return payload_; }
  // Frames the stream lost without handing over a buffer for them: those that found no free
  // buffer (underruns) and, on GigE Vision, those of which nothing arrived (missing).
  // Failed buffers are not among them; they come out of wait() with their status.
  std::uint64_t lostFrames() const;
  // Bytes the stream has received so far (0 from a stream that does not count them): a
  // camera whose frame is late but whose packets still come is alive.
  std::uint64_t receivedBytes() const;

 private:
  GenicamStream(std::shared_ptr<GenicamCamera> camera, ArvStream* stream, std::size_t payload, int readyFd, int wakeFd)
      : camera_(std::move(camera)), stream_(stream), payload_(payload), readyFd_(readyFd), wakeFd_(wakeFd) {}
  static void newBuffer(ArvStream* stream, void* readyFd);

  const std::shared_ptr<GenicamCamera> camera_;
  ArvStream* const stream_;  // owned (one reference); it owns the buffers pushed to it
  const std::size_t payload_;
  // Owned eventfds: a buffer is ready; stop wants the waiter out. readyFd_ is the signal
  // handler's, so it stays open until the stream (and its thread) is gone.
  const int readyFd_;
  const int wakeFd_;
  int missingInfo_ = -1;  // index of the stream's "n_missing_frames" counter, when it has one
  int bytesInfo_ = -1;    // and of its "n_transferred_bytes" counter
  std::atomic<bool> stopped_{false};
};

}  // namespace platform::genicam
