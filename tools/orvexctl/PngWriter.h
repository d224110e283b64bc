// SPDX-License-Identifier: LGPL-2.1-or-later
// Writes video frames as PNG files.
#pragma once

#include <cstdint>
#include <string>

namespace orvexctl {

// Writes a frame of 24- or 32-bit RGB (BGR byte order, rows padded to 4 bytes, bottom-up when
// `height` is positive, top-down when negative) as an 8-bit RGB PNG. Returns an empty text on
// success, otherwise what failed.
std::string writePng(const std::string& path, const std::uint8_t* pixels, int width, int height, int bitsPerPixel);

}  // namespace orvexctl
