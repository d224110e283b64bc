// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/v4l2/ControlMap.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <limits>

namespace platform::v4l2 {

namespace {

// Serves platform image and camera properties through V4L2 control ioctls. A property number
// selects a table row, query asks the driver whether that control is usable and what its limits
// are, and the scale converts between platform and driver units before read or write moves the
// value. Range, get and set all take this path, while the flips skip the table and use their
// on/off controls directly. Nothing is remembered between calls, so each one sees the driver's
// current limits and flags.
constexpr std::uint32_t kErrorBusy = 170;  // the system's ERROR_BUSY

// One platform property: the control of its value, the control of its auto mode (0: none),
// and how values convert.
enum class Scale { Same = 1, ArcSeconds, Exposure };
// An id of 0 keeps a property's place in its table; query rejects 0, so such a row reports the
// property or its auto mode as unsupported.
struct Mapping {
  std::uint32_t value;
  std::uint32_t automatic;
  Scale scale;
};

// By VideoProcAmpProperty.
constexpr Mapping kProcAmp[] = {
    {V4L2_CID_BRIGHTNESS, V4L2_CID_AUTOBRIGHTNESS, Scale::Same},
    {V4L2_CID_CONTRAST, 0, Scale::Same},
    {V4L2_CID_HUE, V4L2_CID_HUE_AUTO, Scale::Same},
    {V4L2_CID_SATURATION, 0, Scale::Same},
    {V4L2_CID_SHARPNESS, 0, Scale::Same},
    {V4L2_CID_GAMMA, 0, Scale::Same},
    {0, 0, Scale::Same},  // colour enable: no V4L2 control
    {V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE, Scale::Same},
    {V4L2_CID_BACKLIGHT_COMPENSATION, 0, Scale::Same},
    {V4L2_CID_GAIN, V4L2_CID_AUTOGAIN, Scale::Same},
};
// By CameraControlProperty.
constexpr Mapping kCamera[] = {
    {V4L2_CID_PAN_ABSOLUTE, 0, Scale::ArcSeconds},
    {V4L2_CID_TILT_ABSOLUTE, 0, Scale::ArcSeconds},
    {0, 0, Scale::Same},  // roll: no V4L2 control
    {V4L2_CID_ZOOM_ABSOLUTE, 0, Scale::Same},
    {V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_EXPOSURE_AUTO, Scale::Exposure},
    {V4L2_CID_IRIS_ABSOLUTE, 0, Scale::Same},
    {V4L2_CID_FOCUS_ABSOLUTE, V4L2_CID_FOCUS_AUTO, Scale::Same},
};

// The property number is the table index, so the rows must stay in enum order. Numbers outside the
// table give null, which callers treat like a missing control.
const Mapping* mappingOf(PropertyKind kind, LONG property) {
  if (kind == PropertyKind::ProcAmp) {
    if (property < 0 || property >= static_cast<LONG>(std::size(kProcAmp))) return nullptr;
    return &kProcAmp[property];
  }
  if (property < 0 || property >= static_cast<LONG>(std::size(kCamera))) return nullptr;
  return &kCamera[property];
}

constexpr LONG kArcSecondsPerDegree = 3600;

// Arc seconds are cut toward zero to whole degrees: 5400 becomes 1 and -5400 becomes -1.
LONG toPlatform(Scale scale, std::int64_t v) {
  switch (scale) {
    case Scale::ArcSeconds:
      return static_cast<LONG>(v / kArcSecondsPerDegree);
    case Scale::Exposure:
      return ControlMap::exposureToLog2(v);
    case Scale::Same:
      break;
  }
  return static_cast<LONG>(v);
}

// Widening before the multiplication keeps a huge degree value from overflowing, so set can still
// compare it with the driver's limits and refuse it.
std::int64_t fromPlatform(Scale scale, LONG v) {
  switch (scale) {
    case Scale::ArcSeconds:
      return std::int64_t{v} * kArcSecondsPerDegree;
    case Scale::Exposure:
      return ControlMap::exposureFromLog2(v);
    case Scale::Same:
      break;
  }
  return v;
}

// Whether the auto control of the exposure menu means automatic.
bool exposureAutomatic(std::int32_t menu) { return menu != V4L2_EXPOSURE_MANUAL; }

}  // namespace

struct ControlMap::Query {
  v4l2_queryctrl q{};
};

LONG ControlMap::exposureToLog2(std::int64_t units) noexcept {
  // Zero and negative times have no logarithm, so they map to a value far below that of any real
  // exposure.
  if (units <= 0) return std::numeric_limits<LONG>::min() / 2;
  // For example, 156 units are 0.0156 s, whose log2 is about -6.002, giving -6.
  return static_cast<LONG>(std::lround(std::log2(static_cast<double>(units) / 10000.0)));
}

std::int64_t ControlMap::exposureFromLog2(LONG value) noexcept {
  const double units = std::ldexp(10000.0, value);  // 2^value seconds in 100 µs
  // 2^17 s is 1310720000 units and fits, but 2^18 s would exceed a 32-bit control value and is
  // capped. At the other end, -20 rounds to 0 units and is raised to 1.
  if (units >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return std::max<std::int64_t>(1, std::llround(units));
}

// False also covers control types that do not fit a plain 32-bit value here. Grabbed and inactive
// controls still pass; set checks those flags itself.
bool ControlMap::query(std::uint32_t id, Query& out) const {
  if (id == 0) return false;
  out.q = v4l2_queryctrl{};
  out.q.id = id;
  if (device_->control(VIDIOC_QUERYCTRL, &out.q) != 0) return false;
  if ((out.q.flags & V4L2_CTRL_FLAG_DISABLED) != 0) return false;
  const auto t = out.q.type;
  return t == V4L2_CTRL_TYPE_INTEGER || t == V4L2_CTRL_TYPE_BOOLEAN || t == V4L2_CTRL_TYPE_MENU;
}

HRESULT ControlMap::read(std::uint32_t id, std::int32_t& value) const {
  v4l2_control c{id, 0};
  if (int e = device_->control(VIDIOC_G_CTRL, &c)) return hresultFromErrno(e);
  value = c.value;
  return S_OK;
}

HRESULT ControlMap::write(std::uint32_t id, std::int32_t value) const {
  v4l2_control c{id, value};
  if (int e = device_->control(VIDIOC_S_CTRL, &c)) {
    // These two errors get the same results as set's own checks for grabbed and inactive controls,
    // so a state that changes between query and write is reported alike.
    if (e == EBUSY) return HRESULT_FROM_WIN32(kErrorBusy);
    if (e == EACCES) return VFW_E_WRONG_STATE;  // read-only for now (inactive)
    return hresultFromErrno(e);
  }
  return S_OK;
}

HRESULT ControlMap::range(PropertyKind kind, LONG property, LONG& min, LONG& max, LONG& step, LONG& def,
                          LONG& caps) const {
  const Mapping* m = mappingOf(kind, property);
  Query q;
  // The query also fails when the device has vanished, so gone() decides which of the two errors
  // the caller sees.
  if (m == nullptr || !query(m->value, q))
    return device_->gone() ? HRESULT_DEVICE_NOT_CONNECTED : E_PROP_ID_UNSUPPORTED;
  min = toPlatform(m->scale, q.q.minimum);
  max = toPlatform(m->scale, q.q.maximum);
  def = toPlatform(m->scale, q.q.default_value);
  // A driver step finer than a degree, such as 900 arc seconds, would convert to 0 and is raised
  // to 1. Exposure moves in whole powers of two, so its step is 1 whatever the driver says.
  step = m->scale == Scale::Exposure ? 1 : std::max<LONG>(1, toPlatform(m->scale, std::max<std::int32_t>(q.q.step, 1)));
  // Rounding to the nearest power can land outside the limits. A driver minimum of 3 units rounds
  // to -12, which converts back to 2, so min moves up to -11 (5 units). A maximum of 2047 rounds
  // to -2, which is 2500 units, so max moves down to -3 (1250 units).
  if (m->scale == Scale::Exposure) {
    // Whole powers of two inside the driver's range.
    while (exposureFromLog2(min) < q.q.minimum) ++min;
    while (max > min && exposureFromLog2(max) > q.q.maximum) --max;
  }
  Query a;
  caps = query(m->automatic, a) ? LONG{VideoProcAmp_Flags_Auto | VideoProcAmp_Flags_Manual}
                                : LONG{VideoProcAmp_Flags_Manual};
  return S_OK;
}

HRESULT ControlMap::get(PropertyKind kind, LONG property, LONG& value, LONG& flags) const {
  const Mapping* m = mappingOf(kind, property);
  Query q;
  if (m == nullptr || !query(m->value, q))
    return device_->gone() ? HRESULT_DEVICE_NOT_CONNECTED : E_PROP_ID_UNSUPPORTED;
  std::int32_t raw = 0;
  HRESULT hr = read(m->value, raw);
  if (FAILED(hr)) return hr;
  value = toPlatform(m->scale, raw);
  flags = VideoProcAmp_Flags_Manual;  // the same bits as CameraControl_Flags_*
  Query a;
  if (query(m->automatic, a)) {
    std::int32_t mode = 0;
    hr = read(m->automatic, mode);
    if (FAILED(hr)) return hr;
    // The exposure control is a menu in which full auto is 0 and manual is 1, so the nonzero test
    // used for the other auto controls would read it backwards.
    const bool automatic = m->scale == Scale::Exposure ? exposureAutomatic(mode) : mode != 0;
    if (automatic) flags = VideoProcAmp_Flags_Auto;
  }
  return S_OK;
}

HRESULT ControlMap::set(PropertyKind kind, LONG property, LONG value, LONG flags) const {
  const Mapping* m = mappingOf(kind, property);
  Query q;
  if (m == nullptr || !query(m->value, q))
    return device_->gone() ? HRESULT_DEVICE_NOT_CONNECTED : E_PROP_ID_UNSUPPORTED;
  // Exactly one of the two flags must be given; neither or both together is refused.
  if (flags != VideoProcAmp_Flags_Auto && flags != VideoProcAmp_Flags_Manual) return E_INVALIDARG;
  Query a;
  const bool hasAuto = query(m->automatic, a);
  const bool automatic = flags == VideoProcAmp_Flags_Auto;
  if (automatic && !hasAuto) return E_INVALIDARG;
  // Either control being grabbed ends the call before anything is written, so the mode never
  // changes without its value.
  if ((q.q.flags & V4L2_CTRL_FLAG_GRABBED) != 0 || (hasAuto && (a.q.flags & V4L2_CTRL_FLAG_GRABBED) != 0))
    return HRESULT_FROM_WIN32(kErrorBusy);
  // A manual value is checked before the auto mode changes, so a refused one changes nothing.
  std::int64_t raw = fromPlatform(m->scale, value);
  // Exposure is checked in log2 units against the trimmed limits that range reports, so each value
  // a caller was offered is accepted here.
  if (!automatic && m->scale == Scale::Exposure) {
    LONG lo = 0, hi = 0, step = 0, def = 0, caps = 0;
    HRESULT hr = range(kind, property, lo, hi, step, def, caps);
    if (FAILED(hr)) return hr;
    if (value < lo || value > hi) return E_INVALIDARG;
    // Onto the driver's step, nearest below.
    const std::int64_t stepRaw = std::max<std::int32_t>(q.q.step, 1);
    // With minimum 3 and step 5, a request of -6 gives 156 units, and 3 + 153 / 5 * 5 lands on
    // 153.
    raw = q.q.minimum + (raw - q.q.minimum) / stepRaw * stepRaw;
  } else if (!automatic) {
    const std::int64_t stepRaw = std::max<std::int32_t>(q.q.step, 1);
    // Steps count from the minimum, not from zero: with minimum -10 and step 4, -6 and -2 are
    // accepted but 0 is not.
    if (raw < q.q.minimum || raw > q.q.maximum || (raw - q.q.minimum) % stepRaw != 0) return E_INVALIDARG;
  }
  // The mode is written before the value because drivers commonly hold the manual control inactive
  // while its auto mode is on.
  if (hasAuto) {
    std::int32_t mode = automatic ? 1 : 0;
    if (m->scale == Scale::Exposure) {
      // The menu: full auto where offered, else aperture priority (the usual UVC answer).
      if (!automatic) {
        mode = V4L2_EXPOSURE_MANUAL;
      } else {
        v4l2_querymenu item{};
        item.id = m->automatic;
        item.index = V4L2_EXPOSURE_AUTO;
        mode = device_->control(VIDIOC_QUERYMENU, &item) == 0 ? V4L2_EXPOSURE_AUTO : V4L2_EXPOSURE_APERTURE_PRIORITY;
      }
    }
    HRESULT hr = write(m->automatic, mode);
    if (FAILED(hr)) return hr;
    if (automatic) return S_OK;  // the value is the device's to choose
    // The flags in q date from before the mode switch; without this second query the inactive test
    // below could refuse a value that is now writable.
    query(m->value, q);          // the value may have become active
  }
  if ((q.q.flags & V4L2_CTRL_FLAG_INACTIVE) != 0) return VFW_E_WRONG_STATE;
  // The limits are 32-bit, so clamping to them also makes the narrowing cast lossless.
  return write(m->value, static_cast<std::int32_t>(std::clamp<std::int64_t>(raw, q.q.minimum, q.q.maximum)));
}

LONG ControlMap::flipCaps() const {
  Query q;
  LONG caps = 0;
  if (query(V4L2_CID_HFLIP, q)) caps |= VideoControlFlag_FlipHorizontal;
  if (query(V4L2_CID_VFLIP, q)) caps |= VideoControlFlag_FlipVertical;
  return caps;
}

// A flip whose read fails is reported as off, as there is no error to return here.
LONG ControlMap::flipMode() const {
  LONG mode = 0;
  std::int32_t v = 0;
  const LONG caps = flipCaps();
  if ((caps & VideoControlFlag_FlipHorizontal) != 0 && SUCCEEDED(read(V4L2_CID_HFLIP, v)) && v != 0)
    mode |= VideoControlFlag_FlipHorizontal;
  if ((caps & VideoControlFlag_FlipVertical) != 0 && SUCCEEDED(read(V4L2_CID_VFLIP, v)) && v != 0)
    mode |= VideoControlFlag_FlipVertical;
  return mode;
}

// Bits the node lacks are refused before any write. Both offered flips are then written, so a bit
// absent from mode switches that flip off; mode 0 clears both. If the vertical write fails, the
// horizontal change stays in place.
HRESULT ControlMap::setFlipMode(LONG mode) const {
  const LONG caps = flipCaps();
  if ((mode & ~caps) != 0) return E_INVALIDARG;
  if ((caps & VideoControlFlag_FlipHorizontal) != 0) {
    HRESULT hr = write(V4L2_CID_HFLIP, (mode & VideoControlFlag_FlipHorizontal) != 0 ? 1 : 0);
    if (FAILED(hr)) return hr;
  }
  if ((caps & VideoControlFlag_FlipVertical) != 0)
    return write(V4L2_CID_VFLIP, (mode & VideoControlFlag_FlipVertical) != 0 ? 1 : 0);
  return S_OK;
}

}  // namespace platform::v4l2
