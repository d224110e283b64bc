// SPDX-License-Identifier: LGPL-2.1-or-later
// Runs independent capture graphs on several threads at once: each thread makes its own
// virtual camera, builds camera -> frame grabber -> null renderer, starts it, waits for
// frames, stops and destroys it, several rounds. It also writes trace lines of its own in
// between. Prints one line per thread ("thread <n>: <frames> frames") and exits 0 when every
// round saw frames; a test runs it with tracing on and off.
#include <Orvex/Orvex.h>

#include <platform/virtualcamera.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Orvex;

void countFrame(void* context, smart_com<IMediaSample>&) { ++*static_cast<std::atomic<int>*>(context); }

// One round on one thread; the frames it saw, or -1 with `error` set.
int runRound(int thread, int round, std::string& error) {
  const std::string id = "threads" + std::to_string(thread) + "r" + std::to_string(round);
  const std::string json = R"({"devices":[{"id":")" + id + R"(","friendlyName":"Thread Camera )" +
                           std::to_string(thread) +
                           R"(","pacing":"fast","capabilities":[{"subtype":"RGB24","size":[64,48]}]}]})";
  const auto ids = platform::vcam::addDevices(json, "graph_threads_probe");
  if (ids.size() != 1) {
    error = "device " + id + " not added";
    return -1;
  }
  std::atomic<int> frames{0};
  try {
    CVideoCaptureDeviceInfo info;
    const std::wstring displayName = L"@device:vcam:" + ids[0];
    const auto devices = CVideoCaptureDevice::getSystemCaptureDevices();
    for (const auto& d : *devices)
      if (d.getDisplayName() == displayName) info = d;
    CVideoCaptureDevice camera(info);
    CFrameGrabber grabber;
    CFilter renderer(CLSID_NullRenderer, L"Null Renderer");
    {
      CFilterGraph graph;
      graph.addFilter(camera);
      graph.addFilter(grabber);
      graph.addFilter(renderer);
      graph.connect(*camera.getCategoryPin(PIN_CATEGORY_CAPTURE), *grabber.getInputPin(0));
      graph.connect(*grabber.getOutputPin(0), *renderer.getInputPin(0));
      grabber.addCB(&frames, &countFrame);
      logutil::getInstance() << "thread " + std::to_string(thread) + " round " + std::to_string(round) + " starts\n";
      graph.startGraph();
      for (int i = 0; i < 1000 && frames < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      graph.stopGraph();
      grabber.removeCB(&countFrame);
    }
  } catch (const COrvexException& e) {
    error = e.what();
    frames = -1;
  }
  platform::vcam::removeDevice(ids[0]);
  return frames;
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 8;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  std::vector<int> seen(static_cast<std::size_t>(threads), 0);
  std::vector<std::string> errors(static_cast<std::size_t>(threads));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int r = 0; r < rounds; ++r) {
        const int n = runRound(t, r, errors[static_cast<std::size_t>(t)]);
        if (n <= 0) {
          seen[static_cast<std::size_t>(t)] = -1;
          return;
        }
        seen[static_cast<std::size_t>(t)] += n;
      }
    });
  }
  for (std::thread& w : workers) w.join();
  int rc = 0;
  for (int t = 0; t < threads; ++t) {
    std::cout << "thread " << t << ": " << seen[static_cast<std::size_t>(t)] << " frames"
              << (errors[static_cast<std::size_t>(t)].empty() ? "" : " (" + errors[static_cast<std::size_t>(t)] + ")")
              << "\n";
    if (seen[static_cast<std::size_t>(t)] <= 0) rc = 3;
  }
  return rc;
}
