// SPDX-License-Identifier: LGPL-2.1-or-later
// The objects behind the drawing surface's handles. A handle is the object's address; the
// surface keeps the set of live ones and checks every handle against it under its one lock,
// so a stale or foreign handle fails a call instead of reaching freed memory.
#pragma once

#include "gdi/DibPixels.h"
#include "gdi/FontFace.h"

#include <platform/gdi.h>

#include <memory>

struct OrvexGdiObject {
  enum class Kind { Bitmap = 1, Pen, Brush, Font };
  OrvexGdiObject(Kind k, bool isStock) : kind(k), stock(isStock) {}
  virtual ~OrvexGdiObject() = default;
  OrvexGdiObject(const OrvexGdiObject&) = delete;
  OrvexGdiObject& operator=(const OrvexGdiObject&) = delete;

  const Kind kind;
  const bool stock;
  int selections = 0;  // DCs that hold the object
};

namespace platform::gdi {

// A DIB section, or the stock 1x1 monochrome bitmap (no pixels).
struct BitmapObject final : OrvexGdiObject {
  explicit BitmapObject(std::shared_ptr<DibPixels> p, bool isStock = false)
      : OrvexGdiObject(Kind::Bitmap, isStock), pixels(std::move(p)) {}
  std::shared_ptr<DibPixels> pixels;
  BITMAPINFOHEADER header{};  // as created
  DWORD masks[3] = {0, 0, 0};
};

struct PenObject final : OrvexGdiObject {
  PenObject(int s, COLORREF c, bool isStock = false) : OrvexGdiObject(Kind::Pen, isStock), style(s), color(c) {}
  int style;
  COLORREF color;
};

struct BrushObject final : OrvexGdiObject {
  BrushObject(bool isNull, COLORREF c, bool isStock = false)
      : OrvexGdiObject(Kind::Brush, isStock), null(isNull), color(c) {}
  bool null;
  COLORREF color;
};

struct FontObject final : OrvexGdiObject {
  FontObject(const LOGFONTA& l, std::shared_ptr<FontFace> f, bool isStock = false)
      : OrvexGdiObject(Kind::Font, isStock), logical(l), face(std::move(f)) {}
  LOGFONTA logical;
  std::shared_ptr<FontFace> face;  // null for a stock font whose face did not load
};

}  // namespace platform::gdi

struct OrvexGdiDc {
  platform::gdi::BitmapObject* bitmap = nullptr;
  platform::gdi::PenObject* pen = nullptr;
  platform::gdi::BrushObject* brush = nullptr;
  platform::gdi::FontObject* font = nullptr;
  POINT position{0, 0};
  COLORREF textColor = 0;
  COLORREF bkColor = 0xFFFFFF;
  int bkMode = OPAQUE;
};
