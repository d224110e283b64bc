// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/virtual/Pattern.h"

#include "devices/virtual/VirtualDevice.h"

#include <platform/base/OwnedMediaType.h>
#include <platform/virtualcamera.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <jpeglib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::vcam {

namespace {

// One cell for each bit of the 32-bit counter.
constexpr int kCells = 32;
// Drawing and reading share this height; readCells refuses a frame with fewer rows.
constexpr int kStripRows = 8;

struct Rgb {
  std::uint8_t r, g, b;
};
// 75% bars: white, yellow, cyan, green, magenta, red, blue, black.
constexpr Rgb kBars[8] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                          {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};

// BT.601 studio range.
std::uint8_t lumaOf(int r, int g, int b) {
  // The weights add up to 220, so white gives 16 + (220 * 255 + 128) / 256 = 235 and black gives
  // 16. Adding 128 before the division rounds to the nearest value.
  return static_cast<std::uint8_t>(16 + (66 * r + 129 * g + 25 * b + 128) / 256);
}
std::uint8_t cbOf(int r, int g, int b) {
  // The weights add up to zero, here and in crOf, so a grey of any brightness comes out at the
  // neutral 128.
  return static_cast<std::uint8_t>(128 + (-38 * r - 74 * g + 112 * b + 128) / 256);
}
std::uint8_t crOf(int r, int g, int b) {
  return static_cast<std::uint8_t>(128 + (112 * r - 94 * g - 18 * b + 128) / 256);
}

// Rows of RGB frames are padded to a multiple of 4 bytes: 161 pixels of 3 bytes are 483 and take
// 484, while 160 pixels take exactly 480.
long rgbStride(int width, int bytesPerPixel) { return (static_cast<long>(width) * bytesPerPixel + 3) & ~3L; }

struct ErrorExit {
  // Must stay the first member: libjpeg knows the address of mgr alone, and onJpegError casts it
  // back to the whole struct to reach the jump buffer.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg's own handler ends the process, and an error_exit handler must not return to the
// library. This one jumps back to the setjmp in PatternWriter::write.
void onJpegError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorExit*>(cinfo->err)->jump, 1); }

}  // namespace

// Zero means that the subtype is not supported, and callers use it as that test. For MJPG it is
// the depth of the decoded picture.
WORD bitCount(const GUID& subtype) {
  if (subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_MJPG) return 24;
  if (subtype == MEDIASUBTYPE_RGB32) return 32;
  if (subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_UYVY) return 16;
  if (subtype == MEDIASUBTYPE_Y800) return 8;
  return 0;
}

// Gives the exact size of an uncompressed frame, and for MJPG a buffer size to reserve. YUY2 at
// 640x480 needs 640 * 16 * 480 / 8 = 614400 bytes; MJPG at that size gets 921600 + 4096 = 925696.
// Non-positive dimensions and unknown subtypes give 0.
std::int64_t frameBytes(const GUID& subtype, LONG width, LONG height) {
  if (width <= 0 || height <= 0) return 0;
  const std::int64_t h = height;
  // Bits of one row (at most 2^31 x 32), then the rows; sizes no buffer could have
  // saturate instead of overflowing.
  std::int64_t rowBits = 0;
  std::int64_t extra = 0;
  if (subtype == MEDIASUBTYPE_RGB24)
    rowBits = rgbStride(width, 3) * 8;
  else if (subtype == MEDIASUBTYPE_RGB32)
    rowBits = rgbStride(width, 4) * 8;
  else if (subtype == MEDIASUBTYPE_MJPG)
    rowBits = std::int64_t{width} * 24, extra = 4096;  // worst case with headers
  else
    rowBits = std::int64_t{width} * bitCount(subtype);
  // Stops an unknown subtype here, before the next line divides by rowBits. That line tests the
  // product by division, because multiplying first could already overflow.
  if (rowBits == 0) return extra;
  if (h > (INT64_MAX - extra * 8) / rowBits) return INT64_MAX;
  return rowBits * h / 8 + extra;
}

struct PatternWriter::Jpeg {
  jpeg_compress_struct cinfo{};
  ErrorExit error{};
  Jpeg() {
    // jpeg_std_error fills in the whole manager, so the own handler is set after it. Both come
    // before jpeg_create_compress, which may already report errors through them.
    cinfo.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = onJpegError;
    jpeg_create_compress(&cinfo);
  }
  ~Jpeg() { jpeg_destroy_compress(&cinfo); }
};

// Defined here, not in the header, because the unique_ptr member needs the complete Jpeg type to
// destroy it.
PatternWriter::PatternWriter() = default;
PatternWriter::~PatternWriter() = default;

bool PatternWriter::prepare(const AM_MEDIA_TYPE& mt, std::string& error) {
  const BITMAPINFOHEADER* bih = bitmapHeaderOf(mt);
  // The most negative height is refused because it has no positive counterpart for std::abs.
  if (bih == nullptr || bitCount(mt.subtype) == 0 || bih->biWidth <= 0 || bih->biHeight == 0 ||
      bih->biHeight == LONG{INT32_MIN}) {
    error = "no pattern for this media type";
    return false;
  }
  const int height = std::abs(bih->biHeight);
  // A positive height means bottom-up rows for RGB formats. For the others the sign is ignored and
  // the rows run from the top.
  const bool bottomUp = (mt.subtype == MEDIASUBTYPE_RGB24 || mt.subtype == MEDIASUBTYPE_RGB32) && bih->biHeight > 0;
  if (mt.subtype != subtype_ || bih->biWidth != width_ || height != height_ || bottomUp != bottomUp_) {
    subtype_ = mt.subtype;
    width_ = bih->biWidth;
    height_ = height;
    bottomUp_ = bottomUp;
    // Swapping with an empty vector gives the memory back, which clear() would not, and marks the
    // row as not rendered.
    for (auto& c : cache_) std::vector<std::uint8_t>().swap(c);
  }
  try {
    // These buffers are sized on each call, even for an unchanged format, so a prepare that ran
    // out of memory can be repeated with the same type. write() then fills them without
    // allocating.
    stripRgb_.assign(static_cast<std::size_t>(width_) * 3, 0);
    stripRow_.assign(static_cast<std::size_t>(rowBytes()), 0);
    // Renders the unmirrored row now, so a shortage of memory shows up here. The mirrored one is
    // left until write() first asks for it.
    barsRow(false);
    if (subtype_ == MEDIASUBTYPE_MJPG && !jpeg_) jpeg_ = std::make_unique<Jpeg>();
  } catch (const std::bad_alloc&) {
    for (auto& c : cache_) std::vector<std::uint8_t>().swap(c);
    error = "cannot allocate the " + std::to_string(width_) + "x" + std::to_string(height_) + " test pattern";
    return false;
  }
  return true;
}

// Length of one cached row, including the padding of the RGB formats. For MJPG it is the unpadded
// RGB row that is handed to the encoder.
long PatternWriter::rowBytes() const {
  if (subtype_ == MEDIASUBTYPE_RGB24) return rgbStride(width_, 3);
  if (subtype_ == MEDIASUBTYPE_RGB32) return rgbStride(width_, 4);
  if (subtype_ == MEDIASUBTYPE_Y800) return width_;
  if (subtype_ == MEDIASUBTYPE_MJPG) return static_cast<long>(width_) * 3;
  return static_cast<long>(width_) * 2;
}

namespace {

// Copies one row of a frame. A frame is far larger than the cache and is not read again
// here, so aligned rows are written with streaming stores: no cache line is fetched only to
// be overwritten, which halves the memory traffic of a large frame.
void copyRow(std::uint8_t* dst, const std::uint8_t* src, std::size_t bytes) {
#if defined(__SSE2__)
  // Streaming stores require a 16-byte aligned target, while the source may lie anywhere. The test
  // is made for each row: with rows of 484 bytes the alignment shifts by 4 each time, so at most
  // one row in four takes this path.
  if ((reinterpret_cast<std::uintptr_t>(dst) & 15U) == 0) {
    std::size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 32));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 48));
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), a);
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
    }
    // The remainder below 64 bytes is copied normally: a 484-byte row is seven blocks, or 448
    // bytes, and a tail of 36.
    if (i < bytes) std::memcpy(dst + i, src + i, bytes - i);
    return;
  }
#endif
  std::memcpy(dst, src, bytes);
}

}  // namespace

// Maps a row counted from the top of the picture to its place in memory. In a bottom-up frame of
// 480 rows, row 0 is stored last, at 479 * rowBytes().
long PatternWriter::rowOffset(int y) const { return (bottomUp_ ? height_ - 1 - y : y) * rowBytes(); }

void PatternWriter::renderRgb(std::vector<std::uint8_t>& rgb, bool flipHorizontal) const {
  // Bars only; the strip rows are drawn per frame.
  rgb.assign(static_cast<std::size_t>(width_) * 3, 0);
  for (int x = 0; x < width_; ++x) {
    const int bx = flipHorizontal ? width_ - 1 - x : x;
    // Scales the position to a bar number: at width 640 each bar is 80 pixels wide, and pixel 639
    // gives 639 * 8 / 640 = 7. As bx is below the width, the index stays below 8.
    const Rgb c = kBars[static_cast<long>(bx) * 8 / width_];
    const std::size_t i = static_cast<std::size_t>(x) * 3;
    rgb[i] = c.r;
    rgb[i + 1] = c.g;
    rgb[i + 2] = c.b;
  }
}

// Turns one RGB row into the output format. Padding at the end of a row is not written, so the
// caller supplies a zeroed buffer of rowBytes().
void PatternWriter::convertRow(const std::uint8_t* src, BYTE* dst) const {
  if (subtype_ == MEDIASUBTYPE_MJPG) {
    std::memcpy(dst, src, static_cast<std::size_t>(width_) * 3);
  } else if (subtype_ == MEDIASUBTYPE_RGB24 || subtype_ == MEDIASUBTYPE_RGB32) {
    const int bpp = subtype_ == MEDIASUBTYPE_RGB24 ? 3 : 4;
    for (int x = 0; x < width_; ++x, dst += bpp) {
      const std::uint8_t* s = src + std::ptrdiff_t{x} * 3;
      dst[0] = s[2];  // stored as B, G, R
      dst[1] = s[1];
      dst[2] = s[0];
      if (bpp == 4) dst[3] = 0xFF;
    }
  } else if (subtype_ == MEDIASUBTYPE_Y800) {
    for (int x = 0; x < width_; ++x) {
      const std::uint8_t* s = src + std::ptrdiff_t{x} * 3;
      dst[x] = lumaOf(s[0], s[1], s[2]);
    }
  } else {
    const bool yuy2 = subtype_ == MEDIASUBTYPE_YUY2;
    // Two neighbouring pixels share one pair of chroma values, taken from the average of their
    // colours. The loop condition keeps b inside the row when the width is odd.
    for (int x = 0; x + 1 < width_; x += 2, dst += 4) {
      const std::uint8_t* a = src + std::ptrdiff_t{x} * 3;
      const std::uint8_t* b = a + 3;
      const BYTE y0 = lumaOf(a[0], a[1], a[2]);
      const BYTE y1 = lumaOf(b[0], b[1], b[2]);
      const BYTE u = cbOf((a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2);
      const BYTE v = crOf((a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2);
      if (yuy2) {
        dst[0] = y0;
        dst[1] = u;
        dst[2] = y1;
        dst[3] = v;
      } else {
        dst[0] = u;
        dst[1] = y0;
        dst[2] = v;
        dst[3] = y1;
      }
    }
  }
}

// An empty entry means not rendered yet. If an allocation throws, the entry stays empty and the
// next call tries again. The reference holds until prepare() switches to another format or fails.
const std::vector<std::uint8_t>& PatternWriter::barsRow(bool flipHorizontal) {
  std::vector<std::uint8_t>& row = cache_[flipHorizontal ? 1 : 0];
  if (!row.empty()) return row;
  std::vector<std::uint8_t> rgb;
  renderRgb(rgb, flipHorizontal);
  row.assign(static_cast<std::size_t>(rowBytes()), 0);
  convertRow(rgb.data(), row.data());
  return row;
}

void PatternWriter::drawCounterRgb(std::uint32_t counter, std::uint8_t* rgbRow) const {
  // The counter strip is never mirrored, so it stays readable.
  const int cell = width_ / kCells;
  for (int x = 0; x < width_; ++x) {
    const int k = cell > 0 ? x / cell : kCells;
    // The highest bit is the leftmost cell, so at width 640 a counter of 1 lights just the last
    // cell, pixels 620 to 639. readCells shifts the bits back in the same order.
    const bool on = k < kCells && ((counter >> (kCells - 1 - k)) & 1u) != 0;
    const std::uint8_t v = on ? 255 : 0;
    std::uint8_t* p = rgbRow + std::ptrdiff_t{x} * 3;
    p[0] = p[1] = p[2] = v;
  }
}

// Needs a successful prepare() first, which sets the format, the strip buffers and the encoder. A
// frame that does not fit gives -1; in the uncompressed formats nothing has been written to out by
// then.
long PatternWriter::write(std::uint32_t counter, bool flipHorizontal, BYTE* out, long capacity) {
  const std::vector<std::uint8_t>* bars = nullptr;
  try {
    bars = &barsRow(flipHorizontal);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  drawCounterRgb(counter, stripRgb_.data());
  convertRow(stripRgb_.data(), stripRow_.data());
  // A frame with fewer than 8 rows consists of the strip alone.
  const int stripRows = std::min(kStripRows, height_);

  if (subtype_ == MEDIASUBTYPE_MJPG) {
    jpeg_compress_struct& ci = jpeg_->cinfo;
    unsigned char* buffer = out;
    unsigned long size = static_cast<unsigned long>(capacity);
    // Has to be armed before the libjpeg calls below, as any of them may jump back here. Aborting
    // returns the compressor to its idle state so that the next frame can use it again.
    if (setjmp(jpeg_->error.jump) != 0) {
      jpeg_abort_compress(&ci);
      if (buffer != out) std::free(buffer);
      return -1;
    }
    // libjpeg starts with the caller's memory and switches to an allocation of its own when that
    // is full. Comparing buffer with out afterwards tells which of the two is in use, and just the
    // library's own may be freed.
    jpeg_mem_dest(&ci, &buffer, &size);
    ci.image_width = static_cast<JDIMENSION>(width_);
    ci.image_height = static_cast<JDIMENSION>(height_);
    // The colour space must be set before jpeg_set_defaults, which derives the compression
    // parameters from it.
    ci.input_components = 3;
    ci.in_color_space = JCS_RGB;
    jpeg_set_defaults(&ci);
    jpeg_set_quality(&ci, 90, TRUE);
    jpeg_start_compress(&ci, TRUE);
    // The strip rows from the strip buffer, the others all from the one row of bars.
    while (ci.next_scanline < ci.image_height) {
      const auto y = static_cast<int>(ci.next_scanline);
      JSAMPROW row = const_cast<std::uint8_t*>(y < stripRows ? stripRow_.data() : bars->data());
      jpeg_write_scanlines(&ci, &row, 1);
    }
    jpeg_finish_compress(&ci);
    if (buffer != out) {  // grew past the sample: libjpeg made its own buffer
      std::free(buffer);
      return -1;
    }
    return static_cast<long>(size);
  }

  const std::int64_t need = frameBytes(subtype_, width_, height_);
  if (capacity < need) return -1;
  for (int y = 0; y < height_; ++y) {
    const std::vector<std::uint8_t>& row = y < stripRows ? stripRow_ : *bars;
    copyRow(out + rowOffset(y), row.data(), row.size());
  }
#if defined(__SSE2__)
  _mm_sfence();  // the streamed rows are visible before the sample is delivered
#endif
  return static_cast<long>(need);
}

// ---- Reading the counter back -------------------------------------------------------
namespace {

// Averages the brightness of each cell and rebuilds the counter from 32 clear yes-or-no answers.
// luma(x, y) takes y from the top of the picture, whatever the memory order. The counter is
// assigned on success alone.
template <class Luma>
bool readCells(int width, int height, Luma luma, std::uint32_t& counter) {
  const int cell = width / kCells;
  if (cell < 1 || height < kStripRows) return false;
  std::uint32_t value = 0;
  for (int k = 0; k < kCells; ++k) {
    // The middle of each cell, away from edges a lossy codec smears.
    const int x0 = k * cell + cell / 4;
    // A cell of 20 pixels is sampled from 5 up to 15, its middle half. A cell of 1 pixel still
    // yields one column, so n is not zero when the mean is formed.
    const int x1 = k * cell + std::max(cell / 4 + 1, cell - cell / 4);
    long sum = 0;
    int n = 0;
    // The two outer rows on each side are left out for the same reason as the cell edges, which
    // leaves rows 2 to 5.
    for (int y = 2; y < kStripRows - 2; ++y)
      for (int x = x0; x < x1; ++x, ++n) sum += luma(x, y);
    const long mean = sum / n;
    // A drawn cell has a luma of 235 or 16. Anything in between is taken to mean that no strip is
    // there, rather than guessed: the brightest bar, at 180, is refused as well.
    if (mean > 64 && mean < 192) return false;
    value = (value << 1) | (mean >= 192 ? 1u : 0u);
  }
  counter = value;
  return true;
}

}  // namespace

// For frames that are already decoded to a luma plane. The size of the plane is not passed in, so
// the caller vouches that stride and height match the memory.
bool readCounterFromLuma(const std::uint8_t* luma, int width, int height, int stride, std::uint32_t& counter) {
  if (luma == nullptr) return false;
  return readCells(
      width, height, [&](int x, int y) { return luma[static_cast<long>(y) * stride + x]; }, counter);
}

bool readCounter(const AM_MEDIA_TYPE& mt, const BYTE* data, long length, std::uint32_t& counter) {
  const BITMAPINFOHEADER* bih = bitmapHeaderOf(mt);
  // Compressed data has no pixels to sample; an MJPG frame has to be decoded first and read
  // through readCounterFromLuma.
  if (bih == nullptr || data == nullptr || mt.subtype == MEDIASUBTYPE_MJPG || bitCount(mt.subtype) == 0) return false;
  if (bih->biHeight == LONG{INT32_MIN}) return false;  // no positive height
  const int w = bih->biWidth;
  const int h = std::abs(bih->biHeight);
  // Guarantees that the buffer covers each row the lambdas below index. A height of zero passes
  // this test and is turned away by readCells.
  if (w <= 0 || length < frameBytes(mt.subtype, w, h)) return false;
  const GUID& st = mt.subtype;
  if (st == MEDIASUBTYPE_RGB24 || st == MEDIASUBTYPE_RGB32) {
    const int bpp = st == MEDIASUBTYPE_RGB24 ? 3 : 4;
    const long stride = rgbStride(w, bpp);
    const bool bottomUp = bih->biHeight > 0;
    return readCells(
        w, h,
        [&](int x, int y) {
          const BYTE* p = data + (bottomUp ? h - 1 - y : y) * stride + std::ptrdiff_t{x} * bpp;
          return static_cast<int>(lumaOf(p[2], p[1], p[0]));
        },
        counter);
  }
  if (st == MEDIASUBTYPE_Y800) return readCounterFromLuma(data, w, h, w, counter);
  // Both packed formats use two bytes a pixel, with luma in the even bytes for YUY2 and in the odd
  // ones for UYVY.
  const int offset = st == MEDIASUBTYPE_YUY2 ? 0 : 1;
  return readCells(
      w, h, [&](int x, int y) { return static_cast<int>(data[(static_cast<long>(y) * w + x) * 2 + offset]); }, counter);
}

}  // namespace platform::vcam
