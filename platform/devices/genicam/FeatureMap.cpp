// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/genicam/FeatureMap.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace platform::genicam {

// Maps platform property numbers and camera-set items to named camera features and converts the
// units. find picks a row of kEntries and the first of its features that the camera has;
// entryRange, entryGet or entrySet then work on that row and index. They go through the raw
// helpers, which hide whether a feature is float or integer, and through toPlatform and
// fromPlatform for the scale. The constructor records the values it finds as defaults, so it must
// run before anything changes them. Flips bypass the table and use boolean features directly.
enum class Scale { Same = 1, Tenths, Hundredths, Log2Seconds };

// scales[i] belongs to features[i], because the second name may hold the value in another unit. A
// row's address is its identity: defaults_ is keyed by it, so rows must be used in place and not
// copied.
struct FeatureEntry {
  PropertyKind kind;
  LONG property;  // a property number, or a camera-set item
  // Keeps the two number spaces apart, so an item may share its number with a property.
  bool cameraItem;
  const char* features[2];  // the first the camera has serves
  Scale scales[2];
  const char* autoFeature;  // an Off/Continuous enumeration, or null
};

namespace {

// Entry names of the auto enumerations, written to the camera and compared as text.
constexpr const char* kAuto = "Continuous";
constexpr const char* kManual = "Off";

// clang-format off
constexpr FeatureEntry kEntries[] = {
    {PropertyKind::ProcAmp, VideoProcAmp_Brightness, false, {"BlackLevel", "BlackLevelRaw"},
     {Scale::Same, Scale::Same}, "BlackLevelAuto"},
    {PropertyKind::ProcAmp, VideoProcAmp_Gamma, false, {"Gamma", nullptr}, {Scale::Hundredths, Scale::Same}, nullptr},
    {PropertyKind::ProcAmp, VideoProcAmp_WhiteBalance, false, {"BalanceRatio", nullptr},
     {Scale::Hundredths, Scale::Same}, "BalanceWhiteAuto"},
    {PropertyKind::ProcAmp, VideoProcAmp_Gain, false, {"Gain", "GainRaw"}, {Scale::Tenths, Scale::Same}, "GainAuto"},
    {PropertyKind::Camera, CameraControl_Exposure, false, {"ExposureTime", "ExposureTimeAbs"},
     {Scale::Log2Seconds, Scale::Log2Seconds}, "ExposureAuto"},
    {PropertyKind::Camera, 101, true, {"Gain", "GainRaw"}, {Scale::Same, Scale::Same}, "GainAuto"},
    {PropertyKind::Camera, 102, true, {"ExposureTime", "ExposureTimeAbs"}, {Scale::Same, Scale::Same}, "ExposureAuto"},
};
// clang-format on

double factorOf(Scale s) { return s == Scale::Tenths ? 10.0 : s == Scale::Hundredths ? 100.0 : 1.0; }

// Rounds to the nearest step of the scale, so a Gain of 12.34 at Tenths gives 123. The clamp keeps
// the cast defined for values beyond LONG.
LONG toPlatform(Scale s, double raw) {
  if (s == Scale::Log2Seconds) return FeatureMap::exposureToLog2(raw);
  const double v = std::round(raw * factorOf(s));
  return static_cast<LONG>(std::clamp<double>(v, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
}

// Undoes toPlatform except for its rounding: 123 at Tenths gives 12.3.
double fromPlatform(Scale s, LONG v) {
  if (s == Scale::Log2Seconds) return FeatureMap::exposureFromLog2(v);
  return static_cast<double>(v) / factorOf(s);
}

}  // namespace

// The nearest whole power of two in seconds: 10000 microseconds is 0.01 s, whose log2 is about
// -6.64, so the result is -7.
LONG FeatureMap::exposureToLog2(double microseconds) noexcept {
  // log2 has no finite value here, as for a feature whose lower bound is 0. With LONG's full
  // minimum, value - min in entrySet could overflow.
  if (microseconds <= 0) return std::numeric_limits<LONG>::min() / 2;
  return static_cast<LONG>(std::lround(std::log2(microseconds / 1e6)));
}

// ldexp gives 1e6 * 2^value, so -7 becomes 7812.5 microseconds.
double FeatureMap::exposureFromLog2(LONG value) noexcept { return std::ldexp(1e6, value); }

// Records the present value of each feature the camera serves, which entryRange reports as the
// default. One that cannot be read gets no record, and its default is then the minimum.
FeatureMap::FeatureMap(std::shared_ptr<GenicamCamera> camera) : camera_(std::move(camera)) {
  for (const FeatureEntry& e : kEntries) {
    int which = 0;
    if (find(e.kind, e.property, e.cameraItem, which) != &e) continue;
    double v = 0;
    if (SUCCEEDED(rawGet(e.features[which], v))) defaults_[&e] = v;
  }
}

// Sets `which` only when it returns a row; kind is ignored for camera items. The search ends at
// the first row with the number, even if the camera has neither feature, so a number needs a
// single row per kind.
const FeatureEntry* FeatureMap::find(PropertyKind kind, LONG property, bool cameraItem, int& which) const {
  for (const FeatureEntry& e : kEntries) {
    if (e.cameraItem != cameraItem || e.property != property || (!cameraItem && e.kind != kind)) continue;
    for (int i = 0; i < 2; ++i) {
      if (e.features[i] != nullptr && camera_->has(e.features[i])) {
        which = i;
        return &e;
      }
    }
    return nullptr;
  }
  return nullptr;
}

// The outputs are written for an integer feature even when the call fails, so check the result
// before using them.
HRESULT FeatureMap::rawRange(const char* feature, double& min, double& max, double& step) const {
  if (camera_->isFloat(feature)) {
    step = 0;  // continuous
    return camera_->floatBounds(feature, min, max);
  }
  std::int64_t lo = 0, hi = 0, inc = 1;
  const HRESULT hr = camera_->integerBounds(feature, lo, hi, inc);
  min = static_cast<double>(lo);
  max = static_cast<double>(hi);
  step = static_cast<double>(inc);
  return hr;
}

HRESULT FeatureMap::rawGet(const char* feature, double& value) const {
  if (camera_->isFloat(feature)) return camera_->getFloat(feature, value);
  std::int64_t v = 0;
  const HRESULT hr = camera_->getInteger(feature, v);
  value = static_cast<double>(v);
  return hr;
}

HRESULT FeatureMap::rawSet(const char* feature, double value) const {
  if (camera_->isFloat(feature)) return camera_->setFloat(feature, value);
  return camera_->setInteger(feature, std::llround(value));
}

// A row without an auto feature, or a camera that lacks it, reads as manual and not as an error.
HRESULT FeatureMap::autoGet(const FeatureEntry& e, LONG& flags) const {
  flags = VideoProcAmp_Flags_Manual;
  if (e.autoFeature == nullptr || !camera_->has(e.autoFeature)) return S_OK;
  std::string mode;
  const HRESULT hr = camera_->getString(e.autoFeature, mode);
  if (FAILED(hr)) return hr;
  if (mode != kManual) flags = VideoProcAmp_Flags_Auto;  // Continuous, or Once still running
  return S_OK;
}

HRESULT FeatureMap::entryRange(const FeatureEntry& e, int which, LONG& min, LONG& max, LONG& step, LONG& def,
                               LONG& caps) const {
  const char* feature = e.features[which];
  const Scale scale = e.scales[which];
  double lo = 0, hi = 0, inc = 0;
  HRESULT hr = rawRange(feature, lo, hi, inc);
  if (FAILED(hr)) return hr;
  min = toPlatform(scale, lo);
  max = toPlatform(scale, hi);
  // std::clamp below is undefined when min exceeds max.
  if (max < min) std::swap(min, max);
  // A continuous feature has increment 0 and a small one may round to 0, but entrySet divides by
  // the step, so it is at least 1. A float Gain at Tenths thus moves by 0.1.
  step = scale == Scale::Log2Seconds ? 1 : std::max<LONG>(1, toPlatform(scale, inc));
  const auto d = defaults_.find(&e);
  // The bounds are asked afresh each time, so the recorded default is clamped in case they have
  // moved.
  def = std::clamp(d != defaults_.end() ? toPlatform(scale, d->second) : min, min, max);
  caps = VideoProcAmp_Flags_Manual;
  // Auto is offered only if the enumeration has the entry that entrySet would write.
  if (e.autoFeature != nullptr && camera_->hasEntry(e.autoFeature, kAuto)) caps |= VideoProcAmp_Flags_Auto;
  return S_OK;
}

HRESULT FeatureMap::entryGet(const FeatureEntry& e, int which, LONG& value, LONG& flags) const {
  double raw = 0;
  HRESULT hr = rawGet(e.features[which], raw);
  if (FAILED(hr)) return hr;
  value = toPlatform(e.scales[which], raw);
  return autoGet(e, flags);
}

HRESULT FeatureMap::entrySet(const FeatureEntry& e, int which, LONG value, LONG flags) const {
  LONG min = 0, max = 0, step = 1, def = 0, caps = 0;
  HRESULT hr = entryRange(e, which, min, max, step, def, caps);
  if (FAILED(hr)) return hr;
  // Exactly one mode must be given; both flags together, or neither, are refused.
  if (flags != VideoProcAmp_Flags_Auto && flags != VideoProcAmp_Flags_Manual) return E_INVALIDARG;
  if ((flags & caps) == 0) return E_INVALIDARG;
  // caps holds Auto only when autoFeature is not null, so it can be used unchecked. The value is
  // ignored in this mode.
  if (flags == VideoProcAmp_Flags_Auto) return camera_->setString(e.autoFeature, kAuto);
  // Steps count from min: with min 3 and step 4 the accepted values are 3, 7, 11 and so on up to
  // max.
  if (value < min || value > max || (value - min) % step != 0) return E_INVALIDARG;
  // A manual value: the auto mode off first, else the camera may refuse or overwrite it.
  if (e.autoFeature != nullptr && camera_->hasEntry(e.autoFeature, kManual)) {
    hr = camera_->setString(e.autoFeature, kManual);
    if (FAILED(hr)) return hr;
  }
  const Scale scale = e.scales[which];
  double raw = fromPlatform(scale, value);
  // Bounds in whole powers can lie outside the real ones: a maximum of 30000 microseconds is
  // reported as -5, which converts back to 31250 and is clamped to 30000.
  if (scale == Scale::Log2Seconds) {
    double lo = 0, hi = 0, inc = 0;
    hr = rawRange(e.features[which], lo, hi, inc);
    if (FAILED(hr)) return hr;
    raw = std::clamp(raw, lo, hi);  // 2^n seconds rounded into the feature's range
  }
  return rawSet(e.features[which], raw);
}

HRESULT FeatureMap::range(PropertyKind kind, LONG property, LONG& min, LONG& max, LONG& step, LONG& def,
                          LONG& caps) const {
  // Asked first, so that a lost camera is reported as such and not as an unsupported property.
  if (camera_->gone()) return HRESULT_DEVICE_NOT_CONNECTED;
  int which = 0;
  const FeatureEntry* e = find(kind, property, false, which);
  return e != nullptr ? entryRange(*e, which, min, max, step, def, caps) : E_PROP_ID_UNSUPPORTED;
}

HRESULT FeatureMap::get(PropertyKind kind, LONG property, LONG& value, LONG& flags) const {
  if (camera_->gone()) return HRESULT_DEVICE_NOT_CONNECTED;
  int which = 0;
  const FeatureEntry* e = find(kind, property, false, which);
  return e != nullptr ? entryGet(*e, which, value, flags) : E_PROP_ID_UNSUPPORTED;
}

HRESULT FeatureMap::set(PropertyKind kind, LONG property, LONG value, LONG flags) const {
  if (camera_->gone()) return HRESULT_DEVICE_NOT_CONNECTED;
  int which = 0;
  const FeatureEntry* e = find(kind, property, false, which);
  return e != nullptr ? entrySet(*e, which, value, flags) : E_PROP_ID_UNSUPPORTED;
}

// Looks only at the table and the camera's features; unlike the calls below it does not ask
// whether the camera is gone.
bool FeatureMap::hasCameraItem(DWORD item) const {
  int which = 0;
  return find(PropertyKind::Camera, static_cast<LONG>(item), true, which) != nullptr;
}

HRESULT FeatureMap::cameraItemRange(DWORD item, LONG& min, LONG& max, LONG& def, LONG& caps) const {
  if (camera_->gone()) return HRESULT_DEVICE_NOT_CONNECTED;
  int which = 0;
  const FeatureEntry* e = find(PropertyKind::Camera, static_cast<LONG>(item), true, which);
  // Not handed to the caller, though cameraItemSet still refuses values that are off the step.
  LONG step = 1;
  return e != nullptr ? entryRange(*e, which, min, max, step, def, caps) : E_PROP_ID_UNSUPPORTED;
}

HRESULT FeatureMap::cameraItemGet(DWORD item, LONG& value, LONG& flags) const {
  if (camera_->gone()) return HRESULT_DEVICE_NOT_CONNECTED;
  int which = 0;
  const FeatureEntry* e = find(PropertyKind::Camera, static_cast<LONG>(item), true, which);
  return e != nullptr ? entryGet(*e, which, value, flags) : E_PROP_ID_UNSUPPORTED;
}

HRESULT FeatureMap::cameraItemSet(DWORD item, LONG value, LONG flags) const {
  if (camera_->gone()) return HRESULT_DEVICE_NOT_CONNECTED;
  int which = 0;
  const FeatureEntry* e = find(PropertyKind::Camera, static_cast<LONG>(item), true, which);
  return e != nullptr ? entrySet(*e, which, value, flags) : E_PROP_ID_UNSUPPORTED;
}

LONG FeatureMap::flipCaps() const {
  LONG caps = 0;
  if (camera_->has("ReverseX")) caps |= VideoControlFlag_FlipHorizontal;
  if (camera_->has("ReverseY")) caps |= VideoControlFlag_FlipVertical;
  return caps;
}

// A flip that cannot be read counts as off, since there is no way to return an error here.
LONG FeatureMap::flipMode() const {
  LONG mode = 0;
  bool on = false;
  if (SUCCEEDED(camera_->getBoolean("ReverseX", on)) && on) mode |= VideoControlFlag_FlipHorizontal;
  if (SUCCEEDED(camera_->getBoolean("ReverseY", on)) && on) mode |= VideoControlFlag_FlipVertical;
  return mode;
}

HRESULT FeatureMap::setFlipMode(LONG mode) const {
  // Other bits of mode are dropped without an error, while a flip the camera lacks is refused
  // before anything is written.
  const LONG flips = mode & (VideoControlFlag_FlipHorizontal | VideoControlFlag_FlipVertical);
  const LONG caps = flipCaps();
  if ((flips & ~caps) != 0) return E_INVALIDARG;
  // Each supported flip is written, on or off: if the camera has both and mode asks only for the
  // horizontal one, ReverseX becomes true and ReverseY false.
  if ((caps & VideoControlFlag_FlipHorizontal) != 0) {
    const HRESULT hr = camera_->setBoolean("ReverseX", (flips & VideoControlFlag_FlipHorizontal) != 0);
    if (FAILED(hr)) return hr;
  }
  if ((caps & VideoControlFlag_FlipVertical) != 0) {
    const HRESULT hr = camera_->setBoolean("ReverseY", (flips & VideoControlFlag_FlipVertical) != 0);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace platform::genicam
