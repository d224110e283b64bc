// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filters/BayerConversion.h"

#include <cstdint>

namespace platform::detail {

namespace {

constexpr LONG kMaxDimension = 1 << 15;

// Mirrors across the border pixel: -1 -> 1, n -> n - 2 (the same colour).
inline int mirror(int i, int n) { return i < 0 ? -i : i >= n ? 2 * n - 2 - i : i; }

}  // namespace

std::size_t BayerConversion::stride(int bits, LONG width) noexcept {
  return ((static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 31) / 32) * 4;
}

bool BayerConversion::prepare(BayerPattern pattern, int bits, LONG width, LONG height) noexcept {
  if ((bits != 24 && bits != 32) || width < 2 || height < 2 || width > kMaxDimension || height > kMaxDimension)
    return false;
  switch (pattern) {
    case BayerPattern::RGGB:
      rx_ = 0, ry_ = 0;
      break;
    case BayerPattern::GRBG:
      rx_ = 1, ry_ = 0;
      break;
    case BayerPattern::GBRG:
      rx_ = 0, ry_ = 1;
      break;
    case BayerPattern::BGGR:
      rx_ = 1, ry_ = 1;
      break;
  }
  bits_ = bits;
  width_ = static_cast<int>(width);
  height_ = static_cast<int>(height);
  inBytes_ = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  outBytes_ = stride(bits, width) * static_cast<std::size_t>(height);
  return true;
}

void BayerConversion::convert(const BYTE* src, BYTE* dst) const noexcept {
  const int w = width_, h = height_;
  const std::size_t outStride = stride(bits_, w);
  const int px = bits_ / 8;
  for (int y = 0; y < h; ++y) {
    const BYTE* up = src + static_cast<std::size_t>(mirror(y - 1, h)) * w;
    const BYTE* row = src + static_cast<std::size_t>(y) * w;
    const BYTE* down = src + static_cast<std::size_t>(mirror(y + 1, h)) * w;
    BYTE* out = dst + static_cast<std::size_t>(h - 1 - y) * outStride;  // bottom-up
    const bool redRow = (y & 1) == ry_;
    // Red and blue at a site of their own colour, the other from the diagonals; at a green
    // site the row's colour from left and right, the other from above and below.
    auto pixel = [&](int x, int l, int r) {
      const unsigned c = row[x];
      const unsigned cross = (unsigned{row[l]} + row[r] + up[x] + down[x] + 2) >> 2;
      const unsigned diag = (unsigned{up[l]} + up[r] + down[l] + down[r] + 2) >> 2;
      const unsigned horiz = (unsigned{row[l]} + row[r] + 1) >> 1;
      const unsigned vert = (unsigned{up[x]} + down[x] + 1) >> 1;
      unsigned red, green, blue;
      const bool redColumn = (x & 1) == rx_;
      if (redRow == redColumn) {  // a red or a blue site
        green = cross;
        if (redRow) {
          red = c, blue = diag;
        } else {
          blue = c, red = diag;
        }
      } else {
        green = c;
        if (redRow) {
          red = horiz, blue = vert;
        } else {
          blue = horiz, red = vert;
        }
      }
      BYTE* o = out + static_cast<std::size_t>(x) * px;
      o[0] = static_cast<BYTE>(blue);
      o[1] = static_cast<BYTE>(green);
      o[2] = static_cast<BYTE>(red);
      if (px == 4) o[3] = 0xFF;
    };
    pixel(0, 1, 1);
    for (int x = 1; x < w - 1; ++x) pixel(x, x - 1, x + 1);
    pixel(w - 1, w - 2, w - 2);
  }
}

}  // namespace platform::detail
