// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filters/FrameScaler.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include <new>

namespace platform::detail {

bool FrameScaler::prepare(PixelLayout layout, RowOrder order, LONG width, LONG height) {
  const std::size_t bytes = frameBytes(layout, width, height);
  if (bytes == 0 || frameBytes(PixelLayout::RGB32, width, height) == 0) return false;
  if (width != width_ || height != height_) release();
  layout_ = layout;
  order_ = order;
  width_ = width;
  height_ = height;
  inBytes_ = bytes;
  return true;
}

void FrameScaler::release() noexcept {
  scratch_.clear();
  scratch_.shrink_to_fit();
  planes_.clear();
  planes_.shrink_to_fit();
}

bool FrameScaler::fit(std::vector<std::uint8_t>& buffer, std::size_t bytes) noexcept {
  if (buffer.size() == bytes) return true;
  try {
    buffer.resize(bytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool FrameScaler::draw(const BYTE* src, std::uint8_t* dst, int dstStride, int dstWidth, int dstHeight) noexcept {
  const int w = static_cast<int>(width_);
  const int h = static_cast<int>(height_);
  if (dstWidth == w && dstHeight == h) {
    toArgb(src, dst, dstStride);
    return true;
  }
  const bool yuv = layout_ != PixelLayout::RGB24 && layout_ != PixelLayout::RGB32;
  // A window of exactly half the frame is done wholly in the planes (libyuv halves with a
  // 2 x 2 average); one of less than half the frame's rows converts only the window's rows.
  // Between half and full height, the extra passes over the rows cost more than the smaller
  // conversion saves (measured with bench/render_path, 1920x1080 to 1280x720), so those
  // frames are converted first.
  if (yuv && dstWidth * 2 == w && dstHeight * 2 == h) return halveInPlanes(src, dst, dstStride, dstWidth, dstHeight);
  if (yuv && dstHeight * 2 < h) return shrinkRowsThenConvert(src, dst, dstStride, dstWidth, dstHeight);
  if (layout_ == PixelLayout::RGB32) {
    // libyuv reads the source from its last row up when given a negative height.
    libyuv::ARGBScale(src, w * 4, w, order_ == RowOrder::BottomUp ? -h : h, dst, dstStride, dstWidth, dstHeight,
                      libyuv::kFilterBilinear);
    return true;
  }
  if (!fit(scratch_, static_cast<std::size_t>(w) * 4 * static_cast<std::size_t>(h))) return false;
  toArgb(src, scratch_.data(), w * 4);
  libyuv::ARGBScale(scratch_.data(), w * 4, w, h, dst, dstStride, dstWidth, dstHeight, libyuv::kFilterBilinear);
  return true;
}

bool FrameScaler::shrinkRowsThenConvert(const BYTE* src, std::uint8_t* dst, int ds, int dw, int dh) noexcept {
  const int w = static_cast<int>(width_);
  const int h = static_cast<int>(height_);
  const int cw = (w + 1) / 2;
  const int ch = (h + 1) / 2;
  const auto area = [](int a, int b) { return static_cast<std::size_t>(a) * static_cast<std::size_t>(b); };
  // The frame scaled to dh rows in its own layout (a plane of the same width scales only
  // vertically, with the rows and weights ARGBScale would use). 4:2:0 chroma is scaled to
  // dh rows too, one chroma row for each row, and converted as 4:2:2.
  const bool packed = layout_ == PixelLayout::YUY2 || layout_ == PixelLayout::UYVY;
  const std::size_t rowsBytes =
      packed ? area(cw * 4, dh)
             : area(w, dh) + 2 * area(cw, dh) + (layout_ == PixelLayout::NV12 ? area(cw * 2, dh) : 0);
  if (!fit(planes_, rowsBytes) || !fit(scratch_, area(w * 4, dh))) return false;
  std::uint8_t* const rows = planes_.data();
  std::uint8_t* const argb = scratch_.data();
  if (packed) {
    libyuv::ScalePlane(src, cw * 4, cw * 4, h, rows, cw * 4, cw * 4, dh, libyuv::kFilterBilinear);
    if (layout_ == PixelLayout::YUY2) {
      libyuv::YUY2ToARGB(rows, cw * 4, argb, w * 4, w, dh);
    } else {
      libyuv::UYVYToARGB(rows, cw * 4, argb, w * 4, w, dh);
    }
  } else {
    std::uint8_t* const y = rows;
    std::uint8_t* const u = y + area(w, dh);
    std::uint8_t* const v = u + area(cw, dh);
    const BYTE* const chroma = src + area(w, h);
    libyuv::ScalePlane(src, w, w, h, y, w, w, dh, libyuv::kFilterBilinear);
    if (layout_ == PixelLayout::I420) {
      libyuv::ScalePlane(chroma, cw, cw, ch, u, cw, cw, dh, libyuv::kFilterBilinear);
      libyuv::ScalePlane(chroma + area(cw, ch), cw, cw, ch, v, cw, cw, dh, libyuv::kFilterBilinear);
    } else {
      std::uint8_t* const uv = v + area(cw, dh);
      libyuv::ScalePlane(chroma, cw * 2, cw * 2, ch, uv, cw * 2, cw * 2, dh, libyuv::kFilterBilinear);
      libyuv::SplitUVPlane(uv, cw * 2, u, cw, v, cw, cw, dh);
    }
    libyuv::I422ToARGB(y, w, u, cw, v, cw, argb, w * 4, w, dh);
  }
  libyuv::ARGBScale(argb, w * 4, w, dh, dst, ds, dw, dh, libyuv::kFilterBilinear);
  return true;
}

bool FrameScaler::halveInPlanes(const BYTE* src, std::uint8_t* dst, int ds, int dw, int dh) noexcept {
  const int w = static_cast<int>(width_);
  const int h = static_cast<int>(height_);
  const int cw = w / 2;  // w is even here
  const int ch = h / 2;
  const auto area = [](int a, int b) { return static_cast<std::size_t>(a) * static_cast<std::size_t>(b); };
  // Each plane goes to the window's full size (4:4:4), so every window pixel keeps chroma of
  // its own, as converting first gives it. Packed 4:2:2 and NV12's paired chroma are split
  // into planes first, at the head of the buffer.
  const BYTE* y = src;
  const BYTE* u = nullptr;
  const BYTE* v = nullptr;
  int chromaHeight = ch;
  std::size_t splitBytes = 0;
  if (layout_ == PixelLayout::YUY2 || layout_ == PixelLayout::UYVY) {
    chromaHeight = h;
    splitBytes = area(w, h) + 2 * area(cw, h);
  } else if (layout_ == PixelLayout::NV12) {
    splitBytes = 2 * area(cw, ch);
  }
  if (!fit(planes_, splitBytes + 3 * area(dw, dh))) return false;
  std::uint8_t* const split = planes_.data();
  switch (layout_) {
    case PixelLayout::YUY2:
    case PixelLayout::UYVY: {
      std::uint8_t* sy = split;
      std::uint8_t* su = sy + area(w, h);
      std::uint8_t* sv = su + area(cw, h);
      if (layout_ == PixelLayout::YUY2) {
        libyuv::YUY2ToI422(src, cw * 4, sy, w, su, cw, sv, cw, w, h);
      } else {
        libyuv::UYVYToI422(src, cw * 4, sy, w, su, cw, sv, cw, w, h);
      }
      y = sy, u = su, v = sv;
      break;
    }
    case PixelLayout::I420:
      u = src + area(w, h);
      v = u + area(cw, ch);
      break;
    case PixelLayout::NV12: {
      std::uint8_t* su = split;
      std::uint8_t* sv = su + area(cw, ch);
      libyuv::SplitUVPlane(src + area(w, h), cw * 2, su, cw, sv, cw, cw, ch);
      u = su, v = sv;
      break;
    }
    case PixelLayout::RGB24:
    case PixelLayout::RGB32:
      return false;
  }
  std::uint8_t* const dy = split + splitBytes;
  std::uint8_t* const du = dy + area(dw, dh);
  std::uint8_t* const dv = du + area(dw, dh);
  libyuv::ScalePlane(y, w, w, h, dy, dw, dw, dh, libyuv::kFilterBilinear);
  libyuv::ScalePlane(u, cw, cw, chromaHeight, du, dw, dw, dh, libyuv::kFilterBilinear);
  libyuv::ScalePlane(v, cw, cw, chromaHeight, dv, dw, dw, dh, libyuv::kFilterBilinear);
  libyuv::I444ToARGB(dy, dw, du, dw, dv, dw, dst, ds, dw, dh);
  return true;
}

void FrameScaler::toArgb(const BYTE* src, std::uint8_t* dst, int ds) const noexcept {
  const int w = static_cast<int>(width_);
  const int h = static_cast<int>(height_);
  const int cw = (w + 1) / 2;
  const int ch = (h + 1) / 2;
  // libyuv reads the source from its last row up when given a negative height.
  const int rgbHeight = order_ == RowOrder::BottomUp ? -h : h;
  switch (layout_) {
    case PixelLayout::YUY2:
      libyuv::YUY2ToARGB(src, cw * 4, dst, ds, w, h);
      return;
    case PixelLayout::UYVY:
      libyuv::UYVYToARGB(src, cw * 4, dst, ds, w, h);
      return;
    case PixelLayout::I420: {
      const BYTE* u = src + static_cast<std::ptrdiff_t>(w) * h;
      const BYTE* v = u + static_cast<std::ptrdiff_t>(cw) * ch;
      libyuv::I420ToARGB(src, w, u, cw, v, cw, dst, ds, w, h);
      return;
    }
    case PixelLayout::NV12:
      libyuv::NV12ToARGB(src, w, src + static_cast<std::ptrdiff_t>(w) * h, cw * 2, dst, ds, w, h);
      return;
    case PixelLayout::RGB24:
      libyuv::RGB24ToARGB(src, ((w * 3) + 3) & ~3, dst, ds, w, rgbHeight);
      return;
    case PixelLayout::RGB32:
      libyuv::ARGBCopy(src, w * 4, dst, ds, w, rgbHeight);
      return;
  }
}

}  // namespace platform::detail
