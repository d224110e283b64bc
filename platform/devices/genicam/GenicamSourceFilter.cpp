// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/genicam/GenicamSourceFilter.h"

#include <platform/boundary.h>
#include <platform/com.h>
#include <platform/diagnostics.h>
#include <platform/genicam.h>

#include <arv.h>

#include <cstring>
#include <string>

namespace platform::genicam {

namespace {

// Any value but the software constant becomes a line name: 2 gives "Line2". The result is both
// looked up among the camera's TriggerSource entries and written to it.
std::string sourceName(LONG source) {
  return source == ORVEX_TRIGGER_SOURCE_SOFTWARE ? "Software" : "Line" + std::to_string(source);
}

}  // namespace

// The parameter is empty once moved, so features_ and capture_ are built from camera_. This relies
// on camera_ being declared before them in the class, since members are initialized in declaration
// order.
GenicamSourceFilter::GenicamSourceFilter(std::shared_ptr<GenicamCamera> camera, CameraInfo info)
    : CameraSourceFilter(CLSID_GenicamSource),
      camera_(std::move(camera)),
      info_(std::move(info)),
      features_(camera_),
      capture_(this, camera_),
      triggerSource_(ORVEX_TRIGGER_SOURCE_SOFTWARE) {
  addSourcePin(&capture_);
}

// ---- Video control -------------------------------------------------------------------------

bool GenicamSourceFilter::hasTrigger() const {
  return camera_->has("TriggerMode") && camera_->hasEntry("TriggerSelector", "FrameStart");
}

// The flags gather in a local, so caps is left alone when the camera is gone. The software trigger
// flag is offered only together with the external trigger flag, which setVideoControlMode relies
// on.
HRESULT GenicamSourceFilter::videoControlCaps(LONG& caps) {
  if (camera_->gone()) return HRESULT_DEVICE_NOT_CONNECTED;
  LONG c = features_.flipCaps();
  if (hasTrigger()) {
    c |= VideoControlFlag_ExternalTriggerEnable;
    if (camera_->has("TriggerSoftware")) c |= VideoControlFlag_Trigger;
  }
  caps = c;
  return S_OK;
}

// The selector goes first because TriggerSource and TriggerMode apply to the trigger it selects.
// The source is set before the mode, so the trigger isn't switched on with a previous source.
// Switching off leaves the source as it is.
HRESULT GenicamSourceFilter::setTrigger(bool on) {
  HRESULT hr = camera_->setString("TriggerSelector", "FrameStart");
  if (FAILED(hr)) return hr;
  if (on) {
    LONG source = 0;
    {
      // The lock covers only the copy, so it isn't held during camera access.
      MutexLock lock(triggerMutex_);
      source = triggerSource_;
    }
    const std::string name = sourceName(source);
    if (!camera_->hasEntry("TriggerSource", name.c_str())) {
      diag::write(diag::Level::Warning, "genicam",
                  [&] { return camera_->id() + ": the camera offers no trigger source " + name; });
      return E_INVALIDARG;
    }
    hr = camera_->setString("TriggerSource", name.c_str());
    if (FAILED(hr)) return hr;
  }
  return camera_->setString("TriggerMode", on ? "On" : "Off");
}

// Mode and source are read for the trigger currently selected. On the way here from
// setVideoControlMode, videoControlMode has already asked for FrameStart. Unless the mode is On
// and the source Software, nothing is executed and the caller gets VFW_E_WRONG_STATE.
HRESULT GenicamSourceFilter::softwareTrigger() {
  std::string mode, source;
  HRESULT hr = camera_->getString("TriggerMode", mode);
  if (SUCCEEDED(hr)) hr = camera_->getString("TriggerSource", source);
  if (FAILED(hr)) return hr;
  if (mode != "On" || source != "Software") {
    diag::write(diag::Level::Warning, "genicam", [&] {
      return camera_->id() + ": software trigger refused: trigger mode " + mode + ", source " + source;
    });
    return VFW_E_WRONG_STATE;
  }
  return camera_->execute("TriggerSoftware");
}

HRESULT GenicamSourceFilter::setVideoControlMode(LONG mode) {
  if (camera_->gone()) return HRESULT_DEVICE_NOT_CONNECTED;
  LONG caps = 0;
  HRESULT hr = videoControlCaps(caps);
  if (FAILED(hr)) return hr;
  // A single unsupported bit refuses the whole request before any setting is touched.
  if ((mode & ~caps) != 0) return E_INVALIDARG;
  // Flip is applied before the trigger and stays applied if a trigger step then fails.
  hr = features_.setFlipMode(mode);
  if (FAILED(hr)) return hr;
  if ((caps & VideoControlFlag_ExternalTriggerEnable) != 0) {
    const bool on = (mode & VideoControlFlag_ExternalTriggerEnable) != 0;
    // Zero counts as trigger off, and it remains when videoControlMode fails.
    LONG current = 0;
    videoControlMode(current);
    // The mode is set only when it changes: on a camera, setting TriggerMode restarts it.
    if (on != ((current & VideoControlFlag_ExternalTriggerEnable) != 0)) {
      hr = setTrigger(on);
      if (FAILED(hr)) return hr;
    }
  }
  // This comes last so that one call with both flags can switch the trigger on and then fire it.
  // The software flag alone also means external trigger off, so a running trigger is switched off
  // first and softwareTrigger then refuses; a caller firing repeatedly must pass both flags each
  // time.
  if ((mode & VideoControlFlag_Trigger) != 0) return softwareTrigger();
  return S_OK;
}

// Reading the mode also writes to the camera, since TriggerMode is read through the selector. If
// either step fails, the trigger is reported as off and the call still succeeds.
HRESULT GenicamSourceFilter::videoControlMode(LONG& mode) {
  if (camera_->gone()) return HRESULT_DEVICE_NOT_CONNECTED;
  LONG m = features_.flipMode();
  std::string trigger;
  if (hasTrigger() && SUCCEEDED(camera_->setString("TriggerSelector", "FrameStart")) &&
      SUCCEEDED(camera_->getString("TriggerMode", trigger)) && trigger == "On")
    m |= VideoControlFlag_ExternalTriggerEnable;
  mode = m;
  return S_OK;
}

// ---- Private property sets ---------------------------------------------------------------

bool GenicamSourceFilter::hasSerialNumber() const { return !info_.serial.empty(); }

std::uint32_t GenicamSourceFilter::serialNumber() const { return info_.serialNumber(); }

// Any item other than 100 gets the version record. The major number is widened to 64 bits before
// its shift by 32; 1.2.3 would pack as 0x100020003.
DeviceRecord GenicamSourceFilter::deviceRecord(DWORD item) const {
  // Item 100: the serial number again as the value, and vendor and model.
  if (item == ORVEX_DEVICE_INFO_ITEM_100) return {info_.serialNumber(), info_.vendor + " " + info_.model};
  // Item 101: the Aravis version, and the device id with the protocol and the physical id.
  return {std::int64_t{arv_get_major_version()} << 32 | std::int64_t{arv_get_minor_version()} << 16 |
              arv_get_micro_version(),
          info_.id + " " + info_.protocol + " " + info_.physicalId};
}

bool GenicamSourceFilter::ownsSet(REFGUID set) const {
  return set == PROPSETID_OrvexCameraSet || set == PROPSETID_OrvexTriggerSource;
}

// Zero stands for an item this filter doesn't have, including a known item whose feature the
// camera lacks. Otherwise it is the number of bytes setOwnRecord and getOwnRecord copy, as neither
// takes a length.
DWORD GenicamSourceFilter::ownRecordSize(REFGUID set, DWORD id) const {
  if (set == PROPSETID_OrvexCameraSet)
    return (id == 101 || id == 102) && features_.hasCameraItem(id) ? sizeof(ORVEX_CAMERA_SET_RECORD) : 0;
  if (set == PROPSETID_OrvexTriggerSource) return id == ORVEX_TRIGGER_SOURCE_ITEM && hasTrigger() ? sizeof(LONG) : 0;
  return 0;
}

// Any set but the trigger source is handled as the camera set, so only sets accepted by ownsSet
// may arrive here. The data is copied with memcpy, which needs no alignment of the caller's
// buffer.
HRESULT GenicamSourceFilter::setOwnRecord(REFGUID set, DWORD id, const void* data) {
  if (set == PROPSETID_OrvexTriggerSource) {
    LONG source = 0;
    std::memcpy(&source, data, sizeof source);
    if (source < ORVEX_TRIGGER_SOURCE_SOFTWARE || !camera_->hasEntry("TriggerSource", sourceName(source).c_str()))
      return E_INVALIDARG;
    MutexLock lock(triggerMutex_);
    // Only the choice is stored. The camera receives it when setTrigger next switches the trigger
    // on, so a change made while it is on waits for an off and on again.
    triggerSource_ = source;
    return S_OK;
  }
  ORVEX_CAMERA_SET_RECORD record;
  std::memcpy(&record, data, sizeof record);
  return features_.cameraItemSet(id, record.value, record.flags);
}

HRESULT GenicamSourceFilter::getOwnRecord(REFGUID set, DWORD id, void* data) {
  if (set == PROPSETID_OrvexTriggerSource) {
    MutexLock lock(triggerMutex_);
    std::memcpy(data, &triggerSource_, sizeof triggerSource_);
    return S_OK;
  }
  // Read in first, so bytes the camera does not fill stay as they came.
  ORVEX_CAMERA_SET_RECORD record;
  std::memcpy(&record, data, sizeof record);
  // Range and value go into the local record and reach the caller only after both calls succeeded,
  // so a failure leaves data unchanged.
  HRESULT hr = features_.cameraItemRange(id, record.minimum, record.maximum, record.defaultValue, record.capabilities);
  if (SUCCEEDED(hr)) hr = features_.cameraItemGet(id, record.value, record.flags);
  if (FAILED(hr)) return hr;
  // The range call fills in flag bits; the record carries just 1 when automatic control is among
  // them and 0 when not.
  record.capabilities = (record.capabilities & VideoProcAmp_Flags_Auto) != 0 ? 1 : 0;
  std::memcpy(data, &record, sizeof record);
  return S_OK;
}

}  // namespace platform::genicam
