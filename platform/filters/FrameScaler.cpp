// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filters/FrameScaler.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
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
}

bool FrameScaler::draw(const BYTE* src, std::uint8_t* dst, int dstStride, int dstWidth, int dstHeight) noexcept {
  const int w = static_cast<int>(width_);
  const int h = static_cast<int>(height_);
  if (dstWidth == w && dstHeight == h) {
    toArgb(src, dst, dstStride);
    return true;
  }
  const std::size_t need = static_cast<std::size_t>(w) * 4 * static_cast<std::size_t>(h);
  if (scratch_.size() != need) {
    try {
      scratch_.resize(need);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  toArgb(src, scratch_.data(), w * 4);
  libyuv::ARGBScale(scratch_.data(), w * 4, w, h, dst, dstStride, dstWidth, dstHeight, libyuv::kFilterBilinear);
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
