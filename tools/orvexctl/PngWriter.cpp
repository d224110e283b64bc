// SPDX-License-Identifier: LGPL-2.1-or-later
#include "PngWriter.h"

#include "CommandSupport.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace orvexctl {

namespace {

// Encodes a raw frame as a PNG, one converted row at a time, and returns a text for each failure
// it detects. writePng checks the frame before it opens the file, so a refused frame leaves an
// existing file untouched; FileCloser closes the file on every return after that.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string writePng(const std::string& path, const std::uint8_t* pixels, int width, int height, int bitsPerPixel) {
  if (pixels == nullptr || width <= 0 || height == 0) return "the frame is empty";
  if (bitsPerPixel != 24 && bitsPerPixel != 32) return "only 24- and 32-bit RGB frames can be written";
  const bool bottomUp = height > 0;
  const int rows = bottomUp ? height : -height;
  const std::size_t bytesPerPixel = static_cast<std::size_t>(bitsPerPixel / 8);
  // Rounds the row up to whole 32-bit units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
  // units, so 16 bytes with 1 of padding.
  const std::size_t stride = ((static_cast<std::size_t>(width) * bitsPerPixel + 31) / 32) * 4;

  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return "cannot open '" + path + "' for writing: " + errnoText(errno);

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr) {
    png_destroy_write_struct(&png, &info);
    return "out of memory";
  }
  std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
  // libpng reports errors by longjmp; nothing with a destructor is made below this point.
  if (setjmp(png_jmpbuf(png))) {
    // A libpng error in any call below lands here; `row` and `file` were made earlier, so the
    // return still releases them.
    png_destroy_write_struct(&png, &info);
    return "writing '" + path + "' failed";
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(rows), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < rows; ++y) {
    // PNG rows run from top to bottom, so a bottom-up frame is read from its end: with 3 rows, y =
    // 0 takes row 2.
    const std::uint8_t* src = pixels + stride * static_cast<std::size_t>(bottomUp ? rows - 1 - y : y);
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = src + bytesPerPixel * static_cast<std::size_t>(x);
      // Swaps blue and red; the fourth byte of a 32-bit pixel is dropped.
      row[3 * x + 0] = p[2];
      row[3 * x + 1] = p[1];
      row[3 * x + 2] = p[0];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Flushing here reports a failed write of buffered data, as FileCloser ignores the result of
  // fclose.
  if (std::fflush(file.get()) != 0) return "writing '" + path + "' failed: " + errnoText(errno);
  return std::string();
}

}  // namespace orvexctl
