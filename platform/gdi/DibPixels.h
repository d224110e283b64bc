// SPDX-License-Identifier: LGPL-2.1-or-later
// DibPixels: the pixel memory and layout of one DIB section, shared between the section's
// handle and whoever reads the pixels on another thread (the overlay blender). The memory
// lives as long as the last holder, so a reader never sees it freed under its feet even when
// the section is deleted meanwhile.
//
// Drawing calls record the picture area they changed (the dirty rectangle); a reader takes
// it and looks again at those rows only.
#pragma once

#include <platform/gdi.h>
#include <platform/sync.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::gdi {

enum class PixelFormat { Indexed8 = 1, Rgb555, Rgb565, Rgb24, Rgb32 };

class DibPixels {
 public:
  // A zeroed section; a negative height makes top-down rows. Null when the memory cannot be
  // had or the size is out of range (zero, or more than 1 GiB).
  static std::shared_ptr<DibPixels> create(LONG width, LONG height, PixelFormat format);

  LONG width() const noexcept { return width_; }
  LONG height() const noexcept { return height_; }  // positive
  bool topDown() const noexcept { return topDown_; }
  PixelFormat format() const noexcept { return format_; }
  int bitsPerPixel() const noexcept;
  std::size_t stride() const noexcept { return stride_; }
  std::size_t imageBytes() const noexcept { return stride_ * static_cast<std::size_t>(height_); }
  BYTE* memory() const noexcept { return memory_.get(); }
  // The memory of picture row y (0 = top), 0 <= y < height.
  BYTE* row(LONG y) const noexcept {
    const LONG r = topDown_ ? y : height_ - 1 - y;
    return memory_.get() + static_cast<std::size_t>(r) * stride_;
  }

  // The 256-entry palette of an 8-bit section (entries beyond the used ones are black).
  std::array<RGBQUAD, 256> palette() const;
  void setPalette(UINT start, UINT count, const RGBQUAD* colors);

  // The raw pixel value that shows `color` (a palette index for 8 bits) and the colour a raw
  // value shows.
  std::uint32_t encode(COLORREF color) const;
  COLORREF decode(std::uint32_t raw) const;

  // Adds [left, right) x [top, bottom) (picture coordinates, already clipped) to the dirty area.
  void markDirty(LONG left, LONG top, LONG right, LONG bottom);
  void markAllDirty() { markDirty(0, 0, width_, height_); }
  // The dirty area since the last call, emptied; false when nothing changed.
  bool takeDirty(RECT& area);

 private:
  DibPixels() = default;

  LONG width_ = 0;
  LONG height_ = 0;
  bool topDown_ = false;
  PixelFormat format_ = PixelFormat::Rgb32;
  std::size_t stride_ = 0;
  std::unique_ptr<BYTE[]> memory_;

  mutable Mutex mutex_;
  std::array<RGBQUAD, 256> palette_ ORVEX_GUARDED_BY(mutex_){};
  RECT dirty_ ORVEX_GUARDED_BY(mutex_){0, 0, 0, 0};
};

// The pixels of a DIB section (null for anything else). The result keeps the memory alive.
std::shared_ptr<DibPixels> dibPixelsOf(HBITMAP bitmap);

}  // namespace platform::gdi
