// Helpers shared by the graph manager tests.
#pragma once

#include <platform/com.h>
#include <platform/comobject.h>
#include <platform/graph.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>

namespace gm_test {

using platform::ComPtr;

// Fresh GUIDs, so that what one test registers never meets another's.
inline GUID uniqueGuid() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  const std::uint64_t words[2] = {engine(), engine()};
  GUID g;
  std::memcpy(&g, words, sizeof(g));
  return g;
}

inline ComPtr<IGraphBuilder> makeGraph() {
  ComPtr<IGraphBuilder> graph;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.putVoid()),
            S_OK);
  return graph;
}

inline std::wstring displayNameOf(IMoniker* moniker) {
  LPOLESTR name = nullptr;
  if (FAILED(moniker->GetDisplayName(nullptr, nullptr, &name)) || name == nullptr) return L"";
  std::wstring text(name);
  CoTaskMemFree(name);
  return text;
}

// An object that says when it is destroyed.
class Tracked final : public platform::ComObject<IPersist> {
 public:
  explicit Tracked(std::atomic<bool>& destroyed) : destroyed_(destroyed) {}
  HRESULT GetClassID(CLSID* clsid) override {
    *clsid = GUID_NULL;
    return S_OK;
  }

 private:
  ~Tracked() override { destroyed_ = true; }
  std::atomic<bool>& destroyed_;
};

// A clock whose time the test sets.
class ManualClock final : public platform::ComObject<IReferenceClock> {
 public:
  std::atomic<REFERENCE_TIME> now{0};
  HRESULT GetTime(REFERENCE_TIME* time) override {
    *time = now;
    return S_OK;
  }
  HRESULT AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override { return E_NOTIMPL; }
  HRESULT AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override { return E_NOTIMPL; }
  HRESULT Unadvise(DWORD_PTR) override { return E_NOTIMPL; }
};

}  // namespace gm_test
