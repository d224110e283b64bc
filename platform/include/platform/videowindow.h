// SPDX-License-Identifier: LGPL-2.1-or-later
// The stock video renderer and overlay mixer: class identifiers and the renderer's window
// interface.
//
// An HWND / OAHWND is an X11 window id (an XID, on the display named by DISPLAY). Every
// IVideoWindow call may come from any program thread; it is serialised with the drawing on
// the streaming thread. Without a display the renderer still connects and consumes samples,
// and every IVideoWindow call answers E_FAIL (the diagnostic channel, category "video", says
// why at creation).
#pragma once

#include <platform/export.h>
#include <platform/filters.h>

ORVEX_PUBLIC_BEGIN

ORVEX_DEFINE_GUID(CLSID_VideoRenderer, 0x70E102B0, 0x5556, 0x11CE, 0x97, 0xC0, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
ORVEX_DEFINE_GUID(CLSID_OverlayMixer, 0xCD8743A1, 0x3736, 0x11D0, 0x9E, 0x69, 0x00, 0xC0, 0x4F, 0xD7, 0xC1, 0x5B);
ORVEX_DEFINE_GUID(IID_IVideoWindow, 0x56A868B4, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

using OAHWND = LONG_PTR;
using OABOOL = LONG;
inline constexpr OABOOL OATRUE = -1;
inline constexpr OABOOL OAFALSE = 0;

// Window styles that put_WindowStyle takes. WS_BORDER draws a one-pixel border around the
// video window; the others describe what the window always is here (a child of its owner
// that clips its siblings) and are kept for get_WindowStyle.
inline constexpr LONG WS_CHILD = 0x40000000;
inline constexpr LONG WS_CLIPSIBLINGS = 0x04000000;
inline constexpr LONG WS_CLIPCHILDREN = 0x02000000;
inline constexpr LONG WS_BORDER = 0x00800000;

// The renderer's window. Results common to every call: E_FAIL without a display; E_POINTER
// for a null out-parameter; E_ABORT once the window is gone (its owner was destroyed).
struct IVideoWindow : IUnknown {
  ORVEX_INTERFACE(IVideoWindow, IUnknown)
  // Makes the X11 window `owner` the parent of the video window (0: a top-level window
  // again). The video window keeps its position, now in the owner's coordinates, and moves
  // with the owner. E_INVALIDARG when `owner` is no window of the display.
  virtual HRESULT put_Owner(OAHWND owner) = 0;
  virtual HRESULT get_Owner(OAHWND* owner) = 0;
  // Key, button and pointer events of the video window are sent (XSendEvent) to `drain`,
  // with the drain as the event's window and coordinates in the video window; 0 stops the
  // forwarding. E_INVALIDARG when `drain` is no window of the display.
  virtual HRESULT put_MessageDrain(OAHWND drain) = 0;
  virtual HRESULT get_MessageDrain(OAHWND* drain) = 0;
  // E_INVALIDARG for bits other than the WS_ constants above.
  virtual HRESULT put_WindowStyle(LONG style) = 0;
  virtual HRESULT get_WindowStyle(LONG* style) = 0;
  // The window's rectangle, in the owner's coordinates (the screen's without an owner). The
  // video is scaled to the rectangle. E_INVALIDARG for a width or height below 1.
  virtual HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) = 0;
  virtual HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
  // OATRUE maps the window, OAFALSE unmaps it. Until the first call the window is shown
  // when the renderer first pauses or runs.
  virtual HRESULT put_Visible(OABOOL visible) = 0;
  virtual HRESULT get_Visible(OABOOL* visible) = 0;
  virtual HRESULT get_Width(LONG* width) = 0;
  virtual HRESULT get_Height(LONG* height) = 0;
};

ORVEX_PUBLIC_END
