// SPDX-License-Identifier: LGPL-2.1-or-later
// COverlayBitmapContainer: start values, painting, formats, fonts, drop-out colours, flips,
// and a real graph whose frames carry the container's drawing.
#include <Orvex/OrvexException.h>
#include <filter/overlaybitmap/OverlayBitmapContainer.h>

#include <platform/com.h>
#include <platform/comobject.h>
#include <platform/devenum.h>
#include <platform/grabber.h>
#include <platform/graph.h>
#include <platform/system.h>
#include <platform/virtualcamera.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Orvex::COverlayBitmapContainer;
using Orvex::CVideoFormat;
using namespace std::chrono_literals;

CVideoFormat formatOf(GUID subtype, unsigned w, unsigned h) {
  CVideoFormat f;
  CVideoFormat::createVideoFormat(subtype, w, h, f);
  return f;
}

// The container's DIB section, seen while painting: its description and memory.
DIBSECTION sectionOf(COverlayBitmapContainer& c) {
  DIBSECTION ds{};
  // BeginPaint returns true only for the outermost call, so inside a painting already begun the
  // second test is what holds. The EndPaint below closes just this level.
  EXPECT_TRUE(c.BeginPaint() || c.isBeginPaintCalled());
  HDC dc = c.getDC();
  // SelectObject returns the bitmap it replaces, so a throwaway 1 x 1 bitmap is put in to get hold
  // of the container's.
  BITMAPINFOHEADER probe{sizeof(BITMAPINFOHEADER), 1, 1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP tmp = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&probe), DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ ours = SelectObject(dc, tmp);
  GetObject(ours, sizeof ds, &ds);
  // The container's bitmap goes back first: a bitmap still selected into a DC cannot be deleted,
  // and the container would be left painting on the probe.
  SelectObject(dc, ours);
  DeleteObject(tmp);
  c.EndPaint();
  // bmBits points into the container's own pixels, not a copy, so the result may be read only
  // until the container replaces that bitmap.
  return ds;
}

// The red, green, blue of picture pixel (x, y) of a 24- or 32-bit section.
COLORREF pixelOf(const DIBSECTION& ds, int x, int y) {
  const int bpp = ds.dsBm.bmBitsPixel / 8;
  // bmHeight is positive either way; the sign of biHeight tells how the rows lie. In a bottom-up
  // section of 10 rows, picture row 0 is memory row 9. Within a pixel the bytes are blue, green,
  // red.
  const bool topDown = ds.dsBmih.biHeight < 0;
  const auto* row = static_cast<const BYTE*>(ds.dsBm.bmBits) +
                    static_cast<std::size_t>(topDown ? y : ds.dsBm.bmHeight - 1 - y) * ds.dsBm.bmWidthBytes;
  return RGB(row[x * bpp + 2], row[x * bpp + 1], row[x * bpp]);
}

TEST(OverlayBitmapContainer, StartsWithTheDocumentedValues) {
  COverlayBitmapContainer c;
  EXPECT_EQ(c.getWidth(), 0);
  EXPECT_EQ(c.getHeight(), 0);
  EXPECT_FALSE(c.getFlipVertical());
  EXPECT_TRUE(c.getEnableOverlay());
  EXPECT_EQ(c.getFontBKColor(), 0u);
  EXPECT_FALSE(c.getFontTransparent());
  EXPECT_EQ(c.getDropOutColor(), 0u);
  EXPECT_FALSE(c.canRender());
  smart_com<IFont> font = c.getFont();
  ASSERT_TRUE(font);
  BSTR name = nullptr;
  font->get_Name(&name);
  EXPECT_EQ(std::wstring(name), L"Arial");
  SysFreeString(name);
  CY size{};
  font->get_Size(&size);
  // CY counts ten-thousandths, so 100000 is a size of 10.
  EXPECT_EQ(size.int64, 100000);
  // Without a DC nothing paints.
  EXPECT_FALSE(c.BeginPaint());
  EXPECT_FALSE(c.EndPaint());
  EXPECT_EQ(c.getDC(), nullptr);
  EXPECT_FALSE(c.PrintXY(0xFF, 0, 0, "x"));
  EXPECT_FALSE(c.Line(0xFF, 0, 0, 5, 5));
  // The drop-out colour is only forwarded.
  EXPECT_TRUE(c.setDropOutColor(RGB(1, 2, 3)));
  EXPECT_EQ(c.getDropOutColor(), 0u);
}

// The return values mark the outermost pair: true for the first BeginPaint and the last EndPaint,
// false for the nested ones. The DC is there until that last EndPaint.
TEST(OverlayBitmapContainer, PaintingNests) {
  COverlayBitmapContainer c;
  CVideoFormat f = formatOf(MEDIASUBTYPE_RGB32, 64, 48);
  ASSERT_EQ(c.OnChangeVideoFormat(&f, COverlayBitmapContainer::eRGB32), 0);
  EXPECT_TRUE(c.BeginPaint());
  EXPECT_FALSE(c.BeginPaint());
  EXPECT_NE(c.getDC(), nullptr);
  EXPECT_TRUE(c.isBeginPaintCalled());
  EXPECT_FALSE(c.EndPaint());
  EXPECT_NE(c.getDC(), nullptr);
  EXPECT_TRUE(c.EndPaint());
  EXPECT_EQ(c.getDC(), nullptr);
  EXPECT_FALSE(c.isBeginPaintCalled());
}

TEST(OverlayBitmapContainer, FormatsDecideTheBitmap) {
  COverlayBitmapContainer c;
  // For YUY2 the second argument picks the depth of the bitmap, 24 or 8 bits. RGB565 further down
  // keeps its own 16 bits even though eRGB32 is passed.
  CVideoFormat yuy2 = formatOf(MEDIASUBTYPE_YUY2, 64, 48);
  ASSERT_EQ(c.OnChangeVideoFormat(&yuy2, COverlayBitmapContainer::eRGB24), 0);
  DIBSECTION ds = sectionOf(c);
  EXPECT_EQ(ds.dsBm.bmBitsPixel, 24);
  EXPECT_EQ(ds.dsBm.bmWidth, 64);
  EXPECT_EQ(ds.dsBm.bmHeight, 48);
  EXPECT_EQ(c.getWidth(), 64);
  EXPECT_EQ(c.getHeight(), 48);

  ASSERT_EQ(c.OnChangeVideoFormat(&yuy2, COverlayBitmapContainer::eY8), 0);
  EXPECT_EQ(sectionOf(c).dsBm.bmBitsPixel, 8);
  // Grey (i, i, i) is palette entry i; other colours go to their nearest grey.
  EXPECT_TRUE(c.setDropOutColor(RGB(77, 77, 77)));
  EXPECT_EQ(c.getDropOutColor(), RGB(77, 77, 77));
  // The squared distance to grey 100 is 100 + 0 + 100 = 200, while 99 and 101 both give 203, so
  // entry 100 is the nearest.
  EXPECT_TRUE(c.setDropOutColor(RGB(90, 100, 110)));
  EXPECT_EQ(c.getDropOutColor(), RGB(100, 100, 100));

  CVideoFormat rgb565 = formatOf(MEDIASUBTYPE_RGB565, 32, 16);
  ASSERT_EQ(c.OnChangeVideoFormat(&rgb565, COverlayBitmapContainer::eRGB32), 0);
  EXPECT_EQ(sectionOf(c).dsBm.bmBitsPixel, 16);
  // The parts are 19, 87 and 155. Cut to 5, 6 and 5 bits they become 2, 21 and 19, and spread over
  // 0 to 255 again 16, 85 and 156.
  EXPECT_TRUE(c.setDropOutColor(RGB(0x13, 0x57, 0x9B)));
  EXPECT_EQ(c.getDropOutColor(), RGB(16, 85, 156));  // reduced to 5-6-5 and widened back

  // Same RGB format twice: the first bitmap stays, with its drawing.
  CVideoFormat rgb24 = formatOf(MEDIASUBTYPE_RGB24, 40, 30);
  ASSERT_EQ(c.OnChangeVideoFormat(&rgb24, COverlayBitmapContainer::eRGB32), 0);
  EXPECT_TRUE(c.Line(RGB(255, 0, 0), 0, 5, 40, 5));
  // Kept for its address: the same address and the surviving red pixel together show that the
  // second call did not rebuild the bitmap.
  const void* before = sectionOf(c).dsBm.bmBits;
  ASSERT_EQ(c.OnChangeVideoFormat(&rgb24, COverlayBitmapContainer::eRGB32), 0);
  const DIBSECTION kept = sectionOf(c);
  EXPECT_EQ(kept.dsBm.bmBits, before);
  EXPECT_EQ(pixelOf(kept, 10, 5), RGB(255, 0, 0));

  CVideoFormat none;
  CVideoFormat::createVideoFormat(MEDIASUBTYPE_RGB24, none);  // no format block
  EXPECT_EQ(c.OnChangeVideoFormat(&none, COverlayBitmapContainer::eRGB32), E_INVALIDARG);
}

TEST(OverlayBitmapContainer, BitmapThatCannotBeMadeShowsTheMessage) {
  std::wstring text, caption;
  UINT style = 0;
  // The sink answers IDOK in place of a user and writes into locals of this test, so it must be
  // taken out again before they go. The check in between is an EXPECT, so a failure there does not
  // skip that step.
  auto previous = platform::setMessageSink([&](const std::wstring& t, const std::wstring& c, UINT s) {
    text = t, caption = c, style = s;
    return IDOK;
  });
  COverlayBitmapContainer c;
  CVideoFormat huge = formatOf(MEDIASUBTYPE_RGB32, 30000, 30000);  // 3.6 GB of pixels
  EXPECT_EQ(c.OnChangeVideoFormat(&huge, COverlayBitmapContainer::eRGB32), -1);
  platform::setMessageSink(previous);
  EXPECT_EQ(text, L"Beim erstellen der Bitmap");
  EXPECT_EQ(caption, L"Fehler");
  // 16 is MB_ICONERROR, combined with MB_OK, which is 0.
  EXPECT_EQ(style, 16u);
}

TEST(OverlayBitmapContainer, DrawingHelpers) {
  COverlayBitmapContainer c;
  CVideoFormat f = formatOf(MEDIASUBTYPE_RGB32, 120, 40);
  ASSERT_EQ(c.OnChangeVideoFormat(&f, COverlayBitmapContainer::eRGB32), 0);
  // Right and bottom are exclusive: the box fills x 5 to 14 and y 5 to 11, so (15, 11) stays
  // black.
  const RECT box{5, 5, 15, 12};
  EXPECT_FALSE(c.DrawSolidBox(RGB(0, 255, 0), box));  // false, and yet it drew
  DIBSECTION ds = sectionOf(c);
  EXPECT_EQ(pixelOf(ds, 5, 5), RGB(0, 255, 0));
  EXPECT_EQ(pixelOf(ds, 14, 11), RGB(0, 255, 0));
  EXPECT_EQ(pixelOf(ds, 15, 11), 0u);

  // Text in the text colour on the background colour, opaque by default.
  c.setFontBKColor(RGB(0, 0, 255));
  EXPECT_TRUE(c.PrintXY(RGB(255, 255, 0), 30, 10, "Orvex"));
  ds = sectionOf(c);
  // The scan starts at x 25 to leave out the green box. Whatever is not black there has to lie at
  // or beyond (30, 10), the text's top left corner, in both directions.
  int ink = 0, background = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 25; x < 120; ++x) {
      const COLORREF p = pixelOf(ds, x, y);
      ink += p == RGB(255, 255, 0);
      background += p == RGB(0, 0, 255);
      if (p != 0) {
        EXPECT_GE(x, 30);
        EXPECT_GE(y, 10);
      }
    }
  EXPECT_GT(ink, 20);
  EXPECT_GT(background, 20);

  // Transparent text leaves what lies under it.
  c.fillWithColor(RGB(9, 9, 9));
  c.setFontTransparent(true);
  EXPECT_TRUE(c.getFontTransparent());
  c.PrintXY(RGB(255, 255, 0), 30, 10, "Orvex");
  ds = sectionOf(c);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 120; ++x) {
      const COLORREF p = pixelOf(ds, x, y);
      ASSERT_TRUE(p == RGB(9, 9, 9) || p == RGB(255, 255, 0)) << x << "," << y;
    }

  // Fonts: a null one is refused and the old one kept.
  smart_com<IFont> old = c.getFont();
  EXPECT_FALSE(c.setFont(smart_com<IFont>()));
  EXPECT_EQ(c.getFont().get(), old.get());
  EXPECT_TRUE(c.setFont("Liberation Mono", 14));
  EXPECT_NE(c.getFont().get(), old.get());
}

TEST(OverlayBitmapContainer, FlipKeepsThePicture) {
  COverlayBitmapContainer c;
  CVideoFormat f = formatOf(MEDIASUBTYPE_RGB24, 20, 10);
  ASSERT_EQ(c.OnChangeVideoFormat(&f, COverlayBitmapContainer::eRGB32), 0);
  c.Line(RGB(255, 0, 0), 0, 0, 20, 0);  // the top row
  ASSERT_GT(sectionOf(c).dsBmih.biHeight, 0);
  c.setFlipVertical(true);
  EXPECT_TRUE(c.getFlipVertical());
  EXPECT_EQ(c.getHeight(), -10);
  // Picture row 0 has to stay red and row 9 black although the rows are now stored top-down;
  // getHeight turns negative with them.
  const DIBSECTION ds = sectionOf(c);
  EXPECT_LT(ds.dsBmih.biHeight, 0);
  EXPECT_EQ(pixelOf(ds, 7, 0), RGB(255, 0, 0));
  EXPECT_EQ(pixelOf(ds, 7, 9), 0u);
  // In memory the line moved from the last row to the first.
  EXPECT_EQ(static_cast<const BYTE*>(ds.dsBm.bmBits)[2], 255);
  c.setFlipVertical(false);
  EXPECT_EQ(c.getHeight(), 10);
  // The section is fetched anew, since ds still describes the flipped layout.
  EXPECT_EQ(pixelOf(sectionOf(c), 7, 0), RGB(255, 0, 0));
}

TEST(OverlayBitmapContainer, CopiesShareTheBitmap) {
  COverlayBitmapContainer a;
  CVideoFormat f = formatOf(MEDIASUBTYPE_RGB32, 16, 16);
  ASSERT_EQ(a.OnChangeVideoFormat(&f, COverlayBitmapContainer::eRGB32), 0);
  {
    COverlayBitmapContainer b(a);
    EXPECT_EQ(b.getWidth(), 16);
    b.Line(RGB(0, 0, 255), 0, 3, 16, 3);
  }  // b goes; the shared bitmap stays
  EXPECT_EQ(pixelOf(sectionOf(a), 4, 3), RGB(0, 0, 255));
}

// ---- The container in a graph: virtual camera -> container -> sample grabber -------------

class Frames : public platform::ComObject<ISampleGrabberCB> {
 public:
  // Runs on a streaming thread, and the sample's memory may be reused once the callback returns,
  // so the bytes are copied out under the lock.
  HRESULT SampleCB(double, IMediaSample* s) override {
    BYTE* p = nullptr;
    s->GetPointer(&p);
    std::lock_guard<std::mutex> lock(mutex_);
    last_.assign(p, p + s->GetActualDataLength());
    ++count_;
    cv_.notify_all();
    return S_OK;
  }
  HRESULT BufferCB(double, BYTE*, LONG) override { return S_OK; }
  // Returns the newest frame once n have arrived, which may be a later one than the nth. After 10
  // s it returns what is there, an empty vector if no frame came.
  std::vector<BYTE> waitFor(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, 10s, [&] { return count_ >= n; });
    return last_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
  std::vector<BYTE> last_;
};

// Gives the first pin of the wanted direction, or an empty pointer when Next reports the end of
// the enumeration.
platform::ComPtr<IPin> pinOf(IBaseFilter* f, PIN_DIRECTION wanted) {
  platform::ComPtr<IEnumPins> e;
  f->EnumPins(e.put());
  for (;;) {
    platform::ComPtr<IPin> p;
    if (e->Next(1, p.put(), nullptr) != S_OK) return {};
    PIN_DIRECTION d;
    p->QueryDirection(&d);
    if (d == wanted) return p;
  }
}

// Camera (one format) -> the container's blender -> sample grabber; the last of three frames.
class OverlayGraph {
 public:
  OverlayGraph(COverlayBitmapContainer& overlay, const std::string& subtype, int width, int height) {
    // Cameras left by another test are removed first, so the new one is the only virtual device
    // when the category is enumerated.
    platform::vcam::removeAllDevices();
    const std::string json = R"({"devices": [{"id": "c", "friendlyName": "Caption Camera", "pacing": "fast",
        "capabilities": [{"subtype": ")" +
                             subtype + R"(", "size": [)" + std::to_string(width) + ", " + std::to_string(height) +
                             R"(], "frameRates": [30]}]}]})";
    EXPECT_EQ(platform::vcam::addDevices(json).size(), 1u);
    platform::ComPtr<ICreateDevEnum> devEnum;
    CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, devEnum.putVoid());
    platform::ComPtr<IEnumMoniker> monikers;
    EXPECT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0), S_OK);
    platform::ComPtr<IMoniker> m;
    // For an empty category CreateClassEnumerator returns S_FALSE and a null enumerator, hence the
    // check of monikers. Returning here leaves connected_ false, which the tests assert on before
    // they use the graph.
    if (!monikers || monikers->Next(1, m.put(), nullptr) != S_OK) return;
    m->BindToObject(nullptr, nullptr, IID_IBaseFilter, cam_.putVoid());
    CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, grabber_.putVoid());
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph_.putVoid());
    // Mode 0 makes the grabber call SampleCB; BufferCB belongs to mode 1 and can stay a stub.
    grabber_.as<ISampleGrabber>()->SetCallback(frames_.get(), 0);
    IBaseFilter* blender = overlay.get().get();
    graph_->AddFilter(cam_.get(), L"Camera");
    graph_->AddFilter(blender, L"Overlay");
    graph_->AddFilter(grabber_.get(), L"Grabber");
    connected_ = graph_->ConnectDirect(pinOf(cam_.get(), PINDIR_OUTPUT).get(), pinOf(blender, PINDIR_INPUT).get(),
                                       nullptr) == S_OK &&
                 graph_->ConnectDirect(pinOf(blender, PINDIR_OUTPUT).get(), pinOf(grabber_.get(), PINDIR_INPUT).get(),
                                       nullptr) == S_OK;
  }
  ~OverlayGraph() { platform::vcam::removeAllDevices(); }
  bool connected() const { return connected_; }
  // An empty vector means the graph did not start or no frame came in time, so callers check the
  // size before they index.
  std::vector<BYTE> third() {
    auto control = graph_.as<IMediaControl>();
    if (FAILED(control->Run())) return {};
    std::vector<BYTE> f = frames_->waitFor(3);
    control->Stop();
    return f;
  }

 private:
  platform::ComPtr<IBaseFilter> cam_, grabber_;
  platform::ComPtr<IGraphBuilder> graph_;
  platform::ComPtr<Frames> frames_ = platform::makeComObject<Frames>();
  bool connected_ = false;
};

TEST(OverlayBitmapContainer, YuvFramesCarryTheCaption) {
  COverlayBitmapContainer overlay;
  OverlayGraph graph(overlay, "YUY2", 160, 120);
  ASSERT_TRUE(graph.connected());
  CVideoFormat connected = formatOf(MEDIASUBTYPE_YUY2, 160, 120);
  ASSERT_EQ(overlay.OnChangeVideoFormat(&connected, COverlayBitmapContainer::eRGB24), 0);
  overlay.setFontBKColor(RGB(255, 255, 255));
  overlay.PrintXY(RGB(0, 0, 0), 10, 60, "Frame 1");
  // With magenta left out, the bitmap's black empty part is drawn as well.
  overlay.setDropOutColor(RGB(255, 0, 255));
  EXPECT_TRUE(overlay.canRender());
  const std::vector<BYTE> f = graph.third();
  ASSERT_EQ(f.size(), 160u * 120u * 2u);
  // Converted to YUY2 (so conversion is on): the caption's white background (Y 235) and
  // the empty part black (Y 16).
  int white = 0;
  // A row of 160 YUY2 pixels takes 320 bytes, with Y at the even ones. Row 62 is two rows below
  // the caption's top at 60; the first sample, x 10, is byte 62 * 320 + 20 = 19860.
  for (int x = 10; x < 60; ++x) white += std::abs(f[static_cast<std::size_t>(62 * 320 + 2 * x)] - 235) <= 2;
  EXPECT_GT(white, 5);
  EXPECT_NEAR(f[static_cast<std::size_t>(100 * 320 + 2 * 150)], 16, 2);
}

TEST(OverlayBitmapContainer, GreyDropOutOnAnEightBitBitmapIsItsPaletteIndex) {
  COverlayBitmapContainer overlay;
  OverlayGraph graph(overlay, "Y800", 160, 120);
  ASSERT_TRUE(graph.connected());
  CVideoFormat connected = formatOf(MEDIASUBTYPE_Y800, 160, 120);
  ASSERT_EQ(overlay.OnChangeVideoFormat(&connected, COverlayBitmapContainer::eY8), 0);
  // Grey 77 fills everything outside the box and is then left out, so only the box, 40 to 79 both
  // ways, covers the camera's picture.
  overlay.fillWithColor(RGB(77, 77, 77));
  overlay.DrawSolidBox(RGB(200, 200, 200), RECT{40, 40, 80, 80});
  ASSERT_TRUE(overlay.setDropOutColor(RGB(77, 77, 77)));  // entry 77 is left out
  const std::vector<BYTE> f = graph.third();
  ASSERT_EQ(f.size(), 160u * 120u);
  // 16 + 200 * 219 / 255 is about 188, and the same formula turns 77 into 82. With one byte per
  // pixel (60, 60) is byte 9660, inside the box, while (5, 100) lies outside it.
  EXPECT_NEAR(f[60 * 160 + 60], 188, 2);          // grey 200 in studio range
  EXPECT_GT(std::abs(f[100 * 160 + 5] - 82), 5);  // not grey 77: the camera's white bar
}

}  // namespace
