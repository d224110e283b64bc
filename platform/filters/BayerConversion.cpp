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
  if (bits_ == 24) {
    for (int y = 0; y < h; ++y) convertRow<3>(src, dst + static_cast<std::size_t>(h - 1 - y) * outStride, y);
  } else {
    for (int y = 0; y < h; ++y) convertRow<4>(src, dst + static_cast<std::size_t>(h - 1 - y) * outStride, y);
  }
}

template <int kBytes>
void BayerConversion::convertRow(const BYTE* src, BYTE* out, int y) const noexcept {
  const int w = width_, h = height_;
  const BYTE* up = src + static_cast<std::size_t>(mirror(y - 1, h)) * w;
  const BYTE* row = src + static_cast<std::size_t>(y) * w;
  const BYTE* down = src + static_cast<std::size_t>(mirror(y + 1, h)) * w;
  const bool redRow = (y & 1) == ry_;
  // The x parity of the row's own colour (red in a red row, blue in a blue one), and where
  // that colour and the other one go in a B, G, R pixel.
  const int ownParity = redRow ? rx_ : rx_ ^ 1;
  const int own = redRow ? 2 : 0;
  const int other = 2 - own;
  // At a site of the row's colour: green from the cross, the other colour from the
  // diagonals. At a green site: the row's colour from left and right, the other from above
  // and below.
  auto colourSite = [&](int x, int l, int r) {
    BYTE* o = out + static_cast<std::size_t>(x) * kBytes;
    o[own] = row[x];
    o[1] = static_cast<BYTE>((unsigned{row[l]} + row[r] + up[x] + down[x] + 2) >> 2);
    o[other] = static_cast<BYTE>((unsigned{up[l]} + up[r] + down[l] + down[r] + 2) >> 2);
    if constexpr (kBytes == 4) o[3] = 0xFF;
  };
  auto greenSite = [&](int x, int l, int r) {
    BYTE* o = out + static_cast<std::size_t>(x) * kBytes;
    o[own] = static_cast<BYTE>((unsigned{row[l]} + row[r] + 1) >> 1);
    o[1] = row[x];
    o[other] = static_cast<BYTE>((unsigned{up[x]} + down[x] + 1) >> 1);
    if constexpr (kBytes == 4) o[3] = 0xFF;
  };
  auto site = [&](int x, int l, int r) {
    if ((x & 1) == ownParity) {
      colourSite(x, l, r);
    } else {
      greenSite(x, l, r);
    }
  };
  site(0, 1, 1);
  int x = 1;
  // Pairs: the sites alternate, so the choice is made once a row.
  if ((1 & 1) == ownParity) {
    for (; x + 2 < w; x += 2) {
      colourSite(x, x - 1, x + 1);
      greenSite(x + 1, x, x + 2);
    }
  } else {
    for (; x + 2 < w; x += 2) {
      greenSite(x, x - 1, x + 1);
      colourSite(x + 1, x, x + 2);
    }
  }
  for (; x < w - 1; ++x) site(x, x - 1, x + 1);
  site(w - 1, w - 2, w - 2);
}

}  // namespace platform::detail
