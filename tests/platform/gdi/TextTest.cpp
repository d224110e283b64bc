// SPDX-License-Identifier: LGPL-2.1-or-later
// Text: place, colour and background of TextOutA, face matching, and OLE fonts.
#include "GdiSupport.h"

#include <platform/com.h>
#include <platform/olefont.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

using gdi_test::Canvas;
using gdi_test::Format;

// Pixels are compared as whole 32-bit values, so a match also requires the unused top byte to be
// zero.
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kRed = 0xFF0000;  // raw 32-bit (B, G, R bytes)
// The byte order is the reverse of a COLORREF: RGB(0, 0, 255) is the value 0xFF0000, yet the pixel
// it paints reads back as 0x0000FF.
constexpr std::uint32_t kBlue = 0x0000FF;

// A negative height asks for an em of that many pixels, a positive one for a cell height. The
// caller owns the handle and must select it out of the DC before deleting it.
HFONT makeFont(const char* face, LONG height) {
  LOGFONTA l{};
  l.lfHeight = height;
  l.lfWeight = FW_NORMAL;
  // At most 31 characters are copied into the zeroed 32-byte array, so a longer face name is cut
  // but still terminated.
  std::strncpy(l.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirectA(&l);
}

// Right and bottom are exclusive, so right - left is the width. The start values lose against the
// first pixel in every min and max, and right stays -1 when no pixel was found.
struct Box {
  int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
  bool empty() const { return right < 0; }
};

// The bounding box of pixels that are not `background`; every such pixel must be `ink`.
Box inkBox(const Canvas& c, std::uint32_t background, std::uint32_t ink) {
  Box b;
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x) {
      const std::uint32_t v = c.raw(x, y);
      if (v == background) continue;
      // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function that
      // returns void. A stray colour is reported and still widens the box.
      EXPECT_EQ(v, ink) << "a pixel of neither colour at (" << x << ", " << y << ")";
      b.left = std::min(b.left, x), b.top = std::min(b.top, y);
      // The + 1 makes the edge exclusive: a single pixel at x = 30 gives left 30 and right 31.
      b.right = std::max(b.right, x + 1), b.bottom = std::max(b.bottom, y + 1);
    }
  return b;
}

class Text : public ::testing::Test {
 protected:
  // The tests count on a white canvas and on the font being selected. The extent is measured last
  // because it depends on the font that the DC holds at that moment.
  void SetUp() override {
    ASSERT_TRUE(canvas.ok());
    SelectObject(canvas.dc(), GetStockObject(WHITE_BRUSH));
    SelectObject(canvas.dc(), GetStockObject(NULL_PEN));
    Rectangle(canvas.dc(), 0, 0, canvas.width(), canvas.height());
    font = makeFont("Arial", -20);
    ASSERT_NE(font, nullptr) << "no face for Arial (fonts-liberation installed?)";
    oldFont = SelectObject(canvas.dc(), font);
    ASSERT_TRUE(GetTextExtentPoint32A(canvas.dc(), "Hello", 5, &extent));
  }
  void TearDown() override {
    // The order matters: a font must not be deleted while a DC still has it selected. The canvas
    // is a member, so its DC outlives this call.
    SelectObject(canvas.dc(), oldFont);
    DeleteObject(font);
  }

  Canvas canvas{Format::Rgb32, 160, -60};
  HFONT font = nullptr;
  HGDIOBJ oldFont = nullptr;
  // Width and height of "Hello" in the selected font; the tests derive the text cell from it
  // instead of fixing numbers that vary with the installed face.
  SIZE extent{};
};

// In TRANSPARENT mode only glyph pixels are written, so the ink box measures the letters
// themselves. inkBox also demands pure red, which rules out blended edge pixels.
TEST_F(Text, TransparentTextLiesInItsCellInTheTextColour) {
  SetBkMode(canvas.dc(), TRANSPARENT);
  SetTextColor(canvas.dc(), RGB(255, 0, 0));
  ASSERT_TRUE(TextOutA(canvas.dc(), 30, 10, "Hello", 5));
  const Box b = inkBox(canvas, kWhite, kRed);
  ASSERT_FALSE(b.empty());
  // Inside the cell that starts at (30, 10), and filling most of it.
  EXPECT_GE(b.left, 30);
  // Three pixels of slack allow for the blank strip a glyph may have before its stem.
  EXPECT_LE(b.left, 33);
  EXPECT_GE(b.top, 10);
  EXPECT_LE(b.right, 30 + extent.cx);
  EXPECT_LE(b.bottom, 10 + extent.cy);
  EXPECT_GE(b.right - b.left, extent.cx - 4);
  EXPECT_GE(b.bottom - b.top, 13);  // the cap height of a 20-pixel em
  EXPECT_GT(extent.cx, 30);
}

TEST_F(Text, OpaqueTextFillsExactlyItsCell) {
  SetBkMode(canvas.dc(), OPAQUE);
  SetTextColor(canvas.dc(), RGB(255, 0, 0));
  SetBkColor(canvas.dc(), RGB(0, 0, 255));
  ASSERT_TRUE(TextOutA(canvas.dc(), 30, 10, "Hello", 5));
  int red = 0;
  for (int y = 0; y < canvas.height(); ++y)
    for (int x = 0; x < canvas.width(); ++x) {
      // The cell is half-open on both axes: it covers x from 30 up to but not including 30 + cx,
      // and y likewise from 10.
      const bool inCell = x >= 30 && x < 30 + extent.cx && y >= 10 && y < 10 + extent.cy;
      const std::uint32_t v = canvas.raw(x, y);
      if (inCell) {
        // A fatal check stops at the first wrong pixel, where a non-fatal one could report
        // thousands on this 160 by 60 canvas.
        ASSERT_TRUE(v == kRed || v == kBlue) << "at (" << x << ", " << y << ")";
        red += v == kRed ? 1 : 0;
      } else {
        ASSERT_EQ(v, kWhite) << "at (" << x << ", " << y << ")";
      }
    }
  // Without this count a cell filled with plain background and no letters would pass the loop.
  EXPECT_GT(red, 50);
}

TEST_F(Text, TextClipsAtEveryEdge) {
  SetBkMode(canvas.dc(), OPAQUE);
  SetBkColor(canvas.dc(), RGB(0, 0, 255));
  // The first spot leaves the lower right part of the cell at the origin, the second its upper
  // left 10 by 10 pixels at the far corner. The extreme values make position plus text size exceed
  // an int, as INT_MAX - 3 does after four pixels; such calls must still succeed and draw nothing.
  const int spots[][2] = {{-10, -8}, {150, 50}, {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MAX - 3, 0}, {0, INT_MIN}};
  for (const auto& s : spots) ASSERT_TRUE(TextOutA(canvas.dc(), s[0], s[1], "Hello", 5));
  // Only the first two touch the bitmap, at its corners.
  EXPECT_NE(canvas.raw(0, 0), kWhite);
  EXPECT_NE(canvas.raw(159, 59), kWhite);
  EXPECT_EQ(canvas.raw(80, 30), kWhite);
  EXPECT_FALSE(TextOutA(canvas.dc(), 0, 0, nullptr, 3));
  EXPECT_FALSE(TextOutA(canvas.dc(), 0, 0, "x", -1));
}

TEST(Fonts, ArialIsMatchedToItsMetricEquivalent) {
  Canvas c(Format::Rgb32, 8, 8);
  ASSERT_TRUE(c.ok());
  const char* text = "The quick brown fox";
  SIZE arial{};
  SIZE liberation{};
  SIZE mono{};
  // One font at a time is selected, measured and put back before it is deleted. The text mixes
  // narrow and wide letters, so its total width compares many advance widths at once.
  for (auto [face, out] :
       {std::pair{"Arial", &arial}, std::pair{"Liberation Sans", &liberation}, std::pair{"Liberation Mono", &mono}}) {
    HFONT f = makeFont(face, -13);
    ASSERT_NE(f, nullptr) << face;
    HGDIOBJ old = SelectObject(c.dc(), f);
    ASSERT_TRUE(GetTextExtentPoint32A(c.dc(), text, static_cast<int>(std::strlen(text)), out));
    SelectObject(c.dc(), old);
    DeleteObject(f);
  }
  EXPECT_EQ(arial.cx, liberation.cx);
  EXPECT_EQ(arial.cy, liberation.cy);
  EXPECT_NE(arial.cx, mono.cx);  // the comparison can tell faces apart
}

// The description only points at `name`, so the string must outlive it; the callers pass literals.
FONTDESC describe(const wchar_t* name, LONGLONG points) {
  FONTDESC d{};
  d.cbSizeofstruct = 32;
  d.lpstrName = const_cast<LPOLESTR>(name);
  // A CY counts in ten-thousandths, so 10 points become 100000.
  d.cySize.int64 = points * 10000;
  d.sWeight = FW_NORMAL;
  d.sCharset = DEFAULT_CHARSET;
  return d;
}

TEST(OleFonts, DescriptionAndHandles) {
  FONTDESC d = describe(L"Arial", 10);
  IFontDisp* disp = nullptr;
  ASSERT_EQ(OleCreateFontIndirect(&d, IID_IFontDisp, reinterpret_cast<void**>(&disp)), S_OK);
  IFont* font = nullptr;
  ASSERT_EQ(disp->QueryInterface(IID_IFont, reinterpret_cast<void**>(&font)), S_OK);
  // The reference from QueryInterface keeps the object alive after this one is given up.
  disp->Release();

  BSTR name = nullptr;
  ASSERT_EQ(font->get_Name(&name), S_OK);
  EXPECT_EQ(std::wstring(name), L"Arial");
  SysFreeString(name);
  CY size{};
  font->get_Size(&size);
  EXPECT_EQ(size.int64, 100000);
  SHORT weight = 0;
  font->get_Weight(&weight);
  EXPECT_EQ(weight, 400);

  HFONT h = nullptr;
  ASSERT_EQ(font->get_hFont(&h), S_OK);
  HFONT again = nullptr;
  font->get_hFont(&again);
  // Asking twice without a change in between gives the same handle, which stays the property of
  // the font object and is not deleted here.
  EXPECT_EQ(h, again);
  EXPECT_EQ(font->ReleaseHfont(h), E_INVALIDARG);  // not locked
  EXPECT_EQ(font->AddRefHfont(h), S_OK);
  EXPECT_EQ(font->ReleaseHfont(h), S_OK);
  EXPECT_EQ(font->AddRefHfont(reinterpret_cast<HFONT>(&size)), E_INVALIDARG);

  // 10 points at 96 dpi are a 13-pixel em.
  Canvas c(Format::Rgb32, 8, 8);
  SIZE viaOle{};
  SIZE direct{};
  HGDIOBJ old = SelectObject(c.dc(), h);
  GetTextExtentPoint32A(c.dc(), "Overlay text", 12, &viaOle);
  // 10 * 96 / 72 is 13.33, which rounds to 13; the minus sign makes it the em height, so both
  // fonts should measure alike.
  HFONT thirteen = makeFont("Arial", -13);
  SelectObject(c.dc(), thirteen);
  GetTextExtentPoint32A(c.dc(), "Overlay text", 12, &direct);
  SelectObject(c.dc(), old);
  DeleteObject(thirteen);
  EXPECT_EQ(viaOle.cx, direct.cx);
  EXPECT_EQ(viaOle.cy, direct.cy);

  // A new size makes a new handle.
  font->put_Size(CY{200000});
  HFONT bigger = nullptr;
  ASSERT_EQ(font->get_hFont(&bigger), S_OK);
  EXPECT_NE(bigger, nullptr);
  font->Release();
}

TEST(OleFonts, BadDescriptionsAreRefused) {
  // A non-null start value makes the later null check prove that a refused call clears the result.
  void* out = reinterpret_cast<void*>(1);
  FONTDESC d = describe(L"Arial", 10);
  d.cbSizeofstruct = 12;
  EXPECT_EQ(OleCreateFontIndirect(&d, IID_IFont, &out), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  d = describe(L"", 10);
  EXPECT_EQ(OleCreateFontIndirect(&d, IID_IFont, &out), E_INVALIDARG);
  d = describe(L"Arial", 0);
  EXPECT_EQ(OleCreateFontIndirect(&d, IID_IFont, &out), E_INVALIDARG);
  EXPECT_EQ(OleCreateFontIndirect(nullptr, IID_IFont, &out), E_POINTER);
  // The description is valid again, so the missing result pointer is the only reason left to
  // refuse.
  d = describe(L"Arial", 10);
  EXPECT_EQ(OleCreateFontIndirect(&d, IID_IUnknown, nullptr), E_POINTER);
}

}  // namespace
