// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/genicam/GenicamStream.h"

#include "devices/genicam/ArvSystem.h"
#include "system/ErrnoText.h"
#include "system/WakeFd.h"

#include <platform/diagnostics.h>

#include <arv.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform::genicam {

std::shared_ptr<GenicamStream> GenicamStream::start(const std::shared_ptr<GenicamCamera>& camera, unsigned buffers,
                                                    HRESULT& hr) {
  if (camera->gone()) {
    hr = HRESULT_DEVICE_NOT_CONNECTED;
    return nullptr;
  }
  camera->awaitRetired();
  MutexLock lock(camera->mutex());
  ArvCamera* cam = camera->camera();
  GError* error = nullptr;
  const guint payload = arv_camera_get_payload(cam, &error);
  if (error != nullptr) {
    hr = camera->fail(error, "read the payload size");
    return nullptr;
  }
  ArvStream* stream = arv_camera_create_stream(cam, nullptr, nullptr, &error);
  if (stream == nullptr) {
    hr = camera->fail(error, "create the stream");
    if (SUCCEEDED(hr)) hr = E_FAIL;
    return nullptr;
  }
  // Without CAP_NET_RAW the standard socket drops packets of large frames unless its buffer
  // follows the payload.
  if (ARV_IS_GV_STREAM(stream)) g_object_set(stream, "socket-buffer", ARV_GV_STREAM_SOCKET_BUFFER_AUTO, nullptr);
  const int ready = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (ready < 0 || wake < 0) {
    const int e = errno;
    if (ready >= 0) ::close(ready);
    if (wake >= 0) ::close(wake);
    g_object_unref(stream);
    diag::write(diag::Level::Error, "genicam", [&] { return camera->id() + ": eventfd: " + errnoText(e); });
    hr = E_OUTOFMEMORY;
    return nullptr;
  }
  // The fd, not `this`, is the handler's data: the stream thread may still emit while the
  // handler is being disconnected, and the fd outlives the stream.
  g_signal_connect(stream, "new-buffer", G_CALLBACK(&GenicamStream::newBuffer), GINT_TO_POINTER(ready));
  // Through the property: Aravis takes and releases its lock itself, in one place.
  g_object_set(stream, "emit-signals", TRUE, nullptr);
  std::shared_ptr<GenicamStream> self(new GenicamStream(camera, stream, payload, ready, wake));
  // The counters read while streaming, looked up once: the watchdog reads the bytes on every frame.
  for (guint i = 0; i < arv_stream_get_n_infos(stream); ++i) {
    if (arv_stream_get_info_type(stream, i) != G_TYPE_UINT64) continue;
    const char* name = arv_stream_get_info_name(stream, i);
    if (std::strcmp(name, "n_missing_frames") == 0) self->missingInfo_ = static_cast<int>(i);
    if (std::strcmp(name, "n_transferred_bytes") == 0) self->bytesInfo_ = static_cast<int>(i);
  }
  for (unsigned i = 0; i < buffers; ++i) arv_stream_push_buffer(stream, arv_buffer_new(payload, nullptr));
  arv_camera_set_acquisition_mode(cam, ARV_ACQUISITION_MODE_CONTINUOUS, &error);
  g_clear_error(&error);  // a camera without the feature is continuous anyway
  arv_camera_start_acquisition(cam, &error);
  if (error != nullptr) {
    self->stopped_ = true;
    hr = camera->fail(error, "start acquisition");
    if (SUCCEEDED(hr)) hr = E_FAIL;
    return nullptr;
  }
  hr = S_OK;
  return self;
}

GenicamStream::~GenicamStream() {
  stop();
  ::close(wakeFd_);
  g_object_set(stream_, "emit-signals", FALSE, nullptr);  // Aravis wants it off before finalizing
  ArvStream* stream = stream_;
  const int ready = readyFd_;
  if (!camera_->gone()) {
    camera_->retire([stream, ready] {
      g_object_unref(stream);
      ::close(ready);
    });
    return;
  }
  // Closing the stream channel of a vanished camera waits for its register timeouts.
  ArvSystem::releaseDetached([stream, ready, camera = camera_] {
    g_object_unref(stream);
    ::close(ready);
  });
}

void GenicamStream::newBuffer(ArvStream*, void* readyFd) { WakeFd::signal(GPOINTER_TO_INT(readyFd)); }

ArvBuffer* GenicamStream::wait(int timeoutMs) const {
  for (;;) {
    // The handler signals after the buffer is queued: clearing first, then popping, misses
    // none.
    if (ArvBuffer* buffer = arv_stream_try_pop_buffer(stream_)) return buffer;
    pollfd fds[3] = {{readyFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {camera_->goneFd(), POLLIN, 0}};
    const int n = ::poll(fds, 3, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      diag::write(diag::Level::Error, "genicam", [&] { return camera_->id() + ": poll: " + errnoText(e); });
      return nullptr;
    }
    if (n == 0) return nullptr;
    if ((fds[1].revents & POLLIN) != 0) {
      WakeFd::drain(wakeFd_);
      return nullptr;
    }
    if ((fds[2].revents & POLLIN) != 0) return nullptr;
    WakeFd::drain(readyFd_);
  }
}

void GenicamStream::wake() const { WakeFd::signal(wakeFd_); }

std::uint64_t GenicamStream::receivedBytes() const {
  return bytesInfo_ >= 0 ? arv_stream_get_info_uint64(stream_, static_cast<guint>(bytesInfo_)) : 0;
}

std::uint64_t GenicamStream::lostFrames() const {
  guint64 completed = 0, failures = 0, underruns = 0;
  arv_stream_get_statistics(stream_, &completed, &failures, &underruns);
  const std::uint64_t missing =
      missingInfo_ >= 0 ? arv_stream_get_info_uint64(stream_, static_cast<guint>(missingInfo_)) : 0;
  return underruns + missing;
}

void GenicamStream::push(ArvBuffer* buffer) const { arv_stream_push_buffer(stream_, buffer); }

void GenicamStream::stop() {
  if (stopped_.exchange(true)) return;
  guint64 completed = 0, failures = 0, underruns = 0;
  arv_stream_get_statistics(stream_, &completed, &failures, &underruns);
  diag::write(diag::Level::Info, "genicam", [&] {
    return camera_->id() + ": stream ended: " + std::to_string(completed) + " frames completed, " +
           std::to_string(failures) + " failed, " + std::to_string(underruns) + " lost for want of a buffer";
  });
  diag::write(diag::Level::Debug, "genicam", [&] {
    std::string all = camera_->id() + ": stream counters:";
    for (guint i = 0; i < arv_stream_get_n_infos(stream_); ++i)
      if (arv_stream_get_info_type(stream_, i) == G_TYPE_UINT64)
        all += std::string(" ") + arv_stream_get_info_name(stream_, i) + "=" +
               std::to_string(arv_stream_get_info_uint64(stream_, i));
    return all;
  });
  if (camera_->gone()) return;  // nothing to tell a camera that is not there
  MutexLock lock(camera_->mutex());
  GError* error = nullptr;
  arv_camera_stop_acquisition(camera_->camera(), &error);
  if (error != nullptr) (void)camera_->fail(error, "stop acquisition");
}

}  // namespace platform::genicam
