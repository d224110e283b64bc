// SPDX-License-Identifier: LGPL-2.1-or-later
// EncoderInput: one input frame (a layout of the colour converter's) into the planes of the
// pixel format its encoder takes, with libyuv (docs/performance.md measured libswscale 4 to 8
// times slower on packed YUV). YUV stays YUV and RGB becomes BGRA or YUV; YUV going to a
// full-range JPEG format is stretched from limited range.
#pragma once

#include "filters/ColourConverter.h"
#include "filters/EncoderCatalog.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <array>
#include <vector>

namespace platform::detail {

class EncoderInput {
 public:
  // The encoder's pixel format for frames of `layout`.
  static AVPixelFormat targetFormat(const EncoderEntry& entry, PixelLayout layout) noexcept;

  // Sets up width x height frames of `layout` (rows in `order`) for `entry`. Allocates the
  // scratch planes some pairs need. False for a size frameBytes refuses.
  bool prepare(const EncoderEntry& entry, PixelLayout layout, RowOrder order, int width, int height);
  AVPixelFormat format() const noexcept { return format_; }
  std::size_t inputBytes() const noexcept { return inBytes_; }
  // Fills `frame` (allocated for format() and the size) from `src` (inputBytes()). Allocates
  // nothing.
  void convert(const BYTE* src, AVFrame* frame) noexcept;
  void release() noexcept;

 private:
  void stretchToFullRange(AVFrame* frame) noexcept;

  PixelLayout layout_ = PixelLayout::YUY2;
  bool flip_ = false;  // bottom-up RGB, read from its last row
  bool fullRange_ = false;
  AVPixelFormat format_ = AV_PIX_FMT_NONE;
  int width_ = 0;
  int height_ = 0;
  std::size_t inBytes_ = 0;
  std::vector<BYTE> scratch_;  // I420 planes for NV12 -> 4:2:2
  std::array<BYTE, 256> lumaRange_{};
  std::array<BYTE, 256> chromaRange_{};
};

}  // namespace platform::detail
