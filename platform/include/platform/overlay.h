// SPDX-License-Identifier: LGPL-2.1-or-later
// The overlay blender: an in-place filter that draws a DIB section (platform/gdi.h) into
// every video frame that passes, leaving out the pixels of the drop-out colour.
#pragma once

#include <platform/export.h>
#include <platform/filters.h>
#include <platform/gdi.h>

ORVEX_PUBLIC_BEGIN

ORVEX_DEFINE_GUID(CLSID_OverlayBlender, 0x2FA4F153, 0x6D60, 0x4CB0, 0x95, 0x03, 0x8E, 0x89, 0x23, 0x4F, 0x3F, 0x73);
ORVEX_DEFINE_GUID(IID_IOverlayBitmap, 0xFD5110A2, 0x8EBE, 0x11CE, 0x81, 0x83, 0x00, 0xAA, 0x00, 0x57, 0x7D, 0xA1);

// The bitmap's format while the video is not RGB (SetSinkType). Other values count as RGB32.
enum : int { OVERLAY_SINK_RGB32 = 1, OVERLAY_SINK_RGB24, OVERLAY_SINK_RGB565, OVERLAY_SINK_RGB555, OVERLAY_SINK_Y8 };

// Called on the streaming thread for every sample, before the bitmap is drawn into it.
using OverlaySampleCallback = void (*)(void* context, IMediaSample* sample);

// The control of the blender. It takes RGB8, RGB555, RGB565, RGB24, RGB32, YUY2, UYVY, I420,
// NV12 and Y800 video in FORMAT_VideoInfo or FORMAT_VideoInfo2, and passes every sample on
// (zero copy). The bitmap and the frame are matched by picture position (top left on top
// left, whatever either's row order); what lies outside the smaller of the two is not
// drawn. Calls may come from any thread; they wait for a frame being drawn to finish.
struct IOverlayBitmap : IUnknown {
  ORVEX_INTERFACE(IOverlayBitmap, IUnknown)
  // TRUE stops drawing into frames (samples still pass) until Hold(FALSE); returns once no
  // frame is being drawn, so the bitmap can then be replaced safely.
  virtual HRESULT Hold(BOOL hold) = 0;
  // The DIB section to draw, its pixel memory and its bytes per pixel. The blender keeps the
  // pixel memory alive while it uses it. Null bitmap and bits withdraw it. E_INVALIDARG when
  // the bitmap is not a DIB section, `bits` is not its memory or `bytesPerPixel` not its depth.
  virtual HRESULT SetBitmap(HBITMAP bitmap, BYTE* bits, int bytesPerPixel) = 0;
  // The per-sample callback (null removes it) and its context.
  virtual HRESULT SetCallback(OverlaySampleCallback callback, void* context) = 0;
  // The pixels left out: a palette index for bitmaps of 8 bits, a COLORREF otherwise (for 16
  // bits compared after reduction to the bitmap's format).
  virtual HRESULT SetDropOutColor(DWORD color) = 0;
  // FALSE passes frames untouched (the callback is still called).
  virtual HRESULT EnableOverlay(BOOL enable) = 0;
  // S_FALSE (1) when frames would carry the bitmap now: the input is connected, a bitmap is
  // set, and the video is RGB or conversion is on. S_OK (0) otherwise.
  virtual HRESULT CanRender() = 0;
  // The format the bitmap has while the video is not RGB (OVERLAY_SINK_...).
  virtual HRESULT SetSinkType(int sinkType) = 0;
  // TRUE: the bitmap has the sink type's format and is converted into the video's format
  // (YUV with BT.601 studio-range coefficients). FALSE: the bitmap has the video's RGB
  // format; it is then not drawn into YUV video.
  virtual HRESULT SetConversion(BOOL convert) = 0;
};

ORVEX_PUBLIC_END
