// SPDX-License-Identifier: LGPL-2.1-or-later
// VideoWindow: the renderer's X11 window — a top-level window of its own, or a child of the
// program's owner window that moves with it.
//
// The window is gone when the server destroyed it (its owner was destroyed, or a request
// on it found no window) or the connection broke (X11Display::dead): from then on every call
// does nothing and answers E_ABORT, and no request is made on the window. Input
// events are selected only while a message drain is set; without one they go on to the
// owner as the server delivers them.
//
// Threads: like its X11Display, one thread at a time.
#pragma once

#include <platform/types.h>

#include <X11/Xlib.h>

#include <string>

namespace platform::detail {

class X11Display;

class VideoWindow {
 public:
  // Makes an unmapped top-level window of width x height at (0, 0). valid() tells whether
  // the server made it.
  VideoWindow(X11Display& display, int width, int height);
  ~VideoWindow();
  VideoWindow(const VideoWindow&) = delete;
  VideoWindow& operator=(const VideoWindow&) = delete;

  bool valid() const noexcept;
  bool gone() const noexcept;
  Window id() const noexcept { return window_; }
  GC gc() const noexcept { return gc_; }

  // The results are those of IVideoWindow (platform/videowindow.h).
  HRESULT setOwner(Window owner);
  Window owner() const noexcept { return owner_; }
  HRESULT setDrain(Window drain);
  Window drain() const noexcept { return drain_; }
  HRESULT setStyle(LONG style);
  LONG style() const noexcept { return style_; }
  HRESULT setPosition(int left, int top, int width, int height);
  int left() const noexcept { return left_; }
  int top() const noexcept { return top_; }
  int width() const noexcept { return width_; }
  int height() const noexcept { return height_; }
  HRESULT setVisible(bool visible);
  bool visible() const noexcept { return mapped_; }
  void setTitle(const std::wstring& title);

  // What the waiting events brought.
  struct Pumped {
    bool exposed = false;  // part of the picture must be drawn again
    bool closed = false;   // the window manager asked to close the top-level window
    bool lost = false;     // the window was destroyed
  };
  // Handles the events already queued or waiting on the connection, forwarding input to the
  // drain, until none is left in Xlib's queue. Also records a window lost to an error
  // reported since the last pump, or to the connection's loss (once, as `lost`).
  Pumped pump();
  // True when Xlib holds events read off the connection that no pump has handled (a sync
  // reads them): the next pump must come before the lock is let go.
  bool eventsQueued() const;
  // Syncs, and marks the window lost when the server reported it missing or the connection
  // broke; true when it was.
  bool checkLost();

 private:
  void selectInput();
  // Marks the window lost when the connection broke; true when it did.
  bool lostWithConnection();
  HRESULT existsOrInvalid(Window window);

  X11Display& display_;
  Window window_ = 0;
  GC gc_ = nullptr;
  Atom protocols_ = 0;
  Atom deleteWindow_ = 0;
  Window owner_ = 0;
  Window drain_ = 0;
  LONG style_ = 0;
  int left_ = 0;
  int top_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool mapped_ = false;
  bool gone_ = false;
  bool lostPending_ = false;  // found by checkLost, reported by the next pump
};

}  // namespace platform::detail
