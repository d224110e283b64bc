// SPDX-License-Identifier: LGPL-2.1-or-later
// The renderer's frame drawing: every layout it takes, at the window's size and scaled,
// lands top row first in B, G, R, X pixels with the right colours.
#include "filters/FrameScaler.h"

#include <gtest/gtest.h>
#include <libyuv/scale_argb.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using platform::detail::frameBytes;
using platform::detail::FrameScaler;
using platform::detail::PixelLayout;
using platform::detail::RowOrder;

struct Rgb {
  int r, g, b;
};
// The top half of each test frame is red, the bottom half blue (75 %, as the bars).
constexpr Rgb kTop{191, 0, 0};
constexpr Rgb kBottom{0, 0, 191};
// BT.601 limited range of those two.
constexpr int kTopY = 65, kTopU = 100, kTopV = 212;
constexpr int kBottomY = 35, kBottomU = 212, kBottomV = 114;

// A w x h frame of `layout`, rows in `order`, top half kTop and bottom half kBottom.
std::vector<std::uint8_t> frame(PixelLayout layout, RowOrder order, int w, int h) {
  std::vector<std::uint8_t> f(frameBytes(layout, w, h));
  const int cw = (w + 1) / 2;
  auto top = [&](int row) { return row < h / 2; };
  switch (layout) {
    case PixelLayout::YUY2:
    case PixelLayout::UYVY:
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < cw; ++x) {
          std::uint8_t* p = &f[static_cast<std::size_t>((y * cw + x) * 4)];
          const int Y = top(y) ? kTopY : kBottomY, U = top(y) ? kTopU : kBottomU, V = top(y) ? kTopV : kBottomV;
          if (layout == PixelLayout::YUY2) {
            p[0] = Y, p[1] = U, p[2] = Y, p[3] = V;
          } else {
            p[0] = U, p[1] = Y, p[2] = V, p[3] = Y;
          }
        }
      }
      break;
    case PixelLayout::I420:
    case PixelLayout::NV12: {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f[static_cast<std::size_t>(y * w + x)] = top(y) ? kTopY : kBottomY;
      std::uint8_t* chroma = &f[static_cast<std::size_t>(w * h)];
      const int ch = (h + 1) / 2;
      for (int y = 0; y < ch; ++y) {
        for (int x = 0; x < cw; ++x) {
          const bool t = top(y * 2);
          const int U = t ? kTopU : kBottomU, V = t ? kTopV : kBottomV;
          if (layout == PixelLayout::I420) {
            chroma[y * cw + x] = static_cast<std::uint8_t>(U);
            chroma[cw * ch + y * cw + x] = static_cast<std::uint8_t>(V);
          } else {
            chroma[(y * cw + x) * 2] = static_cast<std::uint8_t>(U);
            chroma[(y * cw + x) * 2 + 1] = static_cast<std::uint8_t>(V);
          }
        }
      }
      break;
    }
    case PixelLayout::RGB24:
    case PixelLayout::RGB32: {
      const int bytes = layout == PixelLayout::RGB24 ? 3 : 4;
      const int stride = ((w * bytes) + 3) & ~3;
      for (int row = 0; row < h; ++row) {
        const int y = order == RowOrder::BottomUp ? h - 1 - row : row;  // picture row held in `row`
        const Rgb c = top(y) ? kTop : kBottom;
        for (int x = 0; x < w; ++x) {
          std::uint8_t* p = &f[static_cast<std::size_t>(row * stride + x * bytes)];
          p[0] = static_cast<std::uint8_t>(c.b), p[1] = static_cast<std::uint8_t>(c.g),
          p[2] = static_cast<std::uint8_t>(c.r);
        }
      }
      break;
    }
  }
  return f;
}

bool near(const std::uint8_t* bgrx, Rgb c) {
  return std::abs(bgrx[2] - c.r) <= 12 && std::abs(bgrx[1] - c.g) <= 12 && std::abs(bgrx[0] - c.b) <= 12;
}

TEST(FrameScaler, EveryLayoutTopRowFirstAtAnySize) {
  struct Case {
    PixelLayout layout;
    RowOrder order;
    const char* name;
  };
  const Case cases[] = {
      {PixelLayout::YUY2, RowOrder::TopDown, "YUY2"},    {PixelLayout::UYVY, RowOrder::TopDown, "UYVY"},
      {PixelLayout::I420, RowOrder::TopDown, "I420"},    {PixelLayout::NV12, RowOrder::TopDown, "NV12"},
      {PixelLayout::RGB24, RowOrder::BottomUp, "RGB24"}, {PixelLayout::RGB24, RowOrder::TopDown, "RGB24 top-down"},
      {PixelLayout::RGB32, RowOrder::BottomUp, "RGB32"}, {PixelLayout::RGB32, RowOrder::TopDown, "RGB32 top-down"}};
  constexpr int kW = 64, kH = 48;
  FrameScaler scaler;
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> in = frame(c.layout, c.order, kW, kH);
    ASSERT_TRUE(scaler.prepare(c.layout, c.order, kW, kH)) << c.name;
    EXPECT_EQ(scaler.inputBytes(), in.size()) << c.name;
    for (auto [w, h] : {std::pair{kW, kH}, std::pair{160, 120}, std::pair{30, 20}}) {
      SCOPED_TRACE(std::string(c.name) + " to " + std::to_string(w) + "x" + std::to_string(h));
      const int stride = w * 4 + 16;  // a padded destination row
      std::vector<std::uint8_t> out(static_cast<std::size_t>(stride * h), 0xEE);
      ASSERT_TRUE(scaler.draw(in.data(), out.data(), stride, w, h));
      for (int x : {0, w / 2, w - 1}) {
        EXPECT_TRUE(near(&out[static_cast<std::size_t>(x * 4)], kTop)) << "top row, x " << x;
        EXPECT_TRUE(near(&out[static_cast<std::size_t>((h - 1) * stride + x * 4)], kBottom)) << "bottom row, x " << x;
      }
      EXPECT_EQ(out[static_cast<std::size_t>(w * 4)], 0xEE) << "nothing written past the row";
    }
  }
}

// A picture with detail in every channel: luma ramps across, chroma ramps down, and eight
// bars of saturated colour whose edges fall on no multiple of 2 or 4. Given as Y, U, V at
// pixel (x, y); 4:2:2 and 4:2:0 layouts take the chroma of their pair's (block's) first pixel.
struct Yuv {
  int y, u, v;
};
Yuv detail(int x, int y, int w, int h) {
  const int bar = x * 8 / w;
  const int barY[8] = {180, 162, 131, 112, 84, 65, 35, 130};
  const int barU[8] = {128, 44, 156, 72, 184, 100, 212, 128};
  const int barV[8] = {128, 142, 44, 58, 198, 212, 114, 128};
  if (y < h / 2) return {barY[bar], barU[bar], barV[bar]};
  return {16 + x * 219 / w, 16 + (y - h / 2) * 224 / (h - h / 2), 240 - x * 224 / w};
}

std::vector<std::uint8_t> detailFrame(PixelLayout layout, int w, int h) {
  std::vector<std::uint8_t> f(frameBytes(layout, w, h));
  const int cw = (w + 1) / 2;
  const int ch = (h + 1) / 2;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Yuv p = detail(x, y, w, h);
      const Yuv c = detail(x & ~1, layout == PixelLayout::I420 || layout == PixelLayout::NV12 ? y & ~1 : y, w, h);
      const auto Y = static_cast<std::uint8_t>(p.y), U = static_cast<std::uint8_t>(c.u),
                 V = static_cast<std::uint8_t>(c.v);
      const auto at = [&](int i) -> std::uint8_t& { return f[static_cast<std::size_t>(i)]; };
      switch (layout) {
        case PixelLayout::YUY2:
          at((y * cw + x / 2) * 4 + (x % 2) * 2) = Y, at((y * cw + x / 2) * 4 + 1) = U,
                                              at((y * cw + x / 2) * 4 + 3) = V;
          break;
        case PixelLayout::UYVY:
          at((y * cw + x / 2) * 4 + (x % 2) * 2 + 1) = Y, at((y * cw + x / 2) * 4) = U,
                                                  at((y * cw + x / 2) * 4 + 2) = V;
          break;
        case PixelLayout::I420:
          at(y * w + x) = Y, at(w * h + (y / 2) * cw + x / 2) = U, at(w * h + cw * ch + (y / 2) * cw + x / 2) = V;
          break;
        case PixelLayout::NV12:
          at(y * w + x) = Y, at(w * h + (y / 2) * cw * 2 + (x / 2) * 2) = U,
                     at(w * h + (y / 2) * cw * 2 + (x / 2) * 2 + 1) = V;
          break;
        default:
          break;
      }
    }
  }
  return f;
}

// Scaling a YUV frame's rows in its own layout before converting gives what converting the
// whole frame and then scaling its pixels gives, within a few levels.
TEST(FrameScaler, DownscaledYuvMatchesConvertingFirst) {
  struct Size {
    int w, h;
  };
  const Size frames[] = {{320, 180}, {317, 179}};
  const Size windows[] = {{160, 90}, {101, 67}, {200, 80}, {400, 60}};
  FrameScaler scaler;
  for (PixelLayout layout : {PixelLayout::YUY2, PixelLayout::UYVY, PixelLayout::I420, PixelLayout::NV12}) {
    for (Size f : frames) {
      const std::vector<std::uint8_t> in = detailFrame(layout, f.w, f.h);
      ASSERT_TRUE(scaler.prepare(layout, RowOrder::TopDown, f.w, f.h));
      std::vector<std::uint8_t> whole(static_cast<std::size_t>(f.w * 4 * f.h));
      ASSERT_TRUE(scaler.draw(in.data(), whole.data(), f.w * 4, f.w, f.h));
      for (Size d : windows) {
        SCOPED_TRACE("layout " + std::to_string(static_cast<int>(layout)) + ": " + std::to_string(f.w) + "x" +
                     std::to_string(f.h) + " to " + std::to_string(d.w) + "x" + std::to_string(d.h));
        std::vector<std::uint8_t> expected(static_cast<std::size_t>(d.w * 4 * d.h));
        libyuv::ARGBScale(whole.data(), f.w * 4, f.w, f.h, expected.data(), d.w * 4, d.w, d.h, libyuv::kFilterBilinear);
        std::vector<std::uint8_t> out(expected.size(), 0xEE);
        ASSERT_TRUE(scaler.draw(in.data(), out.data(), d.w * 4, d.w, d.h));
        int worst = 0;
        int worstSmooth = 0;  // in the ramps, away from the bars' edges
        long total = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
          if (i % 4 == 3) continue;  // X
          const int diff = std::abs(out[i] - expected[i]);
          worst = std::max(worst, diff);
          if (static_cast<int>(i) / (d.w * 4) > d.h / 2 + 1) worstSmooth = std::max(worstSmooth, diff);
          total += diff;
        }
        const double mean = static_cast<double>(total) / (static_cast<double>(out.size()) * 3 / 4);
        // Rows are blended before the conversion rounds, not after: a few levels. Where they
        // differ much is on the edge between the bars and the ramps: converting first repeats
        // each 4:2:0 chroma row over two rows, scaling the chroma plane interpolates it, and
        // the ramps' corners are colours RGB cannot show, clipped before the blend or after.
        EXPECT_LE(mean, 2.0);
        EXPECT_LE(worstSmooth, 8);
        if (d.w * 2 == f.w && d.h * 2 == f.h) {
          EXPECT_LE(worst, 4) << "an exact half";
        }
      }
    }
  }
}

TEST(FrameScaler, RefusesSizesNoSampleHolds) {
  FrameScaler scaler;
  EXPECT_FALSE(scaler.prepare(PixelLayout::YUY2, RowOrder::TopDown, 0, 10));
  EXPECT_FALSE(scaler.prepare(PixelLayout::RGB32, RowOrder::BottomUp, 10, -1));
  EXPECT_FALSE(scaler.prepare(PixelLayout::RGB32, RowOrder::BottomUp, 40000, 40000));
}

}  // namespace
