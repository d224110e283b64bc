// SPDX-License-Identifier: LGPL-2.1-or-later
// Helpers of the V4L2 source tests: emulated devices behind the seam for one test, the
// source's entries as the device enumerator lists them, and a graph that records what the
// grabber sees (pointer, bytes, times) without holding the samples.
#pragma once

#include "../VcamSupport.h"

#include "devices/v4l2/DeviceIo.h"
#include "devices/v4l2/emulator/EmulatedIo.h"

#include <platform/devicecontrol.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace v4l2_source_test {

namespace emu = platform::v4l2::emu;
using platform::ComPtr;
using namespace std::chrono_literals;
using vcam_test::Listed;

// A camera description: one node with its by-path alias, the standard controls.
inline emu::DeviceDescription camera(const std::string& node, const std::string& byPath,
                                     const std::string& card = "Emulated Cam") {
  emu::DeviceDescription d;
  d.paths = {node, "/dev/v4l/by-path/" + byPath};
  d.card = card;
  d.busInfo = "usb-" + byPath;
  d.controls = emu::standardControls();
  d.pacing = emu::Pacing::Fast;
  return d;
}

// The display names and monikers of a category's entries (a fresh enumeration).
inline std::vector<Listed> listCategory(REFGUID category) {
  std::vector<Listed> out;
  ComPtr<ICreateDevEnum> devEnum;
  EXPECT_EQ(
      CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, devEnum.putVoid()),
      S_OK);
  ComPtr<IEnumMoniker> e;
  if (devEnum->CreateClassEnumerator(category, e.put(), 0) != S_OK) return out;
  for (;;) {
    ComPtr<IMoniker> m;
    if (e->Next(1, m.put(), nullptr) != S_OK) break;
    Listed l;
    LPOLESTR name = nullptr;
    EXPECT_EQ(m->GetDisplayName(nullptr, nullptr, &name), S_OK);
    l.displayName = name;
    CoTaskMemFree(name);
    l.moniker = m;
    out.push_back(std::move(l));
  }
  return out;
}

// Installs an emulated seam for the fixture's lifetime.
class EmulatedSeam : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = platform::v4l2::replaceIo(io); }
  void TearDown() override { platform::v4l2::replaceIo(previous_); }

  // The V4L2 entries of the video input category, in listing order.
  static std::vector<Listed> v4l2Devices() {
    std::vector<Listed> out;
    for (Listed& l : vcam_test::listDevices())
      if (l.displayName.rfind(L"@device:v4l2:", 0) == 0) out.push_back(std::move(l));
    return out;
  }
  // The source filter of the entry with this by-path key.
  static ComPtr<IBaseFilter> bind(const std::string& byPath) {
    const std::wstring wanted = L"@device:v4l2:" + std::wstring(byPath.begin(), byPath.end());
    for (const Listed& l : v4l2Devices()) {
      if (l.displayName != wanted) continue;
      ComPtr<IBaseFilter> f;
      EXPECT_EQ(l.moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, f.putVoid()), S_OK);
      return f;
    }
    ADD_FAILURE() << "not listed: " << byPath;
    return nullptr;
  }

  std::shared_ptr<emu::EmulatedIo> io = std::make_shared<emu::EmulatedIo>();

 private:
  std::shared_ptr<platform::v4l2::DeviceIo> previous_;
};

// The name /proc/self/maps gives the mapping that holds `p` (empty when none does).
inline std::string mappingName(const void* p) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  while (std::getline(maps, line)) {
    unsigned long lo = 0, hi = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &lo, &hi) != 2) continue;
    if (at < lo || at >= hi) continue;
    const auto slash = line.find('/');
    const auto name = line.find("memfd:");
    if (name != std::string::npos) return line.substr(name);
    return slash != std::string::npos ? line.substr(slash) : std::string("(anonymous)");
  }
  return {};
}

// What the grabber saw of each sample.
struct Seen {
  const BYTE* pointer = nullptr;
  std::vector<BYTE> bytes;
  std::string mapping;  // of the first frames: what holds the memory while the sample lives
  bool timed = false;
  REFERENCE_TIME start = 0, end = 0;
};

class SampleLog : public platform::ComObject<ISampleGrabberCB> {
 public:
  HRESULT SampleCB(double, IMediaSample* sample) override {
    Seen s;
    s.timed = sample->GetTime(&s.start, &s.end) == S_OK;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    s.pointer = p;
    if (mapped_++ < 8) s.mapping = mappingName(p);
    s.bytes.assign(p, p + sample->GetActualDataLength());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (hold_ && !held_) {
        sample->AddRef();
        held_ = sample;
      }
      seen_.push_back(std::move(s));
    }
    arrived_.notify_all();
    return S_OK;
  }
  HRESULT BufferCB(double, BYTE*, LONG) override { return S_OK; }

  bool waitFor(std::size_t count, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return seen_.size() >= count; });
  }
  std::vector<Seen> seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  // Keeps a reference to the first sample from now on.
  void holdFirst() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = true;
  }
  IMediaSample* held() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Seen> seen_;
  bool hold_ = false;
  IMediaSample* held_ = nullptr;
  int mapped_ = 0;  // the streaming thread only
};

// source -> sample grabber -> null renderer, with a SampleLog on the grabber.
struct SourceGraph {
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  ComPtr<IBaseFilter> source, grabber, renderer;
  ComPtr<IPin> capture;
  ComPtr<SampleLog> log = platform::makeComObject<SampleLog>();

  explicit SourceGraph(ComPtr<IBaseFilter> src) : source(std::move(src)) {
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.putVoid()),
              S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, grabber.putVoid()),
              S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.putVoid()),
              S_OK);
    control = graph.as<IMediaControl>();
    events = graph.as<IMediaEventEx>();
    EXPECT_EQ(grabber.as<ISampleGrabber>()->SetCallback(log.get(), 0), S_OK);
    EXPECT_EQ(graph->AddFilter(source.get(), L"Source"), S_OK);
    EXPECT_EQ(graph->AddFilter(grabber.get(), L"Grabber"), S_OK);
    EXPECT_EQ(graph->AddFilter(renderer.get(), L"Null"), S_OK);
    capture = vcam_test::pinsOf(source.get()).at(0);
  }
  ~SourceGraph() {
    if (control) control->Stop();
  }
  void connect() {
    auto grabPins = vcam_test::pinsOf(grabber.get());
    auto nullPins = vcam_test::pinsOf(renderer.get());
    ASSERT_EQ(grabPins.size(), 2u);
    PIN_DIRECTION dir;
    IPin* in = grabPins[0].get();
    IPin* out = grabPins[1].get();
    ASSERT_EQ(in->QueryDirection(&dir), S_OK);
    if (dir != PINDIR_INPUT) std::swap(in, out);
    ASSERT_EQ(graph->ConnectDirect(capture.get(), in, nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(out, nullPins.at(0).get(), nullptr), S_OK);
  }
  bool waitForEvent(LONG wanted, std::chrono::milliseconds timeout = 10s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      LONG code = 0;
      LONG_PTR a = 0, b = 0;
      if (events->GetEvent(&code, &a, &b, 50) != S_OK) continue;
      events->FreeEventParams(code, a, b);
      if (code == wanted) return true;
    }
    return false;
  }
};

}  // namespace v4l2_source_test
