// SPDX-License-Identifier: LGPL-2.1-or-later
// FrameScaler: one video frame of any layout the renderer takes, converted to 32-bit B, G, R, X
// pixels, top row first, and scaled to the window's size (bilinear).
//
// A frame of the window's size is converted straight into the destination. A YUV frame for a
// window of exactly half its width and height is halved plane by plane, and only the
// window's pixels are converted. A YUV frame for a window of less than half its rows is
// first scaled vertically in its own layout, so only the window's rows are converted, and
// then horizontally in B, G, R, X. Any other frame (RGB, or a window of more than half the
// frame's rows) is converted into one frame-sized scratch picture and scaled from there;
// RGB32 is scaled straight from the sample. Scratch buffers are made on the first frame that
// needs them and kept until the input or window size changes, so steady streaming allocates
// nothing of its own. RGB input is bottom-up for a positive biHeight, top-down for a
// negative one; YUV input is top-down (as the colour converter reads it: BT.601, limited
// range).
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
  // bytes a row. False when a scratch buffer cannot be made (nothing drawn).
  bool draw(const BYTE* src, std::uint8_t* dst, int dstStride, int dstWidth, int dstHeight) noexcept;
  // Frees the scratch buffers.
  void release() noexcept;

 private:
  void toArgb(const BYTE* src, std::uint8_t* dst, int dstStride) const noexcept;
  // For a window of less than half the rows: scales the YUV frame `src` to dstHeight rows in its own
  // layout, converts those, and scales the pixels to dstWidth.
  bool shrinkRowsThenConvert(const BYTE* src, std::uint8_t* dst, int dstStride, int dstWidth, int dstHeight) noexcept;
  // For a window of exactly half the frame's width and height: halves the YUV frame `src`
  // plane by plane, chroma to the window's full size, and converts the result as 4:4:4.
  bool halveInPlanes(const BYTE* src, std::uint8_t* dst, int dstStride, int dstWidth, int dstHeight) noexcept;
  static bool fit(std::vector<std::uint8_t>& buffer, std::size_t bytes) noexcept;

  PixelLayout layout_ = PixelLayout::YUY2;
  RowOrder order_ = RowOrder::TopDown;
  LONG width_ = 0;
  LONG height_ = 0;
  std::size_t inBytes_ = 0;
  std::vector<std::uint8_t> scratch_;  // the frame (or its scaled rows) in B, G, R, X
  std::vector<std::uint8_t> planes_;   // the frame's rows scaled in its own layout
};

}  // namespace platform::detail
