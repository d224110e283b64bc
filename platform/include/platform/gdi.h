// SPDX-License-Identifier: LGPL-2.1-or-later
// The drawing surface: device-independent bitmaps (DIB sections), memory device contexts
// with a selected bitmap, pen, brush and font, lines, rectangles and text.
//
// Coordinates are device pixels of the selected bitmap, (0, 0) at the top left of the
// picture whatever the bitmap's row order. Every call clips to the bitmap: any int
// coordinate is accepted and nothing is written outside its pixel memory. Text is drawn with
// FreeType from faces that fontconfig matches, without grey levels (see docs/platform/drawing.md).
//
// Handles are checked: a handle that is null, deleted or of the wrong kind makes a call fail
// (its documented failure result) instead of touching memory. Objects may be made on one
// thread and used on another; one device context is used by one thread at a time.
#pragma once

#include <platform/export.h>
#include <platform/media.h>
#include <platform/types.h>

ORVEX_PUBLIC_BEGIN

// ---- Colours --------------------------------------------------------------------------
using COLORREF = DWORD;  // 0x00BBGGRR
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) noexcept {  // NOLINT(readability-identifier-naming)
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) noexcept { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) noexcept { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) noexcept { return static_cast<BYTE>((c >> 16) & 0xFF); }

// ---- Handles --------------------------------------------------------------------------
struct OrvexGdiObject;
struct OrvexGdiDc;
using HGDIOBJ = OrvexGdiObject*;
using HBITMAP = OrvexGdiObject*;
using HPEN = OrvexGdiObject*;
using HBRUSH = OrvexGdiObject*;
using HFONT = OrvexGdiObject*;
using HDC = OrvexGdiDc*;

// ---- Records --------------------------------------------------------------------------
struct BITMAP {
  LONG bmType;        // 0
  LONG bmWidth;       // pixels
  LONG bmHeight;      // pixels, always positive
  LONG bmWidthBytes;  // bytes of one row, a multiple of 4
  WORD bmPlanes;      // 1
  WORD bmBitsPixel;   // 1 (the stock bitmap), 8, 16, 24 or 32
  LPVOID bmBits;      // the pixel memory of a DIB section, null for the stock bitmap
};

struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;  // as created: biHeight negative for a top-down section
  DWORD dsBitfields[3];     // red, green and blue masks of 16- and 32-bit sections
  HANDLE dshSection;        // null: the platform owns the memory
  DWORD dsOffset;
};

constexpr int LF_FACESIZE = 32;
struct LOGFONTA {
  LONG lfHeight;  // < 0: character (em) height in pixels; > 0: cell height; 0: a default
  LONG lfWidth;   // ignored
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;  // 400 normal, 700 bold
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  char lfFaceName[LF_FACESIZE];  // NUL-terminated; fontconfig matches it
};

// ---- Constants ------------------------------------------------------------------------
enum : UINT { DIB_RGB_COLORS = 0, DIB_PAL_COLORS = 1 };
enum : int { PS_SOLID = 0, PS_NULL = 5 };
enum : int { TRANSPARENT = 1, OPAQUE = 2 };
enum : int {
  WHITE_BRUSH = 0,
  BLACK_BRUSH = 4,
  NULL_BRUSH = 5,
  WHITE_PEN = 6,
  BLACK_PEN = 7,
  NULL_PEN = 8,
  SYSTEM_FONT = 13
};
enum : LONG { FW_NORMAL = 400, FW_BOLD = 700 };
enum : BYTE { ANSI_CHARSET = 0, DEFAULT_CHARSET = 1 };

// ---- Device contexts ------------------------------------------------------------------
// A memory device context. `reference` may be null (the screen) or another DC; either way
// the new one holds the stock 1x1 monochrome bitmap, the black pen, the white brush and the
// system font, text colour black, background white and OPAQUE. Null when out of memory or
// when `reference` is not a live DC.
HDC CreateCompatibleDC(HDC reference);
// Deletes a DC made by CreateCompatibleDC. The objects selected into it stay alive (their
// owner deletes them). FALSE for an invalid handle.
BOOL DeleteDC(HDC dc);

// ---- Objects --------------------------------------------------------------------------
// A DIB section of 8, 16, 24 or 32 bits per pixel, BI_RGB (16 bits: 5-5-5) or BI_BITFIELDS
// (16 bits: the 5-5-5 or 5-6-5 masks; 32 bits: 0xFF0000, 0xFF00, 0xFF). A positive biHeight
// makes bottom-up rows, a negative one top-down rows; each row is padded to 32 bits. An
// 8-bit section takes biClrUsed colours (0: 256) from bmiColors; the others stay black. The
// pixel memory is zeroed and stays valid until DeleteObject. *bits receives it (null on
// failure). `dc` is only checked when given; `usage` must be DIB_RGB_COLORS and `section`
// null. Null for any other format, a zero width or height, or more than 1 GiB of pixels.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
// A solid pen of width 0 or 1 (PS_SOLID) or the null pen (PS_NULL); null for other styles
// or widths.
HPEN CreatePen(int style, int width, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
// A font from a logical font: the face matched by fontconfig (e.g. "Arial" gives its
// metric-compatible face), weight and italic honoured. Null when no face can be loaded.
HFONT CreateFontIndirectA(const LOGFONTA* font);
// The stock objects above (never deleted; DeleteObject on them succeeds and does nothing).
HGDIOBJ GetStockObject(int which);
// Selects a bitmap, pen, brush or font into `dc` and returns the object of that kind it
// held before; null (and nothing changed) for an invalid DC or object. A bitmap can be
// selected into one DC at a time.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Deletes an object that no DC holds. FALSE for an invalid handle or an object still
// selected into a DC.
BOOL DeleteObject(HGDIOBJ object);
// For a bitmap: a BITMAP (size >= sizeof(BITMAP)) or, for a DIB section and
// size >= sizeof(DIBSECTION), a DIBSECTION; for a pen or brush nothing is written (0 bytes
// reported as 0). Returns the bytes written, 0 on failure. A null `out` asks for the size.
int GetObject(HGDIOBJ object, int size, void* out);
int GetObjectA(HGDIOBJ object, int size, void* out);

// ---- Colour tables --------------------------------------------------------------------
// The colour table of the 8-bit DIB section selected into `dc`: copies entries
// [start, start + count) that exist; returns how many. 0 without such a section.
UINT GetDIBColorTable(HDC dc, UINT start, UINT count, RGBQUAD* colors);
UINT SetDIBColorTable(HDC dc, UINT start, UINT count, const RGBQUAD* colors);
// The colour the selected bitmap would show for `color`: the nearest palette entry for 8
// bits, the colour reduced to the 16-bit format (and widened back) for 16 bits, `color`
// itself for 24 and 32 bits, black or white for the stock bitmap. CLR_INVALID for an
// invalid DC.
COLORREF GetNearestColor(HDC dc, COLORREF color);

// ---- Drawing --------------------------------------------------------------------------
// Sets the current position; `previous` (may be null) receives the old one.
BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
// A line in the selected pen from the current position to (x, y), without the end pixel;
// the current position becomes (x, y).
BOOL LineTo(HDC dc, int x, int y);
// The outline of [left, right) x [top, bottom) in the selected pen, the inside filled with
// the selected brush (right and bottom are excluded; swapped corners are ordered first).
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
// Each returns the previous value; CLR_INVALID (colours) or 0 (mode) for an invalid DC or
// mode.
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF SetBkColor(HDC dc, COLORREF color);
int SetBkMode(HDC dc, int mode);
COLORREF GetTextColor(HDC dc);
COLORREF GetBkColor(HDC dc);
int GetBkMode(HDC dc);
// Draws `count` bytes of `text` (UTF-8; bytes that are not UTF-8 count as Latin-1) with the
// selected font, the top left of the text cell at (x, y), in the text colour; in OPAQUE mode
// the cell (advance width x ascent + descent) is first filled with the background colour.
// FALSE for an invalid DC, a null text with count > 0 or a negative count.
BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int count);
// The advance width and cell height of the text in the selected font.
BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, SIZE* size);

ORVEX_PUBLIC_END
