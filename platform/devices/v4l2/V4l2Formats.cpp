// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/v4l2/V4l2Formats.h"

#include <platform/diagnostics.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace platform::v4l2 {

namespace {

// A driver that never ends a list is cut off here.
constexpr std::uint32_t kMaxEntries = 256;
// Keeps sizes within LONG and the pixel count within 2^30.
constexpr LONG kMaxDimension = 1 << 15;
constexpr REFERENCE_TIME kDefaultInterval = 333333;

// The lowest byte is the first character: 0x56595559 gives "YUYV". Bytes outside printable ASCII
// become '?', so the text can go into a log line.
std::string fourccText(std::uint32_t code) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((code >> (8 * i)) & 0xFF);
    s += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return s;
}

void reportSkipped(const V4l2Device& device, std::uint32_t format, const std::string& what) {
  diag::write(diag::Level::Warning, "v4l2",
              [&] { return device.path() + ": " + fourccText(format) + ": " + what + " skipped"; });
}

bool validSize(std::uint32_t w, std::uint32_t h) {
  return w > 0 && h > 0 && w <= static_cast<std::uint32_t>(kMaxDimension) &&
         h <= static_cast<std::uint32_t>(kMaxDimension);
}

}  // namespace

// The grid starts at minSize, not at zero: with a minimum of 160 and a step of 16, 176 fits and
// 170 does not. The range test comes first, so the remainders are taken of non-negative numbers.
bool Capability::accepts(LONG width, LONG height) const noexcept {
  if (width < minSize.cx || width > maxSize.cx || height < minSize.cy || height > maxSize.cy) return false;
  // A step below 1 counts as 1, which avoids a division by zero.
  return (width - minSize.cx) % std::max(stepX, 1) == 0 && (height - minSize.cy) % std::max(stepY, 1) == 0;
}

// The pointer refers into `caps` and is valid only while that vector is unchanged.
const Capability* entryAt(const std::vector<Capability>& caps, LONG index, SIZE size) noexcept {
  if (index < 0 || static_cast<std::size_t>(index) >= caps.size()) return nullptr;
  const Capability& c = caps[static_cast<std::size_t>(index)];
  return c.accepts(size.cx, size.cy) ? &c : nullptr;
}

GUID subtypeOf(std::uint32_t pixelFormat) noexcept {
  switch (pixelFormat) {
    case V4L2_PIX_FMT_YUYV:
      return MEDIASUBTYPE_YUY2;
    case V4L2_PIX_FMT_UYVY:
      return MEDIASUBTYPE_UYVY;
    case V4L2_PIX_FMT_YVYU:
      return MEDIASUBTYPE_YVYU;
    // Both JPEG codes share one subtype, so the subtype alone does not lead back to the pixel
    // format; Capability keeps both.
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
      return MEDIASUBTYPE_MJPG;
    case V4L2_PIX_FMT_NV12:
      return MEDIASUBTYPE_NV12;
    case V4L2_PIX_FMT_YUV420:
      return MEDIASUBTYPE_I420;
    case V4L2_PIX_FMT_YVU420:
      return MEDIASUBTYPE_YV12;
    case V4L2_PIX_FMT_GREY:
      return MEDIASUBTYPE_Y800;
    case V4L2_PIX_FMT_Y16:
      return MEDIASUBTYPE_Y16;
    case V4L2_PIX_FMT_BGR24:
      return MEDIASUBTYPE_RGB24;
    case V4L2_PIX_FMT_XBGR32:
    case V4L2_PIX_FMT_BGR32:
      return MEDIASUBTYPE_RGB32;
    case V4L2_PIX_FMT_H264:
      return MEDIASUBTYPE_H264;
    default: {
      GUID g = MEDIASUBTYPE_YUY2;  // the FOURCC subtype form: only Data1 differs
      g.Data1 = pixelFormat;
      return g;
    }
  }
}

bool bottomUp(const GUID& subtype) noexcept { return subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_RGB32; }

bool compressed(const GUID& subtype) noexcept { return subtype == MEDIASUBTYPE_MJPG || subtype == MEDIASUBTYPE_H264; }

// Averages over all planes: 12 for the 4:2:0 formats. Compressed subtypes get a nominal 24, and
// whatever is not named here gets 16, as YUY2 and Y16 need.
WORD bitCountOf(const GUID& subtype) noexcept {
  if (subtype == MEDIASUBTYPE_RGB24) return 24;
  if (subtype == MEDIASUBTYPE_RGB32) return 32;
  if (subtype == MEDIASUBTYPE_NV12 || subtype == MEDIASUBTYPE_I420 || subtype == MEDIASUBTYPE_YV12) return 12;
  if (subtype == MEDIASUBTYPE_Y800) return 8;
  if (compressed(subtype)) return 24;
  return 16;
}

// 640x480 in NV12 is 307200 * 12 / 8 = 460800 bytes. At the largest size with 32 bits a pixel the
// product in bits is 2^35, so the arithmetic is done in 64 bits.
std::int64_t frameBytesOf(const GUID& subtype, LONG width, LONG height) noexcept {
  const std::int64_t pixels = std::int64_t{width} * height;
  if (compressed(subtype)) return pixels * 2;  // a bound; the driver's sizeimage is used when known
  return pixels * bitCountOf(subtype) / 8;
}

REFERENCE_TIME intervalOf(const v4l2_fract& f) noexcept {
  if (f.numerator == 0 || f.denominator == 0) return 0;
  // 1/30 s gives 333333 and 1001/30000 s gives 333666, rounded down. The product of a 32-bit
  // numerator and 10^7 fits 64 bits. An interval shorter than 100 ns becomes 0 and is treated like
  // a malformed one.
  return static_cast<REFERENCE_TIME>(std::uint64_t{f.numerator} * 10'000'000ULL / f.denominator);
}

v4l2_fract fractionOf(REFERENCE_TIME interval) noexcept {
  // Zero or negative means no rate was asked for, and about 30 frames a second is used. The upper
  // clamp below keeps the numerator within 32 bits, roughly 429 seconds.
  if (interval <= 0) interval = kDefaultInterval;
  // In 100 ns: exact for every interval the platform can express.
  return v4l2_fract{static_cast<std::uint32_t>(std::min<REFERENCE_TIME>(interval, 0xFFFFFFFFLL)), 10'000'000};
}

std::vector<REFERENCE_TIME> frameIntervals(const V4l2Device& device, std::uint32_t pixelFormat, LONG width,
                                           LONG height) {
  std::vector<REFERENCE_TIME> out;
  for (std::uint32_t i = 0; i < kMaxEntries; ++i) {
    v4l2_frmivalenum e{};
    e.index = i;
    e.pixel_format = pixelFormat;
    e.width = static_cast<std::uint32_t>(width);
    e.height = static_cast<std::uint32_t>(height);
    // The end of the list and a driver without this ioctl look the same here; both leave what was
    // gathered so far.
    if (device.control(VIDIOC_ENUM_FRAMEINTERVALS, &e) != 0) break;
    if (e.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      const REFERENCE_TIME t = intervalOf(e.discrete);
      if (t > 0) {
        out.push_back(t);
      } else {
        reportSkipped(device, pixelFormat, "a zero frame interval");
      }
      // A bad discrete entry costs only itself; the list is read on.
      continue;
    }
    // A range is one answer, at index 0.
    const REFERENCE_TIME lo = intervalOf(e.stepwise.min);
    const REFERENCE_TIME hi = intervalOf(e.stepwise.max);
    if (lo > 0 && hi >= lo) {
      out.push_back(lo);
      // Equal ends are listed once.
      if (hi != lo) out.push_back(hi);
    } else {
      reportSkipped(device, pixelFormat, "a malformed frame-interval range");
    }
    break;
  }
  return out;
}

namespace {

// Completes an entry with its intervals and moves it into `out`, so `c` must not be used
// afterwards.
void finish(const V4l2Device& device, Capability& c, std::vector<Capability>& out) {
  // Asked at the largest size, the entry's default; for a size range, smaller sizes may offer
  // other rates that are not listed here.
  c.intervals = frameIntervals(device, c.pixelFormat, c.maxSize.cx, c.maxSize.cy);
  if (c.intervals.empty()) {
    // No interval list: the rate the node runs at now, else the usual one.
    v4l2_streamparm parm{};
    parm.type = device.bufferType();
    REFERENCE_TIME t = 0;
    if (device.control(VIDIOC_G_PARM, &parm) == 0) t = intervalOf(parm.parm.capture.timeperframe);
    // At least one interval is present from here on, which the dereferences below depend on.
    c.intervals.push_back(t > 0 ? t : kDefaultInterval);
  }
  // Searched for, because the driver's order need not be sorted.
  c.minInterval = *std::min_element(c.intervals.begin(), c.intervals.end());
  c.maxInterval = *std::max_element(c.intervals.begin(), c.intervals.end());
  out.push_back(std::move(c));
}

}  // namespace

// Walks formats, then the sizes of each, and lets finish() add the intervals. The order of entries
// follows the driver's, and their positions are the indexes entryAt takes.
std::vector<Capability> enumerateCapabilities(const V4l2Device& device) {
  std::vector<Capability> out;
  for (std::uint32_t f = 0; f < kMaxEntries; ++f) {
    v4l2_fmtdesc desc{};
    desc.index = f;
    desc.type = device.bufferType();
    if (device.control(VIDIOC_ENUM_FMT, &desc) != 0) break;
    const std::uint32_t format = desc.pixelformat;
    Capability base;
    base.pixelFormat = format;
    base.subtype = subtypeOf(format);
    bool any = false;
    for (std::uint32_t s = 0; s < kMaxEntries; ++s) {
      v4l2_frmsizeenum e{};
      e.index = s;
      e.pixel_format = format;
      if (device.control(VIDIOC_ENUM_FRAMESIZES, &e) != 0) break;
      // Set even when the size turns out malformed, so a driver that lists only bad sizes gets no
      // entry from the current-format fallback below.
      any = true;
      // A fresh copy for each size, as finish() empties the one it is given.
      Capability c = base;
      if (e.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        if (!validSize(e.discrete.width, e.discrete.height)) {
          reportSkipped(
              device, format,
              "a frame size of " + std::to_string(e.discrete.width) + "x" + std::to_string(e.discrete.height));
          continue;
        }
        c.kind = SizeKind::Discrete;
        c.minSize = c.maxSize = SIZE{static_cast<LONG>(e.discrete.width), static_cast<LONG>(e.discrete.height)};
        finish(device, c, out);
        continue;
      }
      const auto& r = e.stepwise;
      const bool continuous = e.type == V4L2_FRMSIZE_TYPE_CONTINUOUS;
      // Checked while still unsigned, before the casts to LONG. A zero step would divide by zero
      // below; continuous ranges use 1 and are exempt.
      if (!validSize(r.min_width, r.min_height) || !validSize(r.max_width, r.max_height) || r.min_width > r.max_width ||
          r.min_height > r.max_height || (!continuous && (r.step_width == 0 || r.step_height == 0))) {
        reportSkipped(device, format, "a malformed frame-size range");
        break;
      }
      c.kind = continuous ? SizeKind::Continuous : SizeKind::Stepwise;
      c.minSize = SIZE{static_cast<LONG>(r.min_width), static_cast<LONG>(r.min_height)};
      // Clamped to fit an int; a step that large exceeds any valid span, so the result is the
      // same. With minimum 160, maximum 1000 and step 16, the largest width becomes 160 + 840 / 16
      // * 16 = 992, which accepts() takes.
      c.stepX = continuous ? 1 : static_cast<int>(std::min<std::uint32_t>(r.step_width, kMaxDimension));
      c.stepY = continuous ? 1 : static_cast<int>(std::min<std::uint32_t>(r.step_height, kMaxDimension));
      // The largest size on the grid.
      c.maxSize = SIZE{c.minSize.cx + (static_cast<LONG>(r.max_width) - c.minSize.cx) / c.stepX * c.stepX,
                       c.minSize.cy + (static_cast<LONG>(r.max_height) - c.minSize.cy) / c.stepY * c.stepY};
      finish(device, c, out);
      break;  // a range is one answer, at index 0
    }
    if (!any) {
      // No size list: the size the node is set to, when it is this format.
      v4l2_format fmt{};
      fmt.type = device.bufferType();
      if (device.control(VIDIOC_G_FMT, &fmt) == 0) {
        const std::uint32_t w = device.multiPlanar() ? fmt.fmt.pix_mp.width : fmt.fmt.pix.width;
        const std::uint32_t h = device.multiPlanar() ? fmt.fmt.pix_mp.height : fmt.fmt.pix.height;
        const std::uint32_t pf = device.multiPlanar() ? fmt.fmt.pix_mp.pixelformat : fmt.fmt.pix.pixelformat;
        // The node reports only its current format, so any other format without a size list yields
        // no entry.
        if (pf == format && validSize(w, h)) {
          Capability c = base;
          c.minSize = c.maxSize = SIZE{static_cast<LONG>(w), static_cast<LONG>(h)};
          finish(device, c, out);
        }
      }
    }
  }
  return out;
}

}  // namespace platform::v4l2
