// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/genicam/GenicamFormats.h"

#include <platform/diagnostics.h>

#include <arv.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform::genicam {

namespace {

// Intervals count units of 100 ns, so this is about 30 frames a second. It stands for the current,
// shortest and longest interval alike when the camera gives no usable rate range.
constexpr REFERENCE_TIME kDefaultInterval = 333333;
// The 100 ns units in one second: dividing by a rate gives its interval, so 25 frames a second
// become 400000.
constexpr double kUnits = 10'000'000.0;

}  // namespace

// GUID_NULL makes enumerateCapabilities skip the format. A format added here also needs its depth
// in bitCountOf, which takes 16 bits for subtypes it doesn't test for.
GUID subtypeOfPixelFormat(std::uint32_t pixelFormat) noexcept {
  switch (pixelFormat) {
    case ARV_PIXEL_FORMAT_MONO_8:
      return MEDIASUBTYPE_Y800;
    case ARV_PIXEL_FORMAT_MONO_16:
      return MEDIASUBTYPE_Y16;
    case ARV_PIXEL_FORMAT_RGB_8_PACKED:
      return MEDIASUBTYPE_RGB24;
    case ARV_PIXEL_FORMAT_YUV_422_PACKED:  // YUV422_8_UYVY
      return MEDIASUBTYPE_UYVY;
    case ARV_PIXEL_FORMAT_YUV_422_YUYV_PACKED:  // YUV422_8
      return MEDIASUBTYPE_YUY2;
    case ARV_PIXEL_FORMAT_BAYER_BG_8:
      return MEDIASUBTYPE_BayerBGGR8;
    case ARV_PIXEL_FORMAT_BAYER_GB_8:
      return MEDIASUBTYPE_BayerGBRG8;
    case ARV_PIXEL_FORMAT_BAYER_GR_8:
      return MEDIASUBTYPE_BayerGRBG8;
    case ARV_PIXEL_FORMAT_BAYER_RG_8:
      return MEDIASUBTYPE_BayerRGGB8;
    default:
      return GUID_NULL;
  }
}

bool isBayer(const GUID& subtype) noexcept {
  return subtype == MEDIASUBTYPE_BayerBGGR8 || subtype == MEDIASUBTYPE_BayerGBRG8 ||
         subtype == MEDIASUBTYPE_BayerGRBG8 || subtype == MEDIASUBTYPE_BayerRGGB8;
}

WORD bitCountOf(const GUID& subtype) noexcept {
  if (subtype == MEDIASUBTYPE_RGB24) return 24;
  if (subtype == MEDIASUBTYPE_Y800 || isBayer(subtype)) return 8;
  return 16;  // Y16, UYVY, YUY2
}

// The width is widened to 64 bits before the first multiplication, so the product can't overflow a
// LONG. Rows are counted without padding: 640 x 480 in RGB24 is 640 * 480 * 24 / 8 = 921600 bytes.
std::int64_t frameBytesOf(const GUID& subtype, LONG width, LONG height) noexcept {
  return std::int64_t{width} * height * bitCountOf(subtype) / 8;
}

std::vector<Capability> enumerateCapabilities(const GenicamCamera& camera) {
  std::vector<Capability> caps;
  std::int64_t wMin = 0, wMax = 0, wStep = 1, hMin = 0, hMax = 0, hStep = 1;
  // Both ranges must be readable, start above zero and not be reversed; otherwise the caller gets
  // an empty list rather than an error.
  if (FAILED(camera.integerBounds("Width", wMin, wMax, wStep)) ||
      FAILED(camera.integerBounds("Height", hMin, hMax, hStep)) || wMin <= 0 || hMin <= 0 || wMax < wMin ||
      hMax < hMin) {
    diag::write(diag::Level::Warning, "genicam",
                [&] { return camera.id() + ": no usable Width/Height ranges; no formats offered"; });
    return caps;
  }
  // Larger maximums are cut to 32768, which also keeps them well inside the LONG fields of SIZE.
  constexpr std::int64_t kMaxDimension = 1 << 15;
  wMax = std::min(wMax, kMaxDimension);
  hMax = std::min(hMax, kMaxDimension);
  // Frame intervals: the rate range when the camera has one, its current rate first.
  REFERENCE_TIME current = kDefaultInterval, shortest = kDefaultInterval, longest = kDefaultInterval;
  double rate = 0, rateMin = 0, rateMax = 0;
  // The defaults are replaced together or not at all. The tests for rates above zero also protect
  // the divisions below.
  if (SUCCEEDED(camera.getFloat("AcquisitionFrameRate", rate)) &&
      SUCCEEDED(camera.floatBounds("AcquisitionFrameRate", rateMin, rateMax)) && rate > 0 && rateMin > 0 &&
      rateMax >= rateMin) {
    current = static_cast<REFERENCE_TIME>(std::llround(kUnits / rate));
    // Rate and interval are reciprocal, so the highest rate gives the shortest interval: 10 to 50
    // frames a second become 1000000 down to 200000.
    shortest = static_cast<REFERENCE_TIME>(std::llround(kUnits / rateMax));
    longest = static_cast<REFERENCE_TIME>(std::llround(kUnits / rateMin));
  }
  for (std::uint32_t format : camera.pixelFormats()) {
    const GUID subtype = subtypeOfPixelFormat(format);
    if (subtype == GUID_NULL) {
      diag::write(diag::Level::Info, "genicam", [&] {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08x", format);
        return camera.id() + ": pixel format " + code + " has no subtype; not offered";
      });
      continue;
    }
    Capability c;
    c.pixelFormat = format;
    c.subtype = subtype;
    c.kind = v4l2::SizeKind::Stepwise;
    c.minSize = SIZE{static_cast<LONG>(wMin), static_cast<LONG>(hMin)};
    c.maxSize = SIZE{static_cast<LONG>(wMax), static_cast<LONG>(hMax)};
    // An increment of zero or less becomes 1, so each entry has a positive step.
    c.stepX = static_cast<int>(std::max<std::int64_t>(wStep, 1));
    c.stepY = static_cast<int>(std::max<std::int64_t>(hStep, 1));
    c.intervals = {current};
    // Equal values are listed once. A current interval of 400000 within 200000 to 1000000 gives
    // {400000, 200000, 1000000}; a fixed rate gives a single interval.
    if (shortest != current) c.intervals.push_back(shortest);
    if (longest != current && longest != shortest) c.intervals.push_back(longest);
    c.minInterval = shortest;
    c.maxInterval = longest;
    caps.push_back(std::move(c));
  }
  return caps;
}

}  // namespace platform::genicam
