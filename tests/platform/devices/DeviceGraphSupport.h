// SPDX-License-Identifier: LGPL-2.1-or-later
// Helpers shared by the capture device tests (virtual camera, V4L2, GenICam): the entries of a
// device category as the system device enumerator lists them, binding one by display name, and
// a graph device -> sample grabber -> null renderer that records what the grabber sees.
#pragma once

#include <platform/com.h>
#include <platform/comobject.h>
#include <platform/devenum.h>
#include <platform/events.h>
#include <platform/grabber.h>
#include <platform/graph.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace device_test {

using platform::ComPtr;
using namespace std::chrono_literals;

// One entry of a device category.
struct Listed {
  std::wstring displayName;
  std::wstring friendlyName;  // read only when the listing asks for the property bag
  std::wstring clsid;         // likewise
  ComPtr<IMoniker> moniker;
};

// The entries of `category` in listing order (a fresh enumeration). With `properties`, each
// entry's property bag must open and its FriendlyName and CLSID are read.
inline std::vector<Listed> listCategory(REFGUID category, bool properties = false) {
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
    if (properties) {
      ComPtr<IPropertyBag> bag;
      EXPECT_EQ(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid()), S_OK);
      for (auto [prop, field] : {std::pair{L"FriendlyName", &l.friendlyName}, {L"CLSID", &l.clsid}}) {
        VARIANT v;
        VariantInit(&v);
        if (bag && bag->Read(prop, &v, nullptr) == S_OK && v.vt == VT_BSTR) *field = v.bstrVal;
        VariantClear(&v);
      }
    }
    l.moniker = m;
    out.push_back(std::move(l));
  }
  return out;
}

// The video capture devices with their friendly names and class ids.
inline std::vector<Listed> listDevices() { return listCategory(CLSID_VideoInputDeviceCategory, true); }

// The video capture devices whose display names start with `prefix`, in listing order.
inline std::vector<Listed> devicesUnder(const std::wstring& prefix) {
  std::vector<Listed> out;
  for (Listed& l : listDevices())
    if (l.displayName.rfind(prefix, 0) == 0) out.push_back(std::move(l));
  return out;
}

// The filter of the video capture device listed as `displayName`, bound through its moniker
// as an application would; null, and a failure, when it is not listed.
inline ComPtr<IBaseFilter> bindListed(const std::wstring& displayName) {
  for (const Listed& l : listDevices()) {
    if (l.displayName != displayName) continue;
    ComPtr<IBaseFilter> f;
    EXPECT_EQ(l.moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, f.putVoid()), S_OK);
    return f;
  }
  ADD_FAILURE() << "not listed: " << std::string(displayName.begin(), displayName.end());
  return nullptr;
}

inline std::vector<ComPtr<IPin>> pinsOf(IBaseFilter* f) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> e;
  if (f == nullptr || f->EnumPins(e.put()) != S_OK) return pins;
  for (;;) {
    ComPtr<IPin> p;
    if (e->Next(1, p.put(), nullptr) != S_OK) break;
    pins.push_back(p);
  }
  return pins;
}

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

// What the grabber saw of one sample.
struct Seen {
  const BYTE* pointer = nullptr;
  std::vector<BYTE> bytes;
  std::string mapping;  // of the first frames: what holds the memory while the sample lives
  bool timed = false;
  REFERENCE_TIME start = 0, end = 0;
};

// The grabber's callback: a copy of every sample, without holding the samples unless asked.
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

  // True once `count` samples have arrived, false when the timeout passed first.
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

// source -> sample grabber (with a SampleLog) -> null renderer, connected by pins.
struct GrabberGraph {
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  ComPtr<IBaseFilter> source, grabber, renderer;
  ComPtr<ISampleGrabber> grab;
  ComPtr<IPin> capture;  // the source's first pin
  ComPtr<SampleLog> log = platform::makeComObject<SampleLog>();
  AM_MEDIA_TYPE connected{};  // the grabber's input type, once connect() has run

  // Adds `src` to the graph under `name`, with the grabber and the renderer.
  explicit GrabberGraph(ComPtr<IBaseFilter> src, const wchar_t* name = L"Source") : source(std::move(src)) {
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.putVoid()),
              S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, grabber.putVoid()),
              S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.putVoid()),
              S_OK);
    control = graph.as<IMediaControl>();
    events = graph.as<IMediaEventEx>();
    grab = grabber.as<ISampleGrabber>();
    EXPECT_EQ(grab->SetCallback(log.get(), 0), S_OK);
    EXPECT_EQ(graph->AddFilter(source.get(), name), S_OK);
    EXPECT_EQ(graph->AddFilter(grabber.get(), L"Grabber"), S_OK);
    EXPECT_EQ(graph->AddFilter(renderer.get(), L"Null"), S_OK);
    auto pins = pinsOf(source.get());
    EXPECT_FALSE(pins.empty()) << "the source has no pin";
    if (!pins.empty()) capture = pins[0];
  }
  ~GrabberGraph() {
    if (control) control->Stop();
    FreeMediaType(connected);
  }
  GrabberGraph(const GrabberGraph&) = delete;
  GrabberGraph& operator=(const GrabberGraph&) = delete;

  // Connects the source's first pin through the grabber to the renderer.
  void connect() {
    auto grabPins = pinsOf(grabber.get());
    auto nullPins = pinsOf(renderer.get());
    ASSERT_TRUE(capture);
    ASSERT_EQ(grabPins.size(), 2u);
    ASSERT_EQ(nullPins.size(), 1u);
    PIN_DIRECTION dir;
    IPin* in = grabPins[0].get();
    IPin* out = grabPins[1].get();
    ASSERT_EQ(in->QueryDirection(&dir), S_OK);
    if (dir != PINDIR_INPUT) std::swap(in, out);
    ASSERT_EQ(graph->ConnectDirect(capture.get(), in, nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(out, nullPins[0].get(), nullptr), S_OK);
    FreeMediaType(connected);
    ASSERT_EQ(grab->GetConnectedMediaType(&connected), S_OK);
  }
  // True when an event of code `wanted` comes within the timeout; its first parameter goes to
  // `p1` when given.
  bool waitForEvent(LONG wanted, LONG_PTR* p1, std::chrono::milliseconds timeout = 10s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      LONG code = 0;
      LONG_PTR a = 0, b = 0;
      if (events->GetEvent(&code, &a, &b, 50) != S_OK) continue;
      const bool match = code == wanted;
      if (match && p1) *p1 = a;
      events->FreeEventParams(code, a, b);
      if (match) return true;
    }
    return false;
  }
  bool waitForEvent(LONG wanted, std::chrono::milliseconds timeout = 10s) {
    return waitForEvent(wanted, nullptr, timeout);
  }
};

}  // namespace device_test
