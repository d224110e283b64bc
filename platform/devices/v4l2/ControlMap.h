// SPDX-License-Identifier: LGPL-2.1-or-later
// The node's V4L2 controls as the platform's image (IAMVideoProcAmp) and camera
// (IAMCameraControl) properties, with their auto modes, and the flip controls. The table of
// which control serves which property is in docs/platform/v4l2.md.
//
// Ranges are read from the driver on each call (a control's range may change with the
// format); nothing is cached. Thread-safe as the seam is.
#pragma once

#include "devices/CameraControls.h"
#include "devices/v4l2/V4l2Device.h"

#include <platform/capture.h>

#include <cstdint>
#include <memory>

namespace platform::v4l2 {

class ControlMap final : public CameraControls {
 public:
  explicit ControlMap(std::shared_ptr<V4l2Device> device) : device_(std::move(device)) {}

  // As IAMVideoProcAmp / IAMCameraControl: E_PROP_ID_UNSUPPORTED when the driver lacks the
  // control (or has it disabled), E_INVALIDARG off the range or the step or with flags the
  // property lacks, VFW_E_WRONG_STATE for a control the driver reports inactive (a manual
  // value while its auto mode is on), HRESULT_FROM_WIN32(ERROR_BUSY) for a grabbed one,
  // HRESULT_DEVICE_NOT_CONNECTED once the device is gone.
  HRESULT range(PropertyKind kind, LONG property, LONG& min, LONG& max, LONG& step, LONG& def,
                LONG& caps) const override;
  HRESULT get(PropertyKind kind, LONG property, LONG& value, LONG& flags) const override;
  HRESULT set(PropertyKind kind, LONG property, LONG value, LONG flags) const override;

  // Flip: VideoControlFlag_FlipHorizontal / _FlipVertical the node offers, and its mode.
  LONG flipCaps() const override;
  LONG flipMode() const override;
  // Sets both flips; E_INVALIDARG for bits the node lacks.
  HRESULT setFlipMode(LONG mode) const override;

  // Exposure: log2 of seconds over V4L2's 100 µs units, rounded to the nearest.
  static LONG exposureToLog2(std::int64_t units) noexcept;
  static std::int64_t exposureFromLog2(LONG value) noexcept;

 private:
  struct Query;
  bool query(std::uint32_t id, Query& q) const;
  HRESULT read(std::uint32_t id, std::int32_t& value) const;
  HRESULT write(std::uint32_t id, std::int32_t value) const;

  const std::shared_ptr<V4l2Device> device_;
};

}  // namespace platform::v4l2
