// SPDX-License-Identifier: LGPL-2.1-or-later
#include "FuzzEntries.h"

#include <platform/gdi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orvex_fuzz {

namespace {

// Reads the input front to back; past its end every read gives zeros.
class Reader {
 public:
  // The reader borrows the input and text() hands out pointers into it, so the data must outlive
  // both the reader and those pointers.
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Four bytes, lowest first. The bits are built unsigned and then copied over, so FF FF FF FF
  // becomes -1 with no shift into a sign bit. If the input ends early, the missing high bytes are
  // zero.
  std::int32_t int32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(byte()) << (8 * i);
    std::int32_t s;
    std::memcpy(&s, &v, sizeof s);
    return s;
  }
  // Mostly near the bitmap, sometimes anywhere in the int range.
  int coordinate() {
    const std::uint8_t kind = byte();
    // Of the 256 selector values, 160 read one more byte as -128 to 127 and the rest read four, so
    // a coordinate uses two or five input bytes.
    if (kind < 160) return static_cast<int>(static_cast<std::int8_t>(byte()));
    return int32();
  }
  // Gives a pointer into the input with no terminator, so callers must pass count along. The
  // length is 0 to 23, cut to what is left: a length byte of 30 asks for 30 % 24 = 6, and with
  // four bytes remaining count becomes 4.
  const char* text(int& count) {
    count = byte() % 24;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), size_ - std::min(at_, size_));
    const char* p = reinterpret_cast<const char*>(data_ + std::min(at_, size_));
    at_ += n;
    count = static_cast<int>(n);
    return p;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// BITMAPINFO declares room for a single colour; this layout has the full table that an 8-bit DIB
// reads. The table stays zeroed, so every palette entry is black, except that the 5-6-5 format
// puts its masks at the start.
struct Info {
  BITMAPINFOHEADER header{};
  RGBQUAD colors[256]{};
};

// The low two bits choose among heights 6, 15, 24 and 33, with only the largest bold. Fonts are
// created on first use and shared by all later inputs, so callers must not delete them or add them
// to their own clean-up list.
HFONT fontOfSize(int pixels) {
  static HFONT fonts[4] = {};
  const int which = pixels & 3;
  if (fonts[which] == nullptr) {
    LOGFONTA l{};
    // A negative height asks for the character height rather than the cell height.
    l.lfHeight = -(6 + which * 9);
    l.lfWeight = which == 3 ? FW_BOLD : FW_NORMAL;
    std::strcpy(l.lfFaceName, "Arial");
    fonts[which] = CreateFontIndirectA(&l);  // kept for the process
  }
  return fonts[which];
}

}  // namespace

// The first four bytes set the format, the width, the height and the row direction; what follows
// drives the drawing loop. Empty input reads as zeros and gives a 1 by 1, 8-bit, bottom-up bitmap
// with no drawing steps.
int drawIntoBitmap(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  // The two 16-bit entries differ in their compression: index 1 is plain BI_RGB, which means
  // 5-5-5, and index 2 uses BI_BITFIELDS with 5-6-5 masks.
  static const WORD kBits[] = {8, 16, 16, 24, 32};
  const std::uint8_t format = in.byte() % 5;
  const int width = 1 + in.byte() % 40;
  // A negative height makes the DIB top-down, so both row orders are drawn into.
  const int height = (1 + in.byte() % 40) * ((in.byte() & 1) != 0 ? -1 : 1);
  Info info;
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = width;
  info.header.biHeight = height;
  info.header.biPlanes = 1;
  info.header.biBitCount = kBits[format];
  info.header.biCompression = format == 2 ? BI_BITFIELDS : BI_RGB;
  if (format == 2) {
    // With BI_BITFIELDS, GDI looks for three DWORD masks directly after the header, which is where
    // the colour table begins.
    const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
    std::memcpy(info.colors, masks, sizeof masks);
  }
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(dc, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
  if (dc == nullptr || bitmap == nullptr) {
    if (dc != nullptr) DeleteDC(dc);
    return 0;
  }
  // Each row's padding holds a mark that no drawing may touch (ASan watches the rest).
  const std::size_t rowBytes = static_cast<std::size_t>(width) * kBits[format] / 8;
  // DIB rows are padded to a multiple of four bytes. At 24 bits and width 5 a row has 15 bytes and
  // a stride of 16, leaving one marked byte; 32-bit rows have no padding, so the final check has
  // nothing to compare there.
  const std::size_t stride = (rowBytes + 3) & ~std::size_t{3};
  // The sign of the height carries only the row order, so the memory size comes from its
  // magnitude.
  const std::size_t rows = static_cast<std::size_t>(height < 0 ? -height : height);
  auto* pixels = static_cast<std::uint8_t*>(bits);
  for (std::size_t r = 0; r < rows; ++r) std::memset(pixels + r * stride + rowBytes, 0xA5, stride - rowBytes);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  // Stock objects give each input the same starting state; the returned handles are kept so that
  // the DC can be restored before anything is deleted.
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(SYSTEM_FONT));
  // Pens and brushes created by the steps, held until the end because the latest ones are still
  // selected in the DC.
  std::vector<HGDIOBJ> made;

  // The cap bounds the time for one input. A step that starts on the last bytes still completes,
  // with zeros for whatever it lacks.
  for (int steps = 0; steps < 64 && !in.done(); ++steps) {
    switch (in.byte() % 7) {
      case 0:
        MoveToEx(dc, in.coordinate(), in.coordinate(), nullptr);
        break;
      case 1:
        LineTo(dc, in.coordinate(), in.coordinate());
        break;
      case 2: {
        const int l = in.coordinate(), t = in.coordinate(), r = in.coordinate(), b = in.coordinate();
        Rectangle(dc, l, t, r, b);
        break;
      }
      case 3: {
        const int x = in.coordinate(), y = in.coordinate();
        int count = 0;
        const char* text = in.text(count);
        TextOutA(dc, x, y, text, count);
        break;
      }
      case 4: {
        // Only the low 24 bits are kept here, since the top byte of a COLORREF can select a
        // palette form. The text and background colours below are passed with all 32 bits.
        const COLORREF c = static_cast<COLORREF>(in.int32()) & 0xFFFFFF;
        HGDIOBJ object = (in.byte() & 1) != 0 ? static_cast<HGDIOBJ>(CreatePen(PS_SOLID, 1, c)) : CreateSolidBrush(c);
        if (object != nullptr) {
          SelectObject(dc, object);
          made.push_back(object);
        }
        break;
      }
      case 5:
        SetTextColor(dc, static_cast<COLORREF>(in.int32()));
        SetBkColor(dc, static_cast<COLORREF>(in.int32()));
        SetBkMode(dc, (in.byte() & 1) != 0 ? TRANSPARENT : OPAQUE);
        break;
      case 6:
        if (HFONT f = fontOfSize(in.byte())) SelectObject(dc, f);
        break;
    }
  }
  GetNearestColor(dc, static_cast<COLORREF>(in.int32()));
  // This must run before the bitmap is deleted, because pixels points into its memory.
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t i = rowBytes; i < stride; ++i)
      if (pixels[r * stride + i] != 0xA5) std::abort();  // a drawing call wrote into the padding

  // A GDI object should not be deleted while it is selected, so the old ones go back first, then
  // the created objects, the bitmap and the DC are released.
  SelectObject(dc, oldBitmap);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldFont);
  for (HGDIOBJ o : made) DeleteObject(o);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return 0;
}

}  // namespace orvex_fuzz
