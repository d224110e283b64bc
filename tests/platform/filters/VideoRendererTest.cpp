// SPDX-License-Identifier: LGPL-2.1-or-later
// The video renderer on a private Xvfb server: the virtual camera's colour bars read back
// from the owner window where the program placed the video, hidden and moved on request,
// input forwarded to the drain, late samples counted, the owner's destruction and the X
// server's death survived; and the renderer without a display.
#include "GraphHarness.h"
#include "XvfbServer.h"

#include <platform/base/OwnedMediaType.h>
#include <platform/com.h>
#include <platform/comptr.h>
#include <platform/devenum.h>
#include <platform/diagnostics.h>
#include <platform/graph.h>
#include <platform/videowindow.h>
#include <platform/virtualcamera.h>

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) would break its templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

namespace {

using platform::ComPtr;
using namespace std::chrono_literals;

// Upper bound for each wait in these tests. Waits poll or block and return as soon as their
// condition holds, so a generous value costs time only when a test is about to fail.
constexpr auto kPatience = 10s;
// Its red channel is 0x20, that is 32, so even the black bar lies outside the default tolerance of
// 28 in near(). A bar colour closer than that in all three channels would make a missing picture
// pass for a bar.
constexpr unsigned long kBackground = 0x203040;  // the owner's colour, unlike every bar
constexpr unsigned long kBars[8] = {0xBFBFBF, 0xBFBF00, 0x00BFBF, 0x00BF00, 0xBF00BF, 0xBF0000, 0x0000BF, 0x000000};

// Compares red, green and blue one by one and ignores anything above 24 bits. The slack absorbs
// rounding from YUV conversion and scaling: 0xBF against 0xA8 differs by 23 and passes, against
// 0xA0 by 31 and fails.
bool near(unsigned long pixel, unsigned long expected, int tolerance = 28) {
  for (int shift : {16, 8, 0}) {
    const int a = static_cast<int>((pixel >> shift) & 0xFF);
    const int b = static_cast<int>((expected >> shift) & 0xFF);
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}

std::string hex(unsigned long pixel) {
  char text[16];
  std::snprintf(text, sizeof text, "%06lX", pixel & 0xFFFFFF);
  return text;
}

// Sets or clears an environment variable for the scope of the object.
class ScopedEnv {
 public:
  // The old value is copied into a string because the pointer from getenv may go stale once setenv
  // or unsetenv runs. A null value means unset, which is not the same as an empty string, and
  // hadOld_ keeps that difference for the destructor.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, hadOld_ = true;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (hadOld_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::string old_;
  bool hadOld_ = false;
};

// Collects the diagnostic channel's lines.
class DiagnosticCapture {
 public:
  // The sink holds a pointer to this object, so the object must stay where it is until the
  // destructor puts the previous sink back. Nested captures have to end in reverse order, as
  // scopes do.
  DiagnosticCapture() {
    previous_ = platform::diag::setCaptureSink([this](std::wstring_view text) {
      // Lines can come from a graph's streaming threads while the test thread reads, hence the
      // lock here and in text().
      std::lock_guard<std::mutex> lock(mutex_);
      text_ += std::wstring(text);
    });
  }
  ~DiagnosticCapture() { platform::diag::setCaptureSink(previous_); }
  std::wstring text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  // Works on a copy, so the lock is not held while searching. The search resumes one character
  // after each hit, so overlapping matches count too.
  int count(const std::wstring& what) const {
    const std::wstring all = text();
    int n = 0;
    for (auto at = all.find(what); at != std::wstring::npos; at = all.find(what, at + 1)) ++n;
    return n;
  }

 private:
  platform::diag::Sink previous_;
  mutable std::mutex mutex_;
  std::wstring text_;
};

// A graph: a virtual camera of one format straight into a video renderer.
struct CameraGraph {
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  ComPtr<IBaseFilter> camera;
  ComPtr<IBaseFilter> renderer;
  ComPtr<IVideoWindow> window;

  // A graph of its own device `id`; the first kind ("shown") clears every other device away.
  CameraGraph(const std::string& subtype, int width, int height, const char* pacing = "realtime",
              const std::string& id = "shown")
      : id_(id) {
    // Runs before the device is added, or it would take the new one away as well. Two graphs that
    // live side by side therefore both need ids other than "shown".
    if (id_ == "shown") platform::vcam::removeAllDevices();
    const std::string description =
        R"({"devices": [{"id": ")" + id_ + R"(", "friendlyName": "Shown Camera", "pacing": ")" + std::string(pacing) +
        R"(", "capabilities": [{"subtype": ")" + subtype + R"(", "size": [)" + std::to_string(width) + ", " +
        std::to_string(height) + R"(], "frameRates": [30]}]}]})";
    EXPECT_EQ(platform::vcam::addDevices(description).size(), 1u);
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.putVoid()),
              S_OK);
    control = graph.as<IMediaControl>();
    events = graph.as<IMediaEventEx>();
    // The device must already be registered, since bind() finds it by enumerating the video input
    // category. The id is widened character by character, which suits plain ASCII ids.
    camera = bind(L"@device:vcam:" + std::wstring(id_.begin(), id_.end()));
    EXPECT_EQ(CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.putVoid()),
              S_OK);
    window = renderer.as<IVideoWindow>();
    EXPECT_TRUE(window);
    EXPECT_EQ(graph->AddFilter(camera.get(), L"Camera"), S_OK);
    EXPECT_EQ(graph->AddFilter(renderer.get(), L"Preview"), S_OK);
    // The temporary pin pointers live until the end of the full expression, so both pins stay
    // referenced throughout the call.
    EXPECT_EQ(graph->Connect(firstPin(camera.get(), PINDIR_OUTPUT).get(), firstPin(renderer.get(), PINDIR_INPUT).get()),
              S_OK);
  }
  // Stops streaming before the camera's device is removed and before the members release the
  // filters. A test may have stopped the graph already; stopping again is expected to do no harm.
  ~CameraGraph() {
    if (control) control->Stop();
    if (id_ == "shown") {
      platform::vcam::removeAllDevices();
    } else {
      platform::vcam::removeDevice(std::wstring(id_.begin(), id_.end()));
    }
  }

  static ComPtr<IBaseFilter> bind(const std::wstring& displayName) {
    ComPtr<ICreateDevEnum> devices;
    EXPECT_EQ(
        CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, devices.putVoid()),
        S_OK);
    ComPtr<IEnumMoniker> monikers;
    // For an empty category the enumerator call gives S_FALSE and no enumerator, so anything other
    // than S_OK ends here instead of using a null pointer.
    if (devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0) != S_OK) return {};
    for (ComPtr<IMoniker> m; monikers->Next(1, m.put(), nullptr) == S_OK;) {
      LPOLESTR name = nullptr;
      m->GetDisplayName(nullptr, nullptr, &name);
      const bool match = name != nullptr && displayName == name;
      // The name was allocated by the moniker and belongs to the caller. It is freed before the
      // branch so that matching and non-matching monikers alike release it; CoTaskMemFree accepts
      // null.
      CoTaskMemFree(name);
      if (!match) continue;
      ComPtr<IBaseFilter> f;
      EXPECT_EQ(m->BindToObject(nullptr, nullptr, IID_IBaseFilter, f.putVoid()), S_OK);
      return f;
    }
    ADD_FAILURE() << "no virtual camera";
    return {};
  }

  static ComPtr<IPin> firstPin(IBaseFilter* f, PIN_DIRECTION direction) {
    ComPtr<IEnumPins> pins;
    f->EnumPins(pins.put());
    for (ComPtr<IPin> p; pins->Next(1, p.put(), nullptr) == S_OK;) {
      PIN_DIRECTION d;
      p->QueryDirection(&d);
      if (d == direction) return p;
    }
    return {};
  }

  // How many events of `code` are queued (and takes them all off the queue).
  int drain(LONG code) {
    int n = 0;
    LONG c = 0;
    LONG_PTR p1 = 0;
    LONG_PTR p2 = 0;
    while (events->GetEvent(&c, &p1, &p2, 0) == S_OK) {
      if (c == code) ++n;
      // Event parameters may own strings or references, so they are released for every event
      // taken, counted or not.
      events->FreeEventParams(c, p1, p2);
    }
    return n;
  }

 private:
  std::string id_;
};

// The test's own connection: the owner window, and reading its pixels back.
class Screen {
 public:
  explicit Screen(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
  ~Screen() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }
  Display* get() const { return display_; }

  Window makeWindow(int x, int y, int width, int height, long events = 0) {
    Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height), 0, 0, kBackground);
    if (events != 0) XSelectInput(display_, w, events);
    XMapWindow(display_, w);
    // Waits until the server has created the window. The renderer uses a different connection, and
    // without this round trip it could be handed an id the server does not know yet.
    XSync(display_, False);
    return w;
  }

  // kOutside for a point beyond the window.
  static constexpr unsigned long kOutside = 0xFFFFFFFF;
  unsigned long pixel(Window w, int x, int y) {
    XWindowAttributes a;
    // The bounds are checked first because XGetImage on a point outside the window raises a
    // protocol error, and Xlib's default error handler ends the process.
    if (!XGetWindowAttributes(display_, w, &a) || x < 0 || y < 0 || x >= a.width || y >= a.height) return kOutside;
    // Reading a window also returns what its visible children show, so the picture in the video
    // window can be read through the owner.
    XImage* image = XGetImage(display_, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0xFFFFFFFF;
    const unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return p;
  }

  // Waits until `check` holds for the window's pixels; false after kPatience.
  bool waitUntil(const std::function<bool()>& check) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (check()) return true;
      std::this_thread::sleep_for(20ms);
    }
    // One last look after the deadline, so that a condition met during the final sleep, or on a
    // heavily loaded machine, still counts.
    return check();
  }

  // Describes what the rectangle's bars and its surroundings look like; empty when the
  // bars fill exactly (left, top, width, height) of `w`.
  std::string barsAt(Window w, int left, int top, int width, int height) {
    std::string wrong;
    const int y = top + height / 2;
    for (int bar = 0; bar < 8; ++bar) {
      // The middle of each bar: sixteenths 1, 3, 5 and so on of the width. For left 40 and width
      // 320, bar 0 is read at 60 and bar 7 at 340, far from the neighbours, where scaling could
      // blend colours.
      const int x = left + width * (2 * bar + 1) / 16;
      const unsigned long p = pixel(w, x, y);
      if (!near(p, kBars[bar]))
        wrong += "bar " + std::to_string(bar) + " at " + std::to_string(x) + " is " + hex(p) + "; ";
    }
    // The edges: bars just inside, the owner's colour just outside.
    const struct {
      int x, y;
      bool inside;
    } edges[] = {{left + 2, y, true},
                 {left - 3, y, false},
                 {left + width - 3, y, true},
                 {left + width + 2, y, false},
                 {left + width / 16, top + height - 3, true},
                 {left + width / 16, top + height + 2, false},
                 {left + width / 16, top - 3, false}};
    for (const auto& e : edges) {
      const unsigned long p = pixel(w, e.x, e.y);
      // A rectangle that touches the window's border has no outside there. With left 0, the point
      // at x = -3 gives kOutside and is not judged.
      if (p == kOutside) continue;
      // Tighter than the default, since the owner's colour is painted directly and goes through no
      // conversion. Inside, it is enough that the point is not background; the bar loop has
      // checked the colours.
      const bool background = near(p, kBackground, 8);
      if (background == e.inside) {
        wrong += std::string(e.inside ? "inside" : "outside") + " (" + std::to_string(e.x) + "," + std::to_string(e.y) +
                 ") is " + hex(p) + "; ";
      }
    }
    return wrong;
  }

  // True when no pixel of the rectangle's middle row differs from the owner's colour.
  bool emptyAt(Window w, int left, int top, int width, int height) {
    for (int bar = 0; bar < 8; ++bar) {
      if (!near(pixel(w, left + width * (2 * bar + 1) / 16, top + height / 2), kBackground, 8)) return false;
    }
    return true;
  }

 private:
  Display* display_;
};

// One X server serves the whole suite, while each test opens a connection of its own. When that
// connection closes with the fixture, the server destroys the windows the test left behind.
class VideoRendererTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    bool missing = false;
    server_ = orvex_test::XvfbServer::start(1280, 800, why, missing).release();
    // The reason is kept instead of reported here, because each test has to skip or fail by itself
    // in SetUp().
    if (server_ == nullptr) {
      skipWhy_ = why;
      missingServer_ = missing;
      return;
    }
    // Set for the process, so renderers created by the tests connect to the private server and not
    // to the display of whoever runs them.
    setenv("DISPLAY", server_->name().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (server_ == nullptr) {
      // A machine without Xvfb skips the tests; a server that is there but does not start is a
      // failure. Either way the test body is not run.
      if (missingServer_) GTEST_SKIP() << skipWhy_;
      FAIL() << skipWhy_;
    }
    screen_ = std::make_unique<Screen>(server_->name());
    ASSERT_TRUE(screen_->open()) << "cannot connect to " << server_->name();
  }

  static orvex_test::XvfbServer* server_;
  static std::string skipWhy_;
  static bool missingServer_;
  std::unique_ptr<Screen> screen_;
};

orvex_test::XvfbServer* VideoRendererTest::server_ = nullptr;
std::string VideoRendererTest::skipWhy_;
bool VideoRendererTest::missingServer_ = false;

struct Shown {
  const char* subtype;
  int cameraWidth;
  int cameraHeight;
};

// Every format the camera gives, at the window's size and scaled down to it.
TEST_F(VideoRendererTest, BarsAppearWhereTheProgramPutsThemHideAndMove) {
  // The first four cases need no scaling. After them 640x480 is halved and 160x120 doubled to fill
  // the same 320x240 rectangle.
  for (const Shown& c : {Shown{"YUY2", 320, 240}, Shown{"UYVY", 320, 240}, Shown{"RGB24", 320, 240},
                         Shown{"RGB32", 320, 240}, Shown{"YUY2", 640, 480}, Shown{"RGB32", 160, 120}}) {
    SCOPED_TRACE(std::string(c.subtype) + " " + std::to_string(c.cameraWidth) + "x" + std::to_string(c.cameraHeight));
    Window owner = screen_->makeWindow(20, 20, 640, 480);
    CameraGraph g(c.subtype, c.cameraWidth, c.cameraHeight);
    // The owner comes before the position, so the rectangle is meant in the owner's coordinates,
    // which is also how barsAt() reads it.
    ASSERT_EQ(g.window->put_Owner(static_cast<OAHWND>(owner)), S_OK);
    ASSERT_EQ(g.window->SetWindowPosition(40, 30, 320, 240), S_OK);
    // Run may return S_FALSE while the change of state is still under way, so any success code is
    // accepted.
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));

    std::string wrong;
    // The lambda stores each description in wrong, so on a timeout the message shows what the last
    // look found.
    EXPECT_TRUE(screen_->waitUntil([&] { return (wrong = screen_->barsAt(owner, 40, 30, 320, 240)).empty(); }))
        << wrong;
    OAHWND got = 0;
    EXPECT_EQ(g.window->get_Owner(&got), S_OK);
    EXPECT_EQ(got, static_cast<OAHWND>(owner));

    ASSERT_EQ(g.window->put_Visible(OAFALSE), S_OK);
    // Starts at the opposite of the expected answer, so a getter that succeeds without writing is
    // caught.
    OABOOL visible = OATRUE;
    EXPECT_EQ(g.window->get_Visible(&visible), S_OK);
    EXPECT_EQ(visible, OAFALSE);
    // The server repaints the uncovered area with the owner's background pixel on its own; the
    // test has no expose events to handle.
    EXPECT_TRUE(screen_->waitUntil([&] { return screen_->emptyAt(owner, 40, 30, 320, 240); })) << "hidden";

    ASSERT_EQ(g.window->put_Visible(OATRUE), S_OK);
    ASSERT_EQ(g.window->SetWindowPosition(300, 200, 240, 180), S_OK);
    EXPECT_TRUE(screen_->waitUntil([&] { return (wrong = screen_->barsAt(owner, 300, 200, 240, 180)).empty(); }))
        << "moved: " << wrong;
    // Only 240x160 of the old 320x240 is examined. The old area reaches (360,270) and the new one
    // starts at (300,200), so the full rectangle would overlap the moved picture; this part ends
    // at (280,190).
    EXPECT_TRUE(screen_->emptyAt(owner, 40, 30, 240, 160)) << "the old place is the owner's again";
    LONG l = 0, t = 0, w = 0, h = 0;
    EXPECT_EQ(g.window->GetWindowPosition(&l, &t, &w, &h), S_OK);
    EXPECT_EQ((std::vector<LONG>{l, t, w, h}), (std::vector<LONG>{300, 200, 240, 180}));
    EXPECT_EQ(g.window->get_Width(&w), S_OK);
    EXPECT_EQ(g.window->get_Height(&h), S_OK);
    EXPECT_EQ(w, 240);
    EXPECT_EQ(h, 180);

    EXPECT_EQ(g.control->Stop(), S_OK);
    // The graph is stopped first, so this case does not mix in the loss of an owner during
    // streaming, which has its own test.
    XDestroyWindow(screen_->get(), owner);
    XSync(screen_->get(), False);
  }
}

TEST_F(VideoRendererTest, TheVideoFollowsItsOwnerAcrossTheScreen) {
  Window owner = screen_->makeWindow(10, 10, 400, 300);
  CameraGraph g("YUY2", 320, 240);
  ASSERT_EQ(g.window->put_Owner(static_cast<OAHWND>(owner)), S_OK);
  ASSERT_EQ(g.window->SetWindowPosition(20, 20, 160, 120), S_OK);
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  Window root = DefaultRootWindow(screen_->get());
  std::string wrong;
  // The picture must be up before the move; otherwise a late first frame could hide a window that
  // failed to follow.
  ASSERT_TRUE(screen_->waitUntil([&] { return (wrong = screen_->barsAt(owner, 20, 20, 160, 120)).empty(); })) << wrong;
  // The owner goes from (10,10) to (600,400), so the video at offset (20,20) should appear at
  // (620,420) on the root. Nothing is called on the renderer in between.
  XMoveWindow(screen_->get(), owner, 600, 400);
  XSync(screen_->get(), False);
  // Read from the screen: the bars are now at the owner's new place plus their offset.
  EXPECT_TRUE(screen_->waitUntil([&] { return screen_->barsAt(root, 620, 420, 160, 120).empty(); }))
      << screen_->barsAt(root, 620, 420, 160, 120);
  // Bar 0 used to cover x 30 to 50 on the root, so (40,80) was inside it before the move.
  EXPECT_FALSE(near(screen_->pixel(root, 30 + 10, 80), kBars[0])) << "nothing left at the old place";
}

TEST_F(VideoRendererTest, WithoutAnOwnerItIsATopLevelWindowNamedAfterTheFilter) {
  CameraGraph g("RGB32", 160, 120);
  // No position was set and the graph never runs: pausing alone has to create, size and show the
  // window.
  ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
  OABOOL visible = OAFALSE;
  EXPECT_EQ(g.window->get_Visible(&visible), S_OK);
  EXPECT_EQ(visible, OATRUE) << "shown when the graph pauses";
  LONG w = 0, h = 0;
  EXPECT_EQ(g.window->get_Width(&w), S_OK);
  EXPECT_EQ(g.window->get_Height(&h), S_OK);
  EXPECT_EQ(w, 160) << "the video's size";
  EXPECT_EQ(h, 120);
  // Find it among the root's children by its name.
  Window rootReturn = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  ASSERT_TRUE(XQueryTree(screen_->get(), DefaultRootWindow(screen_->get()), &rootReturn, &parent, &children, &count));
  std::vector<std::string> names;
  for (unsigned i = 0; i < count; ++i) {
    char* name = nullptr;
    // Windows without a title are passed over. Each fetched name and the child array are allocated
    // by Xlib and must be freed with XFree.
    if (XFetchName(screen_->get(), children[i], &name) && name != nullptr) {
      names.emplace_back(name);
      XFree(name);
    }
  }
  XFree(children);
  EXPECT_NE(std::find(names.begin(), names.end(), "Preview"), names.end()) << "a top-level window \"Preview\"";
}

TEST_F(VideoRendererTest, TheOwnersDestructionIsSurvivedAndReportedOnce) {
  Window owner = screen_->makeWindow(0, 0, 320, 240);
  CameraGraph g("YUY2", 320, 240);
  ASSERT_EQ(g.window->put_Owner(static_cast<OAHWND>(owner)), S_OK);
  ASSERT_EQ(g.window->SetWindowPosition(0, 0, 320, 240), S_OK);
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  // Looks only for complaints about bar colours, which start with "bar"; the edge messages do not
  // contain that word. The rectangle fills the owner completely, so there is no surrounding colour
  // to check.
  ASSERT_TRUE(
      screen_->waitUntil([&] { return screen_->barsAt(owner, 0, 0, 320, 240).find("bar") == std::string::npos; }));
  XDestroyWindow(screen_->get(), owner);
  XSync(screen_->get(), False);
  LONG code = 0;
  EXPECT_EQ(g.events->WaitForCompletion(static_cast<LONG>(std::chrono::milliseconds(kPatience).count()), &code), S_OK);
  EXPECT_EQ(code, EC_USERABORT);
  std::this_thread::sleep_for(200ms);  // frames keep coming: no second report
  // The one counted is the event WaitForCompletion has just returned, which stays on the queue. A
  // second report during the sleep would make it 2.
  EXPECT_EQ(g.drain(EC_USERABORT), 1);
  EXPECT_EQ(g.window->SetWindowPosition(0, 0, 100, 100), E_ABORT) << "the window is gone";
  EXPECT_EQ(g.control->Stop(), S_OK);
}

TEST_F(VideoRendererTest, RefusesWindowsThatDoNotExistAndBadRectangles) {
  CameraGraph g("YUY2", 160, 120);
  Window gone = screen_->makeWindow(0, 0, 10, 10);
  XDestroyWindow(screen_->get(), gone);
  // The destruction has to reach the server before the renderer asks about the id over its own
  // connection, or the window might still be found.
  XSync(screen_->get(), False);
  EXPECT_EQ(g.window->put_Owner(static_cast<OAHWND>(gone)), E_INVALIDARG);
  EXPECT_EQ(g.window->put_MessageDrain(static_cast<OAHWND>(gone)), E_INVALIDARG);
  // Starts non-zero so that the 0 expected below must have been written by the getter.
  OAHWND owner = 1;
  EXPECT_EQ(g.window->get_Owner(&owner), S_OK);
  EXPECT_EQ(owner, 0) << "a refused owner changes nothing";
  EXPECT_EQ(g.window->SetWindowPosition(0, 0, 0, 10), E_INVALIDARG);
  EXPECT_EQ(g.window->SetWindowPosition(0, 0, 10, -1), E_INVALIDARG);
  EXPECT_EQ(g.window->put_WindowStyle(0x1), E_INVALIDARG);
  // Automation booleans are OATRUE (-1) and OAFALSE (0); other values are refused instead of being
  // taken as true.
  EXPECT_EQ(g.window->put_Visible(5), E_INVALIDARG);
  EXPECT_EQ(g.window->get_Width(nullptr), E_POINTER);
  // The connection is still good for what follows.
  EXPECT_EQ(g.window->put_WindowStyle(WS_CHILD | WS_BORDER), S_OK);
  LONG style = 0;
  EXPECT_EQ(g.window->get_WindowStyle(&style), S_OK);
  EXPECT_EQ(style, WS_CHILD | WS_BORDER);
}

TEST_F(VideoRendererTest, InputGoesToTheMessageDrain) {
  Window owner = screen_->makeWindow(0, 0, 320, 240);
  // Placed beside the owner so that neither covers the other. It selects button presses, so a
  // press sent with that mask is delivered to this connection.
  Window drain = screen_->makeWindow(400, 0, 50, 50, ButtonPressMask);
  CameraGraph g("YUY2", 160, 120);
  ASSERT_EQ(g.window->put_Owner(static_cast<OAHWND>(owner)), S_OK);
  ASSERT_EQ(g.window->put_MessageDrain(static_cast<OAHWND>(drain)), S_OK);
  ASSERT_EQ(g.window->SetWindowPosition(10, 10, 160, 120), S_OK);
  // The graph is not running, so the window has to exist and take input without any frame having
  // arrived.
  ASSERT_EQ(g.window->put_Visible(OATRUE), S_OK);
  // The video window is the owner's only child.
  Window rootReturn = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  ASSERT_TRUE(XQueryTree(screen_->get(), owner, &rootReturn, &parent, &children, &count));
  ASSERT_EQ(count, 1u);
  const Window video = children[0];
  XFree(children);
  XEvent press{};
  press.xbutton.type = ButtonPress;
  press.xbutton.window = video;
  // Relative to the video window, which sits at (10,10) in the owner. The drain should get 17 and
  // 23 unchanged; translated to the owner they would be 27 and 33.
  press.xbutton.x = 17;
  press.xbutton.y = 23;
  press.xbutton.button = Button1;
  // Propagation is off, so the event reaches only clients that selected button presses on the
  // video window itself and does not climb to the owner.
  XSendEvent(screen_->get(), video, False, ButtonPressMask, &press);
  XSync(screen_->get(), False);
  XEvent got{};
  // Does not block when nothing is there, which suits polling, and takes the event off the queue
  // when it succeeds.
  const bool arrived =
      screen_->waitUntil([&] { return XCheckTypedWindowEvent(screen_->get(), drain, ButtonPress, &got) == True; });
  ASSERT_TRUE(arrived) << "no button press at the drain";
  EXPECT_EQ(got.xbutton.x, 17);
  EXPECT_EQ(got.xbutton.y, 23);
  EXPECT_EQ(got.xbutton.button, static_cast<unsigned>(Button1));
}

TEST_F(VideoRendererTest, TheImageIsMadeAgainOnlyWhenTheSizeChanges) {
  // Declared before the graph so that it is destroyed after it, and lines written while the graph
  // goes away still find their sink.
  DiagnosticCapture capture;
  ScopedEnv level("ORVEX_DEBUG_LEVEL", "video:debug");
  // The level in the environment takes effect through this call, so it comes after the variable is
  // set and before the renderer is created.
  platform::diag::reconfigure();
  Window owner = screen_->makeWindow(0, 0, 640, 480);
  CameraGraph g("YUY2", 320, 240);
  ASSERT_EQ(g.window->put_Owner(static_cast<OAHWND>(owner)), S_OK);
  ASSERT_EQ(g.window->SetWindowPosition(0, 0, 320, 240), S_OK);
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(screen_->waitUntil([&] { return screen_->barsAt(owner, 0, 0, 320, 240).empty(); }));
  std::this_thread::sleep_for(200ms);  // several more frames
  EXPECT_EQ(capture.count(L"image 320x240"), 1) << capture.text();
  ASSERT_EQ(g.window->SetWindowPosition(100, 100, 320, 240), S_OK);  // moved, same size
  // Waiting for the picture at the new place makes sure a frame was drawn after the move;
  // otherwise the count below could be taken too early to notice a needless new image.
  ASSERT_TRUE(screen_->waitUntil([&] { return screen_->barsAt(owner, 100, 100, 320, 240).empty(); }));
  ASSERT_EQ(g.window->SetWindowPosition(0, 0, 200, 150), S_OK);
  ASSERT_TRUE(screen_->waitUntil([&] { return screen_->barsAt(owner, 0, 0, 200, 150).empty(); }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(capture.count(L"image 320x240"), 1) << capture.text();
  EXPECT_EQ(capture.count(L"image 200x150"), 1) << capture.text();
  // One line for each image made, 320x240 and 200x150.
  EXPECT_EQ(capture.count(L"in shared memory"), 2) << "Xvfb takes MIT-SHM";
  g.control->Stop();
  // Clears the variable so that the channel is configured without it. At the end of the scope this
  // object goes first and level last, which leaves the variable as it was before the test.
  ScopedEnv restore("ORVEX_DEBUG_LEVEL", nullptr);
  platform::diag::reconfigure();
}

TEST_F(VideoRendererTest, AStopEndsTheWaitForAnEarlySample) {
  // Fast pacing: the camera stamps frame n at n/30 s but makes it at once, so the renderer
  // holds each sample until its time.
  CameraGraph g("YUY2", 160, 120, "fast");
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  std::this_thread::sleep_for(300ms);
  // Stop runs on another thread so that the time it takes can be bounded. By now the camera is
  // well ahead of the clock, and the renderer should be holding a sample.
  auto stopped = std::async(std::launch::async, [&] { return g.control->Stop(); });
  ASSERT_EQ(stopped.wait_for(kPatience), std::future_status::ready) << "Stop hangs in the renderer's wait";
  EXPECT_EQ(stopped.get(), S_OK);
}

// Samples whose time has passed are shown at once and counted late; samples on time are
// waited for and not counted. The count is what the renderer says at the stop.
TEST_F(VideoRendererTest, SamplesPastTheirTimeAreShownAtOnceAndCountedLate) {
  constexpr int kPast = 10;
  constexpr int kOnTime = 10;
  constexpr unsigned long kPastColour = 0xC00000;
  constexpr unsigned long kOnTimeColour = 0x00C000;
  orvex_test::SourceOptions options;
  options.frames = kPast + kOnTime;
  options.offered = {orvex_test::videoType(MEDIASUBTYPE_RGB32, 160, 120)};
  options.fill = [](IMediaSample* sample, int frame) {
    // Ten seconds before the run's start, then from two seconds after it, 50 ms apart.
    const bool past = frame < kPast;
    // Times are in units of 100 ns from the run's start. Frame 0 starts at -10 s and frame 9 at
    // about -9.7 s; frame 10 starts at 2 s and frame 19 at 24'500'000, or 2.45 s. The two-second
    // gap gives the test time to see the first colour before the second replaces it.
    REFERENCE_TIME start = past ? -100'000'000 + frame * 333'333 : 20'000'000 + (frame - kPast) * 500'000;
    REFERENCE_TIME end = start + 333'333;
    sample->SetTime(&start, &end);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const unsigned long colour = past ? kPastColour : kOnTimeColour;
    for (LONG i = 0; i + 3 < sample->GetSize(); i += 4) {
      // RGB32 lies in memory as blue, green, red and a filler byte, so 0xC00000 becomes 00 00 C0
      // 00. One flat colour per frame makes the row order irrelevant.
      data[i] = static_cast<BYTE>(colour & 0xFF);
      data[i + 1] = static_cast<BYTE>((colour >> 8) & 0xFF);
      data[i + 2] = static_cast<BYTE>((colour >> 16) & 0xFF);
      data[i + 3] = 0;
    }
    sample->SetActualDataLength(sample->GetSize());
    return S_OK;
  };
  ComPtr<IBaseFilter> renderer;
  ASSERT_EQ(CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.putVoid()),
            S_OK);
  auto window = renderer.as<IVideoWindow>();
  const Window owner = screen_->makeWindow(0, 0, 320, 240);
  ASSERT_EQ(window->put_Owner(static_cast<OAHWND>(owner)), S_OK);
  ASSERT_EQ(window->SetWindowPosition(0, 0, 160, 120), S_OK);
  DiagnosticCapture capture;
  ScopedEnv level("ORVEX_DEBUG_LEVEL", "video:info");
  platform::diag::reconfigure();
  {
    auto source = orvex_test::TestSource::make(options);
    orvex_test::Chain chain({ComPtr<IBaseFilter>(source.get()), renderer});
    ASSERT_EQ(chain.connectResult(), S_OK);
    ASSERT_EQ(chain.pause(), S_OK);
    ASSERT_EQ(chain.run(), S_OK);
    // The past samples come and go at once; the window shows them until the on-time ones.
    EXPECT_TRUE(screen_->waitUntil([&] { return near(screen_->pixel(owner, 80, 60), kPastColour); }))
        << hex(screen_->pixel(owner, 80, 60));
    EXPECT_TRUE(chain.graph().waitFor(EC_COMPLETE));
    // The end of the stream is reported after the last sample has been shown, and that picture
    // stays up, so a single read is enough.
    EXPECT_TRUE(near(screen_->pixel(owner, 80, 60), kOnTimeColour)) << hex(screen_->pixel(owner, 80, 60));
    EXPECT_EQ(chain.stop(), S_OK);
  }
  const std::string text = [&] {
    // Copied character by character, which is enough for the ASCII digits and words searched for.
    const std::wstring wide = capture.text();
    return std::string(wide.begin(), wide.end());
  }();
  // The matches point into text, so text has to be a named string that outlives them.
  std::smatch counts;
  ASSERT_TRUE(std::regex_search(text, counts, std::regex(R"((\d+) frames shown so far, (\d+) late)"))) << text;
  EXPECT_EQ(std::stoi(counts[1]), kPast + kOnTime) << "late samples are shown too";
  // An on-time sample woken more than 20 ms after its time on a loaded machine counts late
  // as well: only "not all of them" is certain.
  EXPECT_GE(std::stoi(counts[2]), kPast);
  EXPECT_LT(std::stoi(counts[2]), kPast + kOnTime);
  ScopedEnv restore("ORVEX_DEBUG_LEVEL", nullptr);
  platform::diag::reconfigure();
}

TEST_F(VideoRendererTest, WhereTheServerHasNoSharedMemoryPlainImagesShowTheBars) {
  std::string why;
  bool missing = false;
  // Starts a second server with the extension switched off. The suite's server is already running,
  // so Xvfb is present and a failed start here is a failure, not a reason to skip.
  auto plain = orvex_test::XvfbServer::start(640, 480, why, missing, {"-extension", "MIT-SHM"});
  ASSERT_TRUE(plain) << why;
  // Redirects only renderers created in this scope; afterwards DISPLAY names the suite's server
  // again.
  ScopedEnv display("DISPLAY", plain->name().c_str());
  Screen screen(plain->name());
  ASSERT_TRUE(screen.open());
  DiagnosticCapture capture;
  ScopedEnv level("ORVEX_DEBUG_LEVEL", "video:debug");
  platform::diag::reconfigure();
  Window owner = screen.makeWindow(0, 0, 400, 300);
  {
    CameraGraph g("YUY2", 320, 240);
    ASSERT_EQ(g.window->put_Owner(static_cast<OAHWND>(owner)), S_OK);
    ASSERT_EQ(g.window->SetWindowPosition(30, 20, 320, 240), S_OK);
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    std::string wrong;
    EXPECT_TRUE(screen.waitUntil([&] { return (wrong = screen.barsAt(owner, 30, 20, 320, 240)).empty(); })) << wrong;
    EXPECT_EQ(g.control->Stop(), S_OK);
  }
  // The picture looks the same with either kind of image, so the log line is what proves which one
  // was used.
  EXPECT_EQ(capture.count(L"image 320x240 in process memory"), 1) << capture.text();
  ScopedEnv restore("ORVEX_DEBUG_LEVEL", nullptr);
  platform::diag::reconfigure();
}

// The program's own handling of a broken connection, installed before any renderer: it
// must go on being called for the program's connections, and never for a renderer's.
std::atomic<int> programIoCalls{0};
std::atomic<Display*> programIoDisplay{nullptr};
int programIoHandler(Display* display) {
  programIoCalls.fetch_add(1);
  programIoDisplay.store(display);
  return 0;
}
// Xlib ends the process after an I/O error handler returns, unless the display has an exit handler
// that returns instead. This empty one keeps the test alive.
void programIoExit(Display* /*display*/, void* /*data*/) {}

// CPU time of the whole process, every thread.
std::chrono::nanoseconds processCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// One renderer's server is killed while it shows video and another renderer, on a server of
// its own, goes on: the process lives on, the loss is posted once, nothing spins, and the
// graph stops and goes without hanging. Each test runs in a process of its own (ctest), so
// the handler installed here is seen by no other test.
TEST(VideoRendererServerDeath, TheProcessOutlivesTheServerAndTheLossIsPosted) {
  std::string why;
  bool missing = false;
  auto dying = orvex_test::XvfbServer::start(640, 480, why, missing);
  if (!dying && missing) GTEST_SKIP() << why;
  ASSERT_TRUE(dying) << why;
  // Not skipped when missing: the first server has just started, so the program is there.
  auto staying = orvex_test::XvfbServer::start(640, 480, why, missing);
  ASSERT_TRUE(staying) << why;
  // Installed before the renderers exist, so that one of them replacing it for the program's
  // connections would show in the counts below.
  const XIOErrorHandler before = XSetIOErrorHandler(programIoHandler);
  DiagnosticCapture capture;
  ScopedEnv level("ORVEX_DEBUG_LEVEL", "video:info");
  platform::diag::reconfigure();

  Screen screenA(dying->name());
  Screen screenB(staying->name());
  ASSERT_TRUE(screenA.open());
  ASSERT_TRUE(screenB.open());
  // Only this connection will be used after its server has died. The exit handler is set per
  // display, so the renderer's own connection gets no protection from it.
  XSetIOErrorExitHandler(screenA.get(), programIoExit, nullptr);
  const Window ownerA = screenA.makeWindow(0, 0, 400, 300);
  const Window ownerB = screenB.makeWindow(0, 0, 400, 300);
  // Optional so that each graph can be built while its own DISPLAY is in force and destroyed at a
  // chosen point. The ids differ from "shown", so building the second leaves the first one's
  // device alone.
  std::optional<CameraGraph> a;
  std::optional<CameraGraph> b;
  {
    ScopedEnv display("DISPLAY", dying->name().c_str());
    a.emplace("YUY2", 320, 240, "realtime", "dying");
  }
  {
    ScopedEnv display("DISPLAY", staying->name().c_str());
    b.emplace("YUY2", 320, 240, "realtime", "staying");
  }
  for (auto* g : {&*a, &*b}) {
    ASSERT_EQ(g->window->put_Owner(static_cast<OAHWND>(g == &*a ? ownerA : ownerB)), S_OK);
    ASSERT_EQ(g->window->SetWindowPosition(10, 10, 320, 240), S_OK);
    ASSERT_TRUE(SUCCEEDED(g->control->Run()));
  }
  std::string wrong;
  ASSERT_TRUE(screenA.waitUntil([&] { return (wrong = screenA.barsAt(ownerA, 10, 10, 320, 240)).empty(); })) << wrong;
  ASSERT_TRUE(screenB.waitUntil([&] { return (wrong = screenB.barsAt(ownerB, 10, 10, 320, 240)).empty(); })) << wrong;

  dying->kill();

  LONG code = 0;
  EXPECT_EQ(a->events->WaitForCompletion(static_cast<LONG>(std::chrono::milliseconds(kPatience).count()), &code), S_OK);
  EXPECT_EQ(code, EC_USERABORT);
  // Checked before the test touches its own dead connection, since from then on the count is no
  // longer zero.
  EXPECT_EQ(programIoCalls.load(), 0) << "the renderer's broken connection reached the program's handler";
  // The program's own connection to the dead server still goes to the program's handler.
  XSync(screenA.get(), False);
  EXPECT_EQ(programIoCalls.load(), 1);
  EXPECT_EQ(programIoDisplay.load(), screenA.get());

  // Frames keep coming to the dead renderer; no thread may turn that into a busy loop.
  const auto cpuBefore = processCpu();
  const auto wallBefore = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1s);
  // CPU seconds divided by elapsed seconds: 0.2 s of work in one second gives 0.2, while a single
  // spinning thread adds about 1. The second renderer keeps drawing meanwhile, and its share is
  // included.
  const double cpuShare = std::chrono::duration<double>(processCpu() - cpuBefore).count() /
                          std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  EXPECT_LT(cpuShare, 0.5) << "the process used " << cpuShare << " of a core after the server died";
  EXPECT_EQ(a->drain(EC_USERABORT), 1) << "posted once";
  EXPECT_EQ(a->window->SetWindowPosition(0, 0, 100, 100), E_ABORT) << "the window is gone with its server";

  // The other renderer still draws: moved, its picture appears at the new place.
  ASSERT_EQ(b->window->SetWindowPosition(60, 40, 320, 240), S_OK);
  EXPECT_TRUE(screenB.waitUntil([&] { return (wrong = screenB.barsAt(ownerB, 60, 40, 320, 240)).empty(); })) << wrong;

  auto stopped = std::async(std::launch::async, [&] {
    const HRESULT hr = a->control->Stop();
    // The destructor runs on the worker thread too, so a hang while releasing is timed as well as
    // one in Stop. The test must not use the graph after this.
    a.reset();  // the renderer and its dead connection go
    return hr;
  });
  ASSERT_EQ(stopped.wait_for(kPatience), std::future_status::ready) << "Stop or release hangs on the dead connection";
  EXPECT_EQ(stopped.get(), S_OK);
  EXPECT_EQ(b->control->Stop(), S_OK);
  b.reset();
  // Counted after both graphs are gone: the orderly end of the second renderer must not be
  // reported as a loss.
  EXPECT_EQ(capture.count(L"the connection to the X server was lost"), 1) << capture.text();
  XSetIOErrorHandler(before);
  ScopedEnv restore("ORVEX_DEBUG_LEVEL", nullptr);
  platform::diag::reconfigure();
}

TEST(VideoRendererHeadless, ConsumesLikeANullRendererAndAnswersEFail) {
  ScopedEnv noDisplay("DISPLAY", nullptr);
  DiagnosticCapture capture;
  ScopedEnv level("ORVEX_DEBUG_LEVEL", "video:warning");
  platform::diag::reconfigure();
  CameraGraph g("YUY2", 160, 120, "fast");
  // The warning is written while the graph is built, so it is there before anything runs, and the
  // pins connect all the same.
  EXPECT_NE(capture.text().find(L"DISPLAY is not set"), std::wstring::npos) << capture.text();
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  std::this_thread::sleep_for(100ms);
  OAHWND owner = 0;
  OABOOL visible = 0;
  LONG value = 0;
  // The same E_FAIL comes back for made-up window ids and for valid arguments: without a display
  // the argument makes no difference. With one, a window that does not exist gives E_INVALIDARG
  // instead.
  EXPECT_EQ(g.window->put_Owner(0x1234), E_FAIL);
  EXPECT_EQ(g.window->get_Owner(&owner), E_FAIL);
  EXPECT_EQ(g.window->put_MessageDrain(0x1234), E_FAIL);
  EXPECT_EQ(g.window->put_WindowStyle(WS_CHILD), E_FAIL);
  EXPECT_EQ(g.window->SetWindowPosition(0, 0, 10, 10), E_FAIL);
  EXPECT_EQ(g.window->put_Visible(OATRUE), E_FAIL);
  EXPECT_EQ(g.window->get_Visible(&visible), E_FAIL);
  EXPECT_EQ(g.window->get_Width(&value), E_FAIL);
  EXPECT_EQ(g.control->Stop(), S_OK);
  platform::diag::reconfigure();
}

}  // namespace
