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

#include "devices/genicam/CameraInfo.h"
#include "devices/genicam/FeatureMap.h"
#include "devices/genicam/GenicamCapturePin.h"
#include "devices/v4l2/V4l2SourceFilter.h"

#include <platform/base/PushSourceFilter.h>
#include <platform/devicecontrol.h>
#include <platform/media.h>
#include <platform/sync.h>

#include <memory>

// The class of the GenICam sources (each entry of the video input category binds its camera).
ORVEX_DEFINE_GUID(CLSID_GenicamSource, 0x278ACC57, 0xDCF0, 0x44C6, 0x88, 0x5D, 0x6C, 0x0A, 0xC1, 0xEA, 0x31, 0x42);

namespace platform::genicam {

class GenicamSourceFilter final : public ComExtend<PushSourceFilter, v4l2::ProcAmpInterface, v4l2::CameraInterface,
                                                   IAMVideoControl, IKsPropertySet> {
 public:
  GenicamSourceFilter(std::shared_ptr<GenicamCamera> camera, CameraInfo info);

  HRESULT propertyRange(PropertyKind kind, LONG p, LONG* min, LONG* max, LONG* step, LONG* def, LONG* caps) override;
  HRESULT propertySet(PropertyKind kind, LONG p, LONG value, LONG flags) override;
  HRESULT propertyGet(PropertyKind kind, LONG p, LONG* value, LONG* flags) override;

  // IAMVideoControl: flip, external trigger and software trigger; frame rates from
  // AcquisitionFrameRate.
  HRESULT GetCaps(IPin* pin, LONG* caps) override;
  HRESULT SetMode(IPin* pin, LONG mode) override;
  HRESULT GetMode(IPin* pin, LONG* mode) override;
  HRESULT GetCurrentActualFrameRate(IPin* pin, LONGLONG* rate) override;
  HRESULT GetMaxAvailableFrameRate(IPin* pin, LONG index, SIZE size, LONGLONG* rate) override;
  HRESULT GetFrameRateList(IPin* pin, LONG index, SIZE size, LONG* count, LONGLONG** rates) override;

  // IKsPropertySet: serial number and device record (read only), camera set items 101/102
  // and the trigger source (read and write).
  using v4l2::CameraInterface::Get;
  using v4l2::CameraInterface::Set;
  using v4l2::ProcAmpInterface::Get;
  using v4l2::ProcAmpInterface::Set;
  HRESULT Set(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD length) override;
  HRESULT Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD length, DWORD* returned) override;
  HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

 protected:
  HRESULT onStateChange(FILTER_STATE from, FILTER_STATE to) override;

 private:
  bool ours(IPin* pin) const { return pin != nullptr && pin == static_cast<const IPin*>(&capture_); }
  const Capability* capabilityAt(IPin* pin, LONG index, SIZE size) const {
    return ours(pin) ? v4l2::entryAt(capture_.capabilities(), index, size) : nullptr;
  }
  bool hasTrigger() const;
  DWORD recordSize(REFGUID set, DWORD id) const;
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
