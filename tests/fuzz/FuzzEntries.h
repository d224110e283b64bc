// SPDX-License-Identifier: LGPL-2.1-or-later
// The fuzz targets' entry functions, shared by the libFuzzer programs and by the regression
// test that replays the committed corpus and the inputs that once failed. Each takes any
// bytes, returns 0, and must neither crash nor leak nor trip a sanitizer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvex_fuzz {

// The bytes as a virtual camera description: parsed and added, every device's filter made,
// its formats listed and its default format read back, then every device removed.
int describeDevices(const std::uint8_t* data, std::size_t size);

// The bytes as a media type (a small header picking types and sizes, then the format block):
// fed to CMediaTypeImpl and CVideoFormat, the platform's media-type helpers and the virtual
// camera's frame reader.
int readVideoFormat(const std::uint8_t* data, std::size_t size);

// The bytes as a small DIB section (depth, size, row order) and a list of drawing calls
// (lines, boxes, text, pens, brushes, colours, fonts) with coordinates near the bitmap or
// anywhere in the int range.
int drawIntoBitmap(const std::uint8_t* data, std::size_t size);

}  // namespace orvex_fuzz
