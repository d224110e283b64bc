// SPDX-License-Identifier: LGPL-2.1-or-later
// COverlayBitmapContainer: draws text, lines and boxes into the video stream. It is a
// CFilter around the overlay blender (CLSID_OverlayBlender) and owns a DIB section of the
// video's size; the program draws into it between BeginPaint and EndPaint (or with the
// drawing helpers), and the blender draws it into every frame, leaving out the pixels of the
// drop-out colour.
//
// Threads: drawing runs on the caller's thread while the blender reads the bitmap on the
// streaming thread; the container takes no lock (a frame may show a drawing half done). Use
// one object from one thread at a time.
#pragma once

#include <Orvex/Filter.h>
#include <Orvex/VideoFormat.h>
#include <Orvex/smart_com.h>

#include <platform/export.h>
#include <platform/gdi.h>
#include <platform/olefont.h>
#include <platform/overlay.h>

#include <memory>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

class COverlayBitmapContainer : public CFilter {
 public:
  // The bitmap's format while the video is not RGB. Other values count as eRGB32.
  enum tColorformatEnum { eRGB32 = 1, eRGB24 = 2, eRGB565 = 3, eRGB555 = 4, eY8 = 5 };

  // Makes the blender; no DC and no bitmap yet, size 0 x 0 (RGB24), overlay enabled, an
  // Arial 10 font, opaque text background 0. Error 20 (with the result code) when the
  // blender has no IOverlayBitmap.
  COverlayBitmapContainer();
  // Copies share the blender, the font, the memory DC, the bitmap and its pixels; the last
  // of them deletes the DC and the bitmap.
  COverlayBitmapContainer(const COverlayBitmapContainer& other);
  COverlayBitmapContainer& operator=(COverlayBitmapContainer& other);
  ~COverlayBitmapContainer() override;

  // Follows the video format: E_INVALIDARG for a format without a VIDEOINFO(2) block, -1
  // when no DC or bitmap can be made (the latter after the message box "Beim erstellen der
  // Bitmap" / "Fehler"), 0 otherwise. RGB8/555/565/24/32 video: the bitmap takes the
  // video's format, conversion off. Other video: the bitmap takes `sink`'s format at the
  // video's size, conversion on. A bitmap whose size and depth still match is kept.
  long OnChangeVideoFormat(CVideoFormat* format, tColorformatEnum sink);
  // The bitmap's format while the video is not RGB; makes the bitmap anew then.
  void setSinkType(tColorformatEnum sink);
  long getWidth() const;
  // Negative while the bitmap is flipped.
  long getHeight() const;

  // Nestable: the outermost BeginPaint selects the bitmap and the font into the DC and
  // returns whether the font was selected; nested calls return false. The matching EndPaint
  // returns true, inner ones false. False without a DC.
  bool BeginPaint();
  bool EndPaint();
  bool isBeginPaintCalled() const;
  // The memory DC while painting, null otherwise.
  HDC getDC();

  // Each draws inside its own BeginPaint/EndPaint; false without a DC. `color` is a COLORREF.
  // Text in the container's font, background colour and mode, the cell's top left at (x, y).
  bool PrintXY(unsigned long color, int x, int y, const char* text);
  // Without the end pixel.
  bool Line(unsigned long color, int x1, int y1, int x2, int y2);
  // Outline and inside in `color`; right and bottom excluded. Returns false always.
  bool DrawSolidBox(unsigned long color, const RECT& rect);
  // Rectangle(0, 0, width, height) with the height as stored (so nothing shows while flipped).
  void fillWithColor(unsigned long color);

  // A face by name and size in points. A font that cannot be made is logged ("Creating the
  // font : ...") and the old one kept; returns true either way.
  bool setFont(const char* name, int size);
  // False for a null font.
  bool setFont(const smart_com<IFont>& font);
  smart_com<IFont> getFont() const;
  void setFontTransparent(bool transparent);
  bool getFontTransparent() const;
  void setFontBKColor(unsigned long color);
  unsigned long getFontBKColor() const;

  // Without a DC: forwarded to the blender only (getDropOutColor keeps its value), true.
  // 8 bits: the palette entry of the nearest colour (false when none matches); 16 bits: the
  // nearest colour (false when there is none); more: the colour itself.
  bool setDropOutColor(unsigned long color);
  unsigned long getDropOutColor() const;
  // Flips the bitmap's row order while keeping its picture.
  void setFlipVertical(bool flip);
  bool getFlipVertical() const;
  // False (flag kept) when the blender refuses.
  bool setEnableOverlay(bool enable);
  bool getEnableOverlay() const;
  // True when the blender answers that frames would carry the bitmap.
  bool canRender() const;
  // The blender's per-sample callback, on the streaming thread; true always.
  bool setCallback(void (*callback)(void*, IMediaSample*), void* context);

 protected:
  long createNewBitmap();
  bool selectFont();
  bool deselectFont();

 private:
  // The DC and bitmap that copies share; the last holder deletes them.
  struct Surface;
  bool hasDC() const;

  smart_com<IOverlayBitmap> m_control;
  std::shared_ptr<Surface> m_surface;  // memory DC, bitmap, saved bitmap, bits, saved font
  VIDEOINFO m_videoInfo{};
  smart_com<IFont> m_font;
  unsigned long m_fontBkColor = 0;
  int m_bkMode = OPAQUE;
  int m_paintDepth = 0;
  bool m_flipVertical = false;
  unsigned long m_dropOutColor = 0;
  bool m_overlayEnabled = true;
  bool m_notRGB = false;
};

}  // namespace Orvex

ORVEX_PUBLIC_END
