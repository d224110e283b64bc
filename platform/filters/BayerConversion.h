// SPDX-License-Identifier: LGPL-2.1-or-later
// Bilinear demosaicing of 8-bit Bayer frames (top-down, unpadded) into bottom-up BGR24
// (rows padded to 4 bytes) or BGRA32 frames of the same size. Edges mirror across the
// border pixel, which keeps the colour pattern. Own kernel: the libyuv of this platform has
// no Bayer input; bench/capture_path measures it.
#pragma once

#include <platform/types.h>

#include <cstddef>

namespace platform::detail {

enum class BayerPattern { BGGR = 1, GBRG, GRBG, RGGB };

class BayerConversion {
 public:
  // Sets up width x height frames (each at least 2) into 24- or 32-bit output; false for
  // another bit count or a size out of range.
  bool prepare(BayerPattern pattern, int bits, LONG width, LONG height) noexcept;
  std::size_t inputBytes() const noexcept { return inBytes_; }
  std::size_t outputBytes() const noexcept { return outBytes_; }
  // One frame: `src` holds inputBytes(), `dst` outputBytes(). Allocates nothing.
  void convert(const BYTE* src, BYTE* dst) const noexcept;

  // The output row stride for `bits` per pixel.
  static std::size_t stride(int bits, LONG width) noexcept;

 private:
  // Input row `y` into output row `out`, kBytes a pixel.
  template <int kBytes>
  void convertRow(const BYTE* src, BYTE* out, int y) const noexcept;

  int rx_ = 0, ry_ = 0;  // where red sits in each 2x2 block
  int bits_ = 24;
  int width_ = 0;
  int height_ = 0;
  std::size_t inBytes_ = 0;
  std::size_t outBytes_ = 0;
};

}  // namespace platform::detail
