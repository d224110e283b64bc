// SPDX-License-Identifier: LGPL-2.1-or-later
// FrameScaler: one video frame of any layout the renderer takes, converted to 32-bit B, G, R, X
// pixels, top row first, and scaled to the window's size (bilinear).
//
// A frame of the window's size is converted straight into the destination; any other goes
// through one frame-sized scratch picture, made on the first such frame and kept until the
// input size changes, so steady streaming allocates nothing. RGB input is bottom-up for a
// positive biHeight, top-down for a negative one; YUV input is top-down (as the colour
// converter reads it: BT.601, limited range).
//
// Threads: one at a time.
#pragma once

#include "filters/ColourConverter.h"

#include <cstdint>
#include <vector>

namespace platform::detail {

class FrameScaler {
 public:
  // The input frames from now on. False for a size that frameBytes refuses.
  bool prepare(PixelLayout layout, RowOrder order, LONG width, LONG height);
  // Bytes of one input frame.
  std::size_t inputBytes() const noexcept { return inBytes_; }
  LONG width() const noexcept { return width_; }
  LONG height() const noexcept { return height_; }

  // Draws `src` (inputBytes() long) into `dst`, dstWidth x dstHeight pixels, `dstStride`
  // bytes a row. False when the scratch picture cannot be made (nothing drawn).
  bool draw(const BYTE* src, std::uint8_t* dst, int dstStride, int dstWidth, int dstHeight) noexcept;
  // Frees the scratch picture.
  void release() noexcept;

 private:
  void toArgb(const BYTE* src, std::uint8_t* dst, int dstStride) const noexcept;

  PixelLayout layout_ = PixelLayout::YUY2;
  RowOrder order_ = RowOrder::TopDown;
  LONG width_ = 0;
  LONG height_ = 0;
  std::size_t inBytes_ = 0;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace platform::detail
