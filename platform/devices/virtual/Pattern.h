// Test-pattern frames: colour bars with the frame counter in the top 8 rows, written in the
// pin's subtype (MJPG through libjpeg-turbo).
#pragma once

#include <platform/media.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::vcam {

class PatternWriter {
 public:
  PatternWriter();
  ~PatternWriter();
  PatternWriter(const PatternWriter&) = delete;
  PatternWriter& operator=(const PatternWriter&) = delete;

  // Prepares for frames of this type (allocates the scratch image); false for an unknown one.
  bool prepare(const AM_MEDIA_TYPE& mt);
  // Writes frame `counter` into `out` (`capacity` bytes); the bytes written, or -1.
  long write(std::uint32_t counter, bool flipHorizontal, BYTE* out, long capacity);

 private:
  struct Jpeg;
  void draw(std::uint32_t counter, bool flipHorizontal);
  GUID subtype_ = GUID_NULL;
  int width_ = 0;
  int height_ = 0;
  bool bottomUp_ = false;
  std::vector<std::uint8_t> rgb_;  // top-down RGB, 3 bytes a pixel
  std::unique_ptr<Jpeg> jpeg_;
};

}  // namespace platform::vcam
