// SPDX-License-Identifier: LGPL-2.1-or-later
// The overlay blender: its pixel work for every frame format and row order, the drop-out
// colour, updates of a sparse drawing, and real graphs (virtual camera -> blender -> grabber)
// whose frames carry the drawing.
#include "filters/OverlayComposer.h"
#include "gdi/DibPixels.h"

#include "../gdi/GdiSupport.h"

#include <platform/capture.h>
#include <platform/com.h>
#include <platform/comobject.h>
#include <platform/devenum.h>
#include <platform/grabber.h>
#include <platform/graph.h>
#include <platform/overlay.h>
#include <platform/virtualcamera.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

using gdi_test::Canvas;
using gdi_test::Format;
using platform::ComPtr;
using platform::detail::FrameKind;
using platform::detail::FrameLayout;
using platform::detail::OverlayComposer;
using namespace std::chrono_literals;

// This value differs from every byte in kRgbCases, so a byte left alone can be told from one that
// was drawn.
constexpr BYTE kVideo = 0x5A;  // what the frames hold before blending
constexpr COLORREF kRed = RGB(255, 0, 0);

// Pen and brush share one colour, so outline and fill look the same. Rectangle leaves out the
// right and bottom edges: l = 2, r = 5 paints x 2, 3 and 4.
void drawBox(const Canvas& c, COLORREF color, int l, int t, int r, int b) {
  HPEN pen = CreatePen(PS_SOLID, 1, color);
  HBRUSH brush = CreateSolidBrush(color);
  HGDIOBJ oldPen = SelectObject(c.dc(), pen);
  HGDIOBJ oldBrush = SelectObject(c.dc(), brush);
  Rectangle(c.dc(), l, t, r, b);
  // The old objects go back into the DC first, because a pen or brush must not be deleted while it
  // is still selected.
  SelectObject(c.dc(), oldPen);
  SelectObject(c.dc(), oldBrush);
  DeleteObject(pen);
  DeleteObject(brush);
}

// ---- RGB frames: the bitmap's own bytes, in both row orders of bitmap and frame ---------

struct RgbCase {
  Format bitmap;
  FrameKind frame;
  // The length also serves as the frame's bytes per pixel, so each entry must describe exactly one
  // whole pixel.
  std::vector<BYTE> red;  // the frame bytes of one red pixel, written out by hand
};

// The 16-bit entries are stored low byte first: pure red is 0xF800 in 5-6-5, giving 00 F8, and
// 0x7C00 in 5-5-5, giving 00 7C. The 8-bit entry is a palette index, 1, which the test's palette
// makes red.
const RgbCase kRgbCases[] = {
    {Format::Rgb32, FrameKind::Rgb32, {0, 0, 255, 0}},
    {Format::Rgb24, FrameKind::Rgb24, {0, 0, 255}},
    {Format::Rgb565, FrameKind::Rgb565, {0x00, 0xF8}},
    {Format::Rgb555, FrameKind::Rgb555, {0x00, 0x7C}},
    {Format::Indexed8, FrameKind::Rgb8, {1}},
    {Format::Rgb32, FrameKind::Rgb24, {0, 0, 255}},  // converted between RGB layouts
};

// The tuple holds an index into kRgbCases, whether the bitmap is top-down, and whether the frame
// is top-down.
class RgbBlend : public ::testing::TestWithParam<std::tuple<int, bool, bool>> {};

TEST_P(RgbBlend, BoxLandsAtItsPictureSpotAndDropOutLeavesVideo) {
  const auto [index, bitmapTopDown, frameTopDown] = GetParam();
  const RgbCase& k = kRgbCases[index];
  // An odd width forces row padding in the narrower formats: 7 pixels of 3 bytes make 21, rounded
  // up to a stride of 24. The check loop runs over the whole stride, so the padding must keep
  // kVideo too.
  const int w = 7, h = 6;
  // A negative height asks for a top-down bitmap. The box must land on the same picture rows
  // either way, so composer and bitmap have to agree on the order.
  Canvas c(k.bitmap, w, bitmapTopDown ? -h : h, {{0, 0, 0, 0}, {0, 0, 255, 0}});
  ASSERT_TRUE(c.ok());
  drawBox(c, kRed, 2, 1, 5, 4);  // pixels x 2..4, y 1..3

  FrameLayout layout{k.frame, w, h, frameTopDown};
  OverlayComposer composer;
  ASSERT_TRUE(composer.configure(layout));
  composer.setSource(platform::gdi::dibPixelsOf(c.bitmap()));
  composer.setDropOut(0);  // black, or palette index 0
  std::vector<BYTE> frame(layout.frameBytes(), kVideo);
  composer.blend(frame.data(), frame.size());

  const std::size_t bpp = k.red.size();
  const std::size_t stride = (w * bpp + 3) & ~std::size_t{3};
  ASSERT_EQ(frame.size(), stride * h);
  for (int y = 0; y < h; ++y) {
    // Turns a picture row into a memory row. In a bottom-up frame of 6 rows, picture row 1 is
    // memory row 4.
    const BYTE* row = frame.data() + stride * static_cast<std::size_t>(frameTopDown ? y : h - 1 - y);
    for (std::size_t i = 0; i < stride; ++i) {
      const std::size_t x = i / bpp;
      const bool inBox = i < w * bpp && x >= 2 && x <= 4 && y >= 1 && y <= 3;
      // The remainder picks the byte within the pixel. With 3 bytes per pixel, i = 8 is x = 2,
      // byte 2, which is red's 255.
      ASSERT_EQ(row[i], inBox ? k.red[i % bpp] : kVideo) << "picture row " << y << " byte " << i;
    }
  }
}

// Combine runs each of the six cases with both row orders of bitmap and of frame, 24 tests in all.
// A new entry in kRgbCases is picked up through std::size.
INSTANTIATE_TEST_SUITE_P(Formats, RgbBlend,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kRgbCases))),
                                            ::testing::Bool(), ::testing::Bool()));

// ---- YUV frames: converted with BT.601 ------------------------------------------------

struct Yuv {
  int y, u, v;
};

// Reads the Y, U and V that cover picture pixel (x, y).
Yuv yuvAt(FrameKind k, const std::vector<BYTE>& f, int w, int h, int x, int y) {
  // Rounded up, so that with an odd width the last column still has a chroma sample.
  const int cw = (w + 1) / 2;
  switch (k) {
    case FrameKind::Yuy2: {
      // Four bytes hold two pixels that share U and V. For x = 5 the group starts 8 bytes into the
      // row, and its second luma, p[2], belongs to the pixel.
      const BYTE* p = f.data() + y * cw * 4 + (x / 2) * 4;
      return {p[(x & 1) * 2], p[1], p[3]};
    }
    case FrameKind::Uyvy: {
      const BYTE* p = f.data() + y * cw * 4 + (x / 2) * 4;
      return {p[1 + (x & 1) * 2], p[0], p[2]};
    }
    case FrameKind::I420: {
      const int ch = (h + 1) / 2;
      // The planes follow each other as Y, U, V. For a 10x8 frame U starts at 80 and V at 100, so
      // pixel (4, 2) reads its chroma at 87 and 107.
      return {f[y * w + x], f[w * h + (y / 2) * cw + x / 2], f[w * h + cw * ch + (y / 2) * cw + x / 2]};
    }
    case FrameKind::Nv12: {
      const BYTE* uv = f.data() + w * h + (y / 2) * cw * 2 + (x / 2) * 2;
      return {f[y * w + x], uv[0], uv[1]};
    }
    default:
      // Luma-only frames have no chroma to read, so the neutral value 128 is returned and callers
      // must not compare it with kVideo.
      return {f[y * w + x], 128, 128};
  }
}

class YuvBlend : public ::testing::TestWithParam<FrameKind> {};

TEST_P(YuvBlend, ColoursConvertWithinTwoAndVideoAroundStays) {
  const FrameKind kind = GetParam();
  const int w = 10, h = 8;
  // The positive height makes the bitmap bottom-up while the frame below is top-down, so the
  // conversion path has to flip rows as well.
  Canvas c(Format::Rgb32, w, h);
  ASSERT_TRUE(c.ok());
  // Studio-range BT.601 of pure red, green and white: (Y, Cb, Cr) from the standard.
  struct Patch {
    COLORREF colour;
    int l, t;
    Yuv expected;
  };
  // Each patch is 2x2 and starts at even coordinates, so it fills a whole 4:2:0 chroma block. At
  // an odd position its chroma would be shared with video pixels and the expected values would not
  // hold.
  const Patch patches[] = {{RGB(255, 0, 0), 0, 0, {81, 90, 240}},
                           {RGB(0, 255, 0), 4, 2, {145, 54, 34}},
                           {RGB(255, 255, 255), 6, 6, {235, 128, 128}}};
  for (const Patch& p : patches) drawBox(c, p.colour, p.l, p.t, p.l + 2, p.t + 2);

  FrameLayout layout{kind, w, h, true};
  OverlayComposer composer;
  ASSERT_TRUE(composer.configure(layout));
  composer.setSource(platform::gdi::dibPixelsOf(c.bitmap()));
  composer.setDropOut(0);
  std::vector<BYTE> frame(layout.frameBytes(), kVideo);
  composer.blend(frame.data(), frame.size());

  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Stays null for pixels outside the patches, which must still hold the video bytes. The
      // patches do not overlap, so at most one matches.
      const Patch* in = nullptr;
      for (const Patch& p : patches)
        if (x >= p.l && x < p.l + 2 && y >= p.t && y < p.t + 2) in = &p;
      const Yuv got = yuvAt(kind, frame, w, h, x, y);
      if (in == nullptr) {
        EXPECT_EQ(got.y, kVideo) << x << "," << y;
        if (kind != FrameKind::Y800) {
          EXPECT_EQ(got.u, kVideo) << x << "," << y;
        }
        continue;
      }
      EXPECT_NEAR(got.y, in->expected.y, 2) << x << "," << y;
      // For Y800, yuvAt returns a fixed 128 for both chroma values, which would not match red's or
      // green's.
      if (kind == FrameKind::Y800) continue;
      EXPECT_NEAR(got.u, in->expected.u, 2) << x << "," << y;
      EXPECT_NEAR(got.v, in->expected.v, 2) << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, YuvBlend,
                         ::testing::Values(FrameKind::Yuy2, FrameKind::Uyvy, FrameKind::I420, FrameKind::Nv12,
                                           FrameKind::Y800));

// ---- Updates --------------------------------------------------------------------------

TEST(OverlayUpdates, ErasedAndMovedDrawingIsFollowed) {
  const int w = 40, h = 20;
  Canvas c(Format::Rgb32, w, -h);
  ASSERT_TRUE(c.ok());
  FrameLayout layout{FrameKind::Rgb32, w, h, true};
  OverlayComposer composer;
  ASSERT_TRUE(composer.configure(layout));
  // The source is set once, before anything is drawn. Each later blend must therefore find the
  // changes in the bitmap's own pixels, with no call to announce them.
  composer.setSource(platform::gdi::dibPixelsOf(c.bitmap()));
  composer.setDropOut(RGB(0, 0, 0));
  std::vector<BYTE> frame(layout.frameBytes(), kVideo);
  // Captures by reference, so it reads the frame as it stands after the latest fill and blend.
  // Offset 2 is red in B, G, R, X order.
  auto pixel = [&](int x, int y) { return frame[(static_cast<std::size_t>(y) * w + x) * 4 + 2]; };  // red byte

  drawBox(c, kRed, 2, 2, 6, 6);
  composer.blend(frame.data(), frame.size());
  EXPECT_EQ(pixel(3, 3), 255);

  // Erase it with the drop-out colour and draw elsewhere: a fresh frame shows only the new box.
  drawBox(c, RGB(0, 0, 0), 2, 2, 6, 6);
  drawBox(c, kRed, 30, 10, 34, 14);
  // Blending writes into the frame in place, so without this refill the box from the first blend
  // would still be there and hide whether the erasure was seen.
  std::fill(frame.begin(), frame.end(), kVideo);
  composer.blend(frame.data(), frame.size());
  EXPECT_EQ(pixel(3, 3), kVideo);
  EXPECT_EQ(pixel(31, 11), 255);

  // A new drop-out colour is honoured at once: the red box now counts as transparent.
  composer.setDropOut(kRed);
  std::fill(frame.begin(), frame.end(), kVideo);
  composer.blend(frame.data(), frame.size());
  EXPECT_EQ(pixel(31, 11), kVideo);
  // The background is black and no longer transparent, so it replaces the video, whose byte would
  // have been 0x5A.
  EXPECT_EQ(pixel(3, 3), 0);  // black is drawn now

  // A frame too short for the layout is left alone.
  std::vector<BYTE> shorter(frame.size() - 1, kVideo);
  // One byte less than the layout needs. The drop-out colour is still red here, so a blend that
  // went ahead would put the black background over byte 0.
  composer.blend(shorter.data(), shorter.size());
  EXPECT_EQ(shorter[0], kVideo);
}

// ---- Real graphs ----------------------------------------------------------------------

class Recorder : public platform::ComObject<ISampleGrabberCB> {
 public:
  // Copies the bytes, since the sample's buffer may be reused for a later frame once the callback
  // returns. The lock covers the append because the test thread reads the same list.
  HRESULT SampleCB(double, IMediaSample* sample) override {
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.emplace_back(p, p + sample->GetActualDataLength());
    arrived_.notify_all();
    return S_OK;
  }
  // The interface requires it, but OverlayGraph registers the recorder with mode 0, which selects
  // SampleCB.
  HRESULT BufferCB(double, BYTE*, LONG) override { return S_OK; }
  // The predicate counts frames already stored, so frames that arrive before the call are not
  // missed and a spurious wake-up does no harm. Returns false after ten seconds.
  bool waitFor(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, 10s, [&] { return frames_.size() >= n; });
  }
  // Returns a copy made under the lock, so the caller can examine it while more frames arrive. An
  // index not yet recorded throws, so call waitFor first.
  std::vector<BYTE> frame(std::size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.at(i);
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::vector<BYTE>> frames_;
};

// Returns the first pin with the wanted direction, or an empty pointer once the enumerator runs
// out.
ComPtr<IPin> pin(IBaseFilter* f, PIN_DIRECTION wanted) {
  ComPtr<IEnumPins> e;
  f->EnumPins(e.put());
  for (;;) {
    ComPtr<IPin> p;
    if (e->Next(1, p.put(), nullptr) != S_OK) return {};
    PIN_DIRECTION d;
    p->QueryDirection(&d);
    if (d == wanted) return p;
  }
}

ComPtr<IBaseFilter> make(REFCLSID clsid) {
  ComPtr<IBaseFilter> f;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.putVoid()), S_OK);
  return f;
}

ComPtr<IBaseFilter> camera(const std::string& subtype) {
  // Devices from earlier tests must go first, because the code below takes the first moniker
  // without checking its name.
  platform::vcam::removeAllDevices();
  const std::string json = R"({"devices": [{"id": "ov", "friendlyName": "Overlay Camera", "pacing": "fast",
      "capabilities": [{"subtype": ")" +
                           subtype + R"(", "size": [64, 48], "frameRates": [30]}]}]})";
  EXPECT_EQ(platform::vcam::addDevices(json).size(), 1u);
  ComPtr<ICreateDevEnum> devEnum;
  CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, devEnum.putVoid());
  ComPtr<IEnumMoniker> monikers;
  // Compared with S_OK, not SUCCEEDED: an empty category yields S_FALSE, a success code that comes
  // without an enumerator.
  if (devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0) != S_OK) return {};
  ComPtr<IMoniker> m;
  if (monikers->Next(1, m.put(), nullptr) != S_OK) return {};
  ComPtr<IBaseFilter> f;
  m->BindToObject(nullptr, nullptr, IID_IBaseFilter, f.putVoid());
  return f;
}

struct OverlayGraph {
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IBaseFilter> cam, blender, grabber, sink;
  ComPtr<IOverlayBitmap> overlay;
  // Created by its initializer before the constructor body runs, so it is ready when the grabber's
  // callback is set.
  ComPtr<Recorder> recorder = platform::makeComObject<Recorder>();

  explicit OverlayGraph(const std::string& subtype) {
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.putVoid());
    control = graph.as<IMediaControl>();
    cam = camera(subtype);
    blender = make(CLSID_OverlayBlender);
    grabber = make(CLSID_SampleGrabber);
    sink = make(CLSID_NullRenderer);
    overlay = blender.as<IOverlayBitmap>();
    grabber.as<ISampleGrabber>()->SetCallback(recorder.get(), 0);
    // The filters have to be in the graph before ConnectDirect can join their pins. The
    // connections then run from camera to sink, so each output pin is connected after its own
    // filter's input.
    graph->AddFilter(cam.get(), L"Camera");
    graph->AddFilter(blender.get(), L"Overlay");
    graph->AddFilter(grabber.get(), L"Grabber");
    graph->AddFilter(sink.get(), L"Null");
    // The null media type leaves the pins to agree on a format. The camera offers a single
    // subtype, which is what steers the graph towards the format under test.
    EXPECT_EQ(
        graph->ConnectDirect(pin(cam.get(), PINDIR_OUTPUT).get(), pin(blender.get(), PINDIR_INPUT).get(), nullptr),
        S_OK);
    EXPECT_EQ(
        graph->ConnectDirect(pin(blender.get(), PINDIR_OUTPUT).get(), pin(grabber.get(), PINDIR_INPUT).get(), nullptr),
        S_OK);
    EXPECT_EQ(
        graph->ConnectDirect(pin(grabber.get(), PINDIR_OUTPUT).get(), pin(sink.get(), PINDIR_INPUT).get(), nullptr),
        S_OK);
  }
  // Streaming stops before the camera's device is removed. The check covers a graph that could not
  // be created.
  ~OverlayGraph() {
    if (control) control->Stop();
    platform::vcam::removeAllDevices();
  }
};

struct GraphCase {
  const char* subtype;
  Format bitmap;
  // Set when the bitmap's RGB pixels must be turned into the frame's YUV format.
  bool convert;
};

class OverlayInGraph : public ::testing::TestWithParam<GraphCase> {};

TEST_P(OverlayInGraph, GrabbedFramesCarryTheDrawing) {
  const GraphCase& k = GetParam();
  OverlayGraph g(k.subtype);
  ASSERT_TRUE(g.overlay);
  Canvas c(k.bitmap, 64, 48);
  ASSERT_TRUE(c.ok());
  drawBox(c, RGB(255, 0, 255), 20, 20, 30, 30);  // magenta, off the camera's counter strip
  EXPECT_EQ(g.overlay->CanRender(), S_OK);       // no bitmap yet
  // The last argument is the bitmap's bytes per pixel, so a 24-bit format passes 3.
  ASSERT_EQ(g.overlay->SetBitmap(c.bitmap(), c.bits(), gdi_test::bitsOf(k.bitmap) / 8), S_OK);
  g.overlay->SetConversion(k.convert ? TRUE : FALSE);
  g.overlay->SetDropOutColor(0);
  std::atomic<int> calls{0};
  // The lambda captures nothing, so the counter reaches it through the context pointer.
  g.overlay->SetCallback([](void* ctx, IMediaSample*) { ++*static_cast<std::atomic<int>*>(ctx); }, &calls);
  // S_FALSE is also a success code, so the exact value must be compared. SUCCEEDED could not tell
  // this state from the one before SetBitmap.
  EXPECT_EQ(g.overlay->CanRender(), S_FALSE);

  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(g.recorder->waitFor(3));
  g.control->Stop();
  EXPECT_GE(calls.load(), 3);
  const std::vector<BYTE> f = g.recorder->frame(2);
  const std::string subtype = k.subtype;
  // Picture pixel (25, 25), and (5, 40) outside the box.
  auto check = [&](int x, int y, bool magenta) {
    if (subtype == "YUY2") {
      // A YUY2 row is 64 * 2 = 128 bytes. Pixel (25, 25) starts its group at 3200 + 48 = 3248 and
      // takes its luma from p[2]. The values 107, 202 and 222 are magenta in limited-range BT.601.
      const BYTE* p = f.data() + y * 128 + (x / 2) * 4;
      const bool is = std::abs(p[(x & 1) * 2] - 107) <= 2 && std::abs(p[1] - 202) <= 2 && std::abs(p[3] - 222) <= 2;
      EXPECT_EQ(is, magenta) << x << "," << y;
      return;
    }
    const int bpp = subtype == "RGB24" ? 3 : 4;
    // Picture row 25 is memory row 22. At 3 bytes per pixel a row is 192 bytes, already a multiple
    // of 4, so no padding enters the offset.
    const BYTE* p = f.data() + static_cast<std::size_t>(47 - y) * 64 * bpp + x * bpp;  // bottom-up
    const bool is = p[0] == 255 && p[1] == 0 && p[2] == 255;
    EXPECT_EQ(is, magenta) << x << "," << y;
  };
  check(25, 25, true);
  // The box's first corner is drawn, while (30, 30) below lies just past its excluded right and
  // bottom edges. Together they catch a shift by one pixel.
  check(20, 20, true);
  check(5, 40, false);
  check(30, 30, false);
}

INSTANTIATE_TEST_SUITE_P(Formats, OverlayInGraph,
                         ::testing::Values(GraphCase{"RGB24", Format::Rgb24, false},
                                           GraphCase{"RGB32", Format::Rgb32, false},
                                           GraphCase{"YUY2", Format::Rgb24, true}),
                         [](const ::testing::TestParamInfo<GraphCase>& p) { return std::string(p.param.subtype); });

// Each step blocks drawing in a different way: held, disabled, or an RGB bitmap over YUY2 frames
// with conversion off. Frames must still flow to the grabber in each.
TEST(OverlayControl, HoldDisableAndConversionOffKeepFramesUntouched) {
  struct Step {
    const char* subtype;
    BOOL hold, enable, convert;
  };
  for (const Step& s :
       {Step{"RGB32", TRUE, TRUE, FALSE}, Step{"RGB32", FALSE, FALSE, FALSE}, Step{"YUY2", FALSE, TRUE, FALSE}}) {
    SCOPED_TRACE(std::string(s.subtype) + " hold " + std::to_string(s.hold) + " enable " + std::to_string(s.enable));
    OverlayGraph g(s.subtype);
    Canvas c(Format::Rgb32, 64, 48);
    // The box covers 38 of the 48 rows, so a drawing that got through would show up in the count
    // wherever the rows are stored.
    drawBox(c, RGB(255, 0, 255), 0, 10, 64, 48);
    ASSERT_EQ(g.overlay->SetBitmap(c.bitmap(), c.bits(), 4), S_OK);
    g.overlay->Hold(s.hold);
    g.overlay->EnableOverlay(s.enable);
    g.overlay->SetConversion(s.convert);
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    ASSERT_TRUE(g.recorder->waitFor(2));
    g.control->Stop();
    const std::vector<BYTE> f = g.recorder->frame(1);
    int magenta = 0;
    if (std::string(s.subtype) == "RGB32") {
      for (std::size_t i = 0; i + 3 < f.size(); i += 4) magenta += f[i] == 255 && f[i + 1] == 0 && f[i + 2] == 255;
    } else {
      // Steps through two-pixel groups and looks at U and V only, which is enough to recognise
      // magenta.
      for (std::size_t i = 0; i + 3 < f.size(); i += 4)
        magenta += std::abs(f[i + 1] - 202) <= 2 && std::abs(f[i + 3] - 222) <= 2;
    }
    EXPECT_EQ(magenta, 0);
  }
}

TEST(OverlayControl, BadBitmapsAreRefused) {
  ComPtr<IBaseFilter> f = make(CLSID_OverlayBlender);
  auto overlay = f.as<IOverlayBitmap>();
  ASSERT_TRUE(overlay);
  Canvas c(Format::Rgb24, 8, 8);
  EXPECT_EQ(overlay->SetBitmap(c.bitmap(), c.bits(), 4), E_INVALIDARG);  // depth differs
  // The depth is right here, but the address is not the bitmap's own pixel memory.
  EXPECT_EQ(overlay->SetBitmap(c.bitmap(), c.bits() + 1, 3), E_INVALIDARG);
  HPEN pen = CreatePen(PS_SOLID, 1, 0);
  // A valid GDI handle of the wrong kind must be refused too.
  EXPECT_EQ(overlay->SetBitmap(pen, c.bits(), 3), E_INVALIDARG);
  DeleteObject(pen);
  // The same bitmap with its own bits and depth is accepted, so the refusals above come from the
  // altered arguments. The null call after it is valid as well and leaves no bitmap set.
  EXPECT_EQ(overlay->SetBitmap(c.bitmap(), c.bits(), 3), S_OK);
  EXPECT_EQ(overlay->SetBitmap(nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(overlay->CanRender(), S_OK);  // not connected
}

}  // namespace
