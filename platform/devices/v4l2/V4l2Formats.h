// SPDX-License-Identifier: LGPL-2.1-or-later
// What a V4L2 node can deliver, in the platform's terms: pixel formats as media subtypes,
// frame sizes as capability entries, frame intervals in 100 ns.
#pragma once

#include "devices/v4l2/V4l2Device.h"

#include <platform/media.h>

#include <cstdint>
#include <vector>

namespace platform::v4l2 {

enum class SizeKind { Discrete = 1, Stepwise, Continuous };

// One IAMStreamConfig entry: one pixel format at one size (discrete) or over a size range.
struct Capability {
  std::uint32_t pixelFormat = 0;
  GUID subtype = GUID_NULL;
  SizeKind kind = SizeKind::Discrete;
  SIZE minSize{};
  SIZE maxSize{};
  int stepX = 1;
  int stepY = 1;
  // Discrete intervals at the entry's default size in the driver's order (the first is the
  // default); for an interval range its two ends.
  std::vector<REFERENCE_TIME> intervals;
  REFERENCE_TIME minInterval = 0;
  REFERENCE_TIME maxInterval = 0;

  bool accepts(LONG width, LONG height) const noexcept;
  // The size a default type of this entry has (the largest).
  SIZE defaultSize() const noexcept { return maxSize; }
};

// Entry `index` of `caps` when it takes `size`, else null (an index out of range too).
const Capability* entryAt(const std::vector<Capability>& caps, LONG index, SIZE size) noexcept;

// The media subtype of a V4L2 pixel format: the platform's name where there is one, else
// the FOURCC subtype of the code.
GUID subtypeOf(std::uint32_t pixelFormat) noexcept;
// Whether the subtype's rows run bottom-up while the device's run top-down (RGB), so that
// frames are turned over before they go out.
bool bottomUp(const GUID& subtype) noexcept;
bool compressed(const GUID& subtype) noexcept;
WORD bitCountOf(const GUID& subtype) noexcept;
// Bytes of one uncompressed frame at this size (a bound for compressed ones), 64 bits wide.
std::int64_t frameBytesOf(const GUID& subtype, LONG width, LONG height) noexcept;
// A V4L2 frame interval in 100 ns; 0 for a malformed one (zero numerator or denominator).
REFERENCE_TIME intervalOf(const v4l2_fract& f) noexcept;
v4l2_fract fractionOf(REFERENCE_TIME interval) noexcept;

// Every capability entry of the node; malformed driver answers (zero sizes, zero intervals,
// empty steps, inverted ranges) are left out and reported on category "v4l2".
std::vector<Capability> enumerateCapabilities(const V4l2Device& device);
// The frame intervals the driver offers for a format at one size, in its order (a range as
// its two ends). Empty when it names none.
std::vector<REFERENCE_TIME> frameIntervals(const V4l2Device& device, std::uint32_t pixelFormat, LONG width,
                                           LONG height);

}  // namespace platform::v4l2
