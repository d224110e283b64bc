// SPDX-License-Identifier: LGPL-2.1-or-later
// The renderer's frame drawing: every layout it takes, at the window's size and scaled,
// lands top row first in B, G, R, X pixels with the right colours.
#include "filters/FrameScaler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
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

TEST(FrameScaler, RefusesSizesNoSampleHolds) {
  FrameScaler scaler;
  EXPECT_FALSE(scaler.prepare(PixelLayout::YUY2, RowOrder::TopDown, 0, 10));
  EXPECT_FALSE(scaler.prepare(PixelLayout::RGB32, RowOrder::BottomUp, 10, -1));
  EXPECT_FALSE(scaler.prepare(PixelLayout::RGB32, RowOrder::BottomUp, 40000, 40000));
}

}  // namespace
