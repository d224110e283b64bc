// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filters/EncoderInput.h"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace platform::detail {

namespace {

// Turns packed or planar input frames into the planes an encoder takes. The work is split in two:
// prepare picks the target format and builds the range tables and scratch planes once, and convert
// then uses that state for each frame without allocating. A successful prepare must therefore come
// before convert, and again after release if the pair needs scratch planes. Limited-range YUV
// bound for a JPEG format takes one more pass, in place, through the lookup tables.
bool isRgb(PixelLayout l) { return l == PixelLayout::RGB24 || l == PixelLayout::RGB32; }
bool is422(PixelLayout l) { return l == PixelLayout::YUY2 || l == PixelLayout::UYVY; }

}  // namespace

// Chosen by the entry's key, not its libavcodec name. Chroma resolution is kept where the encoder
// allows: for mjpeg, YUY2 gives YUVJ422P while NV12 gives YUVJ420P. Keys not tested here, such as
// mpeg4 and h264, take 4:2:0 for every layout.
AVPixelFormat EncoderInput::targetFormat(const EncoderEntry& entry, PixelLayout layout) noexcept {
  const std::string key = entry.key;
  if (key == "mjpeg") return is422(layout) ? AV_PIX_FMT_YUVJ422P : AV_PIX_FMT_YUVJ420P;
  if (key == "ffv1") {
    if (isRgb(layout)) return AV_PIX_FMT_0RGB32;
    return is422(layout) ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P;
  }
  if (key == "huffyuv") return isRgb(layout) ? AV_PIX_FMT_RGB32 : AV_PIX_FMT_YUV422P;
  return AV_PIX_FMT_YUV420P;
}

bool EncoderInput::prepare(const EncoderEntry& entry, PixelLayout layout, RowOrder order, int width, int height) {
  inBytes_ = frameBytes(layout, width, height);
  if (inBytes_ == 0) return false;
  format_ = targetFormat(entry, layout);
  layout_ = layout;
  // Row order matters for RGB only; YUV layouts are read top-down whatever the caller passes.
  flip_ = isRgb(layout) && order == RowOrder::BottomUp;
  width_ = width;
  height_ = height;
  // RGB is left out because the J420 conversions already produce full range; stretching again
  // would clip it.
  fullRange_ = !isRgb(layout) && (format_ == AV_PIX_FMT_YUVJ422P || format_ == AV_PIX_FMT_YUVJ420P);
  if (fullRange_) {
    for (int v = 0; v < 256; ++v) {
      // Luma 16..235 spreads over 0..255: 16 becomes 0, 128 becomes 130, 235 becomes 255, and
      // values outside the range are clamped.
      lumaRange_[v] = static_cast<BYTE>(std::clamp(std::lround((v - 16) * 255.0 / 219.0), 0L, 255L));
      // Chroma is scaled around its neutral 128, which stays 128, so greys keep no tint. 240
      // computes to 255.5, rounds to 256 and needs the clamp to fit a byte.
      chromaRange_[v] = static_cast<BYTE>(std::clamp(std::lround((v - 128) * 255.0 / 224.0 + 128), 0L, 255L));
    }
  }
  // NV12 to 4:2:2 goes through I420, so it needs a whole intermediate frame. A 5x3 frame takes 15
  // luma bytes plus two 3x2 chroma planes, 27 in all.
  const bool needsScratch = layout == PixelLayout::NV12 && format_ == AV_PIX_FMT_YUV422P;
  if (needsScratch) {
    const std::size_t cw = (static_cast<std::size_t>(width) + 1) / 2;
    const std::size_t ch = (static_cast<std::size_t>(height) + 1) / 2;
    const std::size_t bytes = static_cast<std::size_t>(width) * height + 2 * cw * ch;
    try {
      if (scratch_.size() < bytes) scratch_.resize(bytes);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  return true;
}

void EncoderInput::release() noexcept {
  scratch_.clear();
  scratch_.shrink_to_fit();
}

void EncoderInput::convert(const BYTE* src, AVFrame* f) noexcept {
  const int w = width_;
  const int h = height_;
  // Rounded up so that an odd last column or row still has a chroma sample.
  const int cw = (w + 1) / 2;
  const int ch = (h + 1) / 2;
  BYTE* y = f->data[0];
  BYTE* u = f->data[1];
  BYTE* v = f->data[2];
  const int ys = f->linesize[0];
  const int us = f->linesize[1];
  const int vs = f->linesize[2];
  const bool to422 = format_ == AV_PIX_FMT_YUV422P || format_ == AV_PIX_FMT_YUVJ422P;
  const bool toBgra = format_ == AV_PIX_FMT_0RGB32 || format_ == AV_PIX_FMT_RGB32;
  // libyuv reads a negative height bottom-up.
  const int rh = flip_ ? -h : h;
  const bool jpeg = format_ == AV_PIX_FMT_YUVJ420P;

  switch (layout_) {
    case PixelLayout::YUY2:
      // Four bytes carry two pixels, so a row of 5 pixels occupies 3 groups, or 12 bytes.
      to422 ? libyuv::YUY2ToI422(src, cw * 4, y, ys, u, us, v, vs, w, h)
            : libyuv::YUY2ToI420(src, cw * 4, y, ys, u, us, v, vs, w, h);
      break;
    case PixelLayout::UYVY:
      to422 ? libyuv::UYVYToI422(src, cw * 4, y, ys, u, us, v, vs, w, h)
            : libyuv::UYVYToI420(src, cw * 4, y, ys, u, us, v, vs, w, h);
      break;
    case PixelLayout::I420: {
      // The planes follow each other without padding: luma, then U, then V, with chroma rows of cw
      // bytes.
      const BYTE* su = src + static_cast<std::ptrdiff_t>(w) * h;
      const BYTE* sv = su + static_cast<std::ptrdiff_t>(cw) * ch;
      to422 ? libyuv::I420ToI422(src, w, su, cw, sv, cw, y, ys, u, us, v, vs, w, h)
            : libyuv::I420Copy(src, w, su, cw, sv, cw, y, ys, u, us, v, vs, w, h);
      break;
    }
    case PixelLayout::NV12: {
      const BYTE* suv = src + static_cast<std::ptrdiff_t>(w) * h;
      if (!to422) {
        libyuv::NV12ToI420(src, w, suv, cw * 2, y, ys, u, us, v, vs, w, h);
        break;
      }
      BYTE* ty = scratch_.data();
      BYTE* tu = ty + static_cast<std::ptrdiff_t>(w) * h;
      BYTE* tv = tu + static_cast<std::ptrdiff_t>(cw) * ch;
      // First separates the interleaved chroma into the scratch planes, then the second call
      // doubles the chroma rows into the frame.
      libyuv::NV12ToI420(src, w, suv, cw * 2, ty, w, tu, cw, tv, cw, w, h);
      libyuv::I420ToI422(ty, w, tu, cw, tv, cw, y, ys, u, us, v, vs, w, h);
      break;
    }
    case PixelLayout::RGB24: {
      // RGB24 rows are padded to four bytes, as in a DIB: 5 pixels are 15 bytes of data in a
      // 16-byte row.
      const int ss = static_cast<int>(((static_cast<std::size_t>(w) * 24 + 31) / 32) * 4);
      if (toBgra) {
        libyuv::RGB24ToARGB(src, ss, y, ys, w, rh);
      } else {
        jpeg ? libyuv::RGB24ToJ420(src, ss, y, ys, u, us, v, vs, w, rh)
             : libyuv::RGB24ToI420(src, ss, y, ys, u, us, v, vs, w, rh);
      }
      break;
    }
    case PixelLayout::RGB32:
      if (toBgra) {
        libyuv::ARGBCopy(src, w * 4, y, ys, w, rh);
      } else {
        jpeg ? libyuv::ARGBToJ420(src, w * 4, y, ys, u, us, v, vs, w, rh)
             : libyuv::ARGBToI420(src, w * 4, y, ys, u, us, v, vs, w, rh);
      }
      break;
  }
  if (fullRange_) stretchToFullRange(f);
}

void EncoderInput::stretchToFullRange(AVFrame* f) noexcept {
  const int cw = (width_ + 1) / 2;
  // 4:2:2 has a chroma row for each luma row, 4:2:0 one for every two.
  const int ch = format_ == AV_PIX_FMT_YUVJ422P ? height_ : (height_ + 1) / 2;
  for (int r = 0; r < height_; ++r) {
    BYTE* row = f->data[0] + static_cast<std::ptrdiff_t>(r) * f->linesize[0];
    // Stops at the picture width, so the padding up to linesize is left alone.
    for (int x = 0; x < width_; ++x) row[x] = lumaRange_[row[x]];
  }
  for (int p = 1; p <= 2; ++p) {
    for (int r = 0; r < ch; ++r) {
      BYTE* row = f->data[p] + static_cast<std::ptrdiff_t>(r) * f->linesize[p];
      for (int x = 0; x < cw; ++x) row[x] = chromaRange_[row[x]];
    }
  }
}

}  // namespace platform::detail
