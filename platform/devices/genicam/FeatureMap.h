// SPDX-License-Identifier: LGPL-2.1-or-later
// The camera's GenICam features as the platform's image (IAMVideoProcAmp) and camera
// (IAMCameraControl) properties, with their auto modes, the flips, and the two items of the
// private camera set. The table of which feature serves which property, and its scale, is in
// docs/platform/genicam.md.
//
// GenICam has no default values: a property's default is the value the camera had when the
// map was made. Ranges are read from the camera on each call. Thread-safe as the camera is.
#pragma once

#include "devices/CameraControls.h"
#include "devices/genicam/GenicamCamera.h"

#include <platform/capture.h>

#include <map>
#include <memory>

namespace platform::genicam {

// One row of the mapping table (FeatureMap.cpp).
struct FeatureEntry;

class FeatureMap final : public CameraControls {
 public:
  explicit FeatureMap(std::shared_ptr<GenicamCamera> camera);

  // As IAMVideoProcAmp / IAMCameraControl: E_PROP_ID_UNSUPPORTED when the camera lacks the
  // feature, E_INVALIDARG off the range or the step or with flags the property lacks,
  // HRESULT_DEVICE_NOT_CONNECTED once the camera is gone, E_FAIL when it refuses a value.
  HRESULT range(PropertyKind kind, LONG property, LONG& min, LONG& max, LONG& step, LONG& def,
                LONG& caps) const override;
  HRESULT get(PropertyKind kind, LONG property, LONG& value, LONG& flags) const override;
  HRESULT set(PropertyKind kind, LONG property, LONG value, LONG flags) const override;

  // The camera set's items: 101 the gain in the camera's own units, 102 the exposure time in
  // microseconds, each with its auto mode. Same answers as above.
  bool hasCameraItem(DWORD item) const;
  HRESULT cameraItemRange(DWORD item, LONG& min, LONG& max, LONG& def, LONG& caps) const;
  HRESULT cameraItemGet(DWORD item, LONG& value, LONG& flags) const;
  HRESULT cameraItemSet(DWORD item, LONG value, LONG flags) const;

  // Flip through ReverseX / ReverseY.
  LONG flipCaps() const override;
  LONG flipMode() const override;
  HRESULT setFlipMode(LONG mode) const override;

  // Exposure: log2 of seconds from microseconds, rounded to the nearest, and back.
  static LONG exposureToLog2(double microseconds) noexcept;
  static double exposureFromLog2(LONG value) noexcept;

 private:
  // The row of a property or camera-set item and the first of its features the camera has;
  // null when it has none.
  const FeatureEntry* find(PropertyKind kind, LONG property, bool cameraItem, int& which) const;
  HRESULT rawRange(const char* feature, double& min, double& max, double& step) const;
  HRESULT rawGet(const char* feature, double& value) const;
  HRESULT rawSet(const char* feature, double value) const;
  HRESULT autoGet(const FeatureEntry& e, LONG& flags) const;
  HRESULT entryRange(const FeatureEntry& e, int which, LONG& min, LONG& max, LONG& step, LONG& def, LONG& caps) const;
  HRESULT entryGet(const FeatureEntry& e, int which, LONG& value, LONG& flags) const;
  HRESULT entrySet(const FeatureEntry& e, int which, LONG value, LONG flags) const;

  const std::shared_ptr<GenicamCamera> camera_;
  std::map<const FeatureEntry*, double> defaults_;  // raw values at construction
};

}  // namespace platform::genicam
