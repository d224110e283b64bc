// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filters/ColourConverter.h"

#include "filters/FrameTypes.h"
#include "filters/StockClasses.h"

#include <platform/devenum.h>

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace platform {

namespace detail {

namespace {

// Converts YUV and RGB frames to bottom-up RGB through libyuv, and wraps that in a transform
// filter. planFor() reduces the two connected media types to a Plan; connection checks, buffer
// sizing and streaming all go through it, so they agree on what is possible.
// ColourConversion::prepare() turns a plan into sizes, a flip flag and a row buffer, and must
// succeed before convert() runs. The filter prepares when it pauses, again when a sample finds the
// plan changed, and releases the buffer at a stop.
constexpr std::size_t kMaxSampleBytes = 0x7FFFFFFF;

bool isRgb(PixelLayout layout) { return layout == PixelLayout::RGB24 || layout == PixelLayout::RGB32; }
int bitsOf(PixelLayout rgb) { return rgb == PixelLayout::RGB24 ? 24 : 32; }

// Rounds the row up to whole 32-bit words. Width 5 in RGB24 is 120 bits, (120 + 31) / 32 = 4
// words, so 16 bytes for 15 of pixels; in RGB32 it is 20 bytes.
std::size_t rgbStride(PixelLayout rgb, std::size_t width) { return ((width * bitsOf(rgb) + 31) / 32) * 4; }

}  // namespace

// Writes `layout` only on a match, so after false it still holds what the caller put there.
bool pixelLayoutOf(REFGUID subtype, PixelLayout& layout) noexcept {
  struct Entry {
    const GUID& subtype;
    PixelLayout layout;
  };
  static const Entry kLayouts[] = {
      {MEDIASUBTYPE_YUY2, PixelLayout::YUY2},   {MEDIASUBTYPE_UYVY, PixelLayout::UYVY},
      {MEDIASUBTYPE_I420, PixelLayout::I420},   {MEDIASUBTYPE_NV12, PixelLayout::NV12},
      {MEDIASUBTYPE_RGB24, PixelLayout::RGB24}, {MEDIASUBTYPE_RGB32, PixelLayout::RGB32},
  };
  for (const Entry& e : kLayouts) {
    if (e.subtype == subtype) {
      layout = e.layout;
      return true;
    }
  }
  return false;
}

std::size_t frameBytes(PixelLayout layout, LONG width, LONG height) noexcept {
  if (width <= 0 || height <= 0) return 0;
  // 64-bit arithmetic: LONG sizes cannot overflow it.
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t h = static_cast<std::size_t>(height);
  // Chroma sizes round up, so an odd last column or row keeps its chroma. For 5 x 3, cw = 3 and ch
  // = 2: YUY2 takes 3 * 4 * 3 = 36 bytes, I420 15 + 2 * 3 * 2 = 27, NV12 also 27, and RGB24 16 * 3
  // = 48.
  const std::size_t cw = (w + 1) / 2;
  const std::size_t ch = (h + 1) / 2;
  std::size_t bytes = 0;
  switch (layout) {
    case PixelLayout::YUY2:
    case PixelLayout::UYVY:
      bytes = cw * 4 * h;
      break;
    case PixelLayout::I420:
      bytes = w * h + 2 * cw * ch;
      break;
    case PixelLayout::NV12:
      bytes = w * h + cw * 2 * ch;
      break;
    case PixelLayout::RGB24:
    case PixelLayout::RGB32:
      bytes = rgbStride(layout, w) * h;
      break;
  }
  return bytes <= kMaxSampleBytes ? bytes : 0;
}

bool ColourConversion::prepare(PixelLayout in, RowOrder inOrder, PixelLayout out, LONG width, LONG height) {
  const std::size_t inBytes = frameBytes(in, width, height);
  // An output that is not RGB gets size 0 and is refused by the test below.
  const std::size_t outBytes = isRgb(out) ? frameBytes(out, width, height) : 0;
  // RGB32 is the widest output; its size bounds every row computation below.
  if (inBytes == 0 || outBytes == 0 || frameBytes(PixelLayout::RGB32, width, height) == 0) return false;
  // The one case where convert() needs scratch memory. It is allocated here because convert() is
  // noexcept and runs for each frame.
  const bool needsRow = (in == PixelLayout::YUY2 || in == PixelLayout::UYVY) && out == PixelLayout::RGB24;
  if (needsRow && row_.size() < static_cast<std::size_t>(width) * 4) {
    try {
      row_.resize(static_cast<std::size_t>(width) * 4);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  // The members change only after the checks and the allocation, so a failed call leaves the
  // previous setup usable.
  in_ = in;
  out_ = out;
  // Output is bottom-up: top-down input is flipped on the way.
  flip_ = inOrder == RowOrder::TopDown;
  width_ = static_cast<int>(width);
  height_ = static_cast<int>(height);
  inBytes_ = inBytes;
  outBytes_ = outBytes;
  return true;
}

void ColourConversion::release() noexcept {
  // clear() alone would keep the capacity. The sizes and layouts stay set, so packed YUV to RGB24
  // needs a new prepare() before the next convert().
  row_.clear();
  row_.shrink_to_fit();
}

void ColourConversion::convert(const BYTE* src, BYTE* dst) noexcept {
  const int w = width_;
  const int h = height_;
  const int cw = (w + 1) / 2;
  const int ch = (h + 1) / 2;
  const int ds = static_cast<int>(rgbStride(out_, static_cast<std::size_t>(w)));
  // A flip writes the destination from its last row up.
  BYTE* d = flip_ ? dst + static_cast<std::ptrdiff_t>(h - 1) * ds : dst;
  const int dstride = flip_ ? -ds : ds;
  const bool to32 = out_ == PixelLayout::RGB32;

  switch (in_) {
    case PixelLayout::YUY2:
    case PixelLayout::UYVY: {
      // Two pixels share 4 bytes, so an odd width still occupies a whole last pair: width 5 gives
      // 12 bytes a row.
      const int ss = cw * 4;
      const bool yuy2 = in_ == PixelLayout::YUY2;
      if (to32) {
        if (yuy2) {
          // What libyuv calls ARGB lies in memory as B, G, R, A, which is the byte order of RGB32.
          libyuv::YUY2ToARGB(src, ss, d, dstride, w, h);
        } else {
          libyuv::UYVYToARGB(src, ss, d, dstride, w, h);
        }
        return;
      }
      // libyuv has no packed-YUV to 24-bit path: each row goes through one BGRA row, which
      // stays in the first-level cache.
      BYTE* row = row_.data();
      for (int y = 0; y < h; ++y) {
        const BYTE* s = src + static_cast<std::ptrdiff_t>(y) * ss;
        if (yuy2) {
          libyuv::YUY2ToARGB(s, ss, row, w * 4, w, 1);
        } else {
          libyuv::UYVYToARGB(s, ss, row, w * 4, w, 1);
        }
        libyuv::ARGBToRGB24(row, w * 4, d + static_cast<std::ptrdiff_t>(y) * dstride, dstride, w, 1);
      }
      return;
    }
    case PixelLayout::I420: {
      // The planes follow one another without gaps. For 5 x 3 the U plane starts at byte 15 and
      // the V plane at 15 + 3 * 2 = 21.
      const BYTE* u = src + static_cast<std::ptrdiff_t>(w) * h;
      const BYTE* v = u + static_cast<std::ptrdiff_t>(cw) * ch;
      if (to32) {
        libyuv::I420ToARGB(src, w, u, cw, v, cw, d, dstride, w, h);
      } else {
        libyuv::I420ToRGB24(src, w, u, cw, v, cw, d, dstride, w, h);
      }
      return;
    }
    case PixelLayout::NV12: {
      // U and V alternate in one plane, so a chroma row is cw * 2 bytes: 6 for width 5.
      const BYTE* uv = src + static_cast<std::ptrdiff_t>(w) * h;
      if (to32) {
        libyuv::NV12ToARGB(src, w, uv, cw * 2, d, dstride, w, h);
      } else {
        libyuv::NV12ToRGB24(src, w, uv, cw * 2, d, dstride, w, h);
      }
      return;
    }
    case PixelLayout::RGB24:
    case PixelLayout::RGB32: {
      const int ss = static_cast<int>(rgbStride(in_, static_cast<std::size_t>(w)));
      if (in_ != out_) {
        if (to32) {
          libyuv::RGB24ToARGB(src, ss, d, dstride, w, h);
        } else {
          libyuv::ARGBToRGB24(src, ss, d, dstride, w, h);
        }
        return;
      }
      // Same layout: a copy. memcpy, because libyuv's plane copy measured several times
      // slower on large frames (docs/performance.md).
      if (!flip_) {
        // Equal layouts and sizes make inBytes_ and outBytes_ equal, so one copy covers the frame
        // with its row padding.
        std::memcpy(dst, src, outBytes_);
        return;
      }
      for (int y = 0; y < h; ++y) {
        // Source and destination strides have the same length here; only the direction differs, so
        // whole padded rows can be copied.
        std::memcpy(d + static_cast<std::ptrdiff_t>(y) * dstride, src + static_cast<std::ptrdiff_t>(y) * ss,
                    static_cast<std::size_t>(ss));
      }
      return;
    }
  }
}

}  // namespace detail

namespace {

using detail::frameBytes;
using detail::PixelLayout;
using detail::RowOrder;

// A layout the converter takes, of a size whose RGB32 frame fits a sample too.
bool describeInput(const AM_MEDIA_TYPE& mt, detail::FrameFormat& f) {
  // The RGB32 test keeps both outputs possible for any accepted input. At 30000 x 20000 an RGB24
  // frame is 1.8 billion bytes and fits, but RGB32 would need 2.4 billion, so the input is
  // refused.
  return detail::describeFrame(mt, f) && frameBytes(PixelLayout::RGB32, f.width, f.height) != 0;
}

class ColourConverter final : public TransformFilter {
 public:
  ColourConverter() : TransformFilter(CLSID_ColourConverter, L"Input", L"Output") {}

 protected:
  HRESULT checkInputType(const AM_MEDIA_TYPE& in) override {
    detail::FrameFormat f;
    return describeInput(in, f) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT checkTransform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) override {
    Plan plan;
    return planFor(in, out, plan) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  // RGB32 first: it converts fastest from every YUV input.
  HRESULT getOutputType(ULONG position, OwnedMediaType& out) override {
    // Positions 0 and 1 are the two outputs; S_FALSE ends the enumeration.
    if (position > 1) return S_FALSE;
    const AM_MEDIA_TYPE& in = inputPin()->mediaType();
    detail::FrameFormat f;
    if (!describeInput(in, f)) return S_FALSE;
    const bool rgb32 = position == 0;
    const PixelLayout layout = rgb32 ? PixelLayout::RGB32 : PixelLayout::RGB24;
    return detail::makeRgbType(rgb32 ? 32 : 24, f.width, f.height, frameBytes(layout, f.width, f.height),
                               frameDurationOf(in), out);
  }

  // Two buffers: a sink that keeps the frame it shows does not stall the conversion.
  HRESULT decideBufferSize(ALLOCATOR_PROPERTIES& props) override {
    Plan plan;
    if (!planFor(inputPin()->mediaType(), outputPin()->mediaType(), plan)) return VFW_E_TYPE_NOT_ACCEPTED;
    props.cBuffers = std::max<LONG>(props.cBuffers, 2);
    // The cast cannot overflow, because frameBytes() returns 0 for anything above 2^31 - 1. A
    // larger size or count already asked for is kept.
    props.cbBuffer = std::max<LONG>(props.cbBuffer, static_cast<LONG>(frameBytes(plan.out, plan.width, plan.height)));
    return S_OK;
  }

  HRESULT transform(IMediaSample* in, IMediaSample* out) override {
    // The input type may have changed in the stream (same size, another layout).
    Plan plan;
    if (!planFor(inputPin()->mediaType(), outputPin()->mediaType(), plan)) return VFW_E_INVALIDMEDIATYPE;
    // The plan is worked out for each sample, but preparing is repeated only when a field differs
    // or nothing is prepared.
    if (!prepared_ || !(plan == plan_)) {
      HRESULT hr = prepare(plan);
      if (FAILED(hr)) return hr;
    }
    return detail::convertSample(conversion_, in, out);
  }

  HRESULT onStateChange(FILTER_STATE from, FILTER_STATE to) override {
    HRESULT hr = TransformFilter::onStateChange(from, to);
    if (FAILED(hr)) return hr;
    if (from == State_Stopped && to == State_Paused) {
      Plan plan;
      // Preparing now makes a failed allocation fail the pause and not the first sample. Without a
      // valid pair of types the pause still succeeds, and transform() tests the pair again.
      if (planFor(inputPin()->mediaType(), outputPin()->mediaType(), plan)) return prepare(plan);
    } else if (to == State_Stopped) {
      conversion_.release();
      // release() took the row buffer, so the old plan must not pass for prepared even if the next
      // run has the same one.
      prepared_ = false;
    }
    return S_OK;
  }

 private:
  struct Plan {
    PixelLayout in;
    RowOrder order;
    PixelLayout out;
    LONG width;
    LONG height;
    bool operator==(const Plan&) const = default;
  };

  static bool planFor(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out, Plan& plan) {
    detail::FrameFormat i;
    int bits = 0;
    LONG width = 0, height = 0;
    if (!describeInput(in, i) || !detail::describeRgbOutput(out, bits, width, height)) return false;
    // The filter does not scale: both types must have the same size.
    if (width != i.width || height != i.height) return false;
    plan = {i.layout, i.order, bits == 24 ? PixelLayout::RGB24 : PixelLayout::RGB32, i.width, i.height};
    return true;
  }

  HRESULT prepare(const Plan& plan) {
    // planFor() has already ruled out bad sizes and outputs, which leaves the row buffer's
    // allocation as the reason for a failure.
    if (!conversion_.prepare(plan.in, plan.order, plan.out, plan.width, plan.height)) return E_OUTOFMEMORY;
    plan_ = plan;
    prepared_ = true;
    return S_OK;
  }

  // Streaming thread, or the state change while nothing streams.
  detail::ColourConversion conversion_;
  Plan plan_{};
  // Tells whether plan_ describes conversion_; the zeroed initial plan_ means nothing by itself.
  bool prepared_ = false;
};

}  // namespace

detail::BuiltinClass detail::colourConverterClass() {
  RegisteredPin in = detail::frameInputPin();
  RegisteredPin out;
  out.output = true;
  out.mediaTypes = {{MEDIATYPE_Video, MEDIASUBTYPE_RGB32}, {MEDIATYPE_Video, MEDIASUBTYPE_RGB24}};
  // MERIT_UNLIKELY: above MERIT_DO_NOT_USE, so the intelligent connect may insert it, and
  // below every real decoder.
  return {CLSID_ColourConverter, L"Color Space Converter", engineFactory<ColourConverter>(),
          &CLSID_LegacyAmFilterCategory, FilterData{MERIT_UNLIKELY, {in, out}}};
}

}  // namespace platform
