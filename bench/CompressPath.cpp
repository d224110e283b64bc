// SPDX-License-Identifier: LGPL-2.1-or-later
// compress_path: 1080p YUY2 colour bars from the virtual camera (as fast as possible) -> each
// video compressor -> sample grabber (counting) -> null renderer, against the ffmpeg program
// encoding the same raw frames with the same encoder, threads and quality in the same run.
//
//   compress_path [FRAMES]     (default 300; docs/platform/compressors.md has the figures)
//
// Per encoder it prints frames/s of both, their ratio, and heap allocations per frame in
// steady state (after 30 frames): C++ allocations (operator new: the wrapper and the graph;
// libavcodec is C and never uses it) and every malloc-family call, then those split by where
// they were made:
//   stream     the streaming thread outside libavcodec: the camera, the wrapper, the grabber
//   in codec   the streaming thread inside avcodec_send_frame and avcodec_receive_packet
//   codec thr  every other thread: the encoder's own workers (libavcodec's, libx264's)
// This program defines those two functions (exported, so the platform library's calls reach
// them) and hands each call on to libavcodec's, marking its allocations.
#include "AllocationCounter.h"
#include "NewCounter.h"

#include <platform/com.h>
#include <platform/comobject.h>
#include <platform/compression.h>
#include <platform/comptr.h>
#include <platform/devenum.h>
#include <platform/grabber.h>
#include <platform/graph.h>
#include <platform/registry.h>
#include <platform/virtualcamera.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace {

using SendFrame = int (*)(AVCodecContext*, const AVFrame*);
using ReceivePacket = int (*)(AVCodecContext*, AVPacket*);
// libavcodec's own, looked up before anything streams (dlsym may allocate).
SendFrame gSendFrame = nullptr;
ReceivePacket gReceivePacket = nullptr;

}  // namespace

// The encoder's calls on the streaming thread, with what they allocate marked as the codec's.
#pragma GCC visibility push(default)
extern "C" int avcodec_send_frame(AVCodecContext* context, const AVFrame* frame) {
  orvex_bench::AllocationCounter::beginMarked();
  const int r = gSendFrame(context, frame);
  orvex_bench::AllocationCounter::endMarked();
  return r;
}
extern "C" int avcodec_receive_packet(AVCodecContext* context, AVPacket* packet) {
  orvex_bench::AllocationCounter::beginMarked();
  const int r = gReceivePacket(context, packet);
  orvex_bench::AllocationCounter::endMarked();
  return r;
}
#pragma GCC visibility pop

namespace {

using orvex_bench::AllocationCounter;
using orvex_bench::NewCounter;

using platform::ComPtr;
using Clock = std::chrono::steady_clock;

constexpr int kWarmUp = 30;

struct Encoder {
  const char* key;
  const wchar_t* fourcc;
  const char* ffmpegArgs;  // the same encoder, quality and options as the compressor's defaults
};

// Defaults of the compressors: MJPEG and MPEG-4 quantiser 9 (quality 0.75), MPEG-4 a key
// frame every 12, libx264 rate factor 22.95 (quality 0.55); no B-frames (AVI).
const Encoder kEncoders[] = {
    {"mjpeg", L"MJPG", "-c:v mjpeg -q:v 9"},
    {"ffv1", L"FFV1", "-c:v ffv1"},
    {"huffyuv", L"HFYU", "-c:v huffyuv"},
    {"mpeg4", L"FMP4", "-c:v mpeg4 -q:v 9 -g 12 -bf 0 -pix_fmt yuv420p"},
    {"h264", L"H264", "-c:v libx264 -crf 22.95 -bf 0 -pix_fmt yuv420p"},
};

class Counter : public platform::ComObject<ISampleGrabberCB> {
 public:
  explicit Counter(int frames) : frames_(frames) {}
  HRESULT SampleCB(double, IMediaSample*) override {
    const int n = ++seen_;
    if (n == kWarmUp) {
      stream_ = pthread_self();
      AllocationCounter::startThreadCounts();
      start_ = Clock::now();
      mallocs_ = AllocationCounter::count();
      news_ = NewCounter::count();
    }
    if (n == kWarmUp + frames_) {
      end_ = Clock::now();
      mallocs_ = AllocationCounter::count() - mallocs_;
      news_ = NewCounter::count() - news_;
      AllocationCounter::stopThreadCounts();
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
      cv_.notify_all();
    }
    return S_OK;
  }
  HRESULT BufferCB(double, BYTE*, LONG) override { return S_OK; }
  bool wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::minutes(5), [&] { return done_; });
  }
  double seconds() const { return std::chrono::duration<double>(end_ - start_).count(); }
  long mallocs() const { return mallocs_; }
  long news() const { return news_; }
  // The streaming thread: where the wrapper's receive and this callback run.
  pthread_t streamingThread() const { return stream_; }

 private:
  const int frames_;
  std::atomic<int> seen_{0};
  Clock::time_point start_, end_;
  pthread_t stream_{};
  long mallocs_ = 0, news_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
};

// The raw frames the camera delivers, written to `path` (what ffmpeg reads).
class Dumper : public platform::ComObject<ISampleGrabberCB> {
 public:
  Dumper(const std::string& path, int frames) : out_(path, std::ios::binary), frames_(frames) {}
  HRESULT SampleCB(double, IMediaSample* s) override {
    if (written_ >= frames_) return S_OK;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    out_.write(reinterpret_cast<const char*>(p), s->GetActualDataLength());
    if (++written_ == frames_) {
      out_.close();
      std::lock_guard<std::mutex> lock(mutex_);
      cv_.notify_all();
    }
    return S_OK;
  }
  HRESULT BufferCB(double, BYTE*, LONG) override { return S_OK; }
  bool wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::minutes(1), [&] { return written_ >= frames_; });
  }

 private:
  std::ofstream out_;
  const int frames_;
  std::atomic<int> written_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
};

ComPtr<IBaseFilter> create(REFCLSID clsid) {
  ComPtr<IBaseFilter> f;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.putVoid()))) {
    throw std::runtime_error("cannot create a filter");
  }
  return f;
}

ComPtr<IBaseFilter> bindEntry(REFGUID category, const std::wstring& displayEnd) {
  for (const platform::CategoryEntry& e : platform::categoryEntries(category)) {
    if (e.displayName.size() < displayEnd.size() ||
        e.displayName.compare(e.displayName.size() - displayEnd.size(), displayEnd.size(), displayEnd) != 0) {
      continue;
    }
    ComPtr<IMoniker> m;
    platform::createEntryMoniker(category, e, m.put());
    ComPtr<IBaseFilter> f;
    if (SUCCEEDED(m->BindToObject(nullptr, nullptr, IID_IBaseFilter, f.putVoid()))) return f;
  }
  return {};
}

IPin* pin(IBaseFilter* f, PIN_DIRECTION want, std::vector<ComPtr<IPin>>& keep) {
  ComPtr<IEnumPins> e;
  f->EnumPins(e.put());
  for (;;) {
    ComPtr<IPin> p;
    if (e->Next(1, p.put(), nullptr) != S_OK) return nullptr;
    PIN_DIRECTION d;
    p->QueryDirection(&d);
    if (d == want) {
      keep.push_back(p);
      return p.get();
    }
  }
}

// camera -> [middle] -> grabber(callback) -> null renderer; runs until the callback is done.
template <class Callback>
bool runGraph(ComPtr<IBaseFilter> middle, Callback* callback) {
  ComPtr<IGraphBuilder> graph;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.putVoid());
  ComPtr<IBaseFilter> camera = bindEntry(CLSID_VideoInputDeviceCategory, L"compress");
  ComPtr<IBaseFilter> grabber = create(CLSID_SampleGrabber);
  ComPtr<IBaseFilter> renderer = create(CLSID_NullRenderer);
  graph->AddFilter(camera.get(), L"Camera");
  if (middle) graph->AddFilter(middle.get(), L"Compressor");
  graph->AddFilter(grabber.get(), L"Grabber");
  graph->AddFilter(renderer.get(), L"Null");
  ComPtr<ISampleGrabber> grab;
  grabber->QueryInterface(IID_ISampleGrabber, grab.putVoid());
  grab->SetCallback(callback, 0);
  std::vector<ComPtr<IPin>> keep;
  IPin* out = pin(camera.get(), PINDIR_OUTPUT, keep);
  if (middle) {
    if (FAILED(graph->ConnectDirect(out, pin(middle.get(), PINDIR_INPUT, keep), nullptr))) return false;
    out = pin(middle.get(), PINDIR_OUTPUT, keep);
  }
  if (FAILED(graph->ConnectDirect(out, pin(grabber.get(), PINDIR_INPUT, keep), nullptr))) return false;
  if (FAILED(graph->ConnectDirect(pin(grabber.get(), PINDIR_OUTPUT, keep), pin(renderer.get(), PINDIR_INPUT, keep),
                                  nullptr))) {
    return false;
  }
  ComPtr<IMediaControl> control;
  graph->QueryInterface(IID_IMediaControl, control.putVoid());
  control->Run();
  const bool done = callback->wait();
  control->Stop();
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  gSendFrame = reinterpret_cast<SendFrame>(dlsym(RTLD_NEXT, "avcodec_send_frame"));
  gReceivePacket = reinterpret_cast<ReceivePacket>(dlsym(RTLD_NEXT, "avcodec_receive_packet"));
  if (gSendFrame == nullptr || gReceivePacket == nullptr) {
    std::cerr << "compress_path: libavcodec's avcodec_send_frame or avcodec_receive_packet not found\n";
    return 1;
  }
  const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
  platform::vcam::addDevices(R"({"devices": [{"id": "compress", "friendlyName": "Compress Bench", "pacing": "fast",
      "pattern": "bars", "capabilities": [{"subtype": "YUY2", "size": [1920, 1080], "frameRates": [30]}]}]})",
                             "compress_path");
  // 30 raw frames, looped by ffmpeg to the same count.
  const std::string raw = "/tmp/orvex-compress-path.yuv";
  {
    auto dumper = platform::makeComObject<Dumper>(raw, 30);
    if (!runGraph(ComPtr<IBaseFilter>(), dumper.get())) {
      std::cerr << "compress_path: cannot capture the raw frames\n";
      return 1;
    }
  }
  const int loops = (frames + kWarmUp + 29) / 30;
  std::printf("%-8s %10s %10s %7s %10s %13s %8s %9s %10s\n", "encoder", "orvex fps", "ffmpeg fps", "ratio", "new/frame",
              "malloc/frame", "stream", "in codec", "codec thr");
  for (const Encoder& e : kEncoders) {
    ComPtr<IBaseFilter> compressor = bindEntry(CLSID_VideoCompressorCategory, std::wstring(L"\\") + e.fourcc);
    if (!compressor) continue;
    auto counter = platform::makeComObject<Counter>(frames);
    if (!runGraph(compressor, counter.get())) {
      std::cerr << "compress_path: " << e.key << " did not run\n";
      continue;
    }
    const double ours = frames / counter->seconds();
    long stream = 0, inCodec = 0, others = 0;
    for (const AllocationCounter::ThreadCount& t : AllocationCounter::takeThreadCounts()) {
      if (pthread_equal(t.thread, counter->streamingThread()) != 0) {
        stream += t.allocations - t.marked;
        inCodec += t.marked;
      } else {
        others += t.allocations;
      }
    }
    // The ffmpeg program on the same frames, timed as ours is: a run of the warm-up frames
    // alone is subtracted from a run of warm-up and measured frames (process start, file
    // opening and encoder set-up cancel out).
    const auto ffmpegSeconds = [&](int count, int& rc) {
      const std::string cmd = "ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuyv422 -s 1920x1080 -r 30 -stream_loop " +
                              std::to_string(loops - 1) + " -i " + raw + " -frames:v " + std::to_string(count) + " " +
                              e.ffmpegArgs + " -threads 0 -f null -";
      const auto began = Clock::now();
      rc |= std::system(cmd.c_str());
      return std::chrono::duration<double>(Clock::now() - began).count();
    };
    int rc = 0;
    const double warm = ffmpegSeconds(kWarmUp, rc);
    const double full = ffmpegSeconds(kWarmUp + frames, rc);
    const double theirs = frames / (full - warm);
    const auto perFrame = [&](long count) { return double(count) / frames; };
    std::printf("%-8s %10.1f %10.1f %7.3f %10.2f %13.2f %8.3f %9.3f %10.3f%s\n", e.key, ours, theirs, ours / theirs,
                perFrame(counter->news()), perFrame(counter->mallocs()), perFrame(stream), perFrame(inCodec),
                perFrame(others), rc == 0 ? "" : "  (ffmpeg failed)");
    std::fflush(stdout);
  }
  std::remove(raw.c_str());
  return 0;
}
