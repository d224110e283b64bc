// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/genicam/GenicamStream.h"

#include "devices/genicam/ArvSystem.h"

#include <platform/diagnostics.h>

#include <arv.h>

#include <string>

namespace platform::genicam {

std::shared_ptr<GenicamStream> GenicamStream::start(const std::shared_ptr<GenicamCamera>& camera, unsigned buffers,
                                                    HRESULT& hr) {
  if (camera->gone()) {
    hr = HRESULT_DEVICE_NOT_CONNECTED;
    return nullptr;
  }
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
  std::shared_ptr<GenicamStream> self(new GenicamStream(camera, stream, payload));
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
  if (!camera_->gone()) {
    g_object_unref(stream_);
    return;
  }
  // Closing the stream channel of a vanished camera waits for its register timeouts.
  ArvStream* stream = stream_;
  ArvSystem::releaseDetached([stream, camera = camera_] { g_object_unref(stream); });
}

ArvBuffer* GenicamStream::pop(std::uint64_t timeoutUs) const {
  return arv_stream_timeout_pop_buffer(stream_, timeoutUs);
}

std::uint64_t GenicamStream::receivedBytes() const {
  return arv_stream_get_info_uint64_by_name(stream_, "n_transferred_bytes");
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
