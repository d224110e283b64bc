// SPDX-License-Identifier: LGPL-2.1-or-later
// The drawing surface's calls. One lock serialises them all: drawing is done by the
// program's threads, and FreeType wants one caller at a time. The overlay blender does not
// come through here; it reads the pixels it was given (DibPixels).
#include "gdi/GdiObject.h"
#include "gdi/Raster.h"

#include <platform/diagnostics.h>
#include <platform/sync.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>
#include <unordered_set>
#include <utility>

namespace {

using platform::Mutex;
using platform::MutexLock;
using namespace platform::gdi;

// A function-local static, so the lock exists from its first use whatever the order of static
// initialisation. Holding it is the precondition of the helpers marked ORVEX_REQUIRES below.
Mutex& gdiMutex() {
  static Mutex m;
  return m;
}

// Addresses of the live objects and DCs. Lookups compare the pointers and do not follow them, so a
// stale handle can be tested. Two sets keep an object handle from passing as a DC and the other
// way round.
struct Registry {
  std::unordered_set<const void*> objects;
  std::unordered_set<const void*> dcs;
};

Registry& registry() ORVEX_REQUIRES(gdiMutex()) {
  static Registry r;
  return r;
}

struct Stock {
  BitmapObject bitmap{nullptr, true};
  PenObject blackPen{PS_SOLID, RGB(0, 0, 0), true};
  PenObject whitePen{PS_SOLID, RGB(255, 255, 255), true};
  PenObject nullPen{PS_NULL, 0, true};
  BrushObject whiteBrush{false, RGB(255, 255, 255), true};
  BrushObject blackBrush{false, RGB(0, 0, 0), true};
  BrushObject nullBrush{true, 0, true};
  // Filled in by stock(), because its face has to be opened first.
  FontObject* systemFont = nullptr;
};

LOGFONTA systemLogFont() {
  LOGFONTA l{};
  l.lfHeight = -16;
  l.lfWeight = FW_NORMAL;
  std::strcpy(l.lfFaceName, "sans-serif");
  return l;
}

// Made on first use, kept for the process (the stock objects are never deleted).
Stock& stock() ORVEX_REQUIRES(gdiMutex()) {
  static Stock* s = nullptr;  // under the lock, so a plain pointer
  if (s == nullptr) {
    auto* made = new Stock;
    std::string why;
    const LOGFONTA l = systemLogFont();
    // A face that does not open leaves the system font with a null face and is not an error here.
    // The text calls test for that and return FALSE.
    made->systemFont = new FontObject(l, FontFace::open(l, why), true);
    const OrvexGdiObject* all[] = {&made->bitmap,     &made->blackPen,   &made->whitePen,  &made->nullPen,
                                   &made->whiteBrush, &made->blackBrush, &made->nullBrush, made->systemFont};
    // Stock objects are registered like the others, so liveObject accepts their handles; their
    // stock flag is what protects them in DeleteObject.
    for (const OrvexGdiObject* o : all) registry().objects.insert(o);
    s = made;
  }
  return *s;
}

// Turns a handle into an object, or null when it is not in the registry. The pointer is followed
// only after this test. The result holds good while the lock is held, since another thread could
// delete the object afterwards.
OrvexGdiObject* liveObject(HGDIOBJ h) ORVEX_REQUIRES(gdiMutex()) {
  stock();
  return h != nullptr && registry().objects.count(h) != 0 ? h : nullptr;
}

OrvexGdiDc* liveDc(HDC dc) ORVEX_REQUIRES(gdiMutex()) {
  return dc != nullptr && registry().dcs.count(dc) != 0 ? dc : nullptr;
}

// Registers a new object, which makes its handle usable. A null from a failed allocation passes
// straight through, so the create calls can return the result of adopt as it is.
template <class T>
T* adopt(T* object) ORVEX_REQUIRES(gdiMutex()) {
  if (object != nullptr) registry().objects.insert(object);
  return object;
}

// The DC's pixels, null when it holds the stock bitmap.
DibPixels* pixelsOf(OrvexGdiDc* dc) { return dc->bitmap != nullptr ? dc->bitmap->pixels.get() : nullptr; }

// Moves a selection from one object to another and keeps both counts right. Putting the same
// object back takes one off and adds one, so its count ends unchanged. The new object must not be
// null.
void swapSelection(OrvexGdiObject*& slot, OrvexGdiObject* next) {
  if (slot != nullptr) --slot->selections;
  slot = next;
  ++next->selections;
}

// Maps a header to a pixel format and refuses combinations the surface does not draw. The format
// may be written even when the result is false, so it means something only on true.
bool pixelFormatOf(const BITMAPINFOHEADER& h, const DWORD* masks, PixelFormat& format) {
  switch (h.biBitCount) {
    case 8:
      format = PixelFormat::Indexed8;
      return h.biCompression == BI_RGB;
    case 16:
      if (h.biCompression == BI_RGB) {
        format = PixelFormat::Rgb555;
        return true;
      }
      if (h.biCompression != BI_BITFIELDS) return false;
      // The masks pick the 16-bit layout: 7C00/03E0/001F is 5-5-5 and F800/07E0/001F is 5-6-5. Any
      // other set is refused, as the pixel code knows just these two.
      if (masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F) {
        format = PixelFormat::Rgb555;
        return true;
      }
      format = PixelFormat::Rgb565;
      return masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F;
    case 24:
      format = PixelFormat::Rgb24;
      return h.biCompression == BI_RGB;
    case 32:
      format = PixelFormat::Rgb32;
      return h.biCompression == BI_RGB ||
             (h.biCompression == BI_BITFIELDS && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF);
    default:
      return false;
  }
}

}  // namespace

namespace platform::gdi {

std::shared_ptr<DibPixels> dibPixelsOf(HBITMAP bitmap) {
  MutexLock lock(gdiMutex());
  OrvexGdiObject* o = liveObject(bitmap);
  if (o == nullptr || o->kind != OrvexGdiObject::Kind::Bitmap) return nullptr;
  // The returned copy shares ownership, so the pixels outlive a later DeleteObject on the bitmap.
  // The stock bitmap has no pixels and gives null here too.
  return static_cast<BitmapObject*>(o)->pixels;
}

}  // namespace platform::gdi

HDC CreateCompatibleDC(HDC reference) {
  MutexLock lock(gdiMutex());
  // The reference DC is only checked for being live; none of its settings carry over to the new
  // one.
  if (reference != nullptr && liveDc(reference) == nullptr) return nullptr;
  Stock& s = stock();
  auto* dc = new (std::nothrow) OrvexGdiDc;
  if (dc == nullptr) return nullptr;
  dc->bitmap = &s.bitmap;
  dc->pen = &s.blackPen;
  dc->brush = &s.whiteBrush;
  dc->font = s.systemFont;
  // The four slots start on stock objects and are counted like any selection, so that SelectObject
  // and DeleteDC can take the counts off again without a special case. No slot is ever null from
  // here on.
  for (OrvexGdiObject* o : {static_cast<OrvexGdiObject*>(dc->bitmap), static_cast<OrvexGdiObject*>(dc->pen),
                            static_cast<OrvexGdiObject*>(dc->brush), static_cast<OrvexGdiObject*>(dc->font)})
    ++o->selections;
  registry().dcs.insert(dc);
  return dc;
}

BOOL DeleteDC(HDC handle) {
  MutexLock lock(gdiMutex());
  OrvexGdiDc* dc = liveDc(handle);
  if (dc == nullptr) return FALSE;
  // The DC does not own what it holds, so the objects survive it. Without giving the counts back,
  // a bitmap left selected could never be deleted or selected into another DC.
  for (OrvexGdiObject* o : {static_cast<OrvexGdiObject*>(dc->bitmap), static_cast<OrvexGdiObject*>(dc->pen),
                            static_cast<OrvexGdiObject*>(dc->brush), static_cast<OrvexGdiObject*>(dc->font)})
    --o->selections;
  registry().dcs.erase(dc);
  delete dc;
  return TRUE;
}

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD /*offset*/) {
  // Cleared before the checks, so the failure returns below leave the caller with a null pointer.
  if (bits != nullptr) *bits = nullptr;
  if (info == nullptr || usage != DIB_RGB_COLORS || section != nullptr) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1) return nullptr;
  DWORD masks[3] = {0, 0, 0};
  // With BI_BITFIELDS the three colour masks sit where the colour table would otherwise begin.
  if (h.biCompression == BI_BITFIELDS) std::memcpy(masks, info->bmiColors, sizeof masks);
  PixelFormat format = PixelFormat::Rgb32;
  if (!pixelFormatOf(h, masks, format)) return nullptr;
  // BI_RGB implies its masks without storing them. They are filled in so that GetObject can report
  // them in a DIBSECTION; 8-bit and 24-bit sections keep zeros.
  if (h.biCompression == BI_RGB) {
    if (format == PixelFormat::Rgb555) {
      masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else if (format == PixelFormat::Rgb32) {
      masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    }
  }
  if (h.biClrUsed > 256) return nullptr;
  // The pixels are allocated and set up before the lock is taken. Nothing else can reach them yet,
  // so a large section does not hold up other drawing calls.
  std::shared_ptr<DibPixels> pixels = DibPixels::create(h.biWidth, h.biHeight, format);
  if (!pixels) return nullptr;
  // For an 8-bit section, a count of 0 in the header means the full table of 256 colours.
  if (format == PixelFormat::Indexed8) pixels->setPalette(0, h.biClrUsed == 0 ? 256 : h.biClrUsed, info->bmiColors);
  RECT fresh{};
  pixels->takeDirty(fresh);  // a new section starts clean

  MutexLock lock(gdiMutex());
  // This check needs the registry, so it waits for the lock. On an early return the shared pointer
  // frees the pixels.
  if (dc != nullptr && liveDc(dc) == nullptr) return nullptr;
  auto* b = new (std::nothrow) BitmapObject(pixels);
  if (b == nullptr) return nullptr;
  b->header = h;
  // The caller may have left the image size at 0, so the stored header gets the real one.
  b->header.biSizeImage = static_cast<DWORD>(pixels->imageBytes());
  std::memcpy(b->masks, masks, sizeof masks);
  // The pointer is handed out once the bitmap object exists. It refers to the section's own
  // memory, so the caller must not free it.
  if (bits != nullptr) *bits = pixels->memory();
  return adopt(b);
}

HPEN CreatePen(int style, int width, COLORREF color) {
  // The width is checked but not stored: 0 and 1 give the same pen, and wider pens are refused.
  if ((style != PS_SOLID && style != PS_NULL) || width < 0 || width > 1) return nullptr;
  MutexLock lock(gdiMutex());
  // The top byte of a COLORREF is not part of the colour, so it is dropped before the pen is
  // stored.
  return adopt(new (std::nothrow) PenObject(style, color & 0xFFFFFF));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  MutexLock lock(gdiMutex());
  return adopt(new (std::nothrow) BrushObject(false, color & 0xFFFFFF));
}

HFONT CreateFontIndirectA(const LOGFONTA* font) {
  if (font == nullptr) return nullptr;
  MutexLock lock(gdiMutex());
  std::string why;
  // Opening the face stays under the lock because the FreeType library and the fontconfig
  // configuration are shared by all fonts.
  std::shared_ptr<FontFace> face = FontFace::open(*font, why);
  if (!face) {
    platform::diag::write(platform::diag::Level::Warning, "gdi", [&] { return "no font: " + why; });
    return nullptr;
  }
  return adopt(new (std::nothrow) FontObject(*font, std::move(face)));
}

HGDIOBJ GetStockObject(int which) {
  MutexLock lock(gdiMutex());
  Stock& s = stock();
  switch (which) {
    case WHITE_BRUSH:
      return &s.whiteBrush;
    case BLACK_BRUSH:
      return &s.blackBrush;
    case NULL_BRUSH:
      return &s.nullBrush;
    case WHITE_PEN:
      return &s.whitePen;
    case BLACK_PEN:
      return &s.blackPen;
    case NULL_PEN:
      return &s.nullPen;
    case SYSTEM_FONT:
      return s.systemFont;
    default:
      return nullptr;
  }
}

HGDIOBJ SelectObject(HDC handle, HGDIOBJ object) {
  MutexLock lock(gdiMutex());
  OrvexGdiDc* dc = liveDc(handle);
  OrvexGdiObject* o = liveObject(object);
  if (dc == nullptr || o == nullptr) return nullptr;
  OrvexGdiObject* previous = nullptr;
  // Each slot has its own pointer type while swapSelection works on the base type, so the swap
  // runs on a base copy and the result is cast back. The cast holds because the switch below
  // matches the object's kind to the slot.
  auto exchange = [&](auto*& slot) {
    using T = std::remove_reference_t<decltype(*slot)>;
    previous = slot;
    OrvexGdiObject* base = slot;
    swapSelection(base, o);
    slot = static_cast<T*>(o);
  };
  switch (o->kind) {
    case OrvexGdiObject::Kind::Bitmap:
      // Selecting the bitmap the DC already holds returns it as its own predecessor. Without this
      // line the next test would refuse it, since its count is already 1.
      if (o == dc->bitmap) return o;
      // The stock bitmap is exempt, as each new DC starts with it.
      if (o->selections > 0 && !o->stock) return nullptr;  // a bitmap lives in one DC
      exchange(dc->bitmap);
      break;
    case OrvexGdiObject::Kind::Pen:
      exchange(dc->pen);
      break;
    case OrvexGdiObject::Kind::Brush:
      exchange(dc->brush);
      break;
    case OrvexGdiObject::Kind::Font:
      exchange(dc->font);
      break;
  }
  return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
  MutexLock lock(gdiMutex());
  OrvexGdiObject* o = liveObject(object);
  if (o == nullptr) return FALSE;
  // Deleting a stock object reports success and leaves it alone.
  if (o->stock) return TRUE;
  // A DC keeps plain pointers to its objects, so deleting a selected one would leave that DC
  // pointing at freed memory. The caller has to select something else first.
  if (o->selections > 0) return FALSE;
  registry().objects.erase(o);
  // For a bitmap this gives up one share of the pixels; a holder from dibPixelsOf can go on
  // reading them.
  delete o;
  return TRUE;
}

int GetObject(HGDIOBJ object, int size, void* out) {
  MutexLock lock(gdiMutex());
  OrvexGdiObject* o = liveObject(object);
  if (o == nullptr || o->kind != OrvexGdiObject::Kind::Bitmap) return 0;
  const auto* b = static_cast<BitmapObject*>(o);
  BITMAP bm{};
  bm.bmPlanes = 1;
  if (const DibPixels* p = b->pixels.get()) {
    bm.bmWidth = p->width();
    bm.bmHeight = p->height();
    bm.bmWidthBytes = static_cast<LONG>(p->stride());
    bm.bmBitsPixel = static_cast<WORD>(p->bitsPerPixel());
    bm.bmBits = p->memory();
  } else {
    // The stock bitmap has no pixel memory, so its description is written by hand: one monochrome
    // pixel in a row padded to 2 bytes, with bmBits null.
    bm.bmWidth = 1;
    bm.bmHeight = 1;
    bm.bmWidthBytes = 2;
    bm.bmBitsPixel = 1;
  }
  // The size given decides the answer: a section with room for a DIBSECTION gets the full
  // structure, a smaller buffer gets the BITMAP alone. This also applies when out is null and only
  // the byte count is wanted.
  const bool dib = b->pixels != nullptr && size >= static_cast<int>(sizeof(DIBSECTION));
  const int bytes = dib ? static_cast<int>(sizeof(DIBSECTION)) : static_cast<int>(sizeof(BITMAP));
  if (out == nullptr) return bytes;
  if (size < static_cast<int>(sizeof(BITMAP))) return 0;
  if (dib) {
    DIBSECTION ds{};
    ds.dsBm = bm;
    ds.dsBmih = b->header;
    std::memcpy(ds.dsBitfields, b->masks, sizeof ds.dsBitfields);
    std::memcpy(out, &ds, sizeof ds);
  } else {
    std::memcpy(out, &bm, sizeof bm);
  }
  return bytes;
}

int GetObjectA(HGDIOBJ object, int size, void* out) { return GetObject(object, size, out); }

UINT GetDIBColorTable(HDC handle, UINT start, UINT count, RGBQUAD* colors) {
  MutexLock lock(gdiMutex());
  OrvexGdiDc* dc = liveDc(handle);
  DibPixels* p = dc != nullptr ? pixelsOf(dc) : nullptr;
  if (p == nullptr || p->format() != PixelFormat::Indexed8 || colors == nullptr || start >= 256) return 0;
  // The range is cut at the end of the table: start 250 with count 20 copies 6 entries. The check
  // on start above keeps the unsigned subtraction from wrapping.
  const UINT n = std::min<UINT>(count, 256 - start);
  const auto palette = p->palette();
  std::copy_n(palette.begin() + start, n, colors);
  return n;
}

UINT SetDIBColorTable(HDC handle, UINT start, UINT count, const RGBQUAD* colors) {
  MutexLock lock(gdiMutex());
  OrvexGdiDc* dc = liveDc(handle);
  DibPixels* p = dc != nullptr ? pixelsOf(dc) : nullptr;
  if (p == nullptr || p->format() != PixelFormat::Indexed8 || colors == nullptr || start >= 256) return 0;
  const UINT n = std::min<UINT>(count, 256 - start);
  // The colours live in DibPixels and not in the DC, so the change stays with the section when
  // another DC selects it.
  p->setPalette(start, n, colors);
  return n;
}

COLORREF GetNearestColor(HDC handle, COLORREF color) {
  MutexLock lock(gdiMutex());
  OrvexGdiDc* dc = liveDc(handle);
  if (dc == nullptr) return CLR_INVALID;
  color &= 0xFFFFFF;
  const DibPixels* p = pixelsOf(dc);
  if (p == nullptr) {
    // The stock bitmap is monochrome, so the colour goes to white or black by its channel sum,
    // with the limit at 384: (200, 100, 90) sums to 390 and gives white, (127, 127, 127) sums to
    // 381 and gives black.
    const int sum = GetRValue(color) + GetGValue(color) + GetBValue(color);
    return sum >= 3 * 128 ? RGB(255, 255, 255) : RGB(0, 0, 0);
  }
  // Going to the raw value and back yields the colour the section will really show, after the loss
  // of a 16-bit format or the choice of a palette entry.
  return p->decode(p->encode(color));
}

BOOL MoveToEx(HDC handle, int x, int y, POINT* previous) {
  MutexLock lock(gdiMutex());
  OrvexGdiDc* dc = liveDc(handle);
  if (dc == nullptr) return FALSE;
  if (previous != nullptr) *previous = dc->position;
  dc->position = {x, y};
  return TRUE;
}

BOOL LineTo(HDC handle, int x, int y) {
  MutexLock lock(gdiMutex());
  OrvexGdiDc* dc = liveDc(handle);
  if (dc == nullptr) return FALSE;
  // The pen colour is encoded at each draw, because one pen can serve sections of different
  // formats.
  if (DibPixels* p = pixelsOf(dc); p != nullptr && dc->pen->style != PS_NULL)
    Raster(*p).line(dc->position.x, dc->position.y, x, y, p->encode(dc->pen->color));
  // The position moves even when nothing was drawn, so a chain of LineTo calls continues from the
  // right place with a null pen or the stock bitmap.
  dc->position = {x, y};
  return TRUE;
}

BOOL Rectangle(HDC handle, int left, int top, int right, int bottom) {
  MutexLock lock(gdiMutex());
  OrvexGdiDc* dc = liveDc(handle);
  if (dc == nullptr) return FALSE;
  DibPixels* p = pixelsOf(dc);
  if (p == nullptr) return TRUE;
  // The corners may come in either order. The 64-bit type keeps the one-pixel steps below from
  // overflowing near the ends of the int range.
  std::int64_t l = std::min(left, right);
  std::int64_t r = std::max(left, right);
  std::int64_t t = std::min(top, bottom);
  std::int64_t b = std::max(top, bottom);
  if (l == r || t == b) return TRUE;
  Raster raster(*p);
  const bool outline = dc->pen->style != PS_NULL;
  if (!dc->brush->null) {
    // The outline lies inside the rectangle, so the interior shrinks by one pixel on each side
    // when a pen draws. For (0, 0, 10, 5) the interior is (1, 1, 9, 4) and the four strips are (0,
    // 0, 10, 1), (0, 4, 10, 5), (0, 0, 1, 5) and (9, 0, 10, 5).
    const std::int64_t inset = outline ? 1 : 0;
    raster.fill(l + inset, t + inset, r - inset, b - inset, p->encode(dc->brush->color));
  }
  if (outline) {
    const std::uint32_t raw = p->encode(dc->pen->color);
    raster.fill(l, t, r, t + 1, raw);
    raster.fill(l, b - 1, r, b, raw);
    raster.fill(l, t, l + 1, b, raw);
    raster.fill(r - 1, t, r, b, raw);
  }
  return TRUE;
}

COLORREF SetTextColor(HDC handle, COLORREF color) {
  MutexLock lock(gdiMutex());
  OrvexGdiDc* dc = liveDc(handle);
  if (dc == nullptr) return CLR_INVALID;
  return std::exchange(dc->textColor, color & 0xFFFFFF);
}

COLORREF SetBkColor(HDC handle, COLORREF color) {
  MutexLock lock(gdiMutex());
  OrvexGdiDc* dc = liveDc(handle);
  if (dc == nullptr) return CLR_INVALID;
  return std::exchange(dc->bkColor, color & 0xFFFFFF);
}

int SetBkMode(HDC handle, int mode) {
  MutexLock lock(gdiMutex());
  OrvexGdiDc* dc = liveDc(handle);
  // 0 is neither of the two modes, so as a result it can only mean failure.
  if (dc == nullptr || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  return std::exchange(dc->bkMode, mode);
}

COLORREF GetTextColor(HDC handle) {
  MutexLock lock(gdiMutex());
  OrvexGdiDc* dc = liveDc(handle);
  return dc != nullptr ? dc->textColor : CLR_INVALID;
}

COLORREF GetBkColor(HDC handle) {
  MutexLock lock(gdiMutex());
  OrvexGdiDc* dc = liveDc(handle);
  return dc != nullptr ? dc->bkColor : CLR_INVALID;
}

int GetBkMode(HDC handle) {
  MutexLock lock(gdiMutex());
  OrvexGdiDc* dc = liveDc(handle);
  return dc != nullptr ? dc->bkMode : 0;
}

namespace {

// The advance width of the text.
std::int64_t advanceOf(FontFace& face, const std::u32string& text) {
  std::int64_t w = 0;
  // Measuring renders the glyphs and stores them in the face, so the drawing that follows usually
  // finds them ready.
  for (char32_t c : text) w += face.glyph(c).advance;
  return w;
}

}  // namespace

BOOL TextOutA(HDC handle, int x, int y, LPCSTR text, int count) {
  MutexLock lock(gdiMutex());
  OrvexGdiDc* dc = liveDc(handle);
  if (dc == nullptr || count < 0 || (text == nullptr && count > 0)) return FALSE;
  FontFace* face = dc->font->face.get();
  if (face == nullptr) return FALSE;
  DibPixels* p = pixelsOf(dc);
  // With the stock bitmap or empty text there is nothing to draw, and that counts as success.
  if (p == nullptr || count == 0) return TRUE;
  const std::u32string codePoints = decodeText(text, count);
  Raster raster(*p);
  // The background goes down first, since it would cover the glyphs otherwise. Its box is the
  // advance width by ascent plus descent, the same size GetTextExtentPoint32A reports.
  if (dc->bkMode == OPAQUE)
    raster.fill(x, y, x + advanceOf(*face, codePoints), std::int64_t{y} + face->ascent() + face->descent(),
                p->encode(dc->bkColor));
  const std::uint32_t ink = p->encode(dc->textColor);
  std::int64_t penX = x;
  // y is the top of the text cell, so the baseline lies one ascent lower. With y = 100 and an
  // ascent of 15 it is 115, and a glyph whose top is 12 starts at row 103.
  const std::int64_t baseline = std::int64_t{y} + face->ascent();
  for (char32_t c : codePoints) {
    if (penX >= p->width()) break;  // nothing further right can show
    const FontFace::Glyph& g = face->glyph(c);
    const std::int64_t gx = penX + g.left;
    // A glyph wholly left of the picture is not drawn, but the pen still advances past it so that
    // later glyphs land where they belong.
    if (gx + g.width > 0) {
      for (int row = 0; row < g.rows; ++row)
        raster.maskedRow(gx, baseline - g.top + row, g.on.data() + static_cast<std::size_t>(row) * g.width, g.width,
                         ink);
    }
    penX += g.advance;
  }
  return TRUE;
}

BOOL GetTextExtentPoint32A(HDC handle, LPCSTR text, int count, SIZE* size) {
  MutexLock lock(gdiMutex());
  OrvexGdiDc* dc = liveDc(handle);
  if (dc == nullptr || size == nullptr || count < 0 || (text == nullptr && count > 0)) return FALSE;
  FontFace* face = dc->font->face.get();
  if (face == nullptr) return FALSE;
  // No bitmap is needed to measure. A null text with count 0 decodes to nothing and gives width 0
  // with the normal line height.
  const std::int64_t w = advanceOf(*face, decodeText(text, count));
  // The 64-bit sum is capped so that a very long text cannot wrap to a negative width.
  size->cx = static_cast<LONG>(std::min<std::int64_t>(w, INT32_MAX));
  size->cy = face->ascent() + face->descent();
  return TRUE;
}
