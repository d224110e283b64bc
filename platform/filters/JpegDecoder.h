// SPDX-License-Identifier: LGPL-2.1-or-later
// JpegDecoder: one MJPEG frame at a time into YUY2 (BT.601 limited range), RGB24 or RGB32
// (bottom-up, DWORD-aligned rows), with libjpeg-turbo's libjpeg API. One decompress object
// and one set of scratch planes serve a whole run; a frame is read straight from the
// caller's bytes and written straight into the caller's buffer.
//
// RGB comes from any JPEG libjpeg-turbo reads (YCbCr of any subsampling, greyscale, RGB).
// YUY2 comes from the raw planes of 4:2:2 and 4:2:0 YCbCr only; other frames report
// Unsupported, for the caller to decode another way. libjpeg's errors end the frame
// (Failed, with its message); its default handler would end the process.
#pragma once

// jpeglib.h needs size_t and FILE first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <array>
#include <csetjmp>
#include <cstdint>
#include <vector>

namespace platform::detail {

class JpegDecoder {
 public:
  enum class Output { YUY2, RGB24, RGB32 };
  enum class Result {
    Decoded,      // the whole frame, or a truncated one with what it held (warned())
    OtherSize,    // the header gives another size than open's; nothing written
    Unsupported,  // YUY2 asked of a frame that is not 4:2:2 or 4:2:0 YCbCr; nothing written
    Failed,       // libjpeg gave up (message()); the buffer may hold part of the frame
  };

  JpegDecoder();
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // Makes the scratch for frames of `width` x `height` into `output`. False when that
  // memory cannot be had.
  bool open(int width, int height, Output output);
  // Decodes the JPEG in `data` into `dst`, which holds bufferBytes() bytes.
  Result decode(const std::uint8_t* data, std::size_t size, std::uint8_t* dst);
  // The bytes of one output frame of the open size.
  std::size_t bufferBytes() const noexcept;
  // libjpeg's text for the last Failed, or the first warning of the last decode.
  const char* message() const noexcept { return error_.text.data(); }
  // Whether the last decode drew a warning (a truncated frame: libjpeg's "premature end of
  // data segment", the rest of the picture filled in).
  bool warned() const noexcept { return error_.warnings > 0; }

  // libjpeg's error manager with the way out of a failed frame and the first message kept.
  struct ErrorManager {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    int warnings;
    std::array<char, JMSG_LENGTH_MAX> text;
  };

 private:
  Result decodeYuy2(std::uint8_t* dst);
  Result decodeRgb(std::uint8_t* dst);
  void packYuy2(std::uint8_t* dst, int verticalChroma) const;

  jpeg_decompress_struct info_{};
  ErrorManager error_{};
  int width_ = 0;
  int height_ = 0;
  Output output_ = Output::RGB24;
  // RGB: a row pointer for each picture row, bottom-up into the buffer of the frame.
  std::vector<JSAMPROW> rows_;
  // YUY2: full-range planes as libjpeg gives them (whole blocks wide, whole iMCU rows high),
  // then packed with the range tables.
  int lumaStride_ = 0;
  int chromaStride_ = 0;
  std::vector<std::uint8_t> y_, u_, v_;
  std::array<std::uint8_t, 256> luma_{};
  std::array<std::uint8_t, 256> chroma_{};
};

}  // namespace platform::detail
