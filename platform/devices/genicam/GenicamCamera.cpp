// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/genicam/GenicamCamera.h"

#include "devices/genicam/ArvSystem.h"

#include <platform/diagnostics.h>

#include <arv.h>

#include <unistd.h>

#include <cmath>

namespace platform::genicam {

namespace {

constexpr std::uint32_t kErrorBusy = 170;  // the system's ERROR_BUSY: another host controls it

// Errors that mean the camera no longer answers, as opposed to a refused value.
bool vanished(const GError* error) {
  // Error codes count only within their own domain, so a matching number from another library part
  // must not pass for a lost camera.
  if (error == nullptr || error->domain != arv_device_error_quark()) return false;
  switch (error->code) {
    case ARV_DEVICE_ERROR_NOT_CONNECTED:
    case ARV_DEVICE_ERROR_TIMEOUT:
    case ARV_DEVICE_ERROR_TRANSFER_ERROR:
    case ARV_DEVICE_ERROR_PROTOCOL_ERROR:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Opens through ArvSystem and turns a failure into `hr` and `why`. A camera controlled by another
// host gets its own answer: 170 is 0xAA, so the HRESULT is 0x800700AA, which lets a caller tell
// "in use" from "absent". Any other failure, with or without an error object, reads as not
// connected.
std::shared_ptr<GenicamCamera> GenicamCamera::open(const std::string& id, HRESULT& hr, std::string& why) {
  GError* error = nullptr;
  ArvCamera* camera = ArvSystem::instance().openCamera(id, &error);
  if (camera == nullptr) {
    why = error != nullptr ? error->message : "not found";
    hr = error != nullptr && error->domain == arv_device_error_quark() && error->code == ARV_DEVICE_ERROR_NOT_CONTROLLER
             ? HRESULT_FROM_WIN32(kErrorBusy)
             : HRESULT_DEVICE_NOT_CONNECTED;
    // Freed only after its message was copied into `why` and its code was examined.
    if (error != nullptr) g_error_free(error);
    return nullptr;
  }
  // Plain new, because make_shared cannot reach the private constructor.
  std::shared_ptr<GenicamCamera> self(new GenicamCamera(camera, id));
  hr = S_OK;
  return self;
}

// Takes over the caller's reference to `camera`. The signal is connected last, since its handler
// may run on another thread as soon as it is connected and must find the object's members ready.
GenicamCamera::GenicamCamera(ArvCamera* camera, std::string id) : camera_(camera), id_(std::move(id)) {
  gigE_ = arv_camera_is_gv_device(camera_) != FALSE;
  if (gigE_) {
    // The device's own address object (borrowed): where its control channel talks to.
    GSocketAddress* address = arv_gv_device_get_device_address(ARV_GV_DEVICE(arv_camera_get_device(camera_)));
    if (address != nullptr && G_IS_INET_SOCKET_ADDRESS(address)) {
      auto* inet = G_INET_SOCKET_ADDRESS(address);
      gchar* text = g_inet_address_to_string(g_inet_socket_address_get_address(inet));
      controlAddress_ = text != nullptr ? text : "";
      controlPort_ = g_inet_socket_address_get_port(inet);
      g_free(text);
    }
  }
  // The signal comes on the heartbeat thread; the handler only flips the flag.
  lostHandler_ =
      g_signal_connect(arv_camera_get_device(camera_), "control-lost", G_CALLBACK(&GenicamCamera::controlLost), this);
}

// The order matters. Retired releases still use the camera, so they finish first; then the handler
// goes, because the device may outlive this object and would call into freed memory; only then is
// the reference dropped.
GenicamCamera::~GenicamCamera() {
  awaitRetired();
  if (lostHandler_ != 0) g_signal_handler_disconnect(arv_camera_get_device(camera_), lostHandler_);
  if (!gone()) {
    g_object_unref(camera_);
    return;
  }
  // Leaving the control channel of a vanished camera waits for its register timeouts.
  ArvCamera* camera = camera_;
  // The lambda captures a copy of the pointer, not `this`, since it may run after this object has
  // been destroyed.
  ArvSystem::releaseDetached([camera] { g_object_unref(camera); });
}

// Joining the previous release before starting the next keeps at most one in flight, so a second
// call blocks until the first release is through. A release that called this itself would wait for
// its own thread to end.
void GenicamCamera::retire(const std::function<void()>& release) {
  MutexLock lock(retireMutex_);
  (void)retirer_.join();  // one at a time, in order: they touch the same stream channel
  // `release` is captured by value because the thread outlives this call and the caller's function
  // object.
  if (FAILED(retirer_.start("genicam-retire", [release](const Thread::StopToken&) { release(); })))
    release();  // no thread to be had: the caller waits instead
}

void GenicamCamera::awaitRetired() {
  MutexLock lock(retireMutex_);
  (void)retirer_.join();
}

// The signal passes the device first and the pointer given at connection second. It does not take
// mutex_, so a request in progress on another thread cannot hold it up.
void GenicamCamera::controlLost(void*, void* self) {
  static_cast<GenicamCamera*>(self)->markGone("the camera's control channel was lost");
}

// The exchange lets only the first caller through, so one reason is logged however many threads
// notice the loss. The flag is set before the descriptor is signalled: a thread woken by goneFd()
// then finds gone() true.
void GenicamCamera::markGone(const std::string& why) const {
  if (gone_.exchange(true, std::memory_order_acq_rel)) return;
  goneFd_.signal();
  diag::write(diag::Level::Warning, "genicam", [&] { return id_ + ": " + why; });
}

// Callers in this class hold mutex_ here, so this must not take it. Message and verdict are taken
// from the error before it is freed.
HRESULT GenicamCamera::fail(GError* error, const std::string& what) const {
  const std::string message = error != nullptr ? error->message : "failed";
  const bool lost = vanished(error);
  if (error != nullptr) g_error_free(error);
  if (lost) {
    markGone(what + ": " + message);
    return HRESULT_DEVICE_NOT_CONNECTED;
  }
  diag::write(diag::Level::Warning, "genicam", [&] { return id_ + ": " + what + ": " + message; });
  // An error that only looks like a refusal still reads as not connected when the camera was lost
  // meanwhile.
  return gone() ? HRESULT_DEVICE_NOT_CONNECTED : E_FAIL;
}

// An error while asking counts as "no", and goes through fail(), so this question alone can mark
// the camera gone.
bool GenicamCamera::has(const char* feature) const {
  if (gone()) return false;
  MutexLock lock(mutex_);
  GError* error = nullptr;
  const bool yes = arv_camera_is_feature_available(camera_, feature, &error) != FALSE;
  if (error != nullptr) {
    (void)fail(error, std::string("is ") + feature + " available");
    return false;
  }
  return yes;
}

// has() takes the same lock, so it must return before the lock is taken here. An error from the
// entry query itself is dropped without a log line.
bool GenicamCamera::hasEntry(const char* feature, const char* entry) const {
  if (!has(feature)) return false;
  MutexLock lock(mutex_);
  GError* error = nullptr;
  const bool yes = arv_camera_is_enumeration_entry_available(camera_, feature, entry, &error) != FALSE;
  if (error != nullptr) g_error_free(error);
  return yes;
}

// Looks at the kind of the feature's node and reads no value from it. An unknown feature answers
// false, the same as an integer one, so ask has() first where that matters.
bool GenicamCamera::isFloat(const char* feature) const {
  MutexLock lock(mutex_);
  ArvGcNode* node = arv_device_get_feature(arv_camera_get_device(camera_), feature);
  return node != nullptr && ARV_IS_GC_FLOAT(node);
}

// The common path of the accessors below. has() locks and unlocks by itself, so the lock is taken
// afresh for the body instead of being held across both. The body may have written its output even
// when the call failed, so callers must look at the HRESULT before using the value.
template <class Call>
HRESULT GenicamCamera::call(const char* feature, const char* what, Call&& body) const {
  if (gone()) return HRESULT_DEVICE_NOT_CONNECTED;
  if (!has(feature)) return E_PROP_ID_UNSUPPORTED;
  MutexLock lock(mutex_);
  GError* error = nullptr;
  body(&error);
  if (error != nullptr) return fail(error, std::string(what) + " " + feature);
  return S_OK;
}

HRESULT GenicamCamera::getInteger(const char* feature, std::int64_t& value) const {
  return call(feature, "read", [&](GError** e) { value = arv_camera_get_integer(camera_, feature, e); });
}

HRESULT GenicamCamera::setInteger(const char* feature, std::int64_t value) const {
  return call(feature, "write", [&](GError** e) { arv_camera_set_integer(camera_, feature, value, e); });
}

HRESULT GenicamCamera::integerBounds(const char* feature, std::int64_t& min, std::int64_t& max,
                                     std::int64_t& step) const {
  return call(feature, "bounds of", [&](GError** e) {
    gint64 lo = 0, hi = 0;
    arv_camera_get_integer_bounds(camera_, feature, &lo, &hi, e);
    min = lo;
    max = hi;
    step = 1;
    // With the bounds already failed there is no point in a second request; call() reports the
    // error in `*e`.
    if (*e != nullptr) return;
    // The increment gets an error of its own, because one placed in `*e` would make call() fail
    // the whole query although the bounds are good.
    GError* incError = nullptr;
    const gint64 inc = arv_camera_get_integer_increment(camera_, feature, &incError);
    if (incError != nullptr) {
      g_error_free(incError);  // a feature without an increment steps by one
    } else if (inc > 0) {
      step = inc;
    }
  });
}

HRESULT GenicamCamera::getFloat(const char* feature, double& value) const {
  return call(feature, "read", [&](GError** e) { value = arv_camera_get_float(camera_, feature, e); });
}

HRESULT GenicamCamera::setFloat(const char* feature, double value) const {
  return call(feature, "write", [&](GError** e) { arv_camera_set_float(camera_, feature, value, e); });
}

HRESULT GenicamCamera::floatBounds(const char* feature, double& min, double& max) const {
  return call(feature, "bounds of", [&](GError** e) { arv_camera_get_float_bounds(camera_, feature, &min, &max, e); });
}

HRESULT GenicamCamera::getString(const char* feature, std::string& value) const {
  return call(feature, "read", [&](GError** e) {
    const char* s = arv_camera_get_string(camera_, feature, e);
    // The string belongs to the library, so it is copied while the lock is still held; null
    // becomes empty.
    value = s != nullptr ? s : "";
  });
}

HRESULT GenicamCamera::setString(const char* feature, const char* value) const {
  return call(feature, "write", [&](GError** e) { arv_camera_set_string(camera_, feature, value, e); });
}

HRESULT GenicamCamera::getBoolean(const char* feature, bool& value) const {
  return call(feature, "read", [&](GError** e) { value = arv_camera_get_boolean(camera_, feature, e) != FALSE; });
}

HRESULT GenicamCamera::setBoolean(const char* feature, bool value) const {
  return call(feature, "write", [&](GError** e) { arv_camera_set_boolean(camera_, feature, value ? TRUE : FALSE, e); });
}

HRESULT GenicamCamera::execute(const char* feature) const {
  return call(feature, "execute", [&](GError** e) { arv_camera_execute_command(camera_, feature, e); });
}

// Answers an empty list alike for a missing feature, a lost camera and a failed query.
std::vector<std::string> GenicamCamera::entries(const char* feature) const {
  std::vector<std::string> out;
  if (!has(feature)) return out;
  MutexLock lock(mutex_);
  GError* error = nullptr;
  guint n = 0;
  const char** values = arv_camera_dup_available_enumerations_as_strings(camera_, feature, &n, &error);
  if (error != nullptr) {
    (void)fail(error, std::string("entries of ") + feature);
    return out;
  }
  for (guint i = 0; i < n; ++i) out.emplace_back(values[i]);
  // Only the array is ours to free; the strings in it belong to the library.
  g_free(static_cast<void*>(values));
  return out;
}

// Asks the library directly, without a feature name, so it checks gone() itself where entries()
// relies on has().
std::vector<std::uint32_t> GenicamCamera::pixelFormats() const {
  std::vector<std::uint32_t> out;
  if (gone()) return out;
  MutexLock lock(mutex_);
  GError* error = nullptr;
  guint n = 0;
  gint64* formats = arv_camera_dup_available_pixel_formats(camera_, &n, &error);
  if (error != nullptr) {
    (void)fail(error, "the pixel formats");
    return out;
  }
  // The library hands out 64-bit integers, while pixel format codes fit in 32 bits.
  for (guint i = 0; i < n; ++i) out.push_back(static_cast<std::uint32_t>(formats[i]));
  g_free(formats);
  return out;
}

}  // namespace platform::genicam
