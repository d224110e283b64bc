// SPDX-License-Identifier: LGPL-2.1-or-later
// viewer: a program that owns an X11 window and shows the first camera inside it. The video
// takes the window's upper part, a strip below it stays the program's own, and the video
// follows when the window is resized.
//
//   viewer [--seconds S]     (until the window is closed when no time is given)
#include <Orvex/Orvex.h>

#include <platform/devenum.h>
#include <platform/videowindow.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kMargin = 8;
constexpr int kStrip = 40;  // the program's own part, under the video

// The video's rectangle in a window of width x height.
void placeVideo(Orvex::IVideoWindowRenderer& renderer, int width, int height) {
  const int w = width - 2 * kMargin;
  const int h = height - 2 * kMargin - kStrip;
  if (w > 0 && h > 0) renderer.setWindowPosition(kMargin, kMargin, w, h);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 0;  // 0: until the window is closed
  if (argc == 3 && std::strcmp(argv[1], "--seconds") == 0) {
    seconds = std::atof(argv[2]);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: viewer [--seconds S]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "viewer: no X display (is DISPLAY set?)\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  int width = 640;
  int height = 480 + kStrip;
  Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, 0, 0x303030);
  XStoreName(display, window, "Orvex viewer");
  Atom closeAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &closeAtom, 1);
  XSelectInput(display, window, StructureNotifyMask | ButtonPressMask | KeyPressMask);
  XMapWindow(display, window);
  XSync(display, False);

  int rc = 0;
  try {
    auto cameras = Orvex::CFilter::getAvailableFilters(CLSID_VideoInputDeviceCategory);
    if (cameras->empty()) throw Orvex::COrvexException("no capture device");
    Orvex::CFilter camera((*cameras)[0]);
    Orvex::CFilterGraph graph;
    graph.addFilter(camera);
    smart_ptr<Orvex::IVideoWindowRenderer> renderer = Orvex::CreateRenderer(Orvex::VideoWindowRendererCaps{});
    renderer->getFilter()->addToGraph(graph);
    graph.connect(*camera.getOutputPin(0), *renderer->getFilter()->getInputPin(0));
    renderer->getFilter()->connect();
    // Our window owns the video window and receives its clicks and keys.
    // NOLINTNEXTLINE(performance-no-int-to-ptr): an HWND carries the X11 window id
    renderer->setOwner(reinterpret_cast<HWND>(window));
    renderer->setWindowStyle(WS_CHILD | WS_CLIPSIBLINGS);
    placeVideo(*renderer, width, height);
    renderer->setVisible(true);
    graph.startGraph();
    std::printf("viewer: showing %s in window 0x%lx\n",
                Orvex::strWCharToString((*cameras)[0].getFriendlyName()).c_str(), window);
    std::fflush(stdout);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    bool running = true;
    while (running) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ConfigureNotify && (event.xconfigure.width != width || event.xconfigure.height != height)) {
          width = event.xconfigure.width;
          height = event.xconfigure.height;
          placeVideo(*renderer, width, height);
        } else if (event.type == ButtonPress) {
          std::printf("viewer: click at %d,%d\n", event.xbutton.x, event.xbutton.y);
          std::fflush(stdout);
        } else if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == closeAtom) {
          running = false;
        }
      }
      if (seconds > 0 && std::chrono::steady_clock::now() >= deadline) break;
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, 100);
    }
    graph.stopGraph();
  } catch (const Orvex::COrvexException& e) {
    std::fprintf(stderr, "viewer: %s\n", e.what());
    rc = 1;
  }
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return rc;
}
