// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/genicam/ArvSystem.h"

#include <platform/diagnostics.h>
#include <platform/hresult.h>
#include <platform/thread.h>

#include <arpa/inet.h>
#include <arv.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace platform::genicam {

namespace {

// Lists and opens cameras through Aravis, whose enabled interfaces are global state: list and
// openCamera hold mutex_ from the select call through the Aravis call that depends on it. list
// joins two sources, the device list of the searched interfaces, which may be reused from the last
// discovery, and a direct open of each listed address. The interface and address lists are read
// from the environment whenever they are needed. releaseDetached stands apart and takes no lock.
constexpr const char* kKnownInterfaces[] = {"GigEVision", "USB3Vision", "Fake"};

// Splits at commas, trims spaces and tabs, and drops empty items and the word none, so " Fake,
// ,none" gives just "Fake". Null text gives an empty list.
std::vector<std::string> splitList(const char* text) {
  std::vector<std::string> out;
  std::stringstream in(text != nullptr ? text : "");
  std::string item;
  while (std::getline(in, item, ',')) {
    item.erase(0, item.find_first_not_of(" \t"));
    // For an all-blank item the erase above has removed everything; find_last_not_of then gives
    // npos, npos + 1 is 0, and erasing from 0 of an empty string is valid.
    item.erase(item.find_last_not_of(" \t") + 1);
    if (!item.empty() && item != "none") out.push_back(item);
  }
  return out;
}

std::vector<std::string> searchedInterfaces() {
  const char* env = std::getenv("ORVEX_GENICAM_INTERFACES");
  // Only an unset variable means this pair; one that is set but empty gives an empty list, and
  // list then searches no interface.
  if (env == nullptr) return {"GigEVision", "USB3Vision"};
  return splitList(env);
}

std::vector<std::string> listedAddresses() { return splitList(std::getenv("ORVEX_GENICAM_ADDRESSES")); }

bool isAddress(const std::string& id) {
  in_addr a{};
  return inet_pton(AF_INET, id.c_str(), &a) == 1;
}

std::string text(const char* s) { return s != nullptr ? s : ""; }

// A feature's string, or empty when the camera lacks it.
std::string optionalString(ArvCamera* camera, const char* feature) {
  // GLib expects the error to be null on entry to a call, so it is cleared before it is used
  // again, here and in list.
  GError* error = nullptr;
  if (arv_camera_is_feature_available(camera, feature, &error) == FALSE) {
    g_clear_error(&error);
    return {};
  }
  const char* s = arv_camera_get_string(camera, feature, &error);
  g_clear_error(&error);
  return text(s);
}

}  // namespace

ArvSystem& ArvSystem::instance() {
  static ArvSystem system;
  return system;
}

// Every known interface is either enabled or disabled, so nothing carries over from the previous
// call. Names outside kKnownInterfaces are ignored.
void ArvSystem::select(const std::vector<std::string>& names) {
  for (const char* known : kKnownInterfaces) {
    if (std::find(names.begin(), names.end(), known) != names.end()) {
      arv_enable_interface(known);
    } else {
      arv_disable_interface(known);
    }
  }
}

std::vector<CameraInfo> ArvSystem::list() {
  std::vector<CameraInfo> cameras;
  MutexLock lock(mutex_);
  const std::vector<std::string> interfaces = searchedInterfaces();
  const bool discovery = std::find(interfaces.begin(), interfaces.end(), "GigEVision") != interfaces.end();
  const auto now = std::chrono::steady_clock::now();
  // The lists must match in order too. discoveredWith_ is empty before the first search and after
  // one without GigEVision, so neither state can match here.
  if (discovery && interfaces == discoveredWith_ && now - discoveredAt_ < kDiscoveryReuse) {
    cameras = discovered_;
  } else if (!interfaces.empty()) {
    select(interfaces);
    const auto started = std::chrono::steady_clock::now();
    arv_update_device_list();
    const unsigned n = arv_get_n_devices();
    for (unsigned i = 0; i < n; ++i) {
      CameraInfo info;
      info.id = text(arv_get_device_id(i));
      info.physicalId = text(arv_get_device_physical_id(i));
      info.address = text(arv_get_device_address(i));
      info.protocol = text(arv_get_device_protocol(i));
      info.vendor = text(arv_get_device_vendor(i));
      info.model = text(arv_get_device_model(i));
      info.serial = text(arv_get_device_serial_nbr(i));
      if (info.serial.empty()) info.serial = info.id;
      if (!info.id.empty()) cameras.push_back(std::move(info));
    }
    discoveredWith_ = discovery ? interfaces : std::vector<std::string>{};
    // Taken after the search, so that a slow discovery does not use up its own reuse period.
    discoveredAt_ = std::chrono::steady_clock::now();
    discovered_ = cameras;
    if (discovery) {
      // One line a discovery: how often it runs and what it costs.
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(discoveredAt_ - started).count();
      diag::write(diag::Level::Debug, "genicam", [&] {
        return "device list with GigE Vision discovery: " + std::to_string(cameras.size()) + " camera(s) in " +
               std::to_string(ms) + " ms, kept for " + std::to_string(kDiscoveryReuse.count()) + " s";
      });
    }
  }
  // These cameras join the returned list after discovered_ was saved, so they never enter the
  // reused one.
  for (const std::string& address : listedAddresses()) {
    if (!isAddress(address)) {
      diag::write(diag::Level::Warning, "genicam",
                  [&] { return "ORVEX_GENICAM_ADDRESSES: " + address + " is not an IPv4 address; skipped"; });
      continue;
    }
    // The search above may have left other interfaces enabled or this one disabled.
    select({"GigEVision"});
    GError* error = nullptr;
    ArvCamera* camera = arv_camera_new(address.c_str(), &error);
    if (camera == nullptr) {
      diag::write(diag::Level::Info, "genicam", [&] {
        return "no camera answers at " + address + ": " + (error != nullptr ? error->message : "not found");
      });
      g_clear_error(&error);
      continue;
    }
    CameraInfo info;
    info.id = address;
    info.address = address;
    info.protocol = "GigEVision";
    info.vendor = text(arv_camera_get_vendor_name(camera, &error));
    g_clear_error(&error);
    info.model = text(arv_camera_get_model_name(camera, &error));
    g_clear_error(&error);
    info.serial = optionalString(camera, "DeviceSerialNumber");
    if (info.serial.empty()) info.serial = optionalString(camera, "DeviceID");
    if (info.serial.empty()) info.serial = address;
    info.physicalId = optionalString(camera, "GevMACAddress");
    info.userName = optionalString(camera, "DeviceUserID");
    // info holds its own copies of the strings, so listing does not keep the camera open.
    g_object_unref(camera);
    cameras.push_back(std::move(info));
  }
  return cameras;
}

void ArvSystem::releaseDetached(const std::function<void()>& release) {
  Thread thread;
  // release is captured by value because the thread may outlive the caller's function object;
  // whatever it refers to must live as long.
  if (FAILED(thread.start("genicam-release", [release](const Thread::StopToken&) { release(); }))) {
    release();  // no thread to be had: wait here instead
    return;
  }
  (void)thread.join(std::chrono::milliseconds(0));  // detaches it
}

ArvCamera* ArvSystem::openCamera(const std::string& id, GError** error) {
  // Held through arv_camera_new, so that no other call changes the enabled interfaces meanwhile;
  // listing and opening therefore wait for each other. The caller owns the camera returned.
  MutexLock lock(mutex_);
  // An address is asked by GigE Vision alone (unicast); a device id by the interfaces that
  // listed it.
  if (isAddress(id)) {
    select({"GigEVision"});
  } else {
    select(searchedInterfaces());
  }
  return arv_camera_new(id.c_str(), error);
}

}  // namespace platform::genicam
