// SPDX-License-Identifier: LGPL-2.1-or-later
// CreateRenderer and the renderer chain: its structure with and without the overlay mixer,
// the mixer joined to the renderer by connect, the window operations on a private Xvfb
// server, and error 6 for every failing window call.
#include "XvfbServer.h"

#include <Orvex/Orvex.h>

#include <platform/devenum.h>
#include <platform/diagnostics.h>
#include <platform/registry.h>
#include <platform/videowindow.h>
#include <platform/virtualcamera.h>

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) would break its templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

using Orvex::CFilter;
using Orvex::CFilterGraph;
using Orvex::COrvexException;
using Orvex::CreateRenderer;
using Orvex::IVideoWindowRenderer;
using Orvex::VideoWindowRendererCaps;

// Exercises CreateRenderer without a display, with a substituted renderer class and on a private X
// server. Bit 0 of the capability flags decides whether the chain is a lone renderer or a mixer
// followed by a renderer, and the tests inspect the result through getFilter. A chain is added to
// a graph, fed from upstream and then told to connect, which joins its own members. Window calls
// are checked by their error where they must fail and by reading the server's state or pixels
// where they must work. DISPLAY, the class registry and the virtual cameras are shared by the
// whole process, so a test that changes them also resets them.
constexpr const char* kWindowFailure = "CWindowVideoRenderer::setOwner( HWND hWnd ) : ->";

VideoWindowRendererCaps capsWith(unsigned char flags) {
  VideoWindowRendererCaps caps;
  caps.flags = flags;
  return caps;
}

// Finds the head of the chain by going from its first input pin back to the filter that owns the
// pin. This works for both shapes: the renderer when it stands alone, the mixer when there is one.
GUID classOfInput(IVideoWindowRenderer& r) {
  smart_ptr<Orvex::CPin> in = r.getFilter()->getInputPin(0);
  return in->getFilter()->getCLSID();
}

// Runs `action`, which must throw error 6 with the window message.
void expectWindowError(const std::function<void()>& action, const char* what) {
  try {
    action();
    // ADD_FAILURE records the failure without leaving the test, so the calls after this one are
    // still checked.
    ADD_FAILURE() << what << ": no exception";
  } catch (const COrvexException& e) {
    EXPECT_EQ(e.getErrorID(), 6u) << what;
    // rfind with position 0 is a starts-with test, which leaves the rest of the message free. The
    // setOwner wording is expected for every window call, setVisible and setWindowPosition
    // included.
    EXPECT_EQ(std::string(e.what()).rfind(kWindowFailure, 0), 0u) << what << ": " << e.what();
  }
}

// Hides DISPLAY for the lifetime of the object. Restoring in the destructor also covers a test
// that returns early from a failed ASSERT.
class ScopedNoDisplay {
 public:
  ScopedNoDisplay() {
    // The value is copied before unsetenv, because the pointer from getenv need not stay valid
    // once the environment changes.
    if (const char* d = std::getenv("DISPLAY")) old_ = d;
    unsetenv("DISPLAY");
  }
  ~ScopedNoDisplay() {
    // An empty old_ means that DISPLAY was unset or empty before; in both cases it stays unset.
    if (!old_.empty()) setenv("DISPLAY", old_.c_str(), 1);
  }

 private:
  std::string old_;
};

TEST(CreateRenderer, WithoutTheMixerTheRendererIsTheWholeChain) {
  ScopedNoDisplay headless;
  smart_ptr<IVideoWindowRenderer> r = CreateRenderer(capsWith(0xFE));  // bit 0 clear, others ignored
  ASSERT_TRUE(r);
  ASSERT_NE(r->getFilter(), nullptr);
  EXPECT_TRUE(r->getFilter()->isValid());
  EXPECT_EQ(classOfInput(*r), CLSID_VideoRenderer);
  // With no output pins, nothing can follow the renderer, so it is both ends of the chain.
  EXPECT_TRUE(r->getFilter()->getOutputPins().empty());
  CFilterGraph graph;
  EXPECT_EQ(r->getFilter()->addToGraph(graph), S_OK);
  EXPECT_EQ(graph.getFilterList()->size(), 1u);
  r->getFilter()->connect();  // nothing to join
  r->setParameter(0xDEADBEEF);
  EXPECT_EQ(graph.getFilterList()->size(), 1u) << "setParameter changes nothing";
  EXPECT_EQ(r->getFilter()->removeFromGraph(graph), S_OK);
}

TEST(CreateRenderer, WithTheMixerConnectJoinsItToTheRendererAndTheChainRuns) {
  ScopedNoDisplay headless;
  smart_ptr<IVideoWindowRenderer> r = CreateRenderer(capsWith(0x01));
  ASSERT_TRUE(r);
  EXPECT_EQ(classOfInput(*r), CLSID_OverlayMixer) << "the chain's input is the mixer's";
  CFilterGraph graph;
  ASSERT_EQ(r->getFilter()->addToGraph(graph), S_OK);
  // Adding the chain adds both of its members, mixer and renderer, as separate filters of the
  // graph.
  ASSERT_EQ(graph.getFilterList()->size(), 2u);

  auto cameras = CFilter::getAvailableFilters(CLSID_VideoInputDeviceCategory);
  ASSERT_FALSE(cameras->empty());
  CFilter camera((*cameras)[0]);
  graph.addFilter(camera);
  // The camera feeds the mixer first; the chain's own connect then makes the link from mixer to
  // renderer, which the caller cannot reach through the chain's input pin.
  camera.getOutputPin(0)->connect(*r->getFilter()->getInputPin(0));
  r->getFilter()->connect();

  smart_ptr<Orvex::CPin> rendererIn;
  smart_ptr<std::vector<CFilter>> filters = graph.getFilterList();
  for (CFilter& f : *filters) {
    // The chain exposes just the mixer's input, so the renderer is looked up in the graph by its
    // class ID.
    if (f.getCLSID() == CLSID_VideoRenderer) rendererIn = f.getInputPin(0);
  }
  ASSERT_TRUE(rendererIn);
  ASSERT_TRUE(rendererIn->isConnected());
  EXPECT_EQ(rendererIn->getConnectedPin()->getFilter()->getCLSID(), CLSID_OverlayMixer);
  graph.startGraph();
  graph.stopGraph();
}

TEST(CreateRenderer, EveryWindowCallFailsWithErrorSixWithoutADisplay) {
  ScopedNoDisplay headless;
  smart_ptr<IVideoWindowRenderer> r = CreateRenderer(capsWith(0));
  expectWindowError([&] { r->setOwner(reinterpret_cast<HWND>(0x1234)); }, "setOwner");
  expectWindowError([&] { r->setWindowStyle(WS_CHILD); }, "setWindowStyle");
  expectWindowError([&] { r->setWindowPosition(0, 0, 10, 10); }, "setWindowPosition");
  expectWindowError([&] { r->setVisible(true); }, "setVisible");
}

TEST(CreateRenderer, ARendererWithoutAWindowIsRefusedAndLogged) {
  // A class in the renderer's place that has no IVideoWindow.
  platform::ClassFactory original = platform::classFactory(CLSID_VideoRenderer);
  // The factory is kept so that the registration can be put back at the end of the test.
  ASSERT_TRUE(original);
  // Registering over a class that already exists returns S_FALSE, not S_OK.
  ASSERT_EQ(platform::registerClass(CLSID_VideoRenderer, L"Windowless", platform::classFactory(CLSID_NullRenderer)),
            S_FALSE);
  std::wstring traced;
  // The sink writes to the local string traced by reference, so it must be replaced before that
  // string goes out of scope.
  platform::diag::Sink previous = platform::diag::setCaptureSink([&](std::wstring_view text) { traced += text; });
  try {
    CreateRenderer(capsWith(0));
    ADD_FAILURE() << "no exception";
  } catch (const COrvexException& e) {
    // The error ID is the HRESULT itself cast to unsigned, not one of the small numbers such as 6.
    EXPECT_EQ(e.getErrorID(), static_cast<unsigned int>(E_NOINTERFACE)) << e.what();
  }
  // Placed after the try block, so the previous sink returns whether or not CreateRenderer threw.
  platform::diag::setCaptureSink(previous);
  EXPECT_NE(traced.find(L"Creating default VideoRenderer failed : No desc av"), std::wstring::npos)
      << std::string(traced.begin(), traced.end());
  platform::registerClass(CLSID_VideoRenderer, L"Video Renderer", original);
}

TEST(CreateRenderer, PlacesTheWindowInTheOwnersOnAnXServer) {
  std::string why;
  bool missing = false;
  std::unique_ptr<orvex_test::XvfbServer> server = orvex_test::XvfbServer::start(800, 600, why, missing);
  // A server that is not available skips the test; a server that fails to start for another reason
  // falls through to the assertion and fails it.
  if (!server && missing) GTEST_SKIP() << why;
  ASSERT_TRUE(server) << why;
  setenv("DISPLAY", server->name().c_str(), 1);
  Display* d = XOpenDisplay(server->name().c_str());
  ASSERT_NE(d, nullptr);
  Window owner = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 400, 300, 0, 0, 0);
  XMapWindow(d, owner);
  // Xlib buffers requests. Without this round trip the owner might not exist yet for another
  // connection that is handed its ID.
  XSync(d, False);
  {
    // The inner block destroys the renderer before the display connection is closed and DISPLAY is
    // cleared.
    smart_ptr<IVideoWindowRenderer> r = CreateRenderer(capsWith(1));
    // The X window ID travels inside the HWND.
    r->setOwner(reinterpret_cast<HWND>(owner));
    r->setWindowStyle(WS_CHILD | WS_CLIPSIBLINGS);
    r->setWindowPosition(10, 20, 200, 100);
    r->setVisible(true);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    ASSERT_TRUE(XQueryTree(d, owner, &root, &parent, &children, &count));
    ASSERT_EQ(count, 1u) << "the video window is the owner's child";
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(d, children[0], &a));
    // The child list was allocated by Xlib and is freed here, after children[0] has been used.
    XFree(children);
    // x and y are relative to the parent, so 10 and 20 come back unchanged. IsViewable also needs
    // every ancestor mapped, which is why the owner was mapped first.
    EXPECT_EQ((std::vector<int>{a.x, a.y, a.width, a.height, a.map_state}),
              (std::vector<int>{10, 20, 200, 100, IsViewable}));
    expectWindowError([&] { r->setWindowPosition(0, 0, 0, 100); }, "an empty rectangle");
    // A window id the server does not know.
    expectWindowError([&] { r->setOwner(reinterpret_cast<HWND>(owner + 0x100000)); }, "an unknown owner");
  }
  XCloseDisplay(d);
  unsetenv("DISPLAY");
}

// One pixel of `w` as 0xRRGGBB (the server's 24-bit TrueColor visual).
unsigned long pixelAt(Display* d, Window w, int x, int y) {
  XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return ~0UL;
  const unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return p;
}

// Compares red, green and blue separately with a tolerance of 24 each. 0xB00A08 is near 0xBF0000,
// with differences of 15, 10 and 8; 0xFF0000 is not, because red differs by 64.
bool near(unsigned long p, unsigned long want) {
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>((p >> shift) & 0xFF);
    const int b = static_cast<int>((want >> shift) & 0xFF);
    if (a - b > 24 || b - a > 24) return false;
  }
  return true;
}

// Camera -> COverlayBitmapContainer -> the renderer chain in an owner window: the caption's
// opaque white cell shows over the red bar, and the bar shows below it.
TEST(CreateRenderer, TheOverlaysCaptionAppearsInTheWindow) {
  std::string why;
  bool missing = false;
  std::unique_ptr<orvex_test::XvfbServer> server = orvex_test::XvfbServer::start(800, 600, why, missing);
  if (!server && missing) GTEST_SKIP() << why;
  ASSERT_TRUE(server) << why;
  setenv("DISPLAY", server->name().c_str(), 1);
  // Clears devices left from elsewhere, so that the list read below holds exactly the one added
  // here.
  platform::vcam::removeAllDevices();
  ASSERT_EQ(platform::vcam::addDevices(R"({"devices": [{"id": "captioned", "friendlyName": "Captioned Camera",
      "pacing": "realtime", "capabilities": [{"subtype": "YUY2", "size": [320, 240], "frameRates": [30]}]}]})")
                .size(),
            1u);
  Display* d = XOpenDisplay(server->name().c_str());
  ASSERT_NE(d, nullptr);
  Window owner = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 320, 240, 0, 0, 0);
  XMapWindow(d, owner);
  XSync(d, False);
  {
    auto devices = Orvex::CVideoCaptureDevice::getSystemCaptureDevices();
    ASSERT_EQ(devices->size(), 1u);
    Orvex::CVideoCaptureDevice camera((*devices)[0]);
    Orvex::COverlayBitmapContainer overlay;
    CFilterGraph graph;
    graph.addFilter(camera);
    graph.addFilter(overlay);
    smart_ptr<IVideoWindowRenderer> r = CreateRenderer(capsWith(1));
    r->getFilter()->addToGraph(graph);
    graph.connect(*camera.getCategoryPin(PIN_CATEGORY_CAPTURE), *overlay.getInputPin(0));
    graph.connect(*overlay.getOutputPin(0), *r->getFilter()->getInputPin(0));
    r->getFilter()->connect();
    Orvex::CVideoFormat format = camera.getCategoryPin(PIN_CATEGORY_CAPTURE)->getVideoFormat();
    // The overlay learns the frame format, read from the camera pin after connecting, before
    // anything is printed on it.
    ASSERT_EQ(overlay.OnChangeVideoFormat(&format, Orvex::COverlayBitmapContainer::eRGB24), 0);
    overlay.setFontBKColor(RGB(255, 255, 255));
    // Blanks show nothing but their background, so the result does not depend on glyph shapes or
    // on the black text colour.
    ASSERT_TRUE(overlay.PrintXY(RGB(0, 0, 0), 200, 100, "    "));
    r->setOwner(reinterpret_cast<HWND>(owner));
    r->setWindowStyle(WS_CHILD | WS_CLIPSIBLINGS);
    // The window has the size of the frame, 320x240, at the owner's origin, so a pixel position in
    // the video is the same position in the owner.
    r->setWindowPosition(0, 0, 320, 240);
    r->setVisible(true);
    graph.startGraph();
    // Bars of 40 pixels: x 200..239 is the red one.
    bool shown = false;
    // Frames arrive asynchronously after startGraph, so the pixel is polled up to 200 times with
    // 50 ms pauses, about 10 seconds in all.
    for (int i = 0; i < 200 && !shown; ++i) {
      // Two reds are accepted because 0xBF and 0xFF lie 64 apart, beyond what near tolerates. Row
      // 180 is well below the caption, which starts at row 100.
      shown = near(pixelAt(d, owner, 210, 180), 0xBF0000) || near(pixelAt(d, owner, 210, 180), 0xFF0000);
      if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(shown) << "no red bar below the caption: " << std::hex << pixelAt(d, owner, 210, 180);
    // Three pixels right of and four below the caption's corner lies inside its first blank. The
    // column belongs to the red bar, so white can come from the caption alone.
    EXPECT_TRUE(near(pixelAt(d, owner, 203, 104), 0xFFFFFF)) << std::hex << pixelAt(d, owner, 203, 104);
    graph.stopGraph();
  }
  // The block above has already released the camera and the graph when the device is removed.
  platform::vcam::removeAllDevices();
  XCloseDisplay(d);
  unsetenv("DISPLAY");
}

}  // namespace
