// SPDX-License-Identifier: LGPL-2.1-or-later
// FontFace: one face at one pixel size, found by fontconfig and rasterised by FreeType, with
// its rendered glyphs kept. Glyphs are two-level (on or off): a grey edge pixel could take
// any colour between text and background, the drop-out colour among them.
//
// Not thread-safe: the drawing surface calls it under its one lock.
#pragma once

#include <platform/gdi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::gdi {

class FontFace {
 public:
  struct Glyph {
    int left = 0;  // from the pen position to the first column
    int top = 0;   // from the baseline up to the first row
    int width = 0;
    int rows = 0;
    int advance = 0;               // pixels
    std::vector<std::uint8_t> on;  // width x rows, 1 where the glyph covers the pixel
  };

  // The face fontconfig matches for the logical font; null (with `why` set) when none loads.
  static std::shared_ptr<FontFace> open(const LOGFONTA& font, std::string& why);
  ~FontFace();
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  int pixelSize() const noexcept { return pixelSize_; }
  int ascent() const noexcept { return ascent_; }
  int descent() const noexcept { return descent_; }
  const std::string& file() const noexcept { return file_; }
  // The glyph of a code point (the face's missing-glyph shape when it has none). Valid until
  // the next call.
  const Glyph& glyph(char32_t codePoint);

 private:
  FontFace() = default;

  void* face_ = nullptr;  // FT_Face
  std::string file_;
  int pixelSize_ = 0;
  int ascent_ = 0;
  int descent_ = 0;
  static constexpr std::size_t kMaxGlyphs = 4096;
  std::unordered_map<unsigned int, Glyph> glyphs_;  // by glyph index
};

// The code points of 8-bit text: UTF-8 where it is valid, each other byte as Latin-1.
std::u32string decodeText(const char* text, int count);

}  // namespace platform::gdi
