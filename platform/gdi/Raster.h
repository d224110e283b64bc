// SPDX-License-Identifier: LGPL-2.1-or-later
// Raster: writes pixels of one DIB section, clipped to it. Coordinates are 64-bit so that
// any pair of int endpoints can be handled exactly; nothing outside [0, width) x [0, height)
// is ever touched. Each call adds what it wrote to the section's dirty area.
#pragma once

#include "gdi/DibPixels.h"

#include <cstdint>

namespace platform::gdi {

class Raster {
 public:
  explicit Raster(DibPixels& pixels) noexcept : p_(pixels) {}

  // Pixels [left, right) x [top, bottom), empty when right <= left or bottom <= top.
  void fill(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom, std::uint32_t raw);
  // The pixels of the line from (x0, y0) towards (x1, y1), the end pixel excluded: one pixel
  // per step of the longer axis, the shorter axis rounded half up.
  void line(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, std::uint32_t raw);
  // One pixel, when inside.
  void pixel(std::int64_t x, std::int64_t y, std::uint32_t raw);
  // One row of `count` pixels from (x, y) where mask[i] is non-zero.
  void maskedRow(std::int64_t x, std::int64_t y, const std::uint8_t* mask, int count, std::uint32_t raw);

 private:
  void put(BYTE* row, LONG x, std::uint32_t raw) const noexcept;
  DibPixels& p_;
};

}  // namespace platform::gdi
