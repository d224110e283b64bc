// SPDX-License-Identifier: LGPL-2.1-or-later
// IVideoWindowRenderer: the display end of a graph, with the window placed inside the
// program's own window; VideoWindowRendererCaps and CreateRenderer, which makes one.
#pragma once

#include <platform/export.h>
#include <platform/types.h>

#include <Orvex/smart_ptr.h>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

class IFilterItf;

// What the caller asks of CreateRenderer. Only bit 0 of the first byte is read: set, the
// overlay mixer is placed in front of the video renderer. The rest is not looked at.
struct VideoWindowRendererCaps {
  unsigned char flags = 0;
  unsigned char reserved[3] = {};
};

// The window operations of a renderer and the filter that goes into a graph. An HWND is
// an X11 window id (platform/videowindow.h). Held through smart_ptr<IVideoWindowRenderer>.
class IVideoWindowRenderer {
 public:
  virtual ~IVideoWindowRenderer();
  // Makes `hWnd` the owner of the video window and the receiver of its input.
  virtual void setOwner(HWND hWnd) = 0;
  // The video window's style (WS_ constants of platform/videowindow.h).
  virtual void setWindowStyle(long style) = 0;
  // The video window's rectangle in its owner's client coordinates.
  virtual void setWindowPosition(long left, long top, long width, long height) = 0;
  virtual void setVisible(bool visible) = 0;
  // One 32-bit value, no result; what it means is up to the implementation.
  virtual void setParameter(unsigned long value) = 0;
  // The filter to place in a graph (not a new reference: it lives as long as this object).
  virtual IFilterItf* getFilter() = 0;
};

// Makes the default renderer: the platform's video renderer, preceded by the overlay mixer
// when caps ask for it, as one filter chain. A COrvexException during construction is
// written to the trace log ("Creating default VideoRenderer failed : " and the exception)
// and thrown again.
smart_ptr<IVideoWindowRenderer> CreateRenderer(const VideoWindowRendererCaps& caps);

}  // namespace Orvex

ORVEX_PUBLIC_END
