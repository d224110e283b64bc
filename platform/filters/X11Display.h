// SPDX-License-Identifier: LGPL-2.1-or-later
// X11Display: one renderer's own connection to the X server.
//
// Errors: Xlib reports protocol errors to one handler for the whole process, and its default
// handler ends the process. While any X11Display is open, ours is installed: an error on one
// of our connections is recorded for that connection (takeError) and goes no further; an
// error on any other connection goes to the handler that was there before ours (or, when
// there was none, to the diagnostic channel). A program that installs its own handler after
// a renderer opened its display takes over our connections' errors too.
//
// A broken connection (the server died) does not end the process. Xlib first calls the
// process's I/O error handler, whose default ends the process, then the connection's exit
// handler, whose default does too. While any X11Display is open our I/O error handler is
// installed the same way as the error handler: on one of our connections it returns, on any
// other it passes the call to the handler that was there before (Xlib's default included).
// Each connection also gets an exit handler of its own that marks it dead and returns. From
// then on dead() is true and callers make no Xlib call on it. Xlib leaves a broken
// connection locked by the thread that found it broken, so the destructor does not close the
// display: it closes the socket and leaves the Display structure allocated.
//
// Threads: the connection is used by one thread at a time — the caller serialises (the
// renderer's window lock). Xlib's own locking (XInitThreads) is therefore not relied upon;
// the handler's table has its own lock.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <memory>
#include <string>

namespace platform::detail {

class X11Display {
 public:
  // Opens the display named by DISPLAY. Null when there is none or it cannot be reached;
  // `why` then says which. When DISPLAY names a TCP display ("host:N", "tcp/host:N"), port
  // 6000 + N of the host is tried first with a non-blocking connect that waits at most 2 s,
  // so that a host that drops packets fails then instead of after the kernel's connect
  // timeout; `why` names the port and says whether it refused or did not answer. Local
  // displays (":N", "unix:N", paths) go straight to Xlib. Resolving the host name is not
  // bounded (the resolver's own timeouts apply).
  static std::unique_ptr<X11Display> open(std::string& why);
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  Display* get() const noexcept { return display_; }
  int screen() const noexcept { return screen_; }
  Window root() const noexcept { return RootWindow(display_, screen_); }
  // The connection's file descriptor, readable when events are waiting.
  int fd() const noexcept { return ConnectionNumber(display_); }
  // True once Xlib found the connection broken: no further request may be made on it.
  // Set on whichever thread was using the connection; read on any.
  bool dead() const noexcept { return dead_.load(std::memory_order_acquire); }
  // True when the server offers MIT-SHM (it may still refuse an attach).
  bool hasShm() const noexcept { return shm_; }

  // Waits for the server to have handled every request sent so far, then gives the first
  // error code recorded since the last call (Success when none) and forgets it. On a dead
  // connection it sends nothing and gives Success.
  int syncAndTakeError();
  // Says that `block`, an object Xlib allocated for a connection that broke (a GC), is left
  // allocated on purpose, because freeing it would send a request on the dead connection.
  // Under LeakSanitizer the block is then not reported; otherwise nothing happens.
  static void keepAllocated(const void* block) noexcept;

 private:
  explicit X11Display(Display* display);
  friend int recordError(Display* display, XErrorEvent* error);
  friend int recordIoError(Display* display);
  static void markDead(Display* display, void* self);

  Display* const display_;
  const int screen_;
  bool shm_ = false;
  std::atomic<int> error_{Success};  // written by the error handler
  std::atomic<bool> dead_{false};    // written by the exit handler
};

}  // namespace platform::detail
