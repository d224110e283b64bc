// SPDX-License-Identifier: LGPL-2.1-or-later
// OverlayComposer: the overlay blender's pixel work. It keeps the bitmap converted into the
// frame's own layout (a frame-sized image and a byte mask of what the bitmap covers) and,
// per frame row, the runs of covered bytes; drawing into a frame is then one memcpy per run.
// Only the bitmap's dirty area is converted again, so a caption that changes every frame
// costs its own rows and an untouched bitmap costs only the copies.
//
// YUV chroma shared by several pixels takes the value of the last covered pixel of its block
// (in row order), and is written when any of the block's pixels is covered.
//
// Not thread-safe: the blender calls it under its lock.
#pragma once

#include "gdi/DibPixels.h"

#include <platform/media.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::detail {

enum class FrameKind { Rgb8 = 1, Rgb555, Rgb565, Rgb24, Rgb32, Yuy2, Uyvy, I420, Nv12, Y800 };

struct FrameLayout {
  FrameKind kind = FrameKind::Rgb32;
  LONG width = 0;
  LONG height = 0;       // positive
  bool topDown = false;  // RGB rows; YUV frames are always top-down

  bool isRgb() const noexcept { return kind <= FrameKind::Rgb32; }
  // The bytes of one frame; 0 for a size out of range.
  std::size_t frameBytes() const noexcept;
  // The layout a media type describes; false for another subtype or format.
  static bool fromMediaType(const AM_MEDIA_TYPE& mt, FrameLayout& out);
};

class OverlayComposer {
 public:
  // Prepares for frames of `layout`; false (and no frames drawn) for a size out of range or
  // when the buffers cannot be had.
  bool configure(const FrameLayout& layout);
  const FrameLayout& layout() const noexcept { return layout_; }
  bool configured() const noexcept { return layout_.width > 0; }
  // The bitmap to draw (null: none); converted afresh at the next frame.
  void setSource(std::shared_ptr<gdi::DibPixels> source);
  bool hasSource() const noexcept { return static_cast<bool>(source_); }
  // A palette index (8-bit bitmaps) or a COLORREF.
  void setDropOut(DWORD value);
  // Draws the bitmap into one frame of `length` bytes (too short: nothing drawn).
  void blend(BYTE* frame, std::size_t length);

 private:
  struct Run {
    std::uint32_t offset;
    std::uint32_t length;
  };
  struct Plane {
    std::size_t offset = 0;  // of the plane in the frame
    std::size_t stride = 0;
    LONG rows = 0;
    std::size_t firstSlot = 0;  // its rows' entries in runs_
  };

  void refresh();
  void convert(LONG left, LONG top, LONG right, LONG bottom);
  void rebuildRuns(const Plane& plane, LONG row);
  std::size_t rgbRowOffset(LONG y) const noexcept;

  FrameLayout layout_;
  std::shared_ptr<gdi::DibPixels> source_;
  DWORD dropOut_ = 0;
  bool stale_ = true;  // everything must be converted again
  std::vector<Plane> planes_;
  std::vector<BYTE> image_;  // the bitmap in the frame's layout
  std::vector<BYTE> mask_;   // 1 where image_ holds a covered byte
  std::vector<std::vector<Run>> runs_;
};

}  // namespace platform::detail
