// SPDX-License-Identifier: LGPL-2.1-or-later
// The V4L2 source filter: a live source over one capture node, with its capture pin, the
// node's controls as image and camera properties, flip through IAMVideoControl, its
// standards through IAMAnalogVideoDecoder (when it has any), an analogue input for its
// crossbar (when it has inputs to choose from) and the private property sets (serial number,
// device record).
#pragma once

#include "devices/AnalogInPin.h"
#include "devices/CameraSourceFilter.h"
#include "devices/v4l2/ControlMap.h"
#include "devices/v4l2/NodeInfo.h"
#include "devices/v4l2/V4l2CapturePin.h"

#include <platform/devicecontrol.h>
#include <platform/media.h>

#include <atomic>
#include <memory>

// The class of the V4L2 sources (each entry of the video input category binds its own node).
ORVEX_DEFINE_GUID(CLSID_V4l2Source, 0x7A3E0200, 0x5634, 0x4C32, 0x9E, 0x00, 0x00, 0x00, 0x56, 0x34, 0x4C, 0x32);

namespace platform::v4l2 {

class V4l2SourceFilter final : public ComExtend<CameraSourceFilter, IAMAnalogVideoDecoder> {
 public:
  V4l2SourceFilter(std::shared_ptr<V4l2Device> device, NodeInfo node);

  // Whether the node has inputs worth a crossbar (more than one, or an analogue one).
  static bool wantsCrossbar(const V4l2Device& device);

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
  const CapturePin& capturePin() const override { return capture_; }
  const std::vector<Capability>& capabilities() const override { return capture_.capabilities(); }
  const CameraControls& controls() const override { return controls_; }
  bool deviceGone() const override { return device_->gone(); }
  // IAMVideoControl: flip alone (V4L2 has no trigger); frame rates from the driver's list at
  // the size asked for, which may differ from size to size.
  std::vector<REFERENCE_TIME> intervalsAt(const Capability& c, SIZE size) const override;
  // The private sets: the USB serial number (when the device has one) and the device record.
  bool hasSerialNumber() const override;
  std::uint32_t serialNumber() const override;
  DeviceRecord deviceRecord(DWORD item) const override;

 private:
  bool hasStandards() const;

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
