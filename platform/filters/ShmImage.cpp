// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filters/ShmImage.h"

#include "filters/X11Display.h"

#include <X11/Xutil.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>

namespace platform::detail {

ShmImage::~ShmImage() { release(); }

std::uint8_t* ShmImage::pixels() const noexcept {
  return image_ != nullptr ? reinterpret_cast<std::uint8_t*>(image_->data) : nullptr;
}

int ShmImage::stride() const noexcept { return image_ != nullptr ? image_->bytes_per_line : 0; }

// Puts every field back to its initial value except shmRefused_ and made_, so a refused attach is
// remembered across size changes. Without an image it does nothing.
void ShmImage::release() {
  if (image_ == nullptr) return;
  Display* d = display_.get();
  if (shared_) {
    // A dead server holds the segment no more: there is nothing to detach from.
    if (!display_.dead()) {
      XShmDetach(d, &segment_);
      display_.syncAndTakeError();  // the server lets go of the segment before it goes
    }
    XDestroyImage(image_);  // frees the XImage only: the segment is ours to detach
    // Detached last, since image_->data points into this memory until the XImage is gone.
    shmdt(segment_.shmaddr);
  } else {
    image_->data = nullptr;  // ours, not Xlib's to free
    XDestroyImage(image_);
    std::free(plain_);
    plain_ = nullptr;
  }
  image_ = nullptr;
  segment_ = {};
  shared_ = false;
  width_ = 0;
  height_ = 0;
}

bool ShmImage::prepare(int width, int height, std::string& why) {
  // A failed call leaves image_ null, so asking for the same size again makes a new attempt.
  if (image_ != nullptr && width == width_ && height == height_) return true;
  release();
  if (display_.dead()) {
    why = "the connection to the X server is lost";
    return false;
  }
  if (width < 1 || height < 1) {
    why = "empty window";
    return false;
  }
  Display* d = display_.get();
  const int screen = display_.screen();
  Visual* visual = DefaultVisual(d, screen);
  const int depth = DefaultDepth(d, screen);
  // Renderers write raw 32-bit words, so the layout must match exactly: 0x00112233 has to lie in
  // memory as 33 22 11 00.
  if (visual->c_class != TrueColor || (depth != 24 && depth != 32) || visual->red_mask != 0xFF0000 ||
      visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF || ImageByteOrder(d) != LSBFirst) {
    why = "the default visual is not 24-bit true colour in B, G, R order (depth " + std::to_string(depth) + ")";
    return false;
  }
  // Set before the image exists because makeShared() and makePlain() read their size from these
  // fields; a failure puts them back to 0.
  width_ = width;
  height_ = height;
  // Shared memory is tried first and any failure there falls through to a plain image, so only
  // makePlain() has to fill in `why`.
  if (!(display_.hasShm() && !shmRefused_ && makeShared(visual, depth)) && !makePlain(visual, depth, why)) {
    width_ = 0;
    height_ = 0;
    return false;
  }
  // Depth does not settle the storage width: a server may pack depth 24 into 3 bytes. The XImage
  // tells, so this check has to follow its creation.
  if (image_->bits_per_pixel != 32) {
    release();
    why = "the server's 24-bit pixels are not 32 bits wide";
    return false;
  }
  ++made_;
  return true;
}

// Sets image_ and shared_ only on success; each failure path undoes what was made so far and
// clears segment_, leaving makePlain() a clean start.
bool ShmImage::makeShared(Visual* visual, int depth) {
  Display* d = display_.get();
  XImage* image = XShmCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment_,
                                  static_cast<unsigned>(width_), static_cast<unsigned>(height_));
  if (image == nullptr) return false;
  const std::size_t bytes = static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height_);
  segment_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  // Failing here or in shmat() leaves shmRefused_ unset, so the next size tries shared memory
  // again.
  if (segment_.shmid < 0) {
    XDestroyImage(image);
    segment_ = {};
    return false;
  }
  void* at = shmat(segment_.shmid, nullptr, 0);
  if (reinterpret_cast<std::intptr_t>(at) == -1) {
    // Nobody is attached yet, so this frees the segment at once; without it the segment would
    // outlive the process.
    shmctl(segment_.shmid, IPC_RMID, nullptr);
    XDestroyImage(image);
    segment_ = {};
    return false;
  }
  segment_.shmaddr = static_cast<char*>(at);
  image->data = segment_.shmaddr;
  segment_.readOnly = False;
  display_.syncAndTakeError();  // an error of an earlier request is not the attach's
  // Only queues the request; a refusal arrives later as an X error, which the sync below waits
  // for.
  XShmAttach(d, &segment_);
  const int error = display_.syncAndTakeError();
  // Marked for removal now: it goes when both sides have detached, also if we crash.
  shmctl(segment_.shmid, IPC_RMID, nullptr);
  if (error != Success || display_.dead()) {
    shmRefused_ = true;
    XDestroyImage(image);
    shmdt(segment_.shmaddr);
    segment_ = {};
    return false;
  }
  image_ = image;
  shared_ = true;
  return true;
}

bool ShmImage::makePlain(Visual* visual, int depth, std::string& why) {
  Display* d = display_.get();
  // Four bytes a pixel keeps rows on the 32-bit boundary passed to XCreateImage: 641 pixels give
  // 2564 bytes.
  const std::size_t stride = static_cast<std::size_t>(width_) * 4;
  void* data = std::malloc(stride * static_cast<std::size_t>(height_));
  if (data == nullptr) {
    why = "out of memory for a " + std::to_string(width_) + "x" + std::to_string(height_) + " image";
    return false;
  }
  XImage* image =
      XCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, 0, static_cast<char*>(data),
                   static_cast<unsigned>(width_), static_cast<unsigned>(height_), 32, static_cast<int>(stride));
  if (image == nullptr) {
    std::free(data);
    why = "XCreateImage refused a " + std::to_string(width_) + "x" + std::to_string(height_) + " image";
    return false;
  }
  image_ = image;
  plain_ = data;
  shared_ = false;
  return true;
}

void ShmImage::put(Drawable drawable, GC gc) {
  if (image_ == nullptr || display_.dead()) return;
  const auto w = static_cast<unsigned>(width_);
  const auto h = static_cast<unsigned>(height_);
  if (shared_) {
    XShmPutImage(display_.get(), drawable, gc, image_, 0, 0, 0, 0, w, h, False);
  } else {
    // Copies the pixels into the request, unlike the shared path, where the server reads them
    // later.
    XPutImage(display_.get(), drawable, gc, image_, 0, 0, 0, 0, w, h);
  }
}

}  // namespace platform::detail
