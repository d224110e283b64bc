// SPDX-License-Identifier: LGPL-2.1-or-later
// The process-wide side of Aravis: which transport interfaces are searched, the device list
// and opening a camera. Aravis keeps that state in globals, so every use goes through here,
// one at a time.
//
// The interfaces searched come from ORVEX_GENICAM_INTERFACES (comma-separated Aravis names:
// GigEVision, USB3Vision, Fake; "none" for none); unset, GigE Vision and USB3 Vision, as
// Aravis does. ORVEX_GENICAM_ADDRESSES lists GigE Vision cameras reached by address: they are
// asked unicast and listed without any discovery broadcast (routed networks, tests).
#pragma once

#include "devices/genicam/CameraInfo.h"

#include <platform/sync.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

typedef struct _ArvCamera ArvCamera;
typedef struct _GError GError;

namespace platform::genicam {

class ArvSystem {
 public:
  static constexpr std::chrono::seconds kDiscoveryReuse{2};

  static ArvSystem& instance();

  // The cameras now: the device list of the searched interfaces, then the cameras at the
  // listed addresses that answer. A search that includes GigE Vision discovery (about a
  // second) is reused for kDiscoveryReuse, so a burst of enumerations pays once; without
  // it (Fake, USB3 Vision alone) and for the addresses the list is always asked afresh.
  std::vector<CameraInfo> list();
  // Opens camera `id` (device id or address); null with `error` set when it cannot.
  ArvCamera* openCamera(const std::string& id, GError** error);
  // Runs `release` on a thread of its own, not waited for: freeing the objects of a camera
  // that vanished makes Aravis wait out its register timeouts (seconds), which Stop must not.
  static void releaseDetached(const std::function<void()>& release);

 private:
  ArvSystem() = default;
  // Enables exactly the interfaces `names` (Aravis state, under mutex_).
  void select(const std::vector<std::string>& names) ORVEX_REQUIRES(mutex_);

  Mutex mutex_;
  // The last discovery: the interfaces it searched, when it finished, what it found.
  std::vector<std::string> discoveredWith_ ORVEX_GUARDED_BY(mutex_);
  std::chrono::steady_clock::time_point discoveredAt_ ORVEX_GUARDED_BY(mutex_);
  std::vector<CameraInfo> discovered_ ORVEX_GUARDED_BY(mutex_);
};

}  // namespace platform::genicam
