// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/v4l2/emulator/TestPattern.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace platform::v4l2::emu {

namespace {

// Produces frame contents and reads their counters back. prepare stores the format and, for MJPEG,
// encodes one grey ramp with room for a counter behind a COM header. write then copies that JPEG
// and patches the counter in; for other formats it touches just the first eight and last four
// bytes of a buffer that fill has covered. prepare must run before write, which takes its sizes
// from the stored format. The readers rely on the same offsets as write, so the two sides must
// change together.
constexpr std::uint8_t kComHeader[] = {0xff, 0xfe, 0x00, 0x0a, 'O', 'R', 'V', 'X'};
constexpr std::size_t kComOffset = 2;
// 2 + 8 = 10, so the counter takes bytes 10 to 13. The length 0x000a counts itself, the four
// letters and the counter: 2 + 4 + 4.
constexpr std::size_t kJpegCounterOffset = kComOffset + sizeof kComHeader;

void putLe32(std::uint8_t* p, std::uint32_t v) {
  // Shifts make the layout independent of the host: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t getLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

struct ErrorExit {
  // Must stay the first member: onJpegError casts the jpeg_error_mgr pointer back to ErrorExit.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void onJpegError(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<ErrorExit*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  // error_exit must not return to libjpeg, and its default ends the process; this goes back to the
  // setjmp in encodeRamp.
  std::longjmp(e->jump, 1);
}

// A grey ramp, left to right, as a baseline JPEG; false with `error` set.
bool encodeRamp(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& out, std::string& error) {
  jpeg_compress_struct cinfo{};
  ErrorExit err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = onJpegError;
  unsigned char* memory = nullptr;
  unsigned long size = 0;
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
  // Armed before the first libjpeg call that can fail. cinfo starts zeroed, so destroying it is
  // valid even then.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(memory);
    error = std::string("libjpeg: ") + err.message;
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &memory, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 75, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  for (std::uint32_t x = 0; x < width; ++x) {
    // Width 5 gives 0, 63, 127, 191, 255. A width of 1 divides by 1 instead of 0.
    const auto v = static_cast<JSAMPLE>(x * 255 / (width > 1 ? width - 1 : 1));
    row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
  }
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // SOI, then our COM segment, then the rest as libjpeg wrote it.
  out.assign(memory, memory + kComOffset);
  out.insert(out.end(), std::begin(kComHeader), std::end(kComHeader));
  // Four zero bytes hold the place of the counter until write fills them.
  out.resize(out.size() + 4);
  out.insert(out.end(), memory + kComOffset, memory + size);
  std::free(memory);
  return true;
}

}  // namespace

bool TestPattern::compressed(std::uint32_t fourcc) {
  return fourcc == V4L2_PIX_FMT_MJPEG || fourcc == V4L2_PIX_FMT_H264;
}

std::uint32_t TestPattern::bytesPerLine(std::uint32_t fourcc, std::uint32_t width) {
  switch (fourcc) {
    case V4L2_PIX_FMT_GREY:
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_YUV420:
      return width;
    case V4L2_PIX_FMT_BGR24:
      return width * 3;
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_H264:
      return 0;
    default:  // YUYV, UYVY and FOURCCs we do not know: two bytes a pixel
      return width * 2;
  }
}

std::uint32_t TestPattern::imageSize(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height) {
  switch (fourcc) {
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_YUV420:
      // Chroma is halved both ways, rounding up: 5x3 needs 15 + 2 * (3 * 2) = 27 bytes.
      return width * height + 2 * (((width + 1) / 2) * ((height + 1) / 2));
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_H264:
      return width * height * 2;  // the largest frame the device produces
    default:
      return bytesPerLine(fourcc, width) * height;
  }
}

bool TestPattern::prepare(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height, std::string& error) {
  // A failed encode leaves jpeg_ empty, so asking for the same MJPEG format again retries it.
  if (fourcc == fourcc_ && width == width_ && height == height_ && (fourcc != V4L2_PIX_FMT_MJPEG || !jpeg_.empty()))
    return true;
  fourcc_ = fourcc;
  width_ = width;
  height_ = height;
  jpeg_.clear();
  if (fourcc == V4L2_PIX_FMT_MJPEG) return encodeRamp(width, height, jpeg_, error);
  return true;
}

void TestPattern::fill(std::uint8_t* buffer, std::size_t length) const {
  std::uint8_t ramp[256];
  for (int k = 0; k < 256; ++k) ramp[k] = static_cast<std::uint8_t>(k);
  // The last copy is cut to what is left: 600 bytes take 256, 256 and 88.
  for (std::size_t k = 0; k < length; k += sizeof ramp)
    std::memcpy(buffer + k, ramp, std::min(sizeof ramp, length - k));
}

std::size_t TestPattern::write(std::uint8_t* buffer, std::size_t length, std::uint32_t sequence) const {
  if (fourcc_ == V4L2_PIX_FMT_MJPEG) {
    // A JPEG is not cut to fit; 0 means the buffer was left untouched.
    if (jpeg_.size() > length) return 0;
    std::memcpy(buffer, jpeg_.data(), jpeg_.size());
    putLe32(buffer + kJpegCounterOffset, sequence);
    return jpeg_.size();
  }
  // A short buffer gets a shorter frame, with the tail counter at its new end.
  const std::size_t size = std::min<std::size_t>(length, imageSize(fourcc_, width_, height_));
  // The three counter fields need 12 bytes to stay apart; readRawCounter rejects smaller frames
  // too.
  if (size < 12) return size;
  putLe32(buffer, sequence);
  putLe32(buffer + 4, ~sequence);
  putLe32(buffer + size - 4, sequence);
  return size;
}

bool readRawCounter(const std::uint8_t* frame, std::size_t size, std::uint32_t& sequence) {
  if (size < 12) return false;
  // Set even when the check below fails, so the value counts only after a true return.
  sequence = getLe32(frame);
  return getLe32(frame + 4) == ~sequence && getLe32(frame + size - 4) == sequence;
}

bool readJpegCounter(const std::uint8_t* frame, std::size_t size, std::uint32_t& sequence) {
  // The size test comes first and covers the reads that follow it.
  if (size < kJpegCounterOffset + 4 || frame[0] != 0xff || frame[1] != 0xd8 ||
      std::memcmp(frame + kComOffset, kComHeader, sizeof kComHeader) != 0)
    return false;
  sequence = getLe32(frame + kJpegCounterOffset);
  return true;
}

}  // namespace platform::v4l2::emu
