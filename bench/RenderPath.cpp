// SPDX-License-Identifier: LGPL-2.1-or-later
// The display path: virtual camera 1920x1080 YUY2 as fast as downstream takes it -> the
// library's renderer (CreateRenderer) in a top-level window of the given size, with no graph
// clock (every frame drawn at once, like a sink with sync=false). The camera vanishes after
// --frames frames, which ends the run; the renderer draws each frame before the camera makes
// the next, so that many were drawn.
//
//   render_path --width W --height H [--frames N]
// prints one line: frames, seconds, frames/s and this process's CPU time per frame. Needs an
// X display (bench/render_path.py starts a private Xvfb and pairs it with GStreamer).
#include <Orvex/Orvex.h>

#include <platform/graph.h>
#include <platform/virtualcamera.h>

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

struct End {
  std::mutex mutex;
  std::condition_variable changed;
  long code = 0;
  static void onEvent(void* context, long eventCode, long, long) {
    auto* self = static_cast<End*>(context);
    std::lock_guard<std::mutex> lock(self->mutex);
    if (self->code == 0) self->code = eventCode;
    self->changed.notify_all();
  }
};

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  long width = 1920;
  long height = 1080;
  long frames = 600;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--width") == 0) width = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--height") == 0) height = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::atol(argv[i + 1]);
  }
  if (width < 1 || height < 1 || frames < 1) {
    std::fprintf(stderr, "usage: render_path --width W --height H [--frames N]\n");
    return 2;
  }
  const std::string json = R"({"devices": [{"id": "render", "friendlyName": "Render Bench", "pacing": "fast",
      "vanishAfterFrames": )" +
                           std::to_string(frames) +
                           R"(, "capabilities": [{"subtype": "YUY2", "size": [1920, 1080], "frameRates": [30]}]}]})";
  platform::vcam::removeAllDevices();
  platform::vcam::addDevices(json, "render_path");
  try {
    End end;
    Orvex::CFilterGraph graph;
    graph.getMediaEvent()->registerCallback(&End::onEvent, &end);
    auto devices = Orvex::CVideoCaptureDevice::getSystemCaptureDevices();
    Orvex::CVideoCaptureDevice camera((*devices)[0]);
    graph.addFilter(camera);
    smart_ptr<Orvex::IVideoWindowRenderer> renderer = Orvex::CreateRenderer(Orvex::VideoWindowRendererCaps{});
    renderer->getFilter()->addToGraph(graph);
    graph.connect(*camera.getCategoryPin(PIN_CATEGORY_CAPTURE), *renderer->getFilter()->getInputPin(0));
    renderer->setWindowPosition(0, 0, width, height);
    renderer->setVisible(true);
    graph.setReferenceClock(smart_com<IReferenceClock>());  // no clock: nothing waits

    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    graph.startGraph();
    {
      std::unique_lock<std::mutex> lock(end.mutex);
      if (!end.changed.wait_for(lock, std::chrono::seconds(600), [&] { return end.code != 0; })) {
        std::fprintf(stderr, "render_path: no end after 600 s\n");
        return 1;
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpuSeconds() - cpu0;
    graph.stopGraph();
    std::printf("orvex %ldx%ld: %ld frames in %.3f s = %.1f frames/s, client CPU %.2f ms/frame\n", width, height,
                frames, seconds, static_cast<double>(frames) / seconds, cpu * 1000 / static_cast<double>(frames));
  } catch (const Orvex::COrvexException& e) {
    std::fprintf(stderr, "render_path: %s\n", e.what());
    return 1;
  }
  return 0;
}
