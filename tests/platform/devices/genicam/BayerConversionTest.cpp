// SPDX-License-Identifier: LGPL-2.1-or-later
// The Bayer converter: its bilinear kernel on flat and split mosaics of every pattern (a
// wrong pattern offset or row order shows as a wrong colour), and the intelligent connect
// putting it between the Fake camera's Bayer output and an RGB24 sink.
#include "GenicamSupport.h"

#include "filters/BayerConversion.h"

#include <platform/bayer.h>

namespace genicam_test {
namespace {

using platform::detail::BayerConversion;
using platform::detail::BayerPattern;

// Checks the Bayer converter first by itself and then inside a graph. mosaic() reduces a colour
// per row to the one byte per pixel that a sensor with the given pattern would record. prepare()
// must succeed before outputBytes() is used to size the buffer and convert() fills it. The graph
// test selects a Bayer format on the camera and asks the grabber for RGB24, so the connection
// works only with a converter in between.
struct Rgb {
  BYTE r, g, b;
};

// A mosaic of `pattern` sampling `colourAt(y)` row by row.
template <class ColourAt>
std::vector<BYTE> mosaic(BayerPattern pattern, int w, int h, ColourAt colourAt) {
  // rx and ry are the parity of the columns and rows that hold red. RGGB has red at the origin and
  // keeps 0, 0.
  int rx = 0, ry = 0;
  if (pattern == BayerPattern::GRBG) rx = 1;
  if (pattern == BayerPattern::GBRG) ry = 1;
  if (pattern == BayerPattern::BGGR) rx = ry = 1;
  std::vector<BYTE> out(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const Rgb c = colourAt(y);
    for (int x = 0; x < w; ++x) {
      // Equal flags mean red or blue, different flags mean green. In GRBG, pixel (1, 0) is in a
      // red row and a red column and takes red, (0, 0) is in a red row only and takes green, and
      // (0, 1) is in neither and takes blue.
      const bool redRow = (y & 1) == ry, redCol = (x & 1) == rx;
      out[static_cast<std::size_t>(y) * w + x] = redRow == redCol ? (redRow ? c.r : c.b) : c.g;
    }
  }
  return out;
}

TEST(BayerConversion, AFlatColourComesOutFlatInEveryPatternAndBitDepth) {
  const Rgb colour{200, 100, 50};
  for (BayerPattern p : {BayerPattern::BGGR, BayerPattern::GBRG, BayerPattern::GRBG, BayerPattern::RGGB}) {
    for (int bits : {24, 32}) {
      SCOPED_TRACE(testing::Message() << "pattern " << static_cast<int>(p) << " bits " << bits);
      const int w = 7, h = 5;  // odd sizes: the mirrored edges on both sides
      BayerConversion c;
      ASSERT_TRUE(c.prepare(p, bits, w, h));
      const auto in = mosaic(p, w, h, [&](int) { return colour; });
      // The filler 0xEE is none of the three expected values, so a colour byte left unwritten
      // fails the test.
      std::vector<BYTE> out(c.outputBytes(), 0xEE);
      c.convert(in.data(), out.data());
      // The stride comes from the converter because 7 pixels of 3 bytes make 21, and bitmap rows
      // are padded to a multiple of 4. A flat picture cannot show the order of the rows; the next
      // test does that.
      const std::size_t stride = BayerConversion::stride(bits, w);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const BYTE* px = &out[y * stride + static_cast<std::size_t>(x) * (bits / 8)];
          ASSERT_EQ(px[0], colour.b) << x << "," << y;
          ASSERT_EQ(px[1], colour.g) << x << "," << y;
          ASSERT_EQ(px[2], colour.r) << x << "," << y;
        }
    }
  }
}

TEST(BayerConversion, RowsComeOutBottomUp) {
  const Rgb top{255, 0, 0}, bottom{0, 0, 255};
  const int w = 8, h = 8;
  BayerConversion c;
  ASSERT_TRUE(c.prepare(BayerPattern::RGGB, 24, w, h));
  const auto in = mosaic(BayerPattern::RGGB, w, h, [&](int y) { return y < h / 2 ? top : bottom; });
  std::vector<BYTE> out(c.outputBytes());
  c.convert(in.data(), out.data());
  // The first output row is the image's last: blue; the last is its first: red.
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[2], 0);
  // Eight pixels of 3 bytes need no padding, so the last row starts at 7 * 24 = 168. Bytes are in
  // the order blue, green, red.
  const std::size_t last = (h - 1) * BayerConversion::stride(24, w);
  EXPECT_EQ(out[last + 0], 0);
  EXPECT_EQ(out[last + 2], 255);
}

TEST(BayerConversion, RefusesSizesAndDepthsItCannotMake) {
  BayerConversion c;
  EXPECT_FALSE(c.prepare(BayerPattern::RGGB, 16, 8, 8));
  EXPECT_FALSE(c.prepare(BayerPattern::RGGB, 24, 1, 8));
  EXPECT_FALSE(c.prepare(BayerPattern::RGGB, 24, 8, 1));
  EXPECT_FALSE(c.prepare(BayerPattern::RGGB, 24, 1 << 16, 8));
  // 2x2 is one full cell of the pattern, and the smallest size accepted here.
  EXPECT_TRUE(c.prepare(BayerPattern::RGGB, 24, 2, 2));
}

class BayerConnect : public GenicamEnv {
 protected:
  void SetUp() override { search("Fake", nullptr); }
};

TEST_F(BayerConnect, TheIntelligentConnectReachesRgbFromTheCamerasBayerOutput) {
  auto f = bind(L"Fake_1");
  ASSERT_TRUE(f);
  auto config = vcam_test::pinsOf(f.get()).at(0).as<IAMStreamConfig>();
  int count = 0, size = 0, index = -1;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  // The search stops at the first matching entry; each type is freed whether it matches or not.
  for (int i = 0; i < count && index < 0; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    ASSERT_EQ(config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
    if (mt->subtype == MEDIASUBTYPE_BayerGRBG8) index = i;
    DeleteMediaType(mt);
  }
  ASSERT_GE(index, 0) << "no Bayer entry";
  auto type = sized(config.get(), index, 64, 48);
  ASSERT_EQ(config->SetFormat(&type.get()), S_OK);
  SourceGraph g(f);
  // Only the major type and subtype are set, which leaves the grabber open to any frame size.
  AM_MEDIA_TYPE rgb{};
  rgb.majortype = MEDIATYPE_Video;
  rgb.subtype = MEDIASUBTYPE_RGB24;
  ASSERT_EQ(g.grabber.as<ISampleGrabber>()->SetMediaType(&rgb), S_OK);
  auto grabPins = vcam_test::pinsOf(g.grabber.get());
  // The grabber's pin order is not assumed; the direction decides which pin is the input.
  PIN_DIRECTION dir;
  IPin* in = grabPins[0].get();
  IPin* out = grabPins[1].get();
  ASSERT_EQ(in->QueryDirection(&dir), S_OK);
  if (dir != PINDIR_INPUT) std::swap(in, out);
  // Connect may add filters between the two pins, which ConnectDirect would not do.
  ASSERT_EQ(g.graph->Connect(g.capture.get(), in), S_OK);
  ASSERT_EQ(g.graph->Connect(out, vcam_test::pinsOf(g.renderer.get()).at(0).get()), S_OK);
  ComPtr<IBaseFilter> converter;
  // Finding the filter by name shows that the graph added the converter, since the test never
  // does.
  ASSERT_EQ(g.graph->FindFilterByName(L"Bayer Converter", converter.put()), S_OK);
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(g.log->waitFor(3));
  ASSERT_EQ(g.control->Stop(), S_OK);
  // 64 * 48 * 3 is 9216 bytes; unconverted Bayer frames would have 3072.
  for (const auto& s : g.log->seen()) EXPECT_EQ(s.bytes.size(), 64u * 48 * 3);
}

}  // namespace
}  // namespace genicam_test
