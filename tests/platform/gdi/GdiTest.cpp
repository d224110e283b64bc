// SPDX-License-Identifier: LGPL-2.1-or-later
// The drawing surface: pixel-exact lines, rectangles and fills in every depth and both row
// orders, clipping of far-away coordinates, colour tables and nearest colours, objects and
// handles.
#include "GdiSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using gdi_test::Canvas;
using gdi_test::Format;

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);

// Black, red, green, blue as entries 0..3.
const std::vector<RGBQUAD> kPalette = {{0, 0, 0, 0}, {0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}};

// The raw values of black, red, green and blue in each format, written out by hand.
std::uint32_t rawOf(Format f, char c) {
  const int i = c == 'R' ? 1 : c == 'G' ? 2 : c == 'B' ? 3 : 0;
  static const std::uint32_t table[5][4] = {
      {0, 1, 2, 3},                       // 8 bits: palette index
      {0, 0x7C00, 0x03E0, 0x001F},        // 5-5-5
      {0, 0xF800, 0x07E0, 0x001F},        // 5-6-5
      {0, 0xFF0000, 0x00FF00, 0x0000FF},  // 24: B, G, R bytes
      {0, 0xFF0000, 0x00FF00, 0x0000FF},  // 32: B, G, R, 0
  };
  return table[static_cast<int>(f)][i];
}

struct Case {
  Format format;
  bool topDown;
  const char* name;
};

const Case kCases[] = {
    {Format::Indexed8, false, "8_bottom_up"}, {Format::Indexed8, true, "8_top_down"},
    {Format::Rgb555, false, "555_bottom_up"}, {Format::Rgb555, true, "555_top_down"},
    {Format::Rgb565, false, "565_bottom_up"}, {Format::Rgb565, true, "565_top_down"},
    {Format::Rgb24, false, "24_bottom_up"},   {Format::Rgb24, true, "24_top_down"},
    {Format::Rgb32, false, "32_bottom_up"},   {Format::Rgb32, true, "32_top_down"},
};

class Drawing : public ::testing::TestWithParam<Case> {
 protected:
  // Every pixel against a picture of rows given top first ('.' black, R, G, B).
  static void expectPicture(const Canvas& c, Format f, const std::vector<std::string>& rows) {
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.height()));
    for (int y = 0; y < c.height(); ++y)
      for (int x = 0; x < c.width(); ++x)
        EXPECT_EQ(c.raw(x, y), rawOf(f, rows[y][x])) << "at (" << x << ", " << y << ")";
  }
};

TEST_P(Drawing, RectangleLinesAndFillArePixelExact) {
  const Case& k = GetParam();
  Canvas c(k.format, 9, k.topDown ? -8 : 8, kPalette);
  ASSERT_TRUE(c.ok());
  c.markPadding(0xAB);

  HPEN red = CreatePen(PS_SOLID, 1, kRed);
  HBRUSH green = CreateSolidBrush(kGreen);
  HPEN blue = CreatePen(PS_SOLID, 1, kBlue);
  HGDIOBJ oldPen = SelectObject(c.dc(), red);
  HGDIOBJ oldBrush = SelectObject(c.dc(), green);
  EXPECT_TRUE(Rectangle(c.dc(), 1, 1, 6, 5));
  SelectObject(c.dc(), blue);
  EXPECT_TRUE(MoveToEx(c.dc(), 0, 7, nullptr));
  EXPECT_TRUE(LineTo(c.dc(), 8, 7));  // the end pixel (8, 7) stays black
  POINT previous{};
  EXPECT_TRUE(MoveToEx(c.dc(), 8, 0, &previous));
  EXPECT_EQ(previous.x, 8);
  EXPECT_EQ(previous.y, 7);
  EXPECT_TRUE(LineTo(c.dc(), 8, 4));

  expectPicture(c, k.format,
                {
                    "........B",
                    ".RRRRR..B",
                    ".RGGGR..B",
                    ".RGGGR..B",
                    ".RRRRR...",
                    ".........",
                    ".........",
                    "BBBBBBBB.",
                });
  EXPECT_TRUE(c.paddingIs(0xAB)) << "a row's padding was written";

  SelectObject(c.dc(), oldPen);
  SelectObject(c.dc(), oldBrush);
  EXPECT_TRUE(DeleteObject(red));
  EXPECT_TRUE(DeleteObject(green));
  EXPECT_TRUE(DeleteObject(blue));
}

TEST_P(Drawing, ShallowAndSwappedShapes) {
  const Case& k = GetParam();
  Canvas c(k.format, 9, k.topDown ? -4 : 4, kPalette);
  ASSERT_TRUE(c.ok());
  HPEN red = CreatePen(PS_SOLID, 1, kRed);
  HGDIOBJ oldPen = SelectObject(c.dc(), red);
  // Slope 1/4: the minor axis steps at the half-way points.
  MoveToEx(c.dc(), 0, 0, nullptr);
  LineTo(c.dc(), 8, 2);
  expectPicture(c, k.format, {"RR.......", "..RRRR...", "......RR.", "........."});

  // Swapped corners draw the same box; the null brush leaves the inside alone.
  SelectObject(c.dc(), GetStockObject(NULL_BRUSH));
  Rectangle(c.dc(), 8, 3, 5, 0);
  expectPicture(c, k.format, {"RR...RRR.", "..RRRR.R.", ".....RRR.", "........."});
  SelectObject(c.dc(), oldPen);
  DeleteObject(red);
}

INSTANTIATE_TEST_SUITE_P(Depths, Drawing, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

TEST(Clipping, FarCoordinatesDrawOnlyWhatFallsInside) {
  Canvas c(Format::Rgb32, 16, 16);
  ASSERT_TRUE(c.ok());
  c.markPadding(0xAB);
  HPEN red = CreatePen(PS_SOLID, 1, kRed);
  HGDIOBJ oldPen = SelectObject(c.dc(), red);
  // Through the whole int range at slope 1: exactly the diagonal shows.
  MoveToEx(c.dc(), INT_MIN, INT_MIN, nullptr);
  LineTo(c.dc(), INT_MAX, INT_MAX);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(c.raw(x, y), x == y ? 0xFF0000u : 0u) << x << "," << y;

  // Lines and boxes entirely outside, in every direction, write nothing.
  const int far[][4] = {{INT_MIN, 5, -1, 5},
                        {16, 5, INT_MAX, 5},
                        {5, INT_MIN, 5, -1},
                        {5, 16, 5, INT_MAX},
                        {INT_MIN, INT_MAX, INT_MAX, INT_MAX},
                        {INT_MAX, INT_MIN, INT_MIN, INT_MIN}};
  Canvas d(Format::Rgb24, 16, -16);
  ASSERT_TRUE(d.ok());
  d.markPadding(0xAB);
  SelectObject(d.dc(), red);  // pens may sit in several DCs
  SelectObject(d.dc(), GetStockObject(BLACK_BRUSH));
  for (const auto& f : far) {
    MoveToEx(d.dc(), f[0], f[1], nullptr);
    LineTo(d.dc(), f[2], f[3]);
    Rectangle(d.dc(), f[0], f[1], f[2], f[3]);
  }
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(d.raw(x, y), 0u) << x << "," << y;

  // A box around everything: its outline is outside, its inside covers the bitmap.
  HBRUSH green = CreateSolidBrush(kGreen);
  SelectObject(d.dc(), green);
  Rectangle(d.dc(), INT_MIN, INT_MIN, INT_MAX, INT_MAX);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(d.raw(x, y), 0x00FF00u);
  EXPECT_TRUE(c.paddingIs(0xAB));
  EXPECT_TRUE(d.paddingIs(0xAB));

  SelectObject(c.dc(), oldPen);
  SelectObject(d.dc(), oldPen);
  SelectObject(d.dc(), GetStockObject(WHITE_BRUSH));
  DeleteObject(red);
  DeleteObject(green);
}

TEST(Bitmaps, SectionsDescribeThemselves) {
  Canvas c(Format::Rgb24, 9, -5);
  ASSERT_TRUE(c.ok());
  BITMAP bm{};
  ASSERT_EQ(GetObject(c.bitmap(), sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 9);
  EXPECT_EQ(bm.bmHeight, 5);
  EXPECT_EQ(bm.bmWidthBytes, 28);  // 27 bytes padded to 32 bits
  EXPECT_EQ(bm.bmBitsPixel, 24);
  EXPECT_EQ(bm.bmBits, c.bits());
  DIBSECTION ds{};
  ASSERT_EQ(GetObject(c.bitmap(), sizeof ds, &ds), static_cast<int>(sizeof ds));
  EXPECT_EQ(ds.dsBmih.biHeight, -5);
  EXPECT_EQ(ds.dsBmih.biSizeImage, 28u * 5u);

  // Formats and sizes the surface does not make.
  gdi_test::Info bad = gdi_test::infoFor(Format::Rgb32, 4, 4);
  void* bits = reinterpret_cast<void*>(1);
  bad.header.biBitCount = 12;
  EXPECT_EQ(CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&bad), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(bits, nullptr);
  bad = gdi_test::infoFor(Format::Rgb32, 0, 4);
  EXPECT_EQ(CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&bad), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  bad = gdi_test::infoFor(Format::Rgb32, 65536, 65536);  // 16 GiB
  EXPECT_EQ(CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&bad), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
}

TEST(Bitmaps, ColourTablesAndNearestColours) {
  std::vector<RGBQUAD> grey(256);
  for (int i = 0; i < 256; ++i) grey[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
  Canvas c8(Format::Indexed8, 4, 4, grey);
  ASSERT_TRUE(c8.ok());
  RGBQUAD read[256]{};
  EXPECT_EQ(GetDIBColorTable(c8.dc(), 0, 256, read), 256u);
  EXPECT_EQ(read[77].rgbGreen, 77);
  EXPECT_EQ(GetDIBColorTable(c8.dc(), 250, 10, read), 6u);  // only the entries that exist
  EXPECT_EQ(GetNearestColor(c8.dc(), RGB(100, 100, 103)), RGB(101, 101, 101));
  const RGBQUAD pink{200, 100, 255, 0};
  EXPECT_EQ(SetDIBColorTable(c8.dc(), 5, 1, &pink), 1u);
  EXPECT_EQ(GetNearestColor(c8.dc(), RGB(250, 99, 201)), RGB(255, 100, 200));

  Canvas c565(Format::Rgb565, 4, 4);
  Canvas c555(Format::Rgb555, 4, 4);
  Canvas c32(Format::Rgb32, 4, 4);
  EXPECT_EQ(GetNearestColor(c565.dc(), RGB(0x13, 0x57, 0x9B)), RGB(16, 85, 156));
  EXPECT_EQ(GetNearestColor(c555.dc(), RGB(0x13, 0x57, 0x9B)), RGB(16, 82, 156));
  EXPECT_EQ(GetNearestColor(c32.dc(), RGB(0x13, 0x57, 0x9B)), RGB(0x13, 0x57, 0x9B));
  EXPECT_EQ(GetDIBColorTable(c32.dc(), 0, 256, read), 0u);
  EXPECT_EQ(GetNearestColor(nullptr, 0), CLR_INVALID);
}

TEST(Objects, HandlesAreCheckedAndSelectionRulesHold) {
  Canvas c(Format::Rgb32, 4, 4);
  ASSERT_TRUE(c.ok());
  HDC other = CreateCompatibleDC(c.dc());
  ASSERT_NE(other, nullptr);
  // A bitmap lives in one DC at a time and cannot be deleted while selected.
  EXPECT_EQ(SelectObject(other, c.bitmap()), nullptr);
  EXPECT_FALSE(DeleteObject(c.bitmap()));

  HPEN pen = CreatePen(PS_SOLID, 1, kRed);
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_FALSE(DeleteObject(pen));                   // already gone
  EXPECT_EQ(SelectObject(other, pen), nullptr);      // a stale handle is refused
  EXPECT_EQ(CreatePen(PS_SOLID, 3, kRed), nullptr);  // only width 1
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_PEN)));
  EXPECT_NE(SelectObject(other, GetStockObject(BLACK_PEN)), nullptr);  // still there

  EXPECT_EQ(SetBkMode(other, 7), 0);
  EXPECT_EQ(SetBkMode(other, TRANSPARENT), OPAQUE);
  EXPECT_EQ(SetTextColor(other, kBlue), RGB(0, 0, 0));
  EXPECT_EQ(SetBkColor(other, kRed), RGB(255, 255, 255));
  EXPECT_TRUE(DeleteDC(other));
  EXPECT_FALSE(DeleteDC(other));
  EXPECT_FALSE(LineTo(other, 1, 1));
  EXPECT_FALSE(TextOutA(other, 0, 0, "x", 1));
}

}  // namespace
