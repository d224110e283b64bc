// SPDX-License-Identifier: LGPL-2.1-or-later
// Colour conversion at 1920x1080: libyuv against libswscale, for every input the colour
// space converter takes and both RGB outputs, and the converter's own conversion ("orvex/",
// the chosen library plus what the filter does around it). Outputs are the platform's RGB layout:
// bottom-up rows, BGR byte order, rows padded to 4 bytes. YUV inputs are top-down, so
// they are flipped; RGB inputs are bottom-up already.
//
// Before timing, each pair of conversions is run once on the same frame and compared: a
// library that wrote something else (wrong matrix, wrong orientation) would not be a fair
// competitor, so the benchmark stops with an error instead of reporting a figure.
#include <benchmark/benchmark.h>

#include "filters/ColourConverter.h"

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

enum class In { YUY2, UYVY, I420, NV12, RGB24, RGB32 };
enum class Out { RGB24, RGB32 };

const char* nameOf(In in) {
  switch (in) {
    case In::YUY2:
      return "YUY2";
    case In::UYVY:
      return "UYVY";
    case In::I420:
      return "I420";
    case In::NV12:
      return "NV12";
    case In::RGB24:
      return "RGB24";
    case In::RGB32:
      return "RGB32";
  }
  return "?";
}

bool isRgb(In in) { return in == In::RGB24 || in == In::RGB32; }

int rgbStride(int bits) { return ((kWidth * bits + 31) / 32) * 4; }
int outBits(Out out) { return out == Out::RGB24 ? 24 : 32; }

// One source frame with its plane pointers and strides.
struct Source {
  std::vector<std::uint8_t> bytes;
  const std::uint8_t* plane[3] = {};
  int stride[3] = {};
};

Source makeSource(In in) {
  Source s;
  const int cw = (kWidth + 1) / 2;
  const int ch = (kHeight + 1) / 2;
  switch (in) {
    case In::YUY2:
    case In::UYVY:
      s.stride[0] = cw * 4;
      s.bytes.resize(static_cast<size_t>(s.stride[0]) * kHeight);
      break;
    case In::I420:
      s.stride[0] = kWidth;
      s.stride[1] = s.stride[2] = cw;
      s.bytes.resize(static_cast<size_t>(kWidth) * kHeight + 2 * static_cast<size_t>(cw) * ch);
      break;
    case In::NV12:
      s.stride[0] = kWidth;
      s.stride[1] = cw * 2;
      s.bytes.resize(static_cast<size_t>(kWidth) * kHeight + static_cast<size_t>(cw) * 2 * ch);
      break;
    case In::RGB24:
      s.stride[0] = rgbStride(24);
      s.bytes.resize(static_cast<size_t>(s.stride[0]) * kHeight);
      break;
    case In::RGB32:
      s.stride[0] = rgbStride(32);
      s.bytes.resize(static_cast<size_t>(s.stride[0]) * kHeight);
      break;
  }
  // Smooth content with a little noise, like a camera picture: the libraries upsample
  // chroma differently (nearest or interpolated), which only agrees on smooth chroma.
  std::uint32_t seed = 12345;
  auto noise = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 28) & 3);
  };
  auto clamp = [](double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); };
  auto luma = [&](int x, int y) { return clamp(30 + 190 * (0.5 + 0.5 * std::sin(x * 0.013 + y * 0.007)) + noise()); };
  auto cb = [&](int x, int y) { return clamp(128 + 90 * std::sin(x * 0.011) * std::cos(y * 0.013)); };
  auto cr = [&](int x, int y) { return clamp(128 + 90 * std::cos(x * 0.009 + y * 0.012)); };
  std::uint8_t* b = s.bytes.data();
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      switch (in) {
        case In::YUY2:
        case In::UYVY: {
          std::uint8_t* px = b + static_cast<size_t>(y) * s.stride[0] + static_cast<size_t>(x) * 2;
          const bool yuy2 = in == In::YUY2;
          px[yuy2 ? 0 : 1] = luma(x, y);
          px[yuy2 ? 1 : 0] = (x & 1) ? cr(x / 2, y) : cb(x / 2, y);
          break;
        }
        case In::I420:
        case In::NV12:
          b[static_cast<size_t>(y) * kWidth + x] = luma(x, y);
          break;
        case In::RGB24:
        case In::RGB32: {
          const int bpp = in == In::RGB24 ? 3 : 4;
          std::uint8_t* px = b + static_cast<size_t>(y) * s.stride[0] + static_cast<size_t>(x) * bpp;
          px[0] = cb(x, y);
          px[1] = luma(x, y);
          px[2] = cr(x, y);
          if (bpp == 4) px[3] = 255;
          break;
        }
      }
    }
  }
  if (in == In::I420 || in == In::NV12) {
    std::uint8_t* chroma = b + static_cast<size_t>(kWidth) * kHeight;
    for (int y = 0; y < ch; ++y) {
      for (int x = 0; x < cw; ++x) {
        if (in == In::I420) {
          chroma[static_cast<size_t>(y) * cw + x] = cb(x, y);
          chroma[static_cast<size_t>(cw) * ch + static_cast<size_t>(y) * cw + x] = cr(x, y);
        } else {
          chroma[static_cast<size_t>(y) * cw * 2 + 2 * static_cast<size_t>(x)] = cb(x, y);
          chroma[static_cast<size_t>(y) * cw * 2 + 2 * static_cast<size_t>(x) + 1] = cr(x, y);
        }
      }
    }
  }
  s.plane[0] = s.bytes.data();
  if (in == In::I420) {
    s.plane[1] = s.plane[0] + static_cast<size_t>(kWidth) * kHeight;
    s.plane[2] = s.plane[1] + static_cast<size_t>(cw) * ch;
  } else if (in == In::NV12) {
    s.plane[1] = s.plane[0] + static_cast<size_t>(kWidth) * kHeight;
  }
  return s;
}

// ---- libyuv --------------------------------------------------------------------------
// A negative height makes libyuv read the source bottom row first, which writes the
// bottom-up destination.
class Libyuv {
 public:
  Libyuv(In in, Out out) : in_(in), out_(out), row_(static_cast<size_t>(kWidth) * 4) {}

  void convert(const Source& s, std::uint8_t* dst) {
    const int ds = rgbStride(outBits(out_));
    const int h = isRgb(in_) ? kHeight : -kHeight;
    const std::uint8_t* const* p = s.plane;
    const int* st = s.stride;
    if (out_ == Out::RGB32) {
      switch (in_) {
        case In::YUY2:
          libyuv::YUY2ToARGB(p[0], st[0], dst, ds, kWidth, h);
          return;
        case In::UYVY:
          libyuv::UYVYToARGB(p[0], st[0], dst, ds, kWidth, h);
          return;
        case In::I420:
          libyuv::I420ToARGB(p[0], st[0], p[1], st[1], p[2], st[2], dst, ds, kWidth, h);
          return;
        case In::NV12:
          libyuv::NV12ToARGB(p[0], st[0], p[1], st[1], dst, ds, kWidth, h);
          return;
        case In::RGB24:
          libyuv::RGB24ToARGB(p[0], st[0], dst, ds, kWidth, h);
          return;
        case In::RGB32:
          libyuv::ARGBCopy(p[0], st[0], dst, ds, kWidth, h);
          return;
      }
    }
    switch (in_) {
      case In::I420:
        libyuv::I420ToRGB24(p[0], st[0], p[1], st[1], p[2], st[2], dst, ds, kWidth, h);
        return;
      case In::NV12:
        libyuv::NV12ToRGB24(p[0], st[0], p[1], st[1], dst, ds, kWidth, h);
        return;
      case In::RGB24:
        libyuv::CopyPlane(p[0], st[0], dst, ds, kWidth * 3, h);
        return;
      case In::RGB32:
        libyuv::ARGBToRGB24(p[0], st[0], dst, ds, kWidth, h);
        return;
      case In::YUY2:
      case In::UYVY:
        // No direct packed-YUV to 24-bit path: one row at a time through a BGRA row that
        // stays in the first-level cache.
        for (int y = 0; y < kHeight; ++y) {
          const std::uint8_t* src = p[0] + static_cast<size_t>(y) * st[0];
          if (in_ == In::YUY2) {
            libyuv::YUY2ToARGB(src, st[0], row_.data(), kWidth * 4, kWidth, 1);
          } else {
            libyuv::UYVYToARGB(src, st[0], row_.data(), kWidth * 4, kWidth, 1);
          }
          libyuv::ARGBToRGB24(row_.data(), kWidth * 4, dst + static_cast<size_t>(kHeight - 1 - y) * ds, ds, kWidth, 1);
        }
        return;
    }
  }

 private:
  In in_;
  Out out_;
  std::vector<std::uint8_t> row_;
};

// ---- libswscale ----------------------------------------------------------------------
// The destination is written bottom-up through a pointer to its last row and a negative
// stride.
class Swscale {
 public:
  Swscale(In in, Out out, int flags) : in_(in), out_(out) {
    ctx_ = sws_getContext(kWidth, kHeight, formatOf(in), kWidth, kHeight,
                          out == Out::RGB24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
  }
  ~Swscale() { sws_freeContext(ctx_); }
  Swscale(const Swscale&) = delete;
  Swscale& operator=(const Swscale&) = delete;

  bool ok() const { return ctx_ != nullptr; }

  void convert(const Source& s, std::uint8_t* dst) {
    const int ds = rgbStride(outBits(out_));
    int dstStride[4] = {ds, 0, 0, 0};
    std::uint8_t* dstPlane[4] = {dst, nullptr, nullptr, nullptr};
    if (!isRgb(in_)) {
      dstPlane[0] = dst + static_cast<size_t>(kHeight - 1) * ds;
      dstStride[0] = -ds;
    }
    int srcStride[4] = {s.stride[0], s.stride[1], s.stride[2], 0};
    sws_scale(ctx_, s.plane, srcStride, 0, kHeight, dstPlane, dstStride);
  }

 private:
  static AVPixelFormat formatOf(In in) {
    switch (in) {
      case In::YUY2:
        return AV_PIX_FMT_YUYV422;
      case In::UYVY:
        return AV_PIX_FMT_UYVY422;
      case In::I420:
        return AV_PIX_FMT_YUV420P;
      case In::NV12:
        return AV_PIX_FMT_NV12;
      case In::RGB24:
        return AV_PIX_FMT_BGR24;
      case In::RGB32:
        return AV_PIX_FMT_BGRA;
    }
    return AV_PIX_FMT_NONE;
  }

  In in_;
  Out out_;
  SwsContext* ctx_ = nullptr;
};

constexpr int kSwsFlags = SWS_BILINEAR;

// ---- The colour space converter's own conversion (libyuv, memcpy for same-layout RGB) ----
class Orvex {
 public:
  Orvex(In in, Out out) {
    using platform::detail::PixelLayout;
    using platform::detail::RowOrder;
    const PixelLayout layouts[] = {PixelLayout::YUY2, PixelLayout::UYVY,  PixelLayout::I420,
                                   PixelLayout::NV12, PixelLayout::RGB24, PixelLayout::RGB32};
    ok_ = conversion_.prepare(layouts[static_cast<int>(in)], isRgb(in) ? RowOrder::BottomUp : RowOrder::TopDown,
                              out == Out::RGB24 ? PixelLayout::RGB24 : PixelLayout::RGB32, kWidth, kHeight);
  }
  bool ok() const { return ok_; }
  // The filter takes whole frames: planes follow each other as makeSource lays them out.
  void convert(const Source& s, std::uint8_t* dst) { conversion_.convert(s.plane[0], dst); }

 private:
  platform::detail::ColourConversion conversion_;
  bool ok_ = false;
};

std::vector<std::uint8_t> makeDest(Out out) {
  return std::vector<std::uint8_t>(static_cast<size_t>(rgbStride(outBits(out))) * kHeight);
}

// Largest per-channel difference between two converters' output for one frame (alpha
// included: every RGB32 writer here sets it to 255, or copies it).
template <class A, class B>
int largestDifference(A& a, B& b, Out out, const Source& s) {
  std::vector<std::uint8_t> x = makeDest(out), y = makeDest(out);
  a.convert(s, x.data());
  b.convert(s, y.data());
  const int bytesPerRow = kWidth * outBits(out) / 8;
  const int ds = rgbStride(outBits(out));
  int worst = 0;
  for (int row = 0; row < kHeight; ++row) {
    for (int i = 0; i < bytesPerRow; ++i) {
      const size_t at = static_cast<size_t>(row) * ds + i;
      worst = std::max(worst, std::abs(static_cast<int>(x[at]) - static_cast<int>(y[at])));
    }
  }
  return worst;
}

// The libraries round differently; more than this would mean a different matrix or layout.
constexpr int kAgreement = 6;

// Times `Converter` after checking its output against the other library's (libyuv is
// checked against libswscale, everything else against libyuv).
template <class Converter, class... Extra>
void run(benchmark::State& state, In in, Out out, Extra... extra) {
  const Source s = makeSource(in);
  Converter c(in, out, extra...);
  int diff = 256;
  if constexpr (std::is_same_v<Converter, Libyuv>) {
    Swscale other(in, out, kSwsFlags);
    if (other.ok()) diff = largestDifference(c, other, out, s);
  } else {
    Libyuv other(in, out);
    if (c.ok()) diff = largestDifference(c, other, out, s);
  }
  if (diff > kAgreement) {
    state.SkipWithError(("outputs disagree by " + std::to_string(diff)).c_str());
    return;
  }
  std::vector<std::uint8_t> dst = makeDest(out);
  for (auto _ : state) {
    c.convert(s, dst.data());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.counters["max_diff_vs_other"] = diff;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(dst.size()));
}

void registerAll() {
  const In ins[] = {In::YUY2, In::UYVY, In::I420, In::NV12, In::RGB24, In::RGB32};
  const Out outs[] = {Out::RGB24, Out::RGB32};
  for (In in : ins) {
    for (Out out : outs) {
      const std::string pair = std::string(nameOf(in)) + "_to_" + (out == Out::RGB24 ? "RGB24" : "RGB32");
      benchmark::RegisterBenchmark(("libyuv/" + pair).c_str(), [in, out](benchmark::State& st) {
        run<Libyuv>(st, in, out);
      })->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("swscale/" + pair).c_str(), [in, out](benchmark::State& st) {
        run<Swscale>(st, in, out, kSwsFlags);
      })->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("orvex/" + pair).c_str(), [in, out](benchmark::State& st) {
        run<Orvex>(st, in, out);
      })->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
