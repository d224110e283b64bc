// SPDX-License-Identifier: LGPL-2.1-or-later
// The V4L2 source filter: a live source over one capture node, with its capture pin, the
// node's controls as image and camera properties, flip through IAMVideoControl, its
// standards through IAMAnalogVideoDecoder (when it has any), an analogue input for its
// crossbar (when it has inputs to choose from) and the private property sets (serial number,
// device record).
#pragma once

#include "devices/AnalogInPin.h"
#include "devices/PropertyInterface.h"
#include "devices/v4l2/ControlMap.h"
#include "devices/v4l2/NodeInfo.h"
#include "devices/v4l2/V4l2CapturePin.h"

#include <platform/base/PushSourceFilter.h>
#include <platform/devicecontrol.h>
#include <platform/media.h>

#include <atomic>
#include <memory>

// The class of the V4L2 sources (each entry of the video input category binds its own node).
ORVEX_DEFINE_GUID(CLSID_V4l2Source, 0x7A3E0200, 0x5634, 0x4C32, 0x9E, 0x00, 0x00, 0x00, 0x56, 0x34, 0x4C, 0x32);

namespace platform::v4l2 {

// The property interfaces of the V4L2 and GenICam sources, told apart by their controls' kind.
using ProcAmpInterface = PropertyInterface<IAMVideoProcAmp, PropertyKind::ProcAmp>;
using CameraInterface = PropertyInterface<IAMCameraControl, PropertyKind::Camera>;

class V4l2SourceFilter final : public ComExtend<PushSourceFilter, ProcAmpInterface, CameraInterface, IAMVideoControl,
                                                IKsPropertySet, IAMAnalogVideoDecoder> {
 public:
  V4l2SourceFilter(std::shared_ptr<V4l2Device> device, NodeInfo node);

  // Whether the node has inputs worth a crossbar (more than one, or an analogue one).
  static bool wantsCrossbar(const V4l2Device& device);

  HRESULT propertyRange(PropertyKind kind, LONG p, LONG* min, LONG* max, LONG* step, LONG* def, LONG* caps) override;
  HRESULT propertySet(PropertyKind kind, LONG p, LONG value, LONG flags) override;
  HRESULT propertyGet(PropertyKind kind, LONG p, LONG* value, LONG* flags) override;

  // IAMVideoControl: flip (no trigger: V4L2 has none); frame rates from the driver's lists.
  HRESULT GetCaps(IPin* pin, LONG* caps) override;
  HRESULT SetMode(IPin* pin, LONG mode) override;
  HRESULT GetMode(IPin* pin, LONG* mode) override;
  HRESULT GetCurrentActualFrameRate(IPin* pin, LONGLONG* rate) override;
  HRESULT GetMaxAvailableFrameRate(IPin* pin, LONG index, SIZE size, LONGLONG* rate) override;
  HRESULT GetFrameRateList(IPin* pin, LONG index, SIZE size, LONG* count, LONGLONG** rates) override;

  // IKsPropertySet: the serial number (when the device has one) and the device record, read
  // only. Their Set and Get sit beside the property interfaces' ones, which stay visible.
  using CameraInterface::Get;
  using CameraInterface::Set;
  using ProcAmpInterface::Get;
  using ProcAmpInterface::Set;
  HRESULT Set(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD length) override;
  HRESULT Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD length, DWORD* returned) override;
  HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

  // IAMAnalogVideoDecoder over VIDIOC_ENUMSTD / G_STD / S_STD / QUERYSTD and the input status.
  HRESULT get_AvailableTVFormats(LONG* standards) override;
  HRESULT put_TVFormat(LONG standard) override;
  HRESULT get_TVFormat(LONG* standard) override;
  HRESULT get_HorizontalLocked(LONG* locked) override;
  HRESULT put_VCRHorizontalLocking(LONG v) override;
  HRESULT get_VCRHorizontalLocking(LONG* v) override;
  HRESULT get_NumberOfLines(LONG* lines) override;
  HRESULT put_OutputEnable(LONG v) override;
  HRESULT get_OutputEnable(LONG* v) override;

 protected:
  HRESULT queryExtraInterface(REFIID riid, void** ppv) override;
  HRESULT onStateChange(FILTER_STATE from, FILTER_STATE to) override;

 private:
  bool ours(IPin* pin) const { return pin != nullptr && pin == static_cast<const IPin*>(&capture_); }
  const Capability* capabilityAt(IPin* pin, LONG index, SIZE size) const {
    return ours(pin) ? entryAt(capture_.capabilities(), index, size) : nullptr;
  }
  bool hasStandards() const;
  DWORD recordSize(REFGUID set, DWORD id) const;

  const std::shared_ptr<V4l2Device> device_;
  const NodeInfo node_;
  const ControlMap controls_;
  V4l2CapturePin capture_;
  std::unique_ptr<AnalogInPin> analogIn_;
  // Decoder settings V4L2 has no control for, kept for the filter's life.
  std::atomic<LONG> vcrLocking_{0};
  std::atomic<LONG> outputEnable_{1};
};

// AnalogVideoStandard bits of a V4L2 standard set, and a V4L2 set for one bit (0: none).
LONG analogStandardsOf(v4l2_std_id id) noexcept;
v4l2_std_id v4l2StandardOf(LONG analogStandard) noexcept;

}  // namespace platform::v4l2
