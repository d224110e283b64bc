// SPDX-License-Identifier: LGPL-2.1-or-later
// Color Space Converter (CLSID_ColourConverter): a registered transform that turns YUY2,
// UYVY, I420, NV12, RGB24 and RGB32 video into RGB32 or RGB24 of the same size, so that the
// intelligent connect can put it between a camera and a sink that wants RGB.
//
// Layouts: RGB output is bottom-up (positive biHeight), BGR byte order, rows padded to 4
// bytes. RGB input is bottom-up for a positive biHeight and top-down for a negative one;
// YUV input is always top-down, whatever the sign. YUV planes are unpadded: a packed row is
// ceil(width / 2) * 4 bytes, a luma row `width` bytes, a chroma row ceil(width / 2) samples,
// and there are ceil(height / 2) chroma rows. rcSource and rcTarget are not looked at: the
// whole bitmap is converted. YUV is read as BT.601, limited range.
//
// Conversion is libyuv's (docs/performance.md has the measurements behind the choice).
#pragma once

#include <platform/base/TransformFilter.h>

#include <cstddef>
#include <vector>

ORVEX_DEFINE_GUID(CLSID_ColourConverter, 0x1643E180, 0x90F5, 0x11CE, 0x97, 0xD5, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);

namespace platform::detail {

enum class PixelLayout { YUY2 = 1, UYVY, I420, NV12, RGB24, RGB32 };
enum class RowOrder { TopDown = 1, BottomUp };

// The layout of a video subtype; false for a subtype the converter does not take.
bool pixelLayoutOf(REFGUID subtype, PixelLayout& layout) noexcept;

// Bytes of one width x height frame in `layout` (see the top of this file); 0 when the
// frame would not fit a sample (more than 2^31 - 1 bytes) or a size is not positive.
std::size_t frameBytes(PixelLayout layout, LONG width, LONG height) noexcept;

// One frame at a time from an input layout to a bottom-up RGB24 or RGB32 frame. Used on one
// thread at a time.
class ColourConversion {
 public:
  // Sets up width x height frames of `in`, whose rows come in `inOrder`, to `out`. Allocates
  // the row buffer that some pairs need (only when it grows). False for an output that is
  // not RGB or a size that frameBytes refuses.
  bool prepare(PixelLayout in, RowOrder inOrder, PixelLayout out, LONG width, LONG height);
  std::size_t inputBytes() const noexcept { return inBytes_; }
  std::size_t outputBytes() const noexcept { return outBytes_; }
  // Converts one frame: `src` holds inputBytes(), `dst` outputBytes(). Allocates nothing.
  void convert(const BYTE* src, BYTE* dst) noexcept;
  // Frees the row buffer.
  void release() noexcept;

 private:
  PixelLayout in_ = PixelLayout::YUY2;
  PixelLayout out_ = PixelLayout::RGB32;
  bool flip_ = false;
  int width_ = 0;
  int height_ = 0;
  std::size_t inBytes_ = 0;
  std::size_t outBytes_ = 0;
  std::vector<BYTE> row_;  // one BGRA row, for packed YUV to RGB24
};

}  // namespace platform::detail
