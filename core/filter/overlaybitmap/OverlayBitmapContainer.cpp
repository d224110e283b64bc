// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filter/overlaybitmap/OverlayBitmapContainer.h"

#include <Orvex/OrvexException.h>
#include <Orvex/logutil.h>
#include <Orvex/utils.h>

#include <platform/com.h>
#include <platform/system.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace Orvex {

// Keeps a memory DC and a DIB section into which text, lines and boxes are painted, and hands the
// pixels to the overlay blender. OnChangeVideoFormat creates the DC on first use and fills the
// header in m_videoInfo, from which createNewBitmap makes the bitmap and passes it on with
// SetBitmap. The drawing methods work between BeginPaint and EndPaint, which select bitmap and
// font into the DC and take them out again. Until a DC exists they return without drawing. Copies
// of the container share this surface through a shared pointer, while header, paint depth and
// flags belong to each copy.
struct COverlayBitmapContainer::Surface {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ savedBitmap = nullptr;  // non-null exactly while painting
  BYTE* bits = nullptr;
  HGDIOBJ savedFont = nullptr;

  Surface() = default;
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
  // GDI does not delete a bitmap that is still selected into a DC, so the saved objects go back
  // first, then the bitmap is deleted and the DC last.
  ~Surface() {
    if (dc != nullptr) {
      if (savedFont != nullptr) SelectObject(dc, savedFont);
      if (savedBitmap != nullptr) SelectObject(dc, savedBitmap);
    }
    if (bitmap != nullptr) DeleteObject(bitmap);
    if (dc != nullptr) DeleteDC(dc);
  }
};

namespace {

// The DIB stride: width x bit count rounded up to 32 bits.
std::size_t strideOf(const BITMAPINFOHEADER& h) {
  // Counts in bits: 5 pixels of 24 bits are 120, plus 31 is 151, which holds 4 whole units of 32
  // bits, so the stride is 16 bytes. The width's sign is ignored.
  return ((static_cast<std::size_t>(std::abs(h.biWidth)) * h.biBitCount + 31) / 32) * 4;
}

// Outlines and fills left..right x top..bottom on `dc` in `color`, with a pen and a brush of
// its own that the dc holds only meanwhile.
void solidRectangle(HDC dc, COLORREF color, int left, int top, int right, int bottom) {
  HPEN pen = CreatePen(PS_SOLID, 1, color);
  HBRUSH brush = CreateSolidBrush(color);
  // A null old object means that nothing was selected, so there is nothing to put back below. The
  // dc's previous pen and brush must return before the new ones are deleted.
  HGDIOBJ oldPen = pen != nullptr ? SelectObject(dc, pen) : nullptr;
  HGDIOBJ oldBrush = brush != nullptr ? SelectObject(dc, brush) : nullptr;
  Rectangle(dc, left, top, right, bottom);
  if (oldPen != nullptr) SelectObject(dc, oldPen);
  if (oldBrush != nullptr) SelectObject(dc, oldBrush);
  if (pen != nullptr) DeleteObject(pen);
  if (brush != nullptr) DeleteObject(brush);
}

}  // namespace

COverlayBitmapContainer::COverlayBitmapContainer()
    : CFilter(CLSID_OverlayBlender, std::wstring()), m_surface(std::make_shared<Surface>()) {
  // An RGB24 format of size 0 x 0 gives the header defined values before any video format arrives.
  CVideoFormat start;
  CVideoFormat::createVideoFormat(MEDIASUBTYPE_RGB24, 0, 0, start);
  start.getVideoInfo(m_videoInfo);
  // There is no DC yet, so this only stores the font; BeginPaint selects it later.
  setFont("Arial", 10);
  smart_com<IBaseFilter> filter = get();
  // An empty filter holder counts as a missing interface. Construction has to fail here because
  // methods such as setSinkType and setEnableOverlay use m_control without testing it.
  HRESULT hr = filter ? filter->QueryInterface(IID_IOverlayBitmap, m_control.putVoid()) : E_NOINTERFACE;
  if (FAILED(hr))
    throw COrvexException("COverlayBitmapContainer::COverlayBitmapContainer() : ", hr, 20, __FILE__, __LINE__);
}

// Blender control, surface and font are shared with the other object. Header, paint depth, colours
// and flags are copied by value and go separate ways afterwards.
COverlayBitmapContainer::COverlayBitmapContainer(const COverlayBitmapContainer& other)
    : CFilter(other),
      m_control(other.m_control),
      m_surface(other.m_surface),
      m_videoInfo(other.m_videoInfo),
      m_font(other.m_font),
      m_fontBkColor(other.m_fontBkColor),
      m_bkMode(other.m_bkMode),
      m_paintDepth(other.m_paintDepth),
      m_flipVertical(other.m_flipVertical),
      m_dropOutColor(other.m_dropOutColor),
      m_overlayEnabled(other.m_overlayEnabled),
      m_notRGB(other.m_notRGB) {}

// Takes over the same members as the copy constructor, so a new member has to be added in both
// places.
COverlayBitmapContainer& COverlayBitmapContainer::operator=(COverlayBitmapContainer& other) {
  if (this == &other) return *this;
  CFilter::operator=(other);
  m_control = other.m_control;
  m_surface = other.m_surface;
  m_videoInfo = other.m_videoInfo;
  m_font = other.m_font;
  m_fontBkColor = other.m_fontBkColor;
  m_bkMode = other.m_bkMode;
  m_paintDepth = other.m_paintDepth;
  m_flipVertical = other.m_flipVertical;
  m_dropOutColor = other.m_dropOutColor;
  m_overlayEnabled = other.m_overlayEnabled;
  m_notRGB = other.m_notRGB;
  return *this;
}

COverlayBitmapContainer::~COverlayBitmapContainer() {
  // The last sharer withdraws the bitmap before the surface deletes it.
  if (m_surface.use_count() == 1 && m_surface->bitmap != nullptr && m_control)
    m_control->SetBitmap(nullptr, nullptr, 0);
  // The surface goes before the font: if this was the last holder, its destructor swaps the font
  // out of the DC while the font object still exists.
  m_surface.reset();
  m_font.reset();
  m_control.reset();
}

bool COverlayBitmapContainer::hasDC() const { return m_surface && m_surface->dc != nullptr; }

long COverlayBitmapContainer::OnChangeVideoFormat(CVideoFormat* format, tColorformatEnum sink) {
  if (format == nullptr || (format->formattype != FORMAT_VideoInfo && format->formattype != FORMAT_VideoInfo2) ||
      (format->getVideoInfoHeader() == nullptr && format->getVideoInfoHeader2() == nullptr))
    return E_INVALIDARG;
  // The DC is made once and kept for later formats; from here on hasDC() lets the drawing methods
  // work.
  if (m_surface->dc == nullptr) {
    m_surface->dc = CreateCompatibleDC(nullptr);
    if (m_surface->dc == nullptr) return -1;
  }
  const GUID& st = format->subtype;
  if (st == MEDIASUBTYPE_RGB8 || st == MEDIASUBTYPE_RGB555 || st == MEDIASUBTYPE_RGB565 || st == MEDIASUBTYPE_RGB24 ||
      st == MEDIASUBTYPE_RGB32) {
    // The whole format is taken over, so the bitmap has the video's own depth and the blender need
    // not convert.
    format->getVideoInfo(m_videoInfo);
    m_control->SetConversion(FALSE);
    m_notRGB = false;
    return createNewBitmap();
  }
  const BITMAPINFOHEADER& h = format->getBMIHeader();
  // Only the dimensions come from the video here. setSinkType reads width and height back and
  // replaces the header with one of the sink's format.
  m_videoInfo.bmiHeader.biWidth = h.biWidth;
  m_videoInfo.bmiHeader.biHeight = h.biHeight;
  m_videoInfo.bmiHeader.biSizeImage = h.biSizeImage;
  m_control->SetConversion(TRUE);
  // Must be set before setSinkType, which makes a bitmap only while this flag is true. The DC
  // already exists at this point, as createNewBitmap requires.
  m_notRGB = true;
  setSinkType(sink);
  return S_OK;
}

void COverlayBitmapContainer::setSinkType(tColorformatEnum sink) {
  // The stored height is negative while the bitmap is flipped, and createVideoFormat takes
  // unsigned sizes.
  const auto width = static_cast<unsigned int>(std::abs(m_videoInfo.bmiHeader.biWidth));
  const auto height = static_cast<unsigned int>(std::abs(m_videoInfo.bmiHeader.biHeight));
  CVideoFormat f;
  switch (sink) {
    case eRGB24:
      CVideoFormat::createVideoFormat(MEDIASUBTYPE_RGB24, width, height, f);
      break;
    case eRGB565:
      CVideoFormat::createVideoFormat(MEDIASUBTYPE_RGB565, width, height, f);
      break;
    case eRGB555:
      CVideoFormat::createVideoFormat(MEDIASUBTYPE_RGB555, width, height, f);
      break;
    case eY8:
      CVideoFormat::createVideoFormatY8(width, height, f);
      break;
    default:
      // Rewriting sink makes the blender receive eRGB32 for an unknown value too, in step with the
      // format built here.
      sink = eRGB32;
      CVideoFormat::createVideoFormat(MEDIASUBTYPE_RGB32, width, height, f);
      break;
  }
  f.getVideoInfo(m_videoInfo);
  // A height of 0 leaves nothing to allocate.
  if (m_notRGB && m_videoInfo.bmiHeader.biHeight > 0) createNewBitmap();
  m_control->SetSinkType(sink);
}

long COverlayBitmapContainer::getWidth() const { return m_videoInfo.bmiHeader.biWidth; }
long COverlayBitmapContainer::getHeight() const { return m_videoInfo.bmiHeader.biHeight; }

long COverlayBitmapContainer::createNewBitmap() {
  Surface& s = *m_surface;
  BITMAPINFOHEADER& h = m_videoInfo.bmiHeader;
  if (s.bitmap != nullptr) {
    BITMAP bm{};
    // GetObject reports a positive height for either row order, hence the absolute value on the
    // header's side.
    if (GetObject(s.bitmap, sizeof bm, &bm) != 0 && bm.bmBitsPixel == h.biBitCount &&
        bm.bmHeight == std::abs(h.biHeight) && bm.bmWidth == h.biWidth) {
      if (m_flipVertical && h.biHeight > 0) h.biHeight = -h.biHeight;  // the kept bitmap is flipped
      return 0;
    }
    // The blender gives up the pixel pointer before DeleteObject frees the memory behind it.
    m_control->SetBitmap(nullptr, nullptr, 0);
    DeleteObject(s.bitmap);
    s.bitmap = nullptr;
    s.bits = nullptr;
  }
  // A negative height makes the DIB top-down, with the picture's top row first in memory: 480
  // becomes -480, which getHeight then returns.
  if (m_flipVertical) h.biHeight = -h.biHeight;
  void* bits = nullptr;
  // The cast relies on the layout of VIDEOINFO, where the colour table or the 16-bit masks
  // directly follow the header. The pixels belong to the bitmap and vanish with it.
  s.bitmap = CreateDIBSection(s.dc, reinterpret_cast<const BITMAPINFO*>(&h), DIB_RGB_COLORS, &bits, nullptr, 0);
  if (s.bitmap == nullptr) {
    MessageBoxA(nullptr, "Beim erstellen der Bitmap", "Fehler", MB_ICONERROR);
    return -1;
  }
  s.bits = static_cast<BYTE*>(bits);
  // An 8-bit bitmap gets a grey ramp, so pixel value 128 shows as RGB(128, 128, 128).
  if (h.biBitCount == 8) {
    RGBQUAD grey[256];
    for (int i = 0; i < 256; ++i) grey[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
    // SetDIBColorTable works on the bitmap selected into the DC, so the new one is selected just
    // for this call.
    HGDIOBJ old = SelectObject(s.dc, s.bitmap);
    SetDIBColorTable(s.dc, 0, 256, grey);
    if (old != nullptr) SelectObject(s.dc, old);
    // Keeps the palette behind the header equal to the bitmap's own.
    std::memcpy(m_videoInfo.bmiColors, grey, sizeof grey);
  }
  BITMAP bm{};
  GetObject(s.bitmap, sizeof bm, &bm);
  // biSizeImage may be 0 for uncompressed RGB, in which case the size is computed: 640 x 480 at 24
  // bits is 1920 * 480 = 921600 bytes. A stated size is capped at that product so that clearing
  // stays within the pixels.
  const std::size_t bytes = h.biSizeImage != 0 ? std::min<std::size_t>(h.biSizeImage, strideOf(h) * bm.bmHeight)
                                               : strideOf(h) * static_cast<std::size_t>(bm.bmHeight);
  std::memset(s.bits, 0, bytes);
  // The last argument is bytes per pixel, for example 24 / 8 = 3.
  m_control->SetBitmap(s.bitmap, s.bits, h.biBitCount / 8);
  return 0;
}

bool COverlayBitmapContainer::BeginPaint() {
  if (!hasDC()) return false;
  // Nested calls count too, and each needs its EndPaint. Two nested pairs take the depth through
  // 0, 1, 2, 1, 0: the bitmap is selected on the first step and taken out on the last.
  if (m_paintDepth++ != 0) return false;
  m_surface->savedBitmap = SelectObject(m_surface->dc, m_surface->bitmap);
  return selectFont();
}

bool COverlayBitmapContainer::EndPaint() {
  if (!hasDC()) return false;
  if (--m_paintDepth != 0) return false;
  // Taking the bitmap out of the DC is what lets createNewBitmap and setFlipVertical delete it
  // later.
  if (m_surface->savedBitmap != nullptr) SelectObject(m_surface->dc, m_surface->savedBitmap);
  m_surface->savedBitmap = nullptr;
  deselectFont();
  return true;
}

bool COverlayBitmapContainer::isBeginPaintCalled() const { return m_surface && m_surface->savedBitmap != nullptr; }

HDC COverlayBitmapContainer::getDC() { return isBeginPaintCalled() ? m_surface->dc : nullptr; }

bool COverlayBitmapContainer::selectFont() {
  if (!m_font || !hasDC()) return false;
  // Returns an earlier selection first. Otherwise a repeated call, such as PrintXY's after
  // BeginPaint, would save the container's own font as the one to restore.
  deselectFont();
  HFONT font = nullptr;
  if (FAILED(m_font->get_hFont(&font)) || font == nullptr) return false;
  // Holds the handle so that the font object does not discard it while the DC uses it;
  // deselectFont gives it back with ReleaseHfont.
  m_font->AddRefHfont(font);
  m_surface->savedFont = SelectObject(m_surface->dc, font);
  return true;
}

bool COverlayBitmapContainer::deselectFont() {
  if (m_surface && m_surface->savedFont != nullptr && m_surface->dc != nullptr) {
    // SelectObject returns the font it displaces, which is the handle selectFont locked. It must
    // go back to the same font object, so m_font may change only after this has run.
    HGDIOBJ ours = SelectObject(m_surface->dc, m_surface->savedFont);
    if (m_font && ours != nullptr) m_font->ReleaseHfont(static_cast<HFONT>(ours));
    m_surface->savedFont = nullptr;
  }
  return true;
}

bool COverlayBitmapContainer::PrintXY(unsigned long color, int x, int y, const char* text) {
  if (!hasDC()) return false;
  BeginPaint();
  // BeginPaint returns false for a nested call, so its result cannot tell whether the font is in
  // place; this one can.
  const bool selected = selectFont();
  HDC dc = m_surface->dc;
  SetTextColor(dc, static_cast<COLORREF>(color));
  SetBkColor(dc, static_cast<COLORREF>(m_fontBkColor));
  SetBkMode(dc, m_bkMode);
  if (text != nullptr) TextOutA(dc, x, y, text, static_cast<int>(std::strlen(text)));
  EndPaint();
  return selected;
}

bool COverlayBitmapContainer::Line(unsigned long color, int x1, int y1, int x2, int y2) {
  if (!hasDC()) return false;
  // Made before BeginPaint, so a failure can return without leaving the paint depth raised.
  HPEN pen = CreatePen(PS_SOLID, 1, static_cast<COLORREF>(color));
  if (pen == nullptr) return false;
  BeginPaint();
  HDC dc = m_surface->dc;
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x1, y1, nullptr);
  LineTo(dc, x2, y2);
  // The pen must leave the DC before DeleteObject can delete it.
  if (old != nullptr) SelectObject(dc, old);
  EndPaint();
  DeleteObject(pen);
  return true;
}

bool COverlayBitmapContainer::DrawSolidBox(unsigned long color, const RECT& rect) {
  if (!hasDC()) return false;
  BeginPaint();
  solidRectangle(m_surface->dc, static_cast<COLORREF>(color), rect.left, rect.top, rect.right, rect.bottom);
  EndPaint();
  return false;
}

void COverlayBitmapContainer::fillWithColor(unsigned long color) {
  if (!hasDC()) return;
  BeginPaint();
  solidRectangle(m_surface->dc, static_cast<COLORREF>(color), 0, 0, m_videoInfo.bmiHeader.biWidth,
                 m_videoInfo.bmiHeader.biHeight);
  EndPaint();
}

bool COverlayBitmapContainer::setFont(const char* name, int size) {
  const std::wstring wide = strStringToWChar(name != nullptr ? name : "");
  BSTR face = SysAllocString(wide.c_str());
  FONTDESC desc{};
  desc.cbSizeofstruct = 32;
  desc.lpstrName = face;
  // The size is a currency value, scaled by 10000: 10 points are stored as 100000.
  desc.cySize.int64 = static_cast<LONGLONG>(size) * 10000;
  desc.sWeight = 400;
  desc.sCharset = 1;
  smart_com<IFontDisp> disp;
  smart_com<IFont> font;
  HRESULT hr = OleCreateFontIndirect(&desc, IID_IFontDisp, disp.putVoid());
  if (SUCCEEDED(hr)) hr = disp->QueryInterface(IID_IFont, font.putVoid());
  if (SUCCEEDED(hr) && font) {
    deselectFont();  // the old font's handle goes back before the font changes
    m_font = font;
  } else {
    logutil& log = logutil::getInstance();
    const std::wstring text = L"Creating the font : " + wide + L" with size = : " + std::to_wstring(size) + L"\n";
    // Either stream may be null, and then only the other one gets the message.
    for (std::wostream* out : {log.getFile(), log.getTrace()}) {
      if (out == nullptr) continue;
      *out << text;
      out->flush();
    }
  }
  // desc points to this string, so it is freed only after the font call, on success and failure
  // alike.
  SysFreeString(face);
  // Does nothing without a DC, as in the constructor. With one, the font is selected at once, even
  // outside painting.
  selectFont();
  return true;
}

bool COverlayBitmapContainer::setFont(const smart_com<IFont>& font) {
  if (!font) return false;
  // The handle in the DC belongs to the old font, so it is returned before m_font is replaced.
  deselectFont();
  m_font = font;
  selectFont();
  return true;
}

smart_com<IFont> COverlayBitmapContainer::getFont() const { return m_font; }

void COverlayBitmapContainer::setFontTransparent(bool transparent) { m_bkMode = transparent ? TRANSPARENT : OPAQUE; }
bool COverlayBitmapContainer::getFontTransparent() const { return m_bkMode == TRANSPARENT; }
void COverlayBitmapContainer::setFontBKColor(unsigned long color) { m_fontBkColor = color; }
unsigned long COverlayBitmapContainer::getFontBKColor() const { return m_fontBkColor; }

bool COverlayBitmapContainer::setDropOutColor(unsigned long color) {
  if (!hasDC()) {
    m_control->SetDropOutColor(static_cast<DWORD>(color));
    return true;
  }
  BITMAP bm{};
  if (m_surface->bitmap == nullptr || GetObject(m_surface->bitmap, sizeof bm, &bm) == 0) return false;
  // With a palette the blender gets an index while m_dropOutColor keeps the colour. In the grey
  // ramp, RGB(40, 40, 40) matches entry 40, so 40 is sent.
  if (bm.bmBitsPixel <= 8) {
    RGBQUAD palette[256]{};
    UINT entries = 0;
    // GetNearestColor and GetDIBColorTable answer for the bitmap selected into the DC, so both run
    // inside painting.
    BeginPaint();
    const COLORREF nearest = GetNearestColor(m_surface->dc, static_cast<COLORREF>(color));
    if (nearest != CLR_INVALID) color = nearest;
    entries = GetDIBColorTable(m_surface->dc, 0, 256, palette);
    EndPaint();
    // The first matching entry wins if the palette holds a colour twice.
    for (UINT i = 0; i < entries; ++i) {
      if (palette[i].rgbRed == GetRValue(color) && palette[i].rgbGreen == GetGValue(color) &&
          palette[i].rgbBlue == GetBValue(color)) {
        m_dropOutColor = color;
        m_control->SetDropOutColor(i);
        return true;
      }
    }
    return false;
  }
  // Sixteen-bit pixels cannot hold every 24-bit colour, and drawing rounds to what fits. The
  // drop-out colour is rounded likewise so that it can equal drawn pixels.
  if (bm.bmBitsPixel == 16) {
    BeginPaint();
    const COLORREF nearest = GetNearestColor(m_surface->dc, static_cast<COLORREF>(color));
    EndPaint();
    if (nearest == CLR_INVALID) return false;
    m_dropOutColor = nearest;
    m_control->SetDropOutColor(nearest);
    return true;
  }
  m_dropOutColor = color;
  m_control->SetDropOutColor(static_cast<DWORD>(color));
  return true;
}

unsigned long COverlayBitmapContainer::getDropOutColor() const { return m_dropOutColor; }

void COverlayBitmapContainer::setFlipVertical(bool flip) {
  // Without a bitmap there are no rows to exchange; createNewBitmap applies the stored flag when
  // it makes one.
  if (flip == m_flipVertical || m_surface->bitmap == nullptr) {
    m_flipVertical = flip;
    return;
  }
  try {
    Surface& s = *m_surface;
    BITMAPINFOHEADER& h = m_videoInfo.bmiHeader;
    // The old pixels disappear before the blender receives the new ones, so the exchange runs
    // between Hold(TRUE) and Hold(FALSE).
    m_control->Hold(TRUE);
    RGBQUAD palette[256]{};
    UINT entries = 0;
    // The colour table is lost with the old bitmap, so it is read out for the new one.
    if (h.biBitCount <= 8) {
      BeginPaint();
      entries = GetDIBColorTable(s.dc, 0, 256, palette);
      EndPaint();
    }
    const std::size_t stride = strideOf(h);
    const auto rows = static_cast<std::size_t>(std::abs(h.biHeight));
    // DeleteObject frees the pixels, so the picture has to be copied out first.
    std::vector<BYTE> copy(s.bits, s.bits + stride * rows);
    DeleteObject(s.bitmap);
    s.bitmap = nullptr;
    s.bits = nullptr;
    m_control->SetBitmap(nullptr, nullptr, h.biBitCount / 8);
    // Changing the sign works in both directions: 480 becomes -480, and flipping back restores
    // 480.
    h.biHeight = -h.biHeight;
    void* bits = nullptr;
    s.bitmap = CreateDIBSection(s.dc, reinterpret_cast<const BITMAPINFO*>(&h), DIB_RGB_COLORS, &bits, nullptr, 0);
    if (s.bitmap != nullptr) {
      s.bits = static_cast<BYTE*>(bits);
      if (entries > 0) {
        HGDIOBJ old = SelectObject(s.dc, s.bitmap);
        SetDIBColorTable(s.dc, 0, entries, palette);
        if (old != nullptr) SelectObject(s.dc, old);
      }
      // The new header reads memory in the opposite order, so the rows are mirrored to keep the
      // picture: with 480 rows, new row 0 takes old row 479.
      for (std::size_t r = 0; r < rows; ++r)
        std::memcpy(s.bits + r * stride, copy.data() + (rows - 1 - r) * stride, stride);
      m_control->SetBitmap(s.bitmap, s.bits, h.biBitCount / 8);
    }
    m_control->Hold(FALSE);
  } catch (...) {
    // The exchange is best effort; the flag is stored anyway.
  }
  m_flipVertical = flip;
}

bool COverlayBitmapContainer::getFlipVertical() const { return m_flipVertical; }

bool COverlayBitmapContainer::setEnableOverlay(bool enable) {
  if (FAILED(m_control->EnableOverlay(enable ? TRUE : FALSE))) return false;
  m_overlayEnabled = enable;
  return true;
}

bool COverlayBitmapContainer::getEnableOverlay() const { return m_overlayEnabled; }

// An answer other than 1 counts as no, and so does an empty control holder.
bool COverlayBitmapContainer::canRender() const { return m_control && m_control->CanRender() == 1; }

bool COverlayBitmapContainer::setCallback(void (*callback)(void*, IMediaSample*), void* context) {
  m_control->SetCallback(callback, context);
  return true;
}

}  // namespace Orvex
