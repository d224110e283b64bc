// SPDX-License-Identifier: LGPL-2.1-or-later
// ShmImage: the client-side picture the renderer draws into and puts on its window.
//
// In shared memory (MIT-SHM, XShmPutImage) where the server takes it, otherwise an ordinary
// XImage in process memory (XPutImage), for instance on a remote display that refuses the
// attach. The image is made again only when its size changes. Pixels are 32-bit words with
// red, green and blue in the masks 0xFF0000, 0xFF00 and 0xFF, least significant byte first
// (B, G, R, X in memory): prepare() refuses a visual of any other layout.
//
// Threads: like its X11Display, one thread at a time.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <string>

namespace platform::detail {

class X11Display;

class ShmImage {
 public:
  explicit ShmImage(X11Display& display) : display_(display) {}
  ~ShmImage();
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;

  // Makes the image width x height unless it already has that size. False when it cannot
  // be made; `why` then says why (the old image is gone).
  bool prepare(int width, int height, std::string& why);
  bool valid() const noexcept { return image_ != nullptr; }
  int width() const noexcept { return width_; }
  int height() const noexcept { return height_; }
  std::uint8_t* pixels() const noexcept;
  int stride() const noexcept;
  bool shared() const noexcept { return shared_; }
  // How many times an image was made (for the diagnostics).
  unsigned made() const noexcept { return made_; }

  // Sends the whole image to (0, 0) of `drawable`. The caller syncs before it writes the
  // pixels again (the server reads shared memory after the call returns).
  void put(Drawable drawable, GC gc);

 private:
  void release();
  bool makeShared(Visual* visual, int depth);
  bool makePlain(Visual* visual, int depth, std::string& why);

  X11Display& display_;
  XImage* image_ = nullptr;
  XShmSegmentInfo segment_{};
  void* plain_ = nullptr;  // the pixels of a plain image (malloc)
  bool shared_ = false;
  bool shmRefused_ = false;  // the server refused an attach once: plain images from then on
  int width_ = 0;
  int height_ = 0;
  unsigned made_ = 0;
};

}  // namespace platform::detail
