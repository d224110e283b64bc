// SPDX-License-Identifier: LGPL-2.1-or-later
// One open GenICam camera (an ArvCamera) and its features, shared by the source filter, its
// pin and the stream. Aravis is called under the camera's lock: a camera's control channel
// carries one request at a time. The camera counts as gone once Aravis reports its control
// lost, or a register access failed the way a vanished camera fails (timeout, transfer or
// protocol error, not connected); everything then answers HRESULT_DEVICE_NOT_CONNECTED.
#pragma once

#include "system/WakeFd.h"

#include <platform/hresult.h>
#include <platform/sync.h>
#include <platform/thread.h>
#include <platform/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _ArvCamera ArvCamera;
typedef struct _GError GError;

namespace platform::genicam {

class GenicamCamera {
 public:
  // Opens camera `id` (a device id, or the address of a GigE Vision camera, opened unicast).
  // Null with `hr` and `why` set when it cannot be opened.
  static std::shared_ptr<GenicamCamera> open(const std::string& id, HRESULT& hr, std::string& why);
  ~GenicamCamera();
  GenicamCamera(const GenicamCamera&) = delete;
  GenicamCamera& operator=(const GenicamCamera&) = delete;

  const std::string& id() const noexcept { return id_; }
  bool gone() const noexcept { return gone_.load(std::memory_order_acquire); }
  // Marks the camera gone, once, with the reason in the log, and makes goneFd() readable.
  void markGone(const std::string& why) const;
  // An eventfd that turns readable (and stays so) once the camera is gone, for waits.
  int goneFd() const noexcept { return goneFd_.fd(); }
  // Whether this is a GigE Vision camera (its stream wants an automatic socket buffer).
  bool gigE() const noexcept { return gigE_; }
  // A GigE Vision camera's address (text) and control port, for a probe of that port;
  // empty and 0 for other cameras.
  const std::string& controlAddress() const noexcept { return controlAddress_; }
  std::uint16_t controlPort() const noexcept { return controlPort_; }

  // The features. Each answers S_OK, E_PROP_ID_UNSUPPORTED for a feature the camera lacks,
  // HRESULT_DEVICE_NOT_CONNECTED once the camera is gone, or E_FAIL with the library's
  // message in the log (category "genicam").
  bool has(const char* feature) const;
  bool hasEntry(const char* feature, const char* entry) const;
  HRESULT getInteger(const char* feature, std::int64_t& value) const;
  HRESULT setInteger(const char* feature, std::int64_t value) const;
  HRESULT integerBounds(const char* feature, std::int64_t& min, std::int64_t& max, std::int64_t& step) const;
  HRESULT getFloat(const char* feature, double& value) const;
  HRESULT setFloat(const char* feature, double value) const;
  HRESULT floatBounds(const char* feature, double& min, double& max) const;
  HRESULT getString(const char* feature, std::string& value) const;
  HRESULT setString(const char* feature, const char* value) const;
  HRESULT getBoolean(const char* feature, bool& value) const;
  HRESULT setBoolean(const char* feature, bool value) const;
  HRESULT execute(const char* feature) const;
  // The entries of an enumeration feature the camera offers now.
  std::vector<std::string> entries(const char* feature) const;
  // The pixel formats offered (Aravis codes).
  std::vector<std::uint32_t> pixelFormats() const;
  // Whether a feature is a float one (else an integer, for the ones that have both forms).
  bool isFloat(const char* feature) const;

  // For the stream: the camera itself and its lock. Hold the lock for every call on it.
  ArvCamera* camera() const noexcept { return camera_; }
  Mutex& mutex() const noexcept { return mutex_; }
  // Runs `release` (the teardown of a finished stream: Aravis joins its receive thread, which
  // wakes only at its poll timeout, up to 100 ms) on the camera's retiring thread, after the
  // release handed over before it, so that Stop need not wait for it. The camera's destructor
  // waits for it. Any thread; never from a release itself.
  void retire(const std::function<void()>& release);
  // Waits until every release handed to retire() has run: a new stream waits, since the old
  // one's teardown still writes the camera's stream channel.
  void awaitRetired();

  // Turns a failed call's error into an HRESULT (consuming it), marking the camera gone when
  // the error says it vanished; `what` names the call in the log.
  HRESULT fail(GError* error, const std::string& what) const;

 private:
  GenicamCamera(ArvCamera* camera, std::string id);
  static void controlLost(void* device, void* self);
  // Runs `body(GError**)` on feature `feature` under the lock, when the camera has it.
  template <class Call>
  HRESULT call(const char* feature, const char* what, Call&& body) const;

  ArvCamera* const camera_;  // owned (one reference)
  const std::string id_;
  bool gigE_ = false;
  std::string controlAddress_;
  std::uint16_t controlPort_ = 0;
  unsigned long lostHandler_ = 0;
  mutable Mutex mutex_;
  mutable std::atomic<bool> gone_{false};
  WakeFd goneFd_;  // signalled once, never drained
  Mutex retireMutex_;
  Thread retirer_ ORVEX_GUARDED_BY(retireMutex_);  // the last release handed over
};

}  // namespace platform::genicam
