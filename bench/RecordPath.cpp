// SPDX-License-Identifier: LGPL-2.1-or-later
// The recording path: virtual camera (YUY2, pacing fast, no pattern) -> CFrameGrabber ->
// CAviFileWriter (AVI multiplexer -> file writer) into a file on tmpfs (/dev/shm) and on the
// file system of the build directory, each run paired with a plain loop of 4 MB write() calls
// of the same total size into the same directory. Both end with fsync and close, and the file
// is removed after each.
//
// Counters: rec_fps (frames a second through the whole chain), rec_MBps, loop_MBps,
// ratio (rec_MBps / loop_MBps), allocs_per_frame (heap allocations of the whole process per
// frame in steady state, counted by AllocationCounter, between frame 20 and the last
// frame of the run). The last argument is the interleaving mode (0 none, 2 full, 3 buffered).
//
//   build/bin/record_path [--benchmark_repetitions=3]
// ORVEX_BENCH_DISK_DIR overrides the directory of the second file system (default: the build
// directory).
#include "AllocationCounter.h"
#include "VirtualDevices.h"

#include <Orvex/Orvex.h>

#include <platform/capture.h>
#include <platform/recording.h>
#include <platform/virtualcamera.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using orvex_bench::AllocationCounter;
using orvex_bench::VirtualDevices;

using Orvex::CAviFileWriter;
using Orvex::CFilterGraph;
using Orvex::CFrameGrabber;
using Orvex::CPin;
using Orvex::CVideoCaptureDevice;
using Orvex::CVideoCaptureDeviceInfo;

constexpr std::uint64_t kSteadyFrom = 20;
constexpr std::size_t kTotalBytes = 512u << 20;  // per run, both ways

std::string directory(int where) {
  if (where == 0) return "/dev/shm";
  const char* disk = std::getenv("ORVEX_BENCH_DISK_DIR");  // NOLINT(concurrency-mt-unsafe)
  return disk != nullptr ? disk : ORVEX_BENCH_BUILD_DIR;
}

CVideoCaptureDevice addDevice(int width, int height) {
  const std::string name = "Record bench " + std::to_string(width) + "x" + std::to_string(height);
  const std::string json = R"({"devices": [{"id": "recbench)" + std::to_string(width) + R"(", "friendlyName": ")" +
                           name +
                           R"(", "pacing": "fast", "pattern": "none", "capabilities": [{"subtype": "YUY2", "size": [)" +
                           std::to_string(width) + ", " + std::to_string(height) + "]}]}]}";
  return CVideoCaptureDevice(VirtualDevices::add(json, "record_path", name));
}

// Frames past the grabber, and the process's allocations at two of them.
struct Frames {
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<std::uint64_t> count{0};
  std::uint64_t target = 0;
  long allocsAtSteady = 0;
  long allocsAtTarget = 0;

  static void onFrame(void* context, smart_com<IMediaSample>&) {
    auto* self = static_cast<Frames*>(context);
    const std::uint64_t n = self->count.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n == kSteadyFrom) self->allocsAtSteady = AllocationCounter::count();
    if (n == self->target) {
      self->allocsAtTarget = AllocationCounter::count();
      std::lock_guard<std::mutex> lock(self->mutex);
      self->changed.notify_all();
    }
  }
};

off_t fileSize(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

// Writes `total` bytes in 4 MB write() calls, then fsync and close; seconds taken.
double writeLoop(const std::string& path, std::size_t total) {
  constexpr std::size_t kChunk = 4u << 20;
  static std::vector<char> chunk(kChunk, 0x5A);
  const auto started = std::chrono::steady_clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  for (std::size_t done = 0; done < total;) {
    const std::size_t n = std::min(kChunk, total - done);
    const ssize_t w = ::write(fd, chunk.data(), n);
    if (w <= 0) throw std::runtime_error("write failed: " + std::string(std::strerror(errno)));
    done += static_cast<std::size_t>(w);
  }
  ::fsync(fd);
  ::close(fd);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ::unlink(path.c_str());
  return seconds;
}

void record(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const std::string dir = directory(static_cast<int>(state.range(2)));
  const std::size_t frameBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 2;
  const std::uint64_t framesPerRun = kTotalBytes / frameBytes;
  state.SetLabel(dir);
  try {
    CVideoCaptureDevice device = addDevice(width, height);
    double recSeconds = 0;
    double loopSeconds = 0;
    double recBytes = 0;
    double recFrames = 0;
    long steadyAllocs = 0;
    std::uint64_t steadyFrames = 0;
    if (AllocationCounter::count() == 0) {
      state.SkipWithError("the allocation hooks counted nothing");
      return;
    }
    int iteration = 0;
    for (auto _ : state) {
      // The loop goes first every other time, so that neither always meets the other's
      // write-back.
      const bool loopFirst = (iteration++ % 2) == 1;
      const std::size_t expectedBytes = static_cast<std::size_t>(framesPerRun) * (frameBytes + 8);
      if (loopFirst) loopSeconds += writeLoop(dir + "/record_path_loop.bin", expectedBytes);
      const std::string path = dir + "/record_path_bench.avi";
      Frames frames;
      frames.target = framesPerRun;
      double seconds = 0;
      {
        CFilterGraph graph;
        CFrameGrabber grabber;
        CAviFileWriter writer;
        graph.addFilter(device);
        graph.addFilter(grabber);
        graph.addFilter(writer);
        smart_ptr<CPin> pin = device.getCategoryPin(PIN_CATEGORY_CAPTURE);
        graph.connect(*pin, *grabber.getInputPin(0));
        graph.connectDirect(*grabber.getOutputPin(0), *writer.getInputPin(0));
        writer.connect();
        writer.setFilename(std::wstring(path.begin(), path.end()));
        writer.setInterleaveMode(static_cast<InterleavingMode>(state.range(3)));
        grabber.addCB(&frames, &Frames::onFrame);
        const auto started = std::chrono::steady_clock::now();
        graph.startGraph();
        {
          std::unique_lock<std::mutex> lock(frames.mutex);
          frames.changed.wait(lock, [&] { return frames.count.load() >= framesPerRun; });
        }
        graph.stopGraph();  // the trailer, fsync and close
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        grabber.removeCB(&Frames::onFrame);
        graph.removeFilter(device);
        recSeconds += seconds;
        recFrames += static_cast<double>(frames.count.load());
        steadyAllocs += frames.allocsAtTarget - frames.allocsAtSteady;
        steadyFrames += framesPerRun - kSteadyFrom;
      }
      const off_t bytes = fileSize(path);
      recBytes += static_cast<double>(bytes);
      ::unlink(path.c_str());
      if (!loopFirst) loopSeconds += writeLoop(dir + "/record_path_loop.bin", static_cast<std::size_t>(bytes));
      state.SetIterationTime(seconds);
    }
    const double recMBps = recBytes / 1e6 / recSeconds;
    // Both wrote the same amount (the file's size, or the frames and their chunk headers).
    const double loopMBps = recBytes / 1e6 / loopSeconds;
    state.counters["rec_fps"] = recFrames / recSeconds;
    state.counters["rec_MBps"] = recMBps;
    state.counters["loop_MBps"] = loopMBps;
    state.counters["ratio"] = recMBps / loopMBps;
    state.counters["allocs_per_frame"] = static_cast<double>(steadyAllocs) / static_cast<double>(steadyFrames);
  } catch (const Orvex::COrvexException& e) {
    state.SkipWithError(e.what());
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

}  // namespace

// width, height, file system (0 tmpfs, 1 the build directory's), interleaving mode
BENCHMARK(record)
    ->Args({1920, 1080, 0, INTERLEAVE_NONE})
    ->Args({1920, 1080, 1, INTERLEAVE_NONE})
    ->Args({640, 480, 0, INTERLEAVE_NONE})
    ->Args({640, 480, 1, INTERLEAVE_NONE})
    ->Args({640, 480, 0, INTERLEAVE_FULL})
    ->Args({640, 480, 0, INTERLEAVE_NONE_BUFFERED})
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
