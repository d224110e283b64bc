// SPDX-License-Identifier: LGPL-2.1-or-later
// Video Renderer (CLSID_VideoRenderer): shows the video in an X11 window, its own top-level
// window or a child of the program's (IVideoWindow, platform/videowindow.h).
//
// Takes RGB32, RGB24, YUY2, UYVY, I420 and NV12 (FORMAT_VideoInfo or VideoInfo2), converts
// each frame to the screen's pixels and scales it to the window (FrameScaler) in a shared-
// memory image (ShmImage). Each sample is shown at its time on the graph clock: an early one
// waits (a stop or flush ends the wait at once), a late one is shown at once and counted.
// Without a clock every sample is shown at once.
//
// Without a display (DISPLAY unset or unreachable) it takes the same types and drops every
// sample at once, like the null renderer; IVideoWindow calls answer E_FAIL, and the
// diagnostic channel (category "video") says why when the filter is made.
//
// When the window is lost (its owner destroyed, or the connection to the X server broke) or
// closed by the window manager, the renderer posts EC_USERABORT once and goes on taking
// samples without drawing them. A broken connection does not end the process (X11Display);
// the renderer makes no further request on it, and stops, releases and destruction return.
//
// Threads: the streaming thread draws; program threads call IVideoWindow; one event thread
// per renderer with a display handles the window's events (exposures, its loss, input for
// the message drain). All three use the X11 connection under one lock (windowMutex_), taken
// after the filter lock and never before it.
#pragma once

#include "filters/FrameScaler.h"
#include "system/WakeFd.h"

#include <platform/base/BaseRenderer.h>
#include <platform/sync.h>
#include <platform/thread.h>
#include <platform/videowindow.h>

#include <atomic>
#include <memory>
#include <string>

namespace platform::detail {

class X11Display;
class VideoWindow;
class ShmImage;

class VideoRenderer final : public ComExtend<BaseRenderer, IVideoWindow> {
 public:
  VideoRenderer();
  ~VideoRenderer() override;

  // IVideoWindow; see platform/videowindow.h.
  HRESULT put_Owner(OAHWND owner) override;
  HRESULT get_Owner(OAHWND* owner) override;
  HRESULT put_MessageDrain(OAHWND drain) override;
  HRESULT get_MessageDrain(OAHWND* drain) override;
  HRESULT put_WindowStyle(LONG style) override;
  HRESULT get_WindowStyle(LONG* style) override;
  HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override;
  HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) override;
  HRESULT put_Visible(OABOOL visible) override;
  HRESULT get_Visible(OABOOL* visible) override;
  HRESULT get_Width(LONG* width) override;
  HRESULT get_Height(LONG* height) override;

 protected:
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override;
  HRESULT render(IMediaSample* sample) override;
  HRESULT onStateChange(FILTER_STATE from, FILTER_STATE to) override;

 private:
  struct Opened;
  explicit VideoRenderer(Opened opened);

  // Runs `change` on the window under the lock, then handles what the events brought.
  template <class Change>
  HRESULT withWindow(Change&& change);
  // Handles the queued events: redraws an exposed picture; true when the window was lost or
  // closed (the caller posts EC_USERABORT after the lock).
  bool pumpLocked() ORVEX_REQUIRES(windowMutex_);
  void postAbortOnce();
  void eventLoop(const Thread::StopToken& stop);
  void wakeEventLoop() noexcept;

  const std::unique_ptr<X11Display> display_;  // null without a display; fixed for life
  Mutex windowMutex_;
  std::unique_ptr<VideoWindow> window_ ORVEX_GUARDED_BY(windowMutex_);
  std::unique_ptr<ShmImage> image_ ORVEX_GUARDED_BY(windowMutex_);
  FrameScaler scaler_ ORVEX_GUARDED_BY(windowMutex_);
  bool drawn_ ORVEX_GUARDED_BY(windowMutex_) = false;           // the image holds a frame
  bool imageFailed_ ORVEX_GUARDED_BY(windowMutex_) = false;     // reported once
  bool positionChosen_ ORVEX_GUARDED_BY(windowMutex_) = false;  // by the program
  bool visibleChosen_ ORVEX_GUARDED_BY(windowMutex_) = false;
  std::atomic<bool> abortPosted_{false};
  std::atomic<unsigned> presented_{0};
  std::atomic<unsigned> late_{0};
  WakeFd wake_;  // ends the event thread's poll
  Thread events_;
};

}  // namespace platform::detail
