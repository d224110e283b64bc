// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filters/OverlayComposer.h"

#include <algorithm>
#include <cstring>

namespace platform::detail {

namespace {

using gdi::PixelFormat;

// Converts a bitmap into the byte layout of a video frame and copies its covered bytes over each
// frame. configure lays out the planes and sizes three parallel records: image_ with the converted
// bytes, mask_ with a 0 or 1 for each of them, and runs_ with the covered stretches of each plane
// row. Setters only mark the records stale. blend calls refresh, which picks the area to redo;
// convert rewrites image and mask there, and rebuildRuns turns the mask into copy lengths.
// configure must have succeeded before blend draws anything.
constexpr std::size_t kMaxFrameBytes = 0x7FFFFFFF;

// Rows are padded to a multiple of four bytes. Five pixels at 24 bits are 120 bits: (120 + 31) /
// 32 = 4 words, so 16 bytes for 15 bytes of pixels.
std::size_t rgbStride(LONG width, int bits) { return ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4; }

// The default covers the YUV kinds as well, so the result means something only for RGB kinds;
// callers branch on the kind first.
int rgbBits(FrameKind k) {
  switch (k) {
    case FrameKind::Rgb8:
      return 8;
    case FrameKind::Rgb555:
    case FrameKind::Rgb565:
      return 16;
    case FrameKind::Rgb24:
      return 24;
    default:
      return 32;
  }
}

// The frame kind whose pixels are the bitmap's own bytes.
bool sameFormat(FrameKind k, PixelFormat f) {
  return (k == FrameKind::Rgb8 && f == PixelFormat::Indexed8) || (k == FrameKind::Rgb555 && f == PixelFormat::Rgb555) ||
         (k == FrameKind::Rgb565 && f == PixelFormat::Rgb565) || (k == FrameKind::Rgb24 && f == PixelFormat::Rgb24) ||
         (k == FrameKind::Rgb32 && f == PixelFormat::Rgb32);
}

// Builds the value from single bytes, low byte first, so a row needs no alignment. The fourth byte
// of a 32-bit pixel is dropped and takes no part in the drop-out comparison.
std::uint32_t readRaw(const BYTE* row, LONG column, PixelFormat f) {
  const auto x = static_cast<std::size_t>(column);
  switch (f) {
    case PixelFormat::Indexed8:
      return row[x];
    case PixelFormat::Rgb555:
    case PixelFormat::Rgb565:
      return static_cast<std::uint32_t>(row[2 * x] | (row[2 * x + 1] << 8));
    case PixelFormat::Rgb24:
      return static_cast<std::uint32_t>(row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16));
    case PixelFormat::Rgb32:
      return static_cast<std::uint32_t>(row[4 * x] | (row[4 * x + 1] << 8) | (row[4 * x + 2] << 16));
  }
  return 0;
}

// Channels are 0 to 255 but held as int, so the weighted sums below can go negative without
// wrapping.
struct Rgb {
  int r, g, b;
};

// BT.601 studio range, as the virtual camera's patterns and the colour converter.
BYTE lumaOf(const Rgb& c) { return static_cast<BYTE>(16 + (66 * c.r + 129 * c.g + 25 * c.b + 128) / 256); }
// The weights add up to zero, so any grey gives 128. Pure blue gives (112 * 255 + 128) / 256 =
// 112, hence 240. The division truncates toward zero, so a right shift in its place would change
// some negative results.
BYTE cbOf(const Rgb& c) { return static_cast<BYTE>(128 + (-38 * c.r - 74 * c.g + 112 * c.b + 128) / 256); }
BYTE crOf(const Rgb& c) { return static_cast<BYTE>(128 + (112 * c.r - 94 * c.g - 18 * c.b + 128) / 256); }

}  // namespace

// Chroma counts round up, so an odd last column or row still has its own sample. A 5x3 I420 frame
// has 3x2 chroma samples: 15 + 2 * 6 = 27 bytes. The same size in YUY2 takes 3 pairs * 4 bytes * 3
// rows = 36.
std::size_t FrameLayout::frameBytes() const noexcept {
  if (width <= 0 || height <= 0) return 0;
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  const std::size_t cw = (w + 1) / 2;
  const std::size_t ch = (h + 1) / 2;
  std::size_t bytes = 0;
  switch (kind) {
    case FrameKind::Yuy2:
    case FrameKind::Uyvy:
      bytes = cw * 4 * h;
      break;
    case FrameKind::I420:
    case FrameKind::Nv12:
      bytes = w * h + 2 * cw * ch;
      break;
    case FrameKind::Y800:
      bytes = w * h;
      break;
    default:
      bytes = rgbStride(width, rgbBits(kind)) * h;
      break;
  }
  // The limit also keeps each byte offset within the 32 bits that a Run stores.
  return bytes <= kMaxFrameBytes ? bytes : 0;
}

// Reads the size and orientation from the BITMAPINFOHEADER inside either video format block, after
// checking that the block is long enough to hold it. out is written only on success.
bool FrameLayout::fromMediaType(const AM_MEDIA_TYPE& mt, FrameLayout& out) {
  if (mt.majortype != MEDIATYPE_Video || mt.pbFormat == nullptr) return false;
  const BITMAPINFOHEADER* bih = nullptr;
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
    bih = &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  else if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
    bih = &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  if (bih == nullptr) return false;
  struct Entry {
    const GUID& subtype;
    FrameKind kind;
  };
  static const Entry kKinds[] = {
      {MEDIASUBTYPE_RGB8, FrameKind::Rgb8},     {MEDIASUBTYPE_RGB555, FrameKind::Rgb555},
      {MEDIASUBTYPE_RGB565, FrameKind::Rgb565}, {MEDIASUBTYPE_RGB24, FrameKind::Rgb24},
      {MEDIASUBTYPE_RGB32, FrameKind::Rgb32},   {MEDIASUBTYPE_YUY2, FrameKind::Yuy2},
      {MEDIASUBTYPE_UYVY, FrameKind::Uyvy},     {MEDIASUBTYPE_I420, FrameKind::I420},
      {MEDIASUBTYPE_IYUV, FrameKind::I420},     {MEDIASUBTYPE_NV12, FrameKind::Nv12},
      {MEDIASUBTYPE_Y800, FrameKind::Y800},     {MEDIASUBTYPE_Y8, FrameKind::Y800},
      {MEDIASUBTYPE_GREY, FrameKind::Y800},
  };
  for (const Entry& e : kKinds) {
    if (e.subtype != mt.subtype) continue;
    // INT32_MIN has no positive counterpart, so it is refused before the negation below.
    if (bih->biWidth <= 0 || bih->biHeight == 0 || bih->biHeight == INT32_MIN) return false;
    FrameLayout l;
    l.kind = e.kind;
    l.width = bih->biWidth;
    l.height = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
    // The sign of the height counts only for RGB: -480 means 480 rows with the top row first, +480
    // the bottom row first. YUV is top-down with either sign.
    l.topDown = !l.isRgb() || bih->biHeight < 0;
    if (l.frameBytes() == 0) return false;
    out = l;
    return true;
  }
  return false;
}

bool OverlayComposer::configure(const FrameLayout& layout) {
  const std::size_t bytes = layout.frameBytes();
  // Cleared before anything can fail, so each false return leaves configured() false and blend
  // idle.
  layout_ = FrameLayout{};
  planes_.clear();
  if (bytes == 0) return false;
  const auto w = static_cast<std::size_t>(layout.width);
  const std::size_t cw = (w + 1) / 2;
  const LONG ch = (layout.height + 1) / 2;
  switch (layout.kind) {
    case FrameKind::I420:
      // For 640x480 the planes start at 0, 307200 and 384000, with strides 640, 320 and 320.
      planes_ = {{0, w, layout.height, 0},
                 {w * static_cast<std::size_t>(layout.height), cw, ch, 0},
                 {w * static_cast<std::size_t>(layout.height) + cw * static_cast<std::size_t>(ch), cw, ch, 0}};
      break;
    case FrameKind::Nv12:
      planes_ = {{0, w, layout.height, 0}, {w * static_cast<std::size_t>(layout.height), 2 * cw, ch, 0}};
      break;
    case FrameKind::Yuy2:
    case FrameKind::Uyvy:
      planes_ = {{0, cw * 4, layout.height, 0}};
      break;
    case FrameKind::Y800:
      planes_ = {{0, w, layout.height, 0}};
      break;
    default:
      planes_ = {{0, rgbStride(layout.width, rgbBits(layout.kind)), layout.height, 0}};
      break;
  }
  // Gives each plane a consecutive range in runs_. With 480 luma rows and two chroma planes of 240
  // rows, the first slots are 0, 480 and 720, and 960 slots are needed.
  std::size_t slots = 0;
  for (Plane& p : planes_) {
    p.firstSlot = slots;
    slots += static_cast<std::size_t>(p.rows);
  }
  try {
    image_.assign(bytes, 0);
    mask_.assign(bytes, 0);
    runs_.resize(slots);
    // resize keeps the surviving rows' old runs, which point into the previous layout and must go.
    for (auto& r : runs_) r.clear();
  } catch (const std::bad_alloc&) {
    image_.clear(), mask_.clear(), runs_.clear();
    return false;
  }
  // Set last, because a positive width is what marks the composer as configured.
  layout_ = layout;
  stale_ = true;
  return true;
}

void OverlayComposer::setSource(std::shared_ptr<gdi::DibPixels> source) {
  source_ = std::move(source);
  stale_ = true;
}

void OverlayComposer::setDropOut(DWORD value) {
  // Setting the same value again costs no new conversion. The initial value 0 leaves out palette
  // index 0 in 8-bit bitmaps and black in the others.
  if (value != dropOut_) stale_ = true;
  dropOut_ = value;
}

std::size_t OverlayComposer::rgbRowOffset(LONG y) const noexcept {
  // y counts from the top of the picture. In a bottom-up frame of 480 rows, y = 0 is the last row
  // in memory, 479.
  const LONG r = layout_.topDown ? y : layout_.height - 1 - y;
  return static_cast<std::size_t>(r) * planes_[0].stride;
}

// Brings mask, image and runs up to date before a copy. With no source they are emptied once; with
// an unchanged source nothing is done; otherwise only the dirty rectangle is converted, or the
// whole bitmap when stale_ is set.
void OverlayComposer::refresh() {
  if (!source_) {
    if (stale_) {
      std::fill(mask_.begin(), mask_.end(), 0);
      for (auto& r : runs_) r.clear();
      stale_ = false;
    }
    return;
  }
  RECT dirty{};
  const bool changed = source_->takeDirty(dirty);
  if (stale_) {
    // convert touches only the area of the bitmap, so without this wipe a smaller new bitmap would
    // leave the edges of the larger old one on screen.
    std::fill(mask_.begin(), mask_.end(), 0);
    for (auto& r : runs_) r.clear();
    dirty = {0, 0, source_->width(), source_->height()};
    stale_ = false;
  } else if (!changed) {
    return;
  }
  convert(dirty.left, dirty.top, dirty.right, dirty.bottom);
}

// Takes a rectangle in bitmap pixels. The bitmap sits at the frame's top left corner, unscaled,
// and what exceeds the frame is cut off.
void OverlayComposer::convert(LONG left, LONG top, LONG right, LONG bottom) {
  const LONG width = std::min(source_->width(), layout_.width);
  const LONG height = std::min(source_->height(), layout_.height);
  const FrameKind kind = layout_.kind;
  const bool pairs =
      kind == FrameKind::Yuy2 || kind == FrameKind::Uyvy || kind == FrameKind::I420 || kind == FrameKind::Nv12;
  const bool rowPairs = kind == FrameKind::I420 || kind == FrameKind::Nv12;
  // Widens the area to whole chroma blocks, for example columns 3 to 7 become 2 to 8. The chroma
  // mask is rebuilt from nothing, so a covered neighbour outside the dirty area must be looked at
  // again or its block would lose its colour.
  if (pairs) left &= ~1, right += right & 1;
  if (rowPairs) top &= ~1, bottom += bottom & 1;
  left = std::max<LONG>(left, 0);
  top = std::max<LONG>(top, 0);
  // Clipping comes after the widening, so with an odd width the last block may hold one column.
  // The (n + 1) / 2 counts below still include it.
  right = std::min(right, width);
  bottom = std::min(bottom, height);
  if (left >= right || top >= bottom) return;

  const PixelFormat format = source_->format();
  // With equal formats the pixel bytes are copied as they are. For 8-bit video this means that
  // palette indices go across unchanged.
  const bool raw = sameFormat(kind, format);
  if (kind == FrameKind::Rgb8 && !raw) return;  // no palette of the video to map into
  const int bpp = source_->bitsPerPixel() / 8;
  // An index above 255 matches no pixel.
  const std::uint32_t drop = format == PixelFormat::Indexed8 ? dropOut_ : source_->encode(dropOut_ & 0xFFFFFF);
  const auto palette = source_->palette();
  // Turns a raw pixel value into channels for the conversions below. Values from readRaw carry
  // blue in the low byte, while the COLORREF from decode carries red there.
  auto colourOf = [&](std::uint32_t v) -> Rgb {
    switch (format) {
      case PixelFormat::Indexed8: {
        const RGBQUAD& q = palette[v & 0xFF];
        return {q.rgbRed, q.rgbGreen, q.rgbBlue};
      }
      case PixelFormat::Rgb24:
      case PixelFormat::Rgb32:
        return {static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)};
      default: {
        const COLORREF c = source_->decode(v);
        return {GetRValue(c), GetGValue(c), GetBValue(c)};
      }
    }
  };
  BYTE* image = image_.data();
  BYTE* mask = mask_.data();
  const std::size_t x0 = static_cast<std::size_t>(left);
  const std::size_t x1 = static_cast<std::size_t>(right);

  // Chroma of the region's blocks is found anew.
  if (rowPairs) {
    for (std::size_t p = 1; p < planes_.size(); ++p) {
      const Plane& pl = planes_[p];
      // Bytes per chroma block in one row: NV12 stores both values side by side. For columns 4 to
      // 10 that clears 6 bytes from byte 4 in NV12, and 3 bytes from byte 2 in each I420 plane.
      const std::size_t per = kind == FrameKind::Nv12 ? 2 : 1;
      for (LONG cy = top / 2; cy < (bottom + 1) / 2; ++cy)
        std::memset(mask + pl.offset + static_cast<std::size_t>(cy) * pl.stride + x0 / 2 * per, 0,
                    (x1 - x0 + 1) / 2 * per);
    }
  }

  for (LONG y = top; y < bottom; ++y) {
    const BYTE* src = source_->row(y);
    // Relies on the RGB kinds coming first in FrameKind, as isRgb does.
    if (kind <= FrameKind::Rgb32) {
      const std::size_t row = rgbRowOffset(y);
      const int fb = rgbBits(kind) / 8;
      BYTE* img = image + row;
      BYTE* msk = mask + row;
      for (std::size_t x = x0; x < x1; ++x) {
        const std::uint32_t v = readRaw(src, static_cast<LONG>(x), format);
        const bool covered =
            format == PixelFormat::Rgb24 || format == PixelFormat::Rgb32 ? (v & 0xFFFFFF) != drop : v != drop;
        // Each byte of the pixel gets its own flag, because runs are measured in bytes.
        std::memset(msk + x * fb, covered ? 1 : 0, static_cast<std::size_t>(fb));
        // The image keeps its old bytes here, which does no harm since no run will cover them.
        if (!covered) continue;
        BYTE* out = img + x * fb;
        if (raw) {
          std::memcpy(out, src + x * bpp, static_cast<std::size_t>(fb));
          continue;
        }
        const Rgb c = colourOf(v);
        switch (kind) {
          case FrameKind::Rgb555: {
            const int p = ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3);
            out[0] = static_cast<BYTE>(p), out[1] = static_cast<BYTE>(p >> 8);
            break;
          }
          case FrameKind::Rgb565: {
            // Red 255, green 128, blue 0 gives 31 << 11 | 32 << 5 = 0xFC00, stored low byte first
            // as 00 FC.
            const int p = ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3);
            out[0] = static_cast<BYTE>(p), out[1] = static_cast<BYTE>(p >> 8);
            break;
          }
          case FrameKind::Rgb24:
            out[0] = static_cast<BYTE>(c.b), out[1] = static_cast<BYTE>(c.g), out[2] = static_cast<BYTE>(c.r);
            break;
          default:
            out[0] = static_cast<BYTE>(c.b), out[1] = static_cast<BYTE>(c.g), out[2] = static_cast<BYTE>(c.r),
            out[3] = 0;
            break;
        }
      }
      // Runs are indexed by row in memory, so this needs the same flip as rgbRowOffset.
      rebuildRuns(planes_[0], layout_.topDown ? y : layout_.height - 1 - y);
      continue;
    }

    const Plane& luma = planes_[0];
    const std::size_t row = luma.offset + static_cast<std::size_t>(y) * luma.stride;
    if (kind == FrameKind::Yuy2 || kind == FrameKind::Uyvy) {
      // Positions within the four bytes of a pixel pair. In YUY2, pixel 5 has its luma at byte 10,
      // and its pair starts at byte 8 with chroma at 9 and 11.
      const std::size_t yAt = kind == FrameKind::Yuy2 ? 0 : 1;
      const std::size_t uAt = kind == FrameKind::Yuy2 ? 1 : 0;
      const std::size_t vAt = kind == FrameKind::Yuy2 ? 3 : 2;
      // The loop below only ever sets chroma flags, so they are cleared first; x0 is even after
      // the widening, so each step lands on a pair.
      for (std::size_t x = x0; x < x1; x += 2) mask[row + 2 * x + uAt] = mask[row + 2 * x + vAt] = 0;
      for (std::size_t x = x0; x < x1; ++x) {
        const std::uint32_t v = readRaw(src, static_cast<LONG>(x), format);
        const bool covered =
            format == PixelFormat::Rgb24 || format == PixelFormat::Rgb32 ? (v & 0xFFFFFF) != drop : v != drop;
        mask[row + 2 * x + yAt] = covered ? 1 : 0;
        if (!covered) continue;
        const Rgb c = colourOf(v);
        const std::size_t pair = row + (x & ~std::size_t{1}) * 2;
        // Luma belongs to one pixel, but the chroma on the next line is shared. An uncovered pixel
        // beside a covered one keeps its luma and takes the bitmap's chroma.
        image[row + 2 * x + yAt] = lumaOf(c);
        image[pair + uAt] = cbOf(c), image[pair + vAt] = crOf(c);
        mask[pair + uAt] = mask[pair + vAt] = 1;
      }
      rebuildRuns(luma, y);
      continue;
    }

    for (std::size_t x = x0; x < x1; ++x) {
      const std::uint32_t v = readRaw(src, static_cast<LONG>(x), format);
      const bool covered =
          format == PixelFormat::Rgb24 || format == PixelFormat::Rgb32 ? (v & 0xFFFFFF) != drop : v != drop;
      mask[row + x] = covered ? 1 : 0;
      if (!covered) continue;
      const Rgb c = colourOf(v);
      image[row + x] = lumaOf(c);
      if (kind == FrameKind::Y800) continue;
      // Two picture rows share one chroma row, so rows 6 and 7 both write to row 3.
      const std::size_t cy = static_cast<std::size_t>(y / 2);
      if (kind == FrameKind::I420) {
        const std::size_t u = planes_[1].offset + cy * planes_[1].stride + x / 2;
        const std::size_t w = planes_[2].offset + cy * planes_[2].stride + x / 2;
        image[u] = cbOf(c), image[w] = crOf(c);
        mask[u] = mask[w] = 1;
      } else {
        const std::size_t uv = planes_[1].offset + cy * planes_[1].stride + (x / 2) * 2;
        image[uv] = cbOf(c), image[uv + 1] = crOf(c);
        mask[uv] = mask[uv + 1] = 1;
      }
    }
    rebuildRuns(luma, y);
  }
  // Chroma runs wait until all picture rows are done, because the second row of a block may still
  // set flags that the first did not.
  if (rowPairs) {
    for (std::size_t p = 1; p < planes_.size(); ++p)
      for (LONG cy = top / 2; cy < (bottom + 1) / 2; ++cy) rebuildRuns(planes_[p], cy);
  }
}

// Replaces the runs of one plane row from its mask. With the row at byte 100 and flags 0 1 1 0 1,
// the runs are 101 for 2 bytes and 104 for 1.
void OverlayComposer::rebuildRuns(const Plane& plane, LONG row) {
  std::vector<Run>& runs = runs_[plane.firstSlot + static_cast<std::size_t>(row)];
  runs.clear();
  const std::size_t begin = plane.offset + static_cast<std::size_t>(row) * plane.stride;
  const BYTE* m = mask_.data() + begin;
  std::size_t i = 0;
  const std::size_t n = plane.stride;
  while (i < n) {
    // The search is for exactly 1, so the mask must hold no other nonzero value.
    const void* hit = std::memchr(m + i, 1, n - i);
    if (hit == nullptr) break;
    std::size_t start = static_cast<std::size_t>(static_cast<const BYTE*>(hit) - m);
    const void* gap = std::memchr(m + start, 0, n - start);
    // With no gap left the run ends with the row; runs never join across rows.
    const std::size_t end = gap == nullptr ? n : static_cast<std::size_t>(static_cast<const BYTE*>(gap) - m);
    runs.push_back({static_cast<std::uint32_t>(begin + start), static_cast<std::uint32_t>(end - start)});
    i = end;
  }
}

void OverlayComposer::blend(BYTE* frame, std::size_t length) {
  // The buffer must hold the whole frame, which keeps each run inside it. Returning before refresh
  // leaves pending changes for the next frame that is long enough.
  if (!configured() || frame == nullptr || length < image_.size()) return;
  refresh();
  const BYTE* image = image_.data();
  for (const std::vector<Run>& row : runs_)
    for (const Run& r : row) std::memcpy(frame + r.offset, image + r.offset, r.length);
}

}  // namespace platform::detail
