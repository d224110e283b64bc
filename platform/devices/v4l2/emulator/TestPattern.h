// SPDX-License-Identifier: LGPL-2.1-or-later
// The frames an emulated device delivers. Raw formats: the whole buffer holds a fixed ramp
// (byte k = k & 0xff), written once when the buffer is made; each frame then overwrites
// bytes [0, 4) with its sequence number (little endian), [4, 8) with the complement of it, and
// the last four bytes of the frame with the sequence number again, so a reader checks the
// frame counter and that the frame arrived whole. MJPG: a real baseline JPEG (a grey ramp),
// encoded once per size, whose bytes [2, 14) are a COM segment: FF FE 00 0A "ORVX" and the
// sequence number (little endian). H264 and unknown FOURCCs are treated as raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::v4l2::emu {

class TestPattern {
 public:
  // The byte layout of a frame of this format: bytes per line (0 for compressed formats)
  // and the buffer size a frame needs.
  static std::uint32_t bytesPerLine(std::uint32_t fourcc, std::uint32_t width);
  static std::uint32_t imageSize(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height);
  static bool compressed(std::uint32_t fourcc);

  // Prepares frames of this format (encodes the JPEG for MJPG). False with `error` set when
  // it cannot (libjpeg failed).
  bool prepare(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height, std::string& error);
  // Writes the fixed part into a new buffer of `length` bytes.
  void fill(std::uint8_t* buffer, std::size_t length) const;
  // Writes frame `sequence`; the bytes used (at most `length`).
  std::size_t write(std::uint8_t* buffer, std::size_t length, std::uint32_t sequence) const;
  // The size of a whole MJPG frame (0 for other formats).
  std::size_t jpegSize() const { return jpeg_.size(); }

 private:
  std::uint32_t fourcc_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<std::uint8_t> jpeg_;
};

// Reads back what write() put into a raw frame of `size` bytes: the sequence number, false
// when the header's complement or the tail disagree.
bool readRawCounter(const std::uint8_t* frame, std::size_t size, std::uint32_t& sequence);
// The same for an MJPG frame.
bool readJpegCounter(const std::uint8_t* frame, std::size_t size, std::uint32_t& sequence);

}  // namespace platform::v4l2::emu
