// SPDX-License-Identifier: LGPL-2.1-or-later
// CameraControls: a camera's controls as the platform's image (IAMVideoProcAmp) and camera
// (IAMCameraControl) properties, and its flips: what a CameraSourceFilter forwards those
// interfaces and IAMVideoControl's flip bits to. The V4L2 control map and the GenICam
// feature map implement it, each over its own device.
#pragma once

#include <platform/devicecontrol.h>

namespace platform {

// Which of the two property interfaces a property belongs to.
enum class PropertyKind { ProcAmp = 1, Camera };

class CameraControls {
 public:
  // As IAMVideoProcAmp / IAMCameraControl GetRange, Get and Set for the property `property`
  // of kind `kind`; the errors are the implementation's (each documents its own).
  virtual HRESULT range(PropertyKind kind, LONG property, LONG& min, LONG& max, LONG& step, LONG& def,
                        LONG& caps) const = 0;
  virtual HRESULT get(PropertyKind kind, LONG property, LONG& value, LONG& flags) const = 0;
  virtual HRESULT set(PropertyKind kind, LONG property, LONG value, LONG flags) const = 0;

  // Flip: the VideoControlFlag_FlipHorizontal / _FlipVertical bits the device offers, the ones
  // on, and both set at once (E_INVALIDARG for bits it lacks).
  virtual LONG flipCaps() const = 0;
  virtual LONG flipMode() const = 0;
  virtual HRESULT setFlipMode(LONG mode) const = 0;

 protected:
  CameraControls() = default;
  CameraControls(const CameraControls&) = default;
  CameraControls& operator=(const CameraControls&) = default;
  ~CameraControls() = default;
};

}  // namespace platform
