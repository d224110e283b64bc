// SPDX-License-Identifier: LGPL-2.1-or-later
// A DIB section selected into a memory DC, read back pixel by pixel in picture coordinates.
#pragma once

#include <platform/gdi.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace gdi_test {

// Gives a test a bitmap to draw on through a DC and then check byte by byte. infoFor builds the
// header and colour data that Canvas hands to CreateDIBSection; Canvas then owns the DC and the
// bitmap until its destructor. Pixel reads and padding checks go through row(), so y counts from
// the top in either row order. Creation can fail, so check ok() before touching pixels.
// GdiTest.cpp indexes a table by the enumerator values, so their order matters.
enum class Format { Indexed8, Rgb555, Rgb565, Rgb24, Rgb32 };

inline int bitsOf(Format f) {
  switch (f) {
    case Format::Indexed8:
      return 8;
    case Format::Rgb555:
    case Format::Rgb565:
      return 16;
    case Format::Rgb24:
      return 24;
    case Format::Rgb32:
      return 32;
  }
  return 0;
}

// BITMAPINFO with room for a full palette or the three masks.
struct Info {
  // Must stay first with colors right behind it, because Canvas passes the address as a
  // BITMAPINFO.
  BITMAPINFOHEADER header{};
  RGBQUAD colors[256]{};
};

inline Info infoFor(Format f, int width, int height, const std::vector<RGBQUAD>& palette = {}) {
  Info info;
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = width;
  info.header.biHeight = height;
  info.header.biPlanes = 1;
  info.header.biBitCount = static_cast<WORD>(bitsOf(f));
  info.header.biCompression = BI_RGB;
  // BI_RGB at 16 bits means 5-5-5, so 5-6-5 has to spell out its masks, which sit where a palette
  // would.
  if (f == Format::Rgb565) {
    info.header.biCompression = BI_BITFIELDS;
    const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
    std::memcpy(info.colors, masks, sizeof masks);
  }
  if (f == Format::Indexed8) {
    // An empty palette leaves 0 here, which stands for the full 256 entries, all black in this
    // struct.
    info.header.biClrUsed = static_cast<DWORD>(palette.size());
    for (std::size_t i = 0; i < palette.size(); ++i) info.colors[i] = palette[i];
  }
  return info;
}

class Canvas {
 public:
  Canvas(Format f, int width, int height, const std::vector<RGBQUAD>& palette = {})
      : format_(f), width_(width), height_(height < 0 ? -height : height), topDown_(height < 0) {
    dc_ = CreateCompatibleDC(nullptr);
    const Info info = infoFor(f, width, height, palette);
    bitmap_ = CreateDIBSection(dc_, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS,
                               reinterpret_cast<void**>(&bits_), nullptr, 0);
    if (bitmap_ != nullptr) old_ = SelectObject(dc_, bitmap_);
  }
  ~Canvas() {
    // A bitmap cannot be deleted while selected, so the old one goes back first.
    if (old_ != nullptr) SelectObject(dc_, old_);
    if (bitmap_ != nullptr) DeleteObject(bitmap_);
    if (dc_ != nullptr) DeleteDC(dc_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  bool ok() const { return dc_ != nullptr && bitmap_ != nullptr && bits_ != nullptr; }
  HDC dc() const { return dc_; }
  HBITMAP bitmap() const { return bitmap_; }
  BYTE* bits() const { return bits_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // Rows are padded to 32 bits: 9 pixels of 24 bits are 216 bits, rounded up to 7 words, 28 bytes.
  std::size_t stride() const { return ((static_cast<std::size_t>(width_) * bitsOf(format_) + 31) / 32) * 4; }
  std::size_t rowBytes() const { return static_cast<std::size_t>(width_) * bitsOf(format_) / 8; }
  // Bottom-up bitmaps store the last picture row first: with height 8, y = 0 is row 7 in memory.
  BYTE* row(int y) const { return bits_ + static_cast<std::size_t>(topDown_ ? y : height_ - 1 - y) * stride(); }

  // The raw pixel value at picture position (x, y).
  std::uint32_t raw(int x, int y) const {
    const BYTE* r = row(y);
    switch (format_) {
      case Format::Indexed8:
        return r[x];
      case Format::Rgb555:
      case Format::Rgb565:
        return static_cast<std::uint32_t>(r[2 * x] | (r[2 * x + 1] << 8));
      case Format::Rgb24:
        return static_cast<std::uint32_t>(r[3 * x] | (r[3 * x + 1] << 8) | (r[3 * x + 2] << 16));
      case Format::Rgb32:
        // The top byte is widened before the shift, since as an int it could reach the sign bit.
        return static_cast<std::uint32_t>(r[4 * x] | (r[4 * x + 1] << 8) | (r[4 * x + 2] << 16) |
                                          (static_cast<std::uint32_t>(r[4 * x + 3]) << 24));
    }
    return 0;
  }

  // Fills each row's padding with `value`, to see later that nothing wrote there.
  void markPadding(BYTE value) {
    for (int y = 0; y < height_; ++y) std::memset(row(y) + rowBytes(), value, stride() - rowBytes());
  }
  bool paddingIs(BYTE value) const {
    for (int y = 0; y < height_; ++y)
      for (std::size_t i = rowBytes(); i < stride(); ++i)
        if (row(y)[i] != value) return false;
    return true;
  }

 private:
  Format format_;
  int width_;
  int height_;
  bool topDown_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  BYTE* bits_ = nullptr;
};

}  // namespace gdi_test
