// SPDX-License-Identifier: LGPL-2.1-or-later
// The GenICam source filter: a live source over one camera, with its capture pin, the
// camera's features as image and camera properties, flip and trigger through
// IAMVideoControl, and the private property sets (serial number, device record, the camera
// set's items 101/102, the trigger source).
//
// Trigger: VideoControlFlag_ExternalTriggerEnable sets TriggerSelector=FrameStart,
// TriggerMode=On and TriggerSource to the chosen source (Software unless a line was chosen
// through PROPSETID_OrvexTriggerSource); VideoControlFlag_Trigger executes TriggerSoftware,
// one frame per call, and needs the software source.
#pragma once

#include "devices/CameraSourceFilter.h"
#include "devices/genicam/CameraInfo.h"
#include "devices/genicam/FeatureMap.h"
#include "devices/genicam/GenicamCapturePin.h"

#include <platform/devicecontrol.h>
#include <platform/media.h>
#include <platform/sync.h>

#include <memory>

// The class of the GenICam sources (each entry of the video input category binds its camera).
ORVEX_DEFINE_GUID(CLSID_GenicamSource, 0x278ACC57, 0xDCF0, 0x44C6, 0x88, 0x5D, 0x6C, 0x0A, 0xC1, 0xEA, 0x31, 0x42);

namespace platform::genicam {

class GenicamSourceFilter final : public CameraSourceFilter {
 public:
  GenicamSourceFilter(std::shared_ptr<GenicamCamera> camera, CameraInfo info);

 protected:
  const CapturePin& capturePin() const override { return capture_; }
  const std::vector<v4l2::Capability>& capabilities() const override { return capture_.capabilities(); }
  const CameraControls& controls() const override { return features_; }
  bool deviceGone() const override { return camera_->gone(); }
  // IAMVideoControl: flip, external trigger and software trigger, HRESULT_DEVICE_NOT_CONNECTED
  // once the camera is gone; frame rates from AcquisitionFrameRate (the entries' own).
  HRESULT videoControlCaps(LONG& caps) override;
  HRESULT videoControlMode(LONG& mode) override;
  HRESULT setVideoControlMode(LONG mode) override;
  // The private sets: serial number and device record (read only), and the camera set's
  // items 101/102 and the trigger source (read and write).
  bool hasSerialNumber() const override;
  std::uint32_t serialNumber() const override;
  DeviceRecord deviceRecord(DWORD item) const override;
  bool ownsSet(REFGUID set) const override;
  DWORD ownRecordSize(REFGUID set, DWORD id) const override;
  HRESULT setOwnRecord(REFGUID set, DWORD id, const void* data) override;
  HRESULT getOwnRecord(REFGUID set, DWORD id, void* data) override;

 private:
  bool hasTrigger() const;
  // TriggerSelector=FrameStart, then TriggerMode On or Off with the chosen source.
  HRESULT setTrigger(bool on);
  HRESULT softwareTrigger();

  const std::shared_ptr<GenicamCamera> camera_;
  const CameraInfo info_;
  const FeatureMap features_;
  GenicamCapturePin capture_;
  mutable Mutex triggerMutex_;
  LONG triggerSource_ ORVEX_GUARDED_BY(triggerMutex_);
};

}  // namespace platform::genicam
