// SPDX-License-Identifier: LGPL-2.1-or-later
// Helpers of the virtual camera tests: the diagnostic channel captured, devices as the
// device enumerator lists them, and a real graph (camera -> sample grabber -> null renderer).
#pragma once

#include <platform/capture.h>
#include <platform/com.h>
#include <platform/comobject.h>
#include <platform/devenum.h>
#include <platform/diagnostics.h>
#include <platform/events.h>
#include <platform/grabber.h>
#include <platform/graph.h>
#include <platform/virtualcamera.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace vcam_test {

using platform::ComPtr;
using namespace std::chrono_literals;

// Collects what the diagnostic channel writes while it lives.
class DiagnosticCapture {
 public:
  DiagnosticCapture() {
    previous_ = platform::diag::setCaptureSink([this](std::wstring_view text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(text);
    });
  }
  ~DiagnosticCapture() { platform::diag::setCaptureSink(previous_); }
  std::vector<std::wstring> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // The lines mentioning `vcam` errors, joined, for failure messages and substring checks.
  std::wstring text() const {
    std::wstring all;
    for (const auto& l : lines()) all += l + L"\n";
    return all;
  }

 private:
  platform::diag::Sink previous_;
  mutable std::mutex mutex_;
  std::vector<std::wstring> lines_;
};

struct Listed {
  std::wstring displayName;
  std::wstring friendlyName;
  std::wstring clsid;
  ComPtr<IMoniker> moniker;
};

// The video capture devices, through the system device enumerator (a fresh enumeration).
inline std::vector<Listed> listDevices() {
  std::vector<Listed> out;
  ComPtr<ICreateDevEnum> devEnum;
  EXPECT_EQ(
      CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, devEnum.putVoid()),
      S_OK);
  ComPtr<IEnumMoniker> e;
  if (devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, e.put(), 0) != S_OK) return out;
  for (;;) {
    ComPtr<IMoniker> m;
    if (e->Next(1, m.put(), nullptr) != S_OK) break;
    Listed l;
    LPOLESTR name = nullptr;
    EXPECT_EQ(m->GetDisplayName(nullptr, nullptr, &name), S_OK);
    l.displayName = name;
    CoTaskMemFree(name);
    ComPtr<IPropertyBag> bag;
    EXPECT_EQ(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.putVoid()), S_OK);
    for (auto [prop, field] : {std::pair{L"FriendlyName", &l.friendlyName}, {L"CLSID", &l.clsid}}) {
      VARIANT v;
      VariantInit(&v);
      if (bag->Read(prop, &v, nullptr) == S_OK && v.vt == VT_BSTR) *field = v.bstrVal;
      VariantClear(&v);
    }
    l.moniker = m;
    out.push_back(std::move(l));
  }
  return out;
}

// The filter of device `id`, bound through its moniker as an application would.
inline ComPtr<IBaseFilter> bindDevice(const std::wstring& id) {
  for (const Listed& l : listDevices()) {
    if (l.displayName != L"@device:vcam:" + id) continue;
    ComPtr<IBaseFilter> f;
    EXPECT_EQ(l.moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, f.putVoid()), S_OK);
    return f;
  }
  ADD_FAILURE() << "no device @device:vcam:" << std::string(id.begin(), id.end());
  return {};
}

inline std::vector<ComPtr<IPin>> pinsOf(IBaseFilter* f) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> e;
  if (f->EnumPins(e.put()) != S_OK) return pins;
  for (;;) {
    ComPtr<IPin> p;
    if (e->Next(1, p.put(), nullptr) != S_OK) break;
    pins.push_back(p);
  }
  return pins;
}

inline GUID pinCategory(IPin* pin) {
  GUID g = GUID_NULL;
  auto ks = ComPtr<IPin>(pin).as<IKsPropertySet>();
  DWORD returned = 0;
  if (ks) {
    EXPECT_EQ(ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &g, sizeof g, &returned), S_OK);
  }
  return g;
}

// One frame as the grabber's callback saw it.
struct Frame {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  bool timed = false;
  std::vector<BYTE> bytes;
};

class FrameRecorder : public platform::ComObject<ISampleGrabberCB> {
 public:
  HRESULT SampleCB(double, IMediaSample* sample) override {
    Frame f;
    f.timed = sample->GetTime(&f.start, &f.end) == S_OK;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    f.bytes.assign(p, p + sample->GetActualDataLength());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      frames_.push_back(std::move(f));
    }
    arrived_.notify_all();
    return S_OK;
  }
  HRESULT BufferCB(double, BYTE*, LONG) override { return S_OK; }

  bool waitFor(std::size_t count, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
  }
  std::vector<Frame> frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Frame> frames_;
};

// A graph: camera -> sample grabber (recording) -> null renderer, connected by pins.
struct CaptureGraph {
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  ComPtr<IBaseFilter> camera, grabber, renderer;
  ComPtr<ISampleGrabber> grab;
  ComPtr<FrameRecorder> recorder = platform::makeComObject<FrameRecorder>();
  AM_MEDIA_TYPE connected{};

  explicit CaptureGraph(ComPtr<IBaseFilter> cam) : camera(std::move(cam)) {
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.putVoid()),
              S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, grabber.putVoid()),
              S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.putVoid()),
              S_OK);
    control = graph.as<IMediaControl>();
    events = graph.as<IMediaEventEx>();
    grab = grabber.as<ISampleGrabber>();
    EXPECT_EQ(grab->SetCallback(recorder.get(), 0), S_OK);
    EXPECT_EQ(graph->AddFilter(camera.get(), L"Camera"), S_OK);
    EXPECT_EQ(graph->AddFilter(grabber.get(), L"Grabber"), S_OK);
    EXPECT_EQ(graph->AddFilter(renderer.get(), L"Null"), S_OK);
  }
  ~CaptureGraph() {
    if (control) control->Stop();
    FreeMediaType(connected);
  }
  // Connects the camera's first pin through the grabber to the renderer.
  void connect() {
    auto camPins = pinsOf(camera.get());
    auto grabPins = pinsOf(grabber.get());
    auto nullPins = pinsOf(renderer.get());
    ASSERT_FALSE(camPins.empty());
    ASSERT_EQ(grabPins.size(), 2u);
    ASSERT_EQ(nullPins.size(), 1u);
    PIN_DIRECTION dir;
    IPin* grabIn = grabPins[0].get();
    IPin* grabOut = grabPins[1].get();
    ASSERT_EQ(grabIn->QueryDirection(&dir), S_OK);
    if (dir != PINDIR_INPUT) std::swap(grabIn, grabOut);
    ASSERT_EQ(graph->ConnectDirect(camPins[0].get(), grabIn, nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(grabOut, nullPins[0].get(), nullptr), S_OK);
    ASSERT_EQ(grab->GetConnectedMediaType(&connected), S_OK);
  }
  // The next event of `code` within the timeout; false when none came.
  bool waitForEvent(LONG wanted, LONG_PTR* p1 = nullptr, std::chrono::milliseconds timeout = 10s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      LONG code = 0;
      LONG_PTR a = 0, b = 0;
      if (events->GetEvent(&code, &a, &b, 100) != S_OK) continue;
      const bool match = code == wanted;
      if (match && p1) *p1 = a;
      events->FreeEventParams(code, a, b);
      if (match) return true;
    }
    return false;
  }
};

}  // namespace vcam_test
