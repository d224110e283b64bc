// SPDX-License-Identifier: LGPL-2.1-or-later
// The cost of a frame's trip through a graph: push source -> sample grabber (with a
// callback) -> null renderer, built by the filter graph manager, streaming as fast as the
// graph allows. The source does not touch its buffers, so the figure is the engine's own
// cost per frame, not the cost of filling or copying pixels.
//
// Counters: ns_per_frame, fps and allocs_per_frame (heap allocations of the whole process
// while the benchmark measures, counted by AllocationCounter).
//
// `graph_throughput --frames=N [--size=WxH]` skips Google Benchmark: it builds the same graph,
// streams at least N frames, stops, and prints how many frames went through. Run under
// callgrind with two values of N, the difference of the instruction counts divided by the
// difference of the printed counts is the cost of one frame without the cost of building
// and stopping the graph.
#include "StreamMeter.h"

#include <platform/base/PushSourceFilter.h>
#include <platform/com.h>
#include <platform/comobject.h>
#include <platform/grabber.h>
#include <platform/graph.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

using orvex_bench::StreamMeter;

using platform::ComPtr;

ORVEX_DEFINE_GUID(CLSID_BenchSource, 0x5E57F17E, 0x00B0, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);

constexpr REFERENCE_TIME kFrameDuration = 333333;

// ---- A source that only hands its buffers on -------------------------------------------
class IdlePin : public platform::PushSourcePin {
 public:
  IdlePin(platform::PushSourceFilter* filter, LONG width, LONG height)
      : PushSourcePin(filter, L"Out", platform::StreamControlSupport::NotOffered) {
    VIDEOINFOHEADER vih{};
    vih.AvgTimePerFrame = kFrameDuration;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = width;
    vih.bmiHeader.biHeight = height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = 32;
    vih.bmiHeader.biCompression = BI_RGB;
    vih.bmiHeader.biSizeImage = static_cast<DWORD>(width * 4 * height);
    type_->majortype = MEDIATYPE_Video;
    type_->subtype = MEDIASUBTYPE_RGB32;
    type_->bFixedSizeSamples = TRUE;
    type_->lSampleSize = vih.bmiHeader.biSizeImage;
    type_.setFormat(FORMAT_VideoInfo, &vih, sizeof vih);
  }

 protected:
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override {
    return platform::mediaTypesEqual(mt, type_.get()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT getMediaType(ULONG position, platform::OwnedMediaType& mt) override {
    return position == 0 ? mt.assign(type_.get()) : S_FALSE;
  }
  HRESULT decideBufferSize(ALLOCATOR_PROPERTIES& props) override {
    props.cBuffers = std::max<LONG>(props.cBuffers, 4);
    return S_OK;
  }
  // Its own times, as a stored source has: the base then asks no clock.
  HRESULT fillSample(IMediaSample* sample) override {
    REFERENCE_TIME start = frame_ * kFrameDuration;
    REFERENCE_TIME end = start + kFrameDuration;
    ++frame_;
    return sample->SetTime(&start, &end);
  }

 private:
  platform::OwnedMediaType type_;
  REFERENCE_TIME frame_ = 0;
};

class IdleSource : public platform::PushSourceFilter {
 public:
  IdleSource(LONG width, LONG height)
      : PushSourceFilter(CLSID_BenchSource, platform::SourceKind::Stored), pin_(this, width, height) {
    addSourcePin(&pin_);
  }
  IPin* output() { return &pin_; }

 private:
  IdlePin pin_;
};

// ---- The grabber's callback: counts frames and wakes the benchmark at a target ---------
class Counter : public platform::ComObject<ISampleGrabberCB> {
 public:
  HRESULT SampleCB(double, IMediaSample*) override {
    const long n = frames_.fetch_add(1, std::memory_order_relaxed) + 1;
    // One wake-up per target: the waiting thread neither polls the counter nor gets a
    // futex call for every frame.
    long target = target_.load();
    if (n >= target && target_.compare_exchange_strong(target, kNoTarget)) {
      reached_.fetch_add(1);
      reached_.notify_all();
    }
    return S_OK;
  }
  HRESULT BufferCB(double, BYTE*, LONG) override { return S_OK; }

  long frames() const { return frames_.load(std::memory_order_relaxed); }
  // Blocks until `target` frames have passed in all.
  void waitUntil(long target) {
    long seen = reached_.load();
    target_.store(target);
    while (frames_.load() < target) {
      reached_.wait(seen);
      seen = reached_.load();
    }
  }

 private:
  static constexpr long kNoTarget = std::numeric_limits<long>::max();
  // Apart, so the waiting thread does not pull the streaming thread's line.
  alignas(64) std::atomic<long> frames_{0};
  alignas(64) std::atomic<long> target_{kNoTarget};
  alignas(64) std::atomic<long> reached_{0};
};

ComPtr<IPin> pinOf(IBaseFilter* filter, PIN_DIRECTION direction) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.put()))) return nullptr;
  for (ComPtr<IPin> pin; pins->Next(1, pin.put(), nullptr) == S_OK;) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction) return pin;
  }
  return nullptr;
}

constexpr long kBatch = 2000;  // frames per benchmark iteration, and of the warm-up

// source -> grabber (callback `counter`) -> null renderer, built by the graph manager.
struct BenchGraph {
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<Counter> counter;
  const char* error = nullptr;  // set when the graph could not be built
};

BenchGraph buildGraph(LONG width, LONG height) {
  BenchGraph g;
  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> grabberFilter, renderer;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.putVoid())) ||
      FAILED(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              grabberFilter.putVoid())) ||
      FAILED(
          CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.putVoid()))) {
    g.error = "cannot create the graph, the grabber or the null renderer";
    return g;
  }
  auto source = platform::makeComObject<IdleSource>(width, height);
  auto counter = platform::makeComObject<Counter>();
  auto grabber = grabberFilter.as<ISampleGrabber>();
  ComPtr<IMediaControl> control = graph.as<IMediaControl>();
  if (!grabber || !control || FAILED(grabber->SetCallback(counter.get(), 0)) ||
      FAILED(graph->AddFilter(source.get(), L"source")) || FAILED(graph->AddFilter(grabberFilter.get(), L"grabber")) ||
      FAILED(graph->AddFilter(renderer.get(), L"null")) ||
      FAILED(graph->Connect(source->output(), pinOf(grabberFilter.get(), PINDIR_INPUT).get())) ||
      FAILED(
          graph->Connect(pinOf(grabberFilter.get(), PINDIR_OUTPUT).get(), pinOf(renderer.get(), PINDIR_INPUT).get()))) {
    g.error = "cannot build source -> grabber -> null renderer";
    return g;
  }
  g.graph = std::move(graph);
  g.control = std::move(control);
  g.counter = std::move(counter);
  return g;
}

void throughput(benchmark::State& state) {
  const LONG width = static_cast<LONG>(state.range(0));
  const LONG height = static_cast<LONG>(state.range(1));
  BenchGraph g = buildGraph(width, height);
  if (g.error != nullptr) {
    state.SkipWithError(g.error);
    return;
  }
  IMediaControl* control = g.control.get();
  Counter* counter = g.counter.get();
  if (FAILED(control->Run())) {
    state.SkipWithError("the graph does not run");
    return;
  }
  // Warm-up: threads started, pools committed, every lazy first-time allocation done.
  counter->waitUntil(counter->frames() + kBatch);

  const long framesBefore = counter->frames();
  StreamMeter meter;
  meter.start(static_cast<std::uint64_t>(framesBefore));
  // Building the graph allocates: a count of zero here would mean the hooks are not in use.
  if (meter.allocationsAtStart() == 0) {
    control->Stop();
    state.SkipWithError("the allocation hooks counted nothing");
    return;
  }
  long target = framesBefore;
  for (auto _ : state) {
    target += kBatch;
    counter->waitUntil(target);
  }
  meter.stop(static_cast<std::uint64_t>(counter->frames()));
  control->Stop();

  state.counters["ns_per_frame"] = meter.nsPerFrame();
  state.counters["fps"] = meter.framesPerSecond();
  state.counters["allocs_per_frame"] = meter.allocationsPerFrame();
  state.counters["frames"] = static_cast<double>(meter.frames());
}

BENCHMARK(throughput)->Args({64, 48})->Args({1920, 1080})->UseRealTime()->Unit(benchmark::kMicrosecond);

// The fixed-count run (see the top of the file). 0 on success.
int streamFrames(long frames, LONG width, LONG height) {
  BenchGraph g = buildGraph(width, height);
  if (g.error != nullptr) {
    std::fprintf(stderr, "graph_throughput: %s\n", g.error);
    return 1;
  }
  if (FAILED(g.control->Run())) {
    std::fprintf(stderr, "graph_throughput: the graph does not run\n");
    return 1;
  }
  g.counter->waitUntil(frames);
  g.control->Stop();
  // The source runs on until Stop reaches it (under callgrind, until the waiting thread is
  // scheduled again), so the count that matters is the one after Stop.
  std::printf("frames streamed: %ld (asked %ld), %dx%d\n", g.counter->frames(), frames, static_cast<int>(width),
              static_cast<int>(height));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  long frames = -1;
  LONG width = 64;
  LONG height = 48;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.rfind("--frames=", 0) == 0) {
      char* end = nullptr;
      frames = std::strtol(argv[i] + 9, &end, 10);
      if (end == argv[i] + 9 || *end != '\0' || frames <= 0) {
        std::fprintf(stderr, "graph_throughput: --frames takes a positive count, not \"%s\"\n", argv[i] + 9);
        return 2;
      }
    } else if (arg.rfind("--size=", 0) == 0) {
      long w = 0;
      long h = 0;
      if (std::sscanf(argv[i] + 7, "%ldx%ld", &w, &h) != 2 || w <= 0 || h <= 0 || w > 8192 || h > 8192) {
        std::fprintf(stderr, "graph_throughput: --size takes WxH (1..8192), not \"%s\"\n", argv[i] + 7);
        return 2;
      }
      width = static_cast<LONG>(w);
      height = static_cast<LONG>(h);
    }
  }
  if (frames > 0) return streamFrames(frames, width, height);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
