// SPDX-License-Identifier: LGPL-2.1-or-later
// Test-pattern frames: colour bars with the frame counter in the top 8 rows, written in the
// pin's subtype (MJPG through libjpeg-turbo).
//
// The bars are vertical, so every row below the counter strip is the same: it is rendered
// once per format (and mirror state) in the output format and cached; a frame is that row
// copied into each row, with the strip (rendered per frame, one row) in the top 8. MJPG
// caches its RGB row the same way and still encodes every frame.
#pragma once

#include <platform/media.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::vcam {

class PatternWriter {
 public:
  PatternWriter();
  ~PatternWriter();
  PatternWriter(const PatternWriter&) = delete;
  PatternWriter& operator=(const PatternWriter&) = delete;

  // Prepares for frames of this type: renders the bars unless they are cached for it
  // already. False for a type it cannot draw, or when its rows cannot be allocated
  // (`error` says which).
  bool prepare(const AM_MEDIA_TYPE& mt, std::string& error);
  // Writes frame `counter` into `out` (`capacity` bytes); the bytes written, or -1.
  long write(std::uint32_t counter, bool flipHorizontal, BYTE* out, long capacity);

 private:
  struct Jpeg;
  // The cached row of bars for one mirror state, rendered on first use (throws bad_alloc).
  const std::vector<std::uint8_t>& barsRow(bool flipHorizontal);
  void renderRgb(std::vector<std::uint8_t>& rgb, bool flipHorizontal) const;
  void convertRow(const std::uint8_t* rgb, BYTE* dst) const;
  void drawCounterRgb(std::uint32_t counter, std::uint8_t* rgbRow) const;
  long rowBytes() const;
  long rowOffset(int y) const;

  GUID subtype_ = GUID_NULL;
  int width_ = 0;
  int height_ = 0;
  bool bottomUp_ = false;
  // Per mirror state: one row of bars in the output format (for MJPG: RGB, 3 bytes a
  // pixel). Empty until rendered.
  std::vector<std::uint8_t> cache_[2];
  std::vector<std::uint8_t> stripRgb_;  // one row of the counter strip, RGB
  std::vector<BYTE> stripRow_;          // the same row in the output format
  std::unique_ptr<Jpeg> jpeg_;
};

}  // namespace platform::vcam
