// SPDX-License-Identifier: LGPL-2.1-or-later
// The ring-buffer grabber's path: virtual camera (1080p YUY2, as fast as possible, no
// pattern) -> CMediaSampleGrabberFilter with a ring of 8 slots -> null renderer, paired in
// the same run with a plain memcpy of a frame into the same 8 buffers (the limit of any copy
// into caller memory); and what one dialbox GetDevProperty call costs.
//
// Counters (ringPath): plain_ns_per_frame (the graph without a ring), ring_ns_per_frame,
// copy_ns_per_frame (the difference: what the ring adds), memcpy_ns_per_frame, ring_fps,
// memcpy_fps, ratio (ring_fps / memcpy_fps), copy_ratio (memcpy / copy cost),
// allocs_per_frame (heap allocations of the whole process while the graphs stream, counted
// by AllocationCounter), dropped, slot_bytes_used (the frame length a slot got).
// dialboxGetDevProperty: us_per_call.
#include "GrabberGraph.h"
#include "StreamMeter.h"
#include "VirtualDevices.h"

#include <Orvex/Orvex.h>
#include <dialbox/dialbox.h>

#include <platform/capture.h>
#include <platform/grabber.h>
#include <platform/ringgrabber.h>
#include <platform/virtualcamera.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using orvex_bench::GrabberGraph;
using orvex_bench::StreamMeter;
using orvex_bench::VirtualDevices;

using Orvex::CMediaSampleGrabberFilter;
using Orvex::CVideoCaptureDevice;
using Orvex::CVideoCaptureDeviceInfo;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr std::size_t kFrameBytes = std::size_t{kWidth} * kHeight * 2;  // YUY2
constexpr unsigned kSlotBytes = MEDIA_SAMPLE_RING_HEADER_BYTES + kFrameBytes;
constexpr std::size_t kSlots = 8;
constexpr std::uint64_t kBatch = 200;  // frames per measured run

CVideoCaptureDeviceInfo addDevice(const std::string& name, const std::string& pattern) {
  const std::string json = R"({"devices": [{"friendlyName": ")" + name + R"(", "pacing": "fast", "pattern": ")" +
                           pattern + R"(", "capabilities": [{"subtype": "YUY2", "size": [)" + std::to_string(kWidth) +
                           ", " + std::to_string(kHeight) + "]}]}]}";
  return VirtualDevices::add(json, "ring_path", name);
}

// The consumer: on the streaming thread, right after each copy, it takes the slots in ring
// order as they become READY and gives them back, so the grabber never waits for it.
class Consumer : public CUnknownImpl<IMediaSampleGrabberCB> {
 public:
  explicit Consumer(std::vector<BYTE*> slots) : slots_(std::move(slots)) {}
  HRESULT SampleCB(IBaseFilter*, IMediaSample*) override {
    while (!slots_.empty() && mediaSampleRingSlotState(slots_[next_]) == MEDIA_SAMPLE_RING_READY) {
      mediaSampleRingSlotRelease(slots_[next_]);
      next_ = (next_ + 1) % slots_.size();
    }
    std::uint64_t n = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      n = ++frames_;
    }
    if (n % kBatch == 0) changed_.notify_all();
    return S_OK;
  }
  std::uint64_t frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  void waitFor(std::uint64_t target) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return frames_ >= target; });
  }

 private:
  std::vector<BYTE*> slots_;
  std::size_t next_ = 0;  // streaming thread only
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t frames_ = 0;
};

// One measurement of the graph: frames a second and heap allocations a frame.
struct Run {
  double nsPerFrame = 0;
  double allocsPerFrame = 0;
  std::uint64_t frames = 0;
  std::uint64_t dropped = 0;
  std::uint32_t slotBytes = 0;  // the length a slot's header gave
};

// Camera (pattern `pattern`) -> ring grabber -> null renderer, for `frames` frames after a
// warm-up; with `slots` empty the grabber has no ring (the path without the copy).
Run runGraph(const CVideoCaptureDeviceInfo& info, const std::vector<BYTE*>& slots, std::uint64_t frames) {
  CVideoCaptureDevice device(info);
  GrabberGraph chain;
  CMediaSampleGrabberFilter grabber;
  chain.add(device, grabber);
  chain.connect(*device.getCategoryPin(PIN_CATEGORY_CAPTURE));
  std::vector<BYTE*> ring = slots;
  if (!ring.empty()) grabber.setRingBuffer(ring.data(), static_cast<unsigned>(ring.size()), kSlotBytes);
  auto* consumer = new Consumer(ring);
  grabber.addCB(consumer);
  chain.graph().startGraph();
  consumer->waitFor(kBatch);  // warm-up: threads started, pools committed

  const std::uint64_t framesBefore = consumer->frames();
  const MEDIA_SAMPLE_RING_COUNTS before = grabber.getRingCounts();
  StreamMeter meter;
  meter.start(framesBefore);
  consumer->waitFor(framesBefore + frames);
  meter.stop(consumer->frames());
  Run run;
  run.frames = meter.frames();
  const MEDIA_SAMPLE_RING_COUNTS after = grabber.getRingCounts();
  chain.graph().stopGraph();
  grabber.removeCB(nullptr);
  grabber.resetRingBuffer();
  consumer->Release();
  if (meter.allocationsAtStart() == 0) throw std::runtime_error("the allocation hooks counted nothing");
  run.nsPerFrame = meter.nsPerFrame();
  run.allocsPerFrame = meter.allocationsPerFrame();
  run.dropped = after.droppedBusy + after.droppedTooSmall - before.droppedBusy - before.droppedTooSmall;
  if (!ring.empty()) run.slotBytes = mediaSampleRingSlotHeader(ring[0])->length;
  return run;
}

// memcpy of `frames` frames from `source` into the slots in ring order: ns a frame.
double memcpyRun(const BYTE* source, const std::vector<BYTE*>& slots, std::uint64_t frames) {
  const auto started = std::chrono::steady_clock::now();
  for (std::uint64_t i = 0; i < frames; ++i) {
    std::memcpy(slots[i % slots.size()] + MEDIA_SAMPLE_RING_HEADER_BYTES, source, kFrameBytes);
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() * 1e9 / double(frames);
}

BYTE* alignedBlock(std::size_t bytes) {
  void* p = nullptr;
  if (posix_memalign(&p, 64, (bytes + 63) / 64 * 64) != 0) throw std::bad_alloc();
  return static_cast<BYTE*>(p);
}

// Pattern "none": the camera hands on its pool buffers as they are, never written (a large
// allocation that reads as zero pages); the memcpy source is a block of the same kind.
// Pattern "bars": the camera draws every frame, so the copy reads written memory; the memcpy
// source is a written block. Each iteration measures, back to back, the path without a ring,
// the path with the ring, and memcpy.
void ringPath(benchmark::State& state, const std::string& pattern) {
  std::vector<BYTE*> slots;
  BYTE* source = nullptr;
  try {
    for (std::size_t i = 0; i < kSlots; ++i) {
      slots.push_back(alignedBlock(kSlotBytes));
      std::memset(slots.back(), 0, kSlotBytes);  // touched: no page faults in the measurement
    }
    source = alignedBlock(kFrameBytes);
    if (pattern == "bars") std::memset(source, 0x80, kFrameBytes);
    const CVideoCaptureDeviceInfo device = addDevice("Bench ring 1080p " + pattern, pattern);
    Run plain, ring;
    double copyNs = 0;
    std::uint64_t allocsFrames = 0;
    double allocs = 0;
    for (auto _ : state) {
      const Run p = runGraph(device, {}, kBatch);
      const Run r = runGraph(device, slots, kBatch);
      const double m = memcpyRun(source, slots, r.frames);
      plain.nsPerFrame += p.nsPerFrame;
      ring.nsPerFrame += r.nsPerFrame;
      ring.dropped += r.dropped;
      ring.slotBytes = r.slotBytes;
      copyNs += m;
      allocs += (p.allocsPerFrame * double(p.frames) + r.allocsPerFrame * double(r.frames));
      allocsFrames += p.frames + r.frames;
    }
    const double n = double(state.iterations());
    const double plainNs = plain.nsPerFrame / n, ringNs = ring.nsPerFrame / n, memcpyNs = copyNs / n;
    state.counters["plain_ns_per_frame"] = plainNs;
    state.counters["ring_ns_per_frame"] = ringNs;
    state.counters["copy_ns_per_frame"] = ringNs - plainNs;
    state.counters["memcpy_ns_per_frame"] = memcpyNs;
    state.counters["ring_fps"] = 1e9 / ringNs;
    state.counters["memcpy_fps"] = 1e9 / memcpyNs;
    state.counters["ratio"] = memcpyNs / ringNs;  // ring frames/s over memcpy frames/s
    state.counters["copy_ratio"] = memcpyNs / (ringNs - plainNs);
    state.counters["allocs_per_frame"] = allocs / double(allocsFrames);
    state.counters["dropped"] = double(ring.dropped);
    state.counters["slot_bytes_used"] = double(ring.slotBytes);
  } catch (const Orvex::COrvexException& e) {
    state.SkipWithError(e.what());
  } catch (long hr) {
    state.SkipWithError(("the ring grabber failed: " + Orvex::getCOMMessage(static_cast<HRESULT>(hr))).c_str());
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  for (BYTE* s : slots) std::free(s);
  std::free(source);
}

// One GetDevProperty call: enumerate the devices, open one, read a property, release it.
void dialboxGetDevProperty(benchmark::State& state) {
  const std::string json = R"({"devices": [{"id": "benchdial", "friendlyName": "Bench Dial",
    "capabilities": [{"subtype": "YUY2", "size": [640, 480]}],
    "videoProcAmp": {"Brightness": {"min": 0, "max": 255, "default": 128}}}]})";
  platform::vcam::addDevices(json, "ring_path");
  std::int32_t value = 0;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    value = GetDevProperty("Bench Dial", 0);
    benchmark::DoNotOptimize(value);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (value != 128) state.SkipWithError("GetDevProperty did not read the device");
  state.counters["us_per_call"] = seconds * 1e6 / double(state.iterations());
  state.counters["devices"] = double(platform::vcam::deviceIds().size());
  platform::vcam::removeDevice(L"benchdial");
}

BENCHMARK_CAPTURE(ringPath, none, std::string("none"))->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(ringPath, bars, std::string("bars"))->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(dialboxGetDevProperty)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
