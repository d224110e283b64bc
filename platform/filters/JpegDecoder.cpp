// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filters/JpegDecoder.h"

#include <cmath>
#include <new>

namespace platform::detail {

namespace {

using ErrorManager = JpegDecoder::ErrorManager;

ErrorManager& managerOf(j_common_ptr info) { return *reinterpret_cast<ErrorManager*>(info->err); }

// Keeps libjpeg's message and leaves the frame through decode's setjmp. Only C frames (libjpeg's)
// lie between, so nothing is left undestroyed.
void onError(j_common_ptr info) {
  ErrorManager& e = managerOf(info);
  (*info->err->format_message)(info, e.text.data());
  std::longjmp(e.jump, 1);
}

// Warnings (level -1) are counted, the first kept; trace messages are ignored. Nothing goes
// to standard error.
void onMessage(j_common_ptr info, int level) {
  if (level >= 0) return;
  ErrorManager& e = managerOf(info);
  if (e.warnings++ == 0) (*info->err->format_message)(info, e.text.data());
}

int roundUp(int v, int to) { return (v + to - 1) / to * to; }

}  // namespace

JpegDecoder::JpegDecoder() {
  info_.err = jpeg_std_error(&error_.mgr);
  error_.mgr.error_exit = onError;
  error_.mgr.emit_message = onMessage;
  // Creating the object fails only when its first pool cannot be had.
  if (setjmp(error_.jump) != 0) throw std::bad_alloc();
  jpeg_create_decompress(&info_);
  for (int i = 0; i < 256; ++i) {
    luma_[i] = static_cast<std::uint8_t>(16 + (i * 219 + 127) / 255);
    chroma_[i] = static_cast<std::uint8_t>(128 + std::lround((i - 128) * 224.0 / 255.0));
  }
}

JpegDecoder::~JpegDecoder() { jpeg_destroy_decompress(&info_); }

bool JpegDecoder::open(int width, int height, Output output) {
  width_ = width;
  height_ = height;
  output_ = output;
  try {
    if (output == Output::YUY2) {
      rows_.clear();
      // Raw data comes in whole blocks and whole iMCU rows (16 luma rows for 4:2:0).
      lumaStride_ = roundUp(width, 16);
      chromaStride_ = lumaStride_ / 2;
      const auto rows = static_cast<std::size_t>(roundUp(height, 16));
      y_.assign(static_cast<std::size_t>(lumaStride_) * rows, 0);
      u_.assign(static_cast<std::size_t>(chromaStride_) * rows, 0);
      v_.assign(static_cast<std::size_t>(chromaStride_) * rows, 0);
    } else {
      y_.clear();
      u_.clear();
      v_.clear();
      rows_.assign(static_cast<std::size_t>(height), nullptr);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

std::size_t JpegDecoder::bufferBytes() const noexcept {
  const auto h = static_cast<std::size_t>(height_);
  switch (output_) {
    case Output::YUY2:
      return static_cast<std::size_t>((width_ + 1) / 2) * 4 * h;
    case Output::RGB24:
      return static_cast<std::size_t>((width_ * 3 + 3) & ~3) * h;
    case Output::RGB32:
      return static_cast<std::size_t>(width_) * 4 * h;
  }
  return 0;
}

// Everything libjpeg does for a frame happens below this setjmp, in this function and the two
// it calls, which hold no object with a destructor.
JpegDecoder::Result JpegDecoder::decode(const std::uint8_t* data, std::size_t size, std::uint8_t* dst) {
  error_.warnings = 0;
  error_.text[0] = '\0';
  if (setjmp(error_.jump) != 0) {
    jpeg_abort_decompress(&info_);
    return Result::Failed;
  }
  jpeg_mem_src(&info_, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info_, TRUE);
  Result r = Result::OtherSize;
  if (static_cast<int>(info_.image_width) == width_ && static_cast<int>(info_.image_height) == height_) {
    r = output_ == Output::YUY2 ? decodeYuy2(dst) : decodeRgb(dst);
  }
  // The trailing markers are not needed: the object is ready for the next frame.
  jpeg_abort_decompress(&info_);
  return r;
}

JpegDecoder::Result JpegDecoder::decodeRgb(std::uint8_t* dst) {
  info_.out_color_space = output_ == Output::RGB32 ? JCS_EXT_BGRX : JCS_EXT_BGR;
  jpeg_start_decompress(&info_);
  // Bottom-up: picture row y goes to buffer row height - 1 - y.
  const std::size_t stride = bufferBytes() / static_cast<std::size_t>(height_);
  for (int y = 0; y < height_; ++y) rows_[static_cast<std::size_t>(y)] = dst + (height_ - 1 - y) * stride;
  while (info_.output_scanline < info_.output_height) {
    jpeg_read_scanlines(&info_, rows_.data() + info_.output_scanline, info_.output_height - info_.output_scanline);
  }
  return Result::Decoded;
}

JpegDecoder::Result JpegDecoder::decodeYuy2(std::uint8_t* dst) {
  const jpeg_component_info* c = info_.comp_info;
  const bool packable = info_.jpeg_color_space == JCS_YCbCr && info_.num_components == 3 && c[0].h_samp_factor == 2 &&
                        (c[0].v_samp_factor == 1 || c[0].v_samp_factor == 2) && c[1].h_samp_factor == 1 &&
                        c[1].v_samp_factor == 1 && c[2].h_samp_factor == 1 && c[2].v_samp_factor == 1;
  if (!packable) return Result::Unsupported;
  const int vertical = c[0].v_samp_factor;
  info_.raw_data_out = TRUE;
  info_.out_color_space = JCS_YCbCr;
  jpeg_start_decompress(&info_);
  // One iMCU row a call: 8 luma rows a chroma block row, 8 chroma rows.
  std::array<JSAMPROW, std::size_t{2} * DCTSIZE> yRows{};
  std::array<JSAMPROW, DCTSIZE> uRows{};
  std::array<JSAMPROW, DCTSIZE> vRows{};
  std::array<JSAMPARRAY, 3> planes = {yRows.data(), uRows.data(), vRows.data()};
  const int lumaRows = DCTSIZE * vertical;
  while (info_.output_scanline < info_.output_height) {
    const auto top = static_cast<std::size_t>(info_.output_scanline);
    for (int i = 0; i < lumaRows; ++i) yRows[i] = y_.data() + (top + i) * lumaStride_;
    const std::size_t chromaTop = top / static_cast<std::size_t>(vertical);
    for (int i = 0; i < DCTSIZE; ++i) {
      uRows[i] = u_.data() + (chromaTop + i) * chromaStride_;
      vRows[i] = v_.data() + (chromaTop + i) * chromaStride_;
    }
    if (jpeg_read_raw_data(&info_, planes.data(), static_cast<JDIMENSION>(lumaRows)) == 0) break;
  }
  packYuy2(dst, vertical);
  return Result::Decoded;
}

// Y0 U Y1 V, full-range JPEG levels mapped to BT.601 limited range. 4:2:0 chroma is centred
// between two luma rows; each output row weighs its nearer chroma row 3/4 and the other 1/4,
// the bilinear interpolation libswscale does.
void JpegDecoder::packYuy2(std::uint8_t* dst, int verticalChroma) const {
  const int pairs = (width_ + 1) / 2;
  const int chromaHeight = (height_ + verticalChroma - 1) / verticalChroma;
  const std::size_t outStride = static_cast<std::size_t>(pairs) * 4;
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* luma = y_.data() + static_cast<std::size_t>(y) * lumaStride_;
    std::uint8_t* out = dst + static_cast<std::size_t>(y) * outStride;
    const int near = y / verticalChroma;
    const std::uint8_t* cb = u_.data() + static_cast<std::size_t>(near) * chromaStride_;
    const std::uint8_t* cr = v_.data() + static_cast<std::size_t>(near) * chromaStride_;
    if (verticalChroma == 1) {
      for (int i = 0; i < pairs; ++i, out += 4, luma += 2) {
        out[0] = luma_[luma[0]];
        out[1] = chroma_[cb[i]];
        out[2] = luma_[luma[1]];
        out[3] = chroma_[cr[i]];
      }
      continue;
    }
    int far = y % 2 == 0 ? near - 1 : near + 1;
    far = far < 0 ? 0 : far >= chromaHeight ? chromaHeight - 1 : far;
    const std::uint8_t* cb2 = u_.data() + static_cast<std::size_t>(far) * chromaStride_;
    const std::uint8_t* cr2 = v_.data() + static_cast<std::size_t>(far) * chromaStride_;
    for (int i = 0; i < pairs; ++i, out += 4, luma += 2) {
      out[0] = luma_[luma[0]];
      out[1] = chroma_[(3 * cb[i] + cb2[i] + 2) >> 2];
      out[2] = luma_[luma[1]];
      out[3] = chroma_[(3 * cr[i] + cr2[i] + 2) >> 2];
    }
  }
}

}  // namespace platform::detail
