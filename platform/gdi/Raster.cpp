// SPDX-License-Identifier: LGPL-2.1-or-later
#include "gdi/Raster.h"

#include <algorithm>

namespace platform::gdi {

namespace {

using i64 = std::int64_t;
using i128 = __int128;

// Minor-axis offset of step i of a line of n steps that moves d (>= 0) along the minor axis:
// floor((2 i d + n) / 2n), exact for any 32-bit endpoints.
i64 minorOffset(i64 i, i64 d, i64 n) { return static_cast<i64>((i128{2} * i * d + n) / (i128{2} * n)); }

}  // namespace

// Callers must clip first: nothing here checks column against the width. Bytes go out one at a
// time, low byte first, so the row needs no alignment. In Rgb24, raw 0x112233 at column 2 puts
// 0x33 in row[6], 0x22 in row[7] and 0x11 in row[8].
void Raster::put(BYTE* row, LONG column, std::uint32_t raw) const noexcept {
  const auto x = static_cast<std::size_t>(column);
  switch (p_.format()) {
    case PixelFormat::Indexed8:
      row[x] = static_cast<BYTE>(raw);
      break;
    case PixelFormat::Rgb555:
    case PixelFormat::Rgb565:
      row[2 * x] = static_cast<BYTE>(raw);
      row[2 * x + 1] = static_cast<BYTE>(raw >> 8);
      break;
    case PixelFormat::Rgb24:
      row[3 * x] = static_cast<BYTE>(raw);
      row[3 * x + 1] = static_cast<BYTE>(raw >> 8);
      row[3 * x + 2] = static_cast<BYTE>(raw >> 16);
      break;
    case PixelFormat::Rgb32:
      row[4 * x] = static_cast<BYTE>(raw);
      row[4 * x + 1] = static_cast<BYTE>(raw >> 8);
      row[4 * x + 2] = static_cast<BYTE>(raw >> 16);
      // The fourth byte is cleared whatever the top byte of raw holds.
      row[4 * x + 3] = 0;
      break;
  }
}

void Raster::fill(i64 left, i64 top, i64 right, i64 bottom, std::uint32_t raw) {
  // Clamping is done in 64 bits before the cast to LONG, so far-off edges cannot wrap into the
  // section. With width 100, left -5 and right 300 become 0 and 100; a rectangle wholly to the
  // right becomes 100 and 100 and returns before anything is marked dirty.
  const LONG l = static_cast<LONG>(std::clamp<i64>(left, 0, p_.width()));
  const LONG r = static_cast<LONG>(std::clamp<i64>(right, 0, p_.width()));
  const LONG t = static_cast<LONG>(std::clamp<i64>(top, 0, p_.height()));
  const LONG b = static_cast<LONG>(std::clamp<i64>(bottom, 0, p_.height()));
  if (l >= r || t >= b) return;
  for (LONG y = t; y < b; ++y) {
    BYTE* row = p_.row(y);
    if (p_.format() == PixelFormat::Indexed8) {
      std::fill(row + l, row + r, static_cast<BYTE>(raw));
    } else {
      for (LONG x = l; x < r; ++x) put(row, x, raw);
    }
  }
  p_.markDirty(l, t, r, b);
}

void Raster::pixel(i64 x, i64 y, std::uint32_t raw) {
  if (x < 0 || y < 0 || x >= p_.width() || y >= p_.height()) return;
  put(p_.row(static_cast<LONG>(y)), static_cast<LONG>(x), raw);
  p_.markDirty(static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x) + 1, static_cast<LONG>(y) + 1);
}

void Raster::maskedRow(i64 x, i64 y, const std::uint8_t* mask, int count, std::uint32_t raw) {
  if (y < 0 || y >= p_.height() || count <= 0) return;
  const i64 from = std::max<i64>(0, x);
  const i64 to = std::min<i64>(p_.width(), x + count);
  if (from >= to) return;
  BYTE* row = p_.row(static_cast<LONG>(y));
  LONG first = -1;
  LONG last = -1;
  for (i64 px = from; px < to; ++px) {
    // The mask is indexed from the unclipped x: with x = -3 the first pixel looked at is column 0,
    // which reads mask[3].
    if (mask[px - x] == 0) continue;
    put(row, static_cast<LONG>(px), raw);
    if (first < 0) first = static_cast<LONG>(px);
    last = static_cast<LONG>(px);
  }
  // One dirty span covers the first to the last pixel written, gaps included; a mask of zeros
  // marks nothing.
  if (first >= 0) p_.markDirty(first, static_cast<LONG>(y), last + 1, static_cast<LONG>(y) + 1);
}

void Raster::line(i64 x0, i64 y0, i64 x1, i64 y1, std::uint32_t raw) {
  const i64 dx = x1 - x0;
  const i64 dy = y1 - y0;
  // A tie goes to x, so an exact diagonal is stepped along x.
  const bool xMajor = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
  // Major axis a, minor axis b: a_i = a0 + sa i, b_i = b0 + sb minorOffset(i), i in [0, n).
  const i64 a0 = xMajor ? x0 : y0;
  const i64 b0 = xMajor ? y0 : x0;
  const i64 da = xMajor ? dx : dy;
  const i64 db = xMajor ? dy : dx;
  // n is the length of the longer axis, so n == 0 means both ends coincide. As the end pixel is
  // excluded, such a line draws nothing.
  const i64 n = da < 0 ? -da : da;
  if (n == 0) return;
  const i64 sa = da < 0 ? -1 : 1;
  const i64 sb = db < 0 ? -1 : 1;
  const i64 adb = db < 0 ? -db : db;
  const i64 limitA = xMajor ? p_.width() : p_.height();
  const i64 limitB = xMajor ? p_.height() : p_.width();

  // Steps whose major coordinate is inside.
  i64 lo = 0;
  i64 hi = n - 1;
  // Solves 0 <= a0 + sa i < limitA for i. With a0 = -4, sa = 1, n = 10 and limitA = 5, lo becomes
  // 4 and hi becomes 8, which covers coordinates 0 to 4.
  if (sa > 0) {
    lo = std::max(lo, -a0);
    hi = std::min(hi, limitA - 1 - a0);
  } else {
    lo = std::max(lo, a0 - (limitA - 1));
    hi = std::min(hi, a0);
  }
  if (lo > hi) return;
  // The minor offset q(i) grows with i; keep the steps where b0 + sb q is inside.
  const i64 qMin = sb > 0 ? -b0 : b0 - (limitB - 1);
  const i64 qMax = sb > 0 ? limitB - 1 - b0 : b0;
  if (qMin > qMax) return;
  // A binary search works because the offset does not shrink as i grows, and it keeps the cost low
  // for lines that start far outside. If no step qualifies, l ends at hi + 1 and the check after
  // it returns.
  if (minorOffset(lo, adb, n) < qMin) {  // first step with q >= qMin
    i64 l = lo;
    i64 h = hi + 1;
    while (l < h) {
      const i64 m = l + (h - l) / 2;
      if (minorOffset(m, adb, n) >= qMin)
        h = m;
      else
        l = m + 1;
    }
    lo = l;
  }
  if (lo > hi) return;
  // Here the midpoint rounds up, because l = m would not advance with h == l + 1 if it rounded
  // down. If no step qualifies, l stays at lo - 1 and the range is empty.
  if (minorOffset(hi, adb, n) > qMax) {  // last step with q <= qMax
    i64 l = lo - 1;
    i64 h = hi;
    while (l < h) {
      const i64 m = l + (h - l + 1) / 2;
      if (minorOffset(m, adb, n) <= qMax)
        l = m;
      else
        h = m - 1;
    }
    hi = l;
  }
  if (lo > hi) return;

  LONG minX = p_.width();
  LONG minY = p_.height();
  LONG maxX = -1;
  LONG maxY = -1;
  for (i64 i = lo; i <= hi; ++i) {
    const i64 a = a0 + sa * i;
    // From (0,0) to (4,2), n is 4 and adb is 2, so the offsets are 0, 1, 1, 2 and the pixels
    // (0,0), (1,1), (2,1), (3,2). The sign is applied after rounding, so a line with negative db
    // mirrors the positive one. Clipping changed lo and hi but not the formula, so a clipped line
    // keeps the pixels of the full one.
    const i64 b = b0 + sb * minorOffset(i, adb, n);
    const LONG x = static_cast<LONG>(xMajor ? a : b);
    const LONG y = static_cast<LONG>(xMajor ? b : a);
    if (x < 0 || y < 0 || x >= p_.width() || y >= p_.height()) continue;  // cannot happen; stays safe
    put(p_.row(y), x, raw);
    minX = std::min(minX, x);
    minY = std::min(minY, y);
    maxX = std::max(maxX, x);
    maxY = std::max(maxY, y);
  }
  if (maxX >= 0) p_.markDirty(minX, minY, maxX + 1, maxY + 1);
}

}  // namespace platform::gdi
