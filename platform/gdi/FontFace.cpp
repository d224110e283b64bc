// SPDX-License-Identifier: LGPL-2.1-or-later
#include "gdi/FontFace.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::gdi {

namespace {

// Both live for the process; the callers hold the drawing surface's lock.
FT_Library freetype() {
  // The initialiser runs once, on the first call. A failed start is kept as null, so later calls
  // to open fail with the same message and do not try again.
  static FT_Library library = [] {
    FT_Library l = nullptr;
    return FT_Init_FreeType(&l) == 0 ? l : nullptr;
  }();
  return library;
}

// Loading the configuration and the font list is slow, so it is done once. A null result is kept
// too, and matchFace reports it on each call.
FcConfig* fontconfig() {
  static FcConfig* config = FcInitLoadConfigAndFonts();
  return config;
}

// The file and face index fontconfig gives for the logical font.
bool matchFace(const LOGFONTA& font, std::string& file, int& index, std::string& why) {
  FcConfig* config = fontconfig();
  if (config == nullptr) {
    why = "fontconfig cannot load its configuration";
    return false;
  }
  // lfFaceName may fill all LF_FACESIZE bytes without a terminator; the extra zeroed byte ends the
  // string in that case.
  char name[LF_FACESIZE + 1] = {};
  std::memcpy(name, font.lfFaceName, LF_FACESIZE);
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) {
    why = "out of memory";
    return false;
  }
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name[0] != '\0' ? name : "sans-serif"));
  // Weight is reduced to two grades: 500 asks for regular, 600 and 700 ask for bold.
  FcPatternAddInteger(pattern, FC_WEIGHT, font.lfWeight >= 600 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, font.lfItalic != 0 ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  // Both substitutions must come before FcFontMatch, which expects a pattern with the configured
  // aliases and the defaults already filled in.
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) {
    why = std::string("fontconfig finds no face for \"") + name + "\"";
    return false;
  }
  FcChar8* path = nullptr;
  int faceIndex = 0;
  const bool found = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch;
  // The path points into the match pattern, so it is copied before FcPatternDestroy frees it.
  if (found) file = reinterpret_cast<const char*>(path);
  if (FcPatternGetInteger(match, FC_INDEX, 0, &faceIndex) != FcResultMatch) faceIndex = 0;
  FcPatternDestroy(match);
  index = faceIndex;
  if (!found) why = std::string("fontconfig's match for \"") + name + "\" names no file";
  return found;
}

// FreeType metrics are 26.6 fixed point, 64 units to the pixel. Adding 63 before the shift rounds
// up: 640 gives 10, 641 gives 11.
int ceil26_6(FT_Pos v) { return static_cast<int>((v + 63) >> 6); }

}  // namespace

std::shared_ptr<FontFace> FontFace::open(const LOGFONTA& font, std::string& why) {
  FT_Library library = freetype();
  if (library == nullptr) {
    why = "FreeType cannot start";
    return nullptr;
  }
  std::string file;
  int index = 0;
  if (!matchFace(font, file, index, why)) return nullptr;
  FT_Face face = nullptr;
  if (FT_Error e = FT_New_Face(library, file.c_str(), index, &face); e != 0) {
    why = "FreeType cannot open " + file + " (error " + std::to_string(e) + ")";
    return nullptr;
  }
  // The face changes owner here, before it is sized, so the failure return below closes it through
  // the destructor. The constructor is private, which rules out std::make_shared.
  std::shared_ptr<FontFace> f(new FontFace);
  f->face_ = face;
  f->file_ = file;

  // Negative: the em height in pixels; positive: the cell (ascender + descender) height.
  long pixels = 16;
  if (font.lfHeight < 0) {
    pixels = -static_cast<long>(font.lfHeight);
  } else if (font.lfHeight > 0) {
    // The descender is negative in font units, so subtracting it adds the depth. With ascender
    // 1900, descender -500 and 2048 units per em, a cell height of 24 becomes 24 * 2048 / 2400 =
    // 20.48, so an em of 20 pixels.
    const long cell = face->ascender - face->descender;
    pixels = cell > 0 ? std::lround(static_cast<double>(font.lfHeight) * face->units_per_EM / static_cast<double>(cell))
                      : font.lfHeight;
  }
  pixels = std::max(1L, std::min(pixels, 2048L));
  if (FT_Error e = FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels)); e != 0) {
    why =
        "FreeType cannot size " + file + " to " + std::to_string(pixels) + " pixels (error " + std::to_string(e) + ")";
    return nullptr;
  }
  f->pixelSize_ = static_cast<int>(pixels);
  f->ascent_ = ceil26_6(face->size->metrics.ascender);
  // The descender is negative here as well; it is negated first so that rounding up enlarges the
  // depth below the baseline.
  f->descent_ = ceil26_6(-face->size->metrics.descender);
  return f;
}

FontFace::~FontFace() {
  if (face_ != nullptr) FT_Done_Face(static_cast<FT_Face>(face_));
}

const FontFace::Glyph& FontFace::glyph(char32_t codePoint) {
  auto face = static_cast<FT_Face>(face_);
  // Kept by glyph index: every code point the face lacks shares the missing-glyph shape.
  const FT_UInt index = FT_Get_Char_Index(face, codePoint);
  if (auto it = glyphs_.find(index); it != glyphs_.end()) return it->second;
  // Clearing destroys the stored glyphs, which is why a returned reference is good only until the
  // next call. It happens before the new entry goes in, so the reference returned below stays
  // valid.
  if (glyphs_.size() >= kMaxGlyphs) glyphs_.clear();  // bounded, whatever text comes
  Glyph g;
  // When loading fails, the empty glyph is stored all the same: it draws nothing, moves the pen by
  // nothing, and is not loaded again while it stays in the map.
  if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) == 0) {
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.width = static_cast<int>(bm.width);
    g.rows = static_cast<int>(bm.rows);
    // Rounded to the nearest pixel: 543 units give 8, 544 give 9.
    g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
    g.on.assign(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.rows), 0);
    for (int y = 0; y < g.rows; ++y) {
      const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
      for (int x = 0; x < g.width; ++x) {
        // Mono rows hold eight pixels to a byte, leftmost in the top bit: x = 10 is bit 5 of byte
        // 1. Otherwise a pixel is one grey byte, on from 128.
        const bool on = bm.pixel_mode == FT_PIXEL_MODE_MONO ? ((src[x >> 3] >> (7 - (x & 7))) & 1) != 0 : src[x] >= 128;
        g.on[static_cast<std::size_t>(y) * static_cast<std::size_t>(g.width) + static_cast<std::size_t>(x)] =
            on ? 1 : 0;
      }
    }
  }
  return glyphs_.emplace(index, std::move(g)).first->second;
}

std::u32string decodeText(const char* text, int count) {
  std::u32string out;
  if (text == nullptr || count <= 0) return out;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  const auto n = static_cast<std::size_t>(count);
  out.reserve(n);
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    std::size_t len = 0;
    char32_t cp = 0;
    // C0 and C1 could begin only overlong forms, so they are left out. An ASCII byte also keeps
    // len at 0 and takes the single-byte branch below, which yields the same code point.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    }
    // The length test comes before the continuation bytes are read, so a sequence cut off by the
    // end of the text is never read past it.
    bool valid = len > 0 && i + len <= n;
    for (std::size_t k = 1; valid && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Refuses overlong forms, surrogates and values above 0x10FFFF, which have well-formed bytes:
    // E0 80 80 would otherwise decode to 0.
    if (valid &&
        ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)))
      valid = false;
    if (valid) {
      out.push_back(cp);
      i += len;
    } else {
      // Only one byte is consumed, so the bytes after it are decoded afresh: C3 41 gives U+00C3
      // and then U+0041.
      out.push_back(c);  // Latin-1
      ++i;
    }
  }
  return out;
}

}  // namespace platform::gdi
