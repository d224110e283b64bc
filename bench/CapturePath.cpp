// SPDX-License-Identifier: LGPL-2.1-or-later
// The library's capture path: virtual camera (as fast as possible) -> CFrameGrabber with a
// callback -> null renderer, built with CFilterGraph, once without a pattern (the path
// alone) and once with the colour bars and frame counter drawn; the time
// getAvailableVideoFormats takes for a device with four capability entries; and the time
// adding many virtual devices in one description takes. captureV4l2 runs the same path on a
// V4L2 source over the emulated device (ORVEX_V4L2_EMULATE, 1920x1080 YUY2 made on demand in
// the dequeue); bench/v4l2-peers.sh runs ffmpeg and v4l2-ctl on that device beside it.
//
// Counters: ns_per_frame, fps and allocs_per_frame (capture, captureBars, captureV4l2: heap
// allocations of the whole process while measuring, counted by AllocationCounter),
// ns_per_call (format list), ms_per_description and us_per_device (addDevices).
#include "GrabberGraph.h"
#include "StreamMeter.h"
#include "VirtualDevices.h"

#include <Orvex/Orvex.h>

#include <platform/capture.h>
#include <platform/grabber.h>
#include <platform/virtualcamera.h>

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

using orvex_bench::GrabberGraph;
using orvex_bench::StreamMeter;
using orvex_bench::VirtualDevices;

using Orvex::CFrameGrabber;
using Orvex::CPin;
using Orvex::CVideoCaptureDevice;
using Orvex::CVideoCaptureDeviceInfo;
using Orvex::CVideoFormat;

constexpr std::uint64_t kFramesPerIteration = 2000;

// Adds a device from a description and finds it in the capture-device list.
CVideoCaptureDevice addDevice(const std::string& name, const std::string& capabilities,
                              const std::string& pattern = "none") {
  const std::string json = R"({"devices": [{"id": ")" + name + R"(", "friendlyName": ")" + name +
                           R"(", "pacing": "fast", "pattern": ")" + pattern + R"(", "capabilities": [)" + capabilities +
                           "]}]}";
  return CVideoCaptureDevice(VirtualDevices::add(json, "capture_path", name));
}

struct Frames {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t count = 0;

  static void onFrame(void* context, smart_com<IMediaSample>&) {
    auto* self = static_cast<Frames*>(context);
    std::uint64_t n = 0;
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      n = ++self->count;
    }
    if (n % kFramesPerIteration == 0) self->changed.notify_all();
  }
};

// The device under test -> CFrameGrabber with a counting callback -> null renderer.
void measure(benchmark::State& state, CVideoCaptureDevice device) {
  GrabberGraph chain;
  CFrameGrabber grabber;
  chain.add(device, grabber);
  chain.connect(*device.getCategoryPin(PIN_CATEGORY_CAPTURE));
  Frames frames;
  grabber.addCB(&frames, &Frames::onFrame);
  chain.graph().startGraph();

  // The first frames warm up (threads, pools, first-time allocations).
  {
    std::unique_lock<std::mutex> lock(frames.mutex);
    frames.changed.wait(lock, [&] { return frames.count >= kFramesPerIteration; });
  }
  // Whole batches: the count of the iterations, not the callback's, which runs on.
  std::uint64_t measured = 0;
  StreamMeter meter;
  meter.start(0);
  for (auto _ : state) {
    std::unique_lock<std::mutex> lock(frames.mutex);
    const std::uint64_t target = (frames.count / kFramesPerIteration + 1) * kFramesPerIteration;
    frames.changed.wait(lock, [&] { return frames.count >= target; });
    measured += kFramesPerIteration;
  }
  meter.stop(measured);
  chain.graph().stopGraph();
  grabber.removeCB(&Frames::onFrame);
  state.counters["ns_per_frame"] = meter.nsPerFrame();
  state.counters["fps"] = meter.framesPerSecond();
  state.counters["allocs_per_frame"] = meter.allocationsPerFrame();
}

void runCapture(benchmark::State& state, const std::string& pattern) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const std::string name = "Bench " + pattern + " " + std::to_string(width) + "x" + std::to_string(height);
  try {
    measure(state,
            addDevice(name,
                      R"({"subtype": "YUY2", "size": [)" + std::to_string(width) + ", " + std::to_string(height) + "]}",
                      pattern));
  } catch (const Orvex::COrvexException& e) {
    state.SkipWithError(e.what());
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// The emulated V4L2 device of the environment's description (see main below).
void captureV4l2(benchmark::State& state) {
  try {
    smart_ptr<std::vector<CVideoCaptureDeviceInfo>> devices = CVideoCaptureDevice::getSystemCaptureDevices();
    for (const CVideoCaptureDeviceInfo& info : *devices) {
      if (info.getDisplayName().rfind(L"@device:v4l2:", 0) != 0) continue;
      measure(state, CVideoCaptureDevice(info));
      return;
    }
    state.SkipWithError("no V4L2 device listed (ORVEX_V4L2_EMULATE)");
  } catch (const Orvex::COrvexException& e) {
    state.SkipWithError(e.what());
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

void capture(benchmark::State& state) { runCapture(state, "none"); }
void captureBars(benchmark::State& state) { runCapture(state, "bars"); }

void formatList(benchmark::State& state) {
  try {
    CVideoCaptureDevice device = addDevice("Bench formats", R"(
      {"subtype": "YUY2", "minSize": [160, 120], "maxSize": [1920, 1080], "granularity": [160, 120], "frameRates": [30, 15]},
      {"subtype": "RGB24", "minSize": [160, 120], "maxSize": [1280, 720], "granularity": [8, 8], "frameRates": [30]},
      {"subtype": "UYVY", "minSize": [320, 240], "maxSize": [1280, 960], "granularity": [320, 240], "frameRates": [30]},
      {"subtype": "MJPG", "size": [1920, 1080], "frameRates": [30]})");
    smart_ptr<CPin> pin = device.getCategoryPin(PIN_CATEGORY_CAPTURE);
    std::size_t formats = 0;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
      auto list = pin->getAvailableVideoFormats(static_cast<tagAnalogVideoStandard>(-1));
      formats = list->size();
      benchmark::DoNotOptimize(formats);
    }
    state.counters["formats"] = double(formats);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.counters["ns_per_call"] = seconds * 1e9 / double(state.iterations());
  } catch (const Orvex::COrvexException& e) {
    state.SkipWithError(e.what());
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// One description of state.range(0) devices without ids, added to an empty list.
void addDevices(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::string json = R"({"devices": [)";
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) json += ",\n";
    json += R"({"friendlyName": "Bench Device", "capabilities": [{"subtype": "YUY2", "size": [640, 480]}]})";
  }
  json += "]}";
  double seconds = 0;
  for (auto _ : state) {
    platform::vcam::removeAllDevices();
    const auto started = std::chrono::steady_clock::now();
    const auto ids = platform::vcam::addDevices(json, "bench");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (ids.size() != count) state.SkipWithError("not every device was added");
  }
  platform::vcam::removeAllDevices();
  state.counters["ms_per_description"] = seconds * 1e3 / double(state.iterations());
  state.counters["us_per_device"] = seconds * 1e6 / double(state.iterations()) / double(count);
}

}  // namespace

BENCHMARK(capture)->Args({640, 480})->Args({1920, 1080})->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(captureBars)->Args({1920, 1080})->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(addDevices)->Arg(1000)->Arg(8000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(formatList)->Unit(benchmark::kMicrosecond);
BENCHMARK(captureV4l2)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Without a description in the environment, one emulated 1920x1080 YUY2 device that fills a
// buffer in the dequeue that takes it (no producer thread, so the source's own cost shows).
int main(int argc, char** argv) {
  std::string description;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): before any thread starts
  if (std::getenv("ORVEX_V4L2_EMULATE") == nullptr) {
    description = "/tmp/orvex-capture-path-" + std::to_string(::getpid()) + ".json";
    if (FILE* f = std::fopen(description.c_str(), "w")) {
      std::fputs(R"({"devices": [{"paths": ["/dev/video0"], "card": "Bench V4L2", "pacing": "ondemand",
        "formats": [{"fourcc": "YUYV", "sizes": [[1920, 1080]], "intervals": [[1, 30]]}]}]})",
                 f);
      std::fclose(f);
      setenv("ORVEX_V4L2_EMULATE", description.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!description.empty()) std::remove(description.c_str());
  return 0;
}
