// SPDX-License-Identifier: LGPL-2.1-or-later
// WakeFd: an owned eventfd by which one thread wakes another out of a poll. It turns readable
// with signal() and stays so until drain(). Non-blocking and close-on-exec. The static forms
// do the same on an eventfd owned elsewhere (one whose life a signal handler or a thread
// body decides).
//
// Threads: signal from any thread; drain on the thread that polls.
#pragma once

namespace platform {

class WakeFd {
 public:
  // valid() is false when the system refused an eventfd.
  WakeFd();
  ~WakeFd();
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;

  bool valid() const noexcept { return fd_ >= 0; }
  // For poll; -1 when not valid (poll then skips it).
  int fd() const noexcept { return fd_; }
  void signal() const noexcept { signal(fd_); }
  void drain() const noexcept { drain(fd_); }

  // Makes eventfd `fd` readable. A full counter means it is readable already; a negative
  // `fd` is ignored.
  static void signal(int fd) noexcept;
  // Takes every signal of eventfd `fd` made so far; nothing when there is none.
  static void drain(int fd) noexcept;

 private:
  const int fd_;  // owned
};

}  // namespace platform
