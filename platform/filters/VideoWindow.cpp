// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filters/VideoWindow.h"

#include "filters/X11Display.h"
#include "system/Utf8.h"

#include <platform/hresult.h>
#include <platform/videowindow.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace platform::detail {

namespace {

constexpr long kBaseEvents = ExposureMask | StructureNotifyMask;
constexpr long kInputEvents = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
constexpr LONG kKnownStyles = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_BORDER;

// The mask an input event is sent on, so that a drain that selected it receives it.
long maskOf(int type) {
  switch (type) {
    case KeyPress:
      return KeyPressMask;
    case KeyRelease:
      return KeyReleaseMask;
    case ButtonPress:
      return ButtonPressMask;
    case ButtonRelease:
      return ButtonReleaseMask;
    case MotionNotify:
      return PointerMotionMask;
    default:
      return 0;
  }
}

}  // namespace

VideoWindow::VideoWindow(X11Display& display, int width, int height)
    : display_(display), width_(width), height_(height) {
  Display* d = display_.get();
  XSetWindowAttributes attributes{};
  attributes.background_pixel = BlackPixel(d, display_.screen());
  attributes.border_pixel = BlackPixel(d, display_.screen());
  attributes.event_mask = kBaseEvents;
  window_ = XCreateWindow(d, display_.root(), 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                          CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWBorderPixel | CWEventMask,
                          &attributes);
  if (window_ == 0) return;
  gc_ = XCreateGC(d, window_, 0, nullptr);
  protocols_ = XInternAtom(d, "WM_PROTOCOLS", False);
  deleteWindow_ = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(d, window_, &deleteWindow_, 1);
  if (display_.syncAndTakeError() != Success || display_.dead()) {
    if (gc_ != nullptr && !display_.dead()) XFreeGC(d, gc_);
    if (display_.dead()) X11Display::keepAllocated(gc_);
    gc_ = nullptr;
    window_ = 0;
  }
}

VideoWindow::~VideoWindow() {
  // A dead connection takes no request; the GC's few bytes stay allocated (XFreeGC would
  // queue a request on the dead connection).
  if (display_.dead()) {
    X11Display::keepAllocated(gc_);
    return;
  }
  Display* d = display_.get();
  if (gc_ != nullptr) XFreeGC(d, gc_);
  if (window_ != 0 && !gone_) XDestroyWindow(d, window_);
  display_.syncAndTakeError();
}

HRESULT VideoWindow::existsOrInvalid(Window window) {
  if (window == 0) return S_OK;
  XWindowAttributes attributes;
  display_.syncAndTakeError();  // an earlier request's error is not this one's
  if (display_.dead()) return E_ABORT;
  const Status found = XGetWindowAttributes(display_.get(), window, &attributes);
  return display_.syncAndTakeError() == Success && found != 0 ? S_OK : E_INVALIDARG;
}

bool VideoWindow::valid() const noexcept { return window_ != 0 && !gone(); }

bool VideoWindow::gone() const noexcept { return gone_ || display_.dead(); }

bool VideoWindow::eventsQueued() const { return !display_.dead() && XQLength(display_.get()) > 0; }

bool VideoWindow::lostWithConnection() {
  if (!display_.dead()) return false;
  if (!gone_) {
    gone_ = true;
    lostPending_ = true;
  }
  return true;
}

bool VideoWindow::checkLost() {
  if (gone_) return true;
  const int error = display_.syncAndTakeError();
  if (lostWithConnection()) return true;
  if (error == BadWindow || error == BadDrawable) {
    // The server may already have told us; either way the window is no more.
    gone_ = true;
    lostPending_ = true;
  }
  return gone_;
}

HRESULT VideoWindow::setOwner(Window owner) {
  if (!valid()) return E_ABORT;
  display_.syncAndTakeError();
  if (lostWithConnection()) return E_ABORT;
  Display* d = display_.get();
  XReparentWindow(d, window_, owner != 0 ? owner : display_.root(), left_, top_);
  const int error = display_.syncAndTakeError();
  if (lostWithConnection()) return E_ABORT;
  if (error == BadWindow) {
    // Ours or the owner: ask which.
    if (existsOrInvalid(window_) != S_OK) {
      gone_ = true;
      lostPending_ = true;
      return E_ABORT;
    }
    return E_INVALIDARG;
  }
  if (error != Success) return E_FAIL;
  owner_ = owner;
  // A reparent unmaps a mapped window on some servers; it stays what the program made it.
  if (mapped_) XMapWindow(d, window_);
  return S_OK;
}

HRESULT VideoWindow::setDrain(Window drain) {
  if (!valid()) return E_ABORT;
  const HRESULT hr = existsOrInvalid(drain);
  if (lostWithConnection()) return E_ABORT;
  if (hr != S_OK) return hr;
  drain_ = drain;
  selectInput();
  return S_OK;
}

void VideoWindow::selectInput() {
  XSelectInput(display_.get(), window_, kBaseEvents | (drain_ != 0 ? kInputEvents : 0));
}

HRESULT VideoWindow::setStyle(LONG style) {
  if (!valid()) return E_ABORT;
  if ((style & ~kKnownStyles) != 0) return E_INVALIDARG;
  style_ = style;
  XSetWindowBorderWidth(display_.get(), window_, (style & WS_BORDER) != 0 ? 1 : 0);
  return S_OK;
}

HRESULT VideoWindow::setPosition(int left, int top, int width, int height) {
  if (!valid()) return E_ABORT;
  if (width < 1 || height < 1) return E_INVALIDARG;
  XMoveResizeWindow(display_.get(), window_, left, top, static_cast<unsigned>(width), static_cast<unsigned>(height));
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  return S_OK;
}

HRESULT VideoWindow::setVisible(bool visible) {
  if (!valid()) return E_ABORT;
  if (visible) {
    XMapRaised(display_.get(), window_);
  } else {
    XUnmapWindow(display_.get(), window_);
  }
  mapped_ = visible;
  return S_OK;
}

void VideoWindow::setTitle(const std::wstring& title) {
  if (!valid()) return;
  const std::string utf8 = text::toUtf8(title);
  Display* d = display_.get();
  XStoreName(d, window_, utf8.c_str());
  if (display_.dead()) return;
  const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8String = XInternAtom(d, "UTF8_STRING", False);
  XChangeProperty(d, window_, netName, utf8String, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
}

VideoWindow::Pumped VideoWindow::pump() {
  Pumped result;
  if (lostPending_) {
    result.lost = true;
    lostPending_ = false;
  }
  Display* d = display_.get();
  // The sync at the end may read more events off the socket: they are handled too, so the
  // queue is empty when this returns and the event thread's poll sees whatever comes next.
  // Any request may find the connection broken: then nothing more is read.
  do {
    while (!lostWithConnection() && XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.xany.window != window_ || gone_) continue;
      switch (event.type) {
        case Expose:
          if (event.xexpose.count == 0) result.exposed = true;
          break;
        case ConfigureNotify:
          // The window manager may resize a top-level window; the picture follows.
          width_ = event.xconfigure.width;
          height_ = event.xconfigure.height;
          break;
        case DestroyNotify:
          gone_ = true;
          result.lost = true;
          break;
        case UnmapNotify:
          mapped_ = false;
          break;
        case MapNotify:
          mapped_ = true;
          break;
        case ClientMessage:
          if (event.xclient.message_type == protocols_ && static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow_) {
            XUnmapWindow(d, window_);
            mapped_ = false;
            result.closed = true;
          }
          break;
        default:
          if (const long mask = maskOf(event.type); mask != 0 && drain_ != 0) {
            // The event's window is the drain now; its coordinates stay the video window's.
            event.xany.window = drain_;
            XSendEvent(d, drain_, False, mask, &event);
          }
          break;
      }
    }
    if (!gone_) {
      const int error = display_.syncAndTakeError();
      if (error == BadWindow || error == BadDrawable) {
        // A request on our window found none: destroyed before its DestroyNotify came.
        if (existsOrInvalid(window_) != S_OK) {
          gone_ = true;
          result.lost = true;
        }
      }
    }
  } while (!lostWithConnection() && XQLength(d) > 0 && !gone_);
  if (lostPending_) {
    result.lost = true;
    lostPending_ = false;
  }
  return result;
}

}  // namespace platform::detail
