// SPDX-License-Identifier: LGPL-2.1-or-later
#include "gdi/DibPixels.h"

#include <algorithm>
#include <new>

namespace platform::gdi {

namespace {

// Allocates a bitmap's pixel memory, converts colours between COLORREF and the raw value of its
// pixel format, and tracks which rectangle has changed. Images come from create, which fixes size,
// format and stride before handing out the shared pointer. The palette and the dirty rectangle are
// shared state guarded by mutex_. Changes gather in one bounding rectangle until takeDirty
// collects and clears it.
constexpr std::size_t kMaxImageBytes = std::size_t{1} << 30;

int bitsOf(PixelFormat format) {
  switch (format) {
    case PixelFormat::Indexed8:
      return 8;
    case PixelFormat::Rgb555:
    case PixelFormat::Rgb565:
      return 16;
    case PixelFormat::Rgb24:
      return 24;
    case PixelFormat::Rgb32:
      return 32;
  }
  return 32;
}

// Widens an n-bit channel to 8 bits by repeating its high bits.
BYTE widen(std::uint32_t value, int bits) {
  // Full intensity stays full: with 5 bits, 31 gives 248 | 7 = 255, and 16 gives 128 | 4 = 132.
  // The second shift needs at least 4 bits, or its count turns negative.
  return static_cast<BYTE>((value << (8 - bits)) | (value >> (2 * bits - 8)));
}

}  // namespace

std::shared_ptr<DibPixels> DibPixels::create(LONG width, LONG height, PixelFormat format) {
  // A negative height means top-down rows. INT32_MIN is refused because its positive counterpart
  // does not fit the LONG stored in height_.
  if (width <= 0 || height == 0 || height == INT32_MIN) return nullptr;
  const std::size_t rows = static_cast<std::size_t>(height < 0 ? -static_cast<std::int64_t>(height) : height);
  // Rows are padded to whole 32-bit words: 3 pixels at 24 bits are 72 bits, which round up to 12
  // bytes.
  const std::size_t stride = ((static_cast<std::size_t>(width) * bitsOf(format) + 31) / 32) * 4;
  // Dividing the limit avoids computing stride * rows before it is known to fit.
  if (stride > kMaxImageBytes / rows) return nullptr;
  std::shared_ptr<DibPixels> p(new (std::nothrow) DibPixels);
  if (!p) return nullptr;
  p->memory_.reset(new (std::nothrow) BYTE[stride * rows]());
  if (!p->memory_) return nullptr;
  p->width_ = width;
  p->height_ = static_cast<LONG>(rows);
  p->topDown_ = height < 0;
  p->format_ = format;
  p->stride_ = stride;
  return p;
}

int DibPixels::bitsPerPixel() const noexcept { return bitsOf(format_); }

std::array<RGBQUAD, 256> DibPixels::palette() const {
  MutexLock lock(mutex_);
  return palette_;
}

void DibPixels::setPalette(UINT start, UINT count, const RGBQUAD* colors) {
  {
    MutexLock lock(mutex_);
    // Entries that would land past the palette's end are dropped.
    for (UINT i = 0; i < count && start + i < palette_.size(); ++i) palette_[start + i] = colors[i];
  }
  markAllDirty();  // every pixel may show another colour now
}

std::uint32_t DibPixels::encode(COLORREF color) const {
  const int r = GetRValue(color);
  const int g = GetGValue(color);
  const int b = GetBValue(color);
  switch (format_) {
    case PixelFormat::Indexed8: {
      // The first exact entry, else the nearest one.
      MutexLock lock(mutex_);
      int best = 0;
      long bestDistance = -1;
      for (int i = 0; i < 256; ++i) {
        const RGBQUAD& q = palette_[static_cast<std::size_t>(i)];
        const long dr = q.rgbRed - r;
        const long dg = q.rgbGreen - g;
        const long db = q.rgbBlue - b;
        const long d = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the lowest index when several entries are equally near; -1
        // marks that none has been measured yet.
        if (bestDistance < 0 || d < bestDistance) {
          best = i;
          bestDistance = d;
          if (d == 0) break;
        }
      }
      return static_cast<std::uint32_t>(best);
    }
    case PixelFormat::Rgb555:
      return static_cast<std::uint32_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
    case PixelFormat::Rgb565:
      return static_cast<std::uint32_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
    case PixelFormat::Rgb24:
    case PixelFormat::Rgb32:
      // Blue takes the low byte here, whereas COLORREF keeps red there.
      return static_cast<std::uint32_t>(b | (g << 8) | (r << 16));
  }
  return 0;
}

COLORREF DibPixels::decode(std::uint32_t raw) const {
  switch (format_) {
    case PixelFormat::Indexed8: {
      MutexLock lock(mutex_);
      const RGBQUAD& q = palette_[raw & 0xFF];
      return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
    case PixelFormat::Rgb555:
      // Low bits lost in encode do not come back: green 128 is stored as 16 and reads as 132.
      return RGB(widen((raw >> 10) & 31, 5), widen((raw >> 5) & 31, 5), widen(raw & 31, 5));
    case PixelFormat::Rgb565:
      return RGB(widen((raw >> 11) & 31, 5), widen((raw >> 5) & 63, 6), widen(raw & 31, 5));
    case PixelFormat::Rgb24:
    case PixelFormat::Rgb32:
      return RGB(static_cast<BYTE>((raw >> 16) & 0xFF), static_cast<BYTE>((raw >> 8) & 0xFF),
                 static_cast<BYTE>(raw & 0xFF));
  }
  return 0;
}

void DibPixels::markDirty(LONG left, LONG top, LONG right, LONG bottom) {
  if (left >= right || top >= bottom) return;
  MutexLock lock(mutex_);
  // An empty rectangle is replaced, not merged, since its zeros would stretch the area to the
  // origin.
  if (dirty_.left >= dirty_.right || dirty_.top >= dirty_.bottom) {
    dirty_ = {left, top, right, bottom};
    return;
  }
  dirty_.left = std::min(dirty_.left, left);
  dirty_.top = std::min(dirty_.top, top);
  dirty_.right = std::max(dirty_.right, right);
  dirty_.bottom = std::max(dirty_.bottom, bottom);
}

bool DibPixels::takeDirty(RECT& area) {
  MutexLock lock(mutex_);
  area = dirty_;
  // Copying and clearing under one lock keeps a concurrent markDirty from being lost in between.
  dirty_ = {0, 0, 0, 0};
  return area.left < area.right && area.top < area.bottom;
}

}  // namespace platform::gdi
