// SPDX-License-Identifier: LGPL-2.1-or-later
// Helpers shared by the graph manager tests.
#pragma once

#include <platform/com.h>
#include <platform/comobject.h>
#include <platform/grabber.h>
#include <platform/graph.h>
#include <platform/sync.h>
#include <platform/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>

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

// A sample grabber callback that runs the action armed last on the next sample, once.
class OneShotCallback final : public platform::ComObject<ISampleGrabberCB> {
 public:
  void arm(std::function<void()> action) {
    platform::MutexLock lock(mutex_);
    action_ = std::make_shared<std::function<void()>>(std::move(action));
  }
  HRESULT SampleCB(double, IMediaSample*) override {
    std::shared_ptr<std::function<void()>> action;
    {
      platform::MutexLock lock(mutex_);
      action.swap(action_);
    }
    if (action) (*action)();
    return S_OK;
  }
  HRESULT BufferCB(double, BYTE*, LONG) override { return S_OK; }

 private:
  platform::Mutex mutex_;
  std::shared_ptr<std::function<void()>> action_ ORVEX_GUARDED_BY(mutex_);
};

// A flag one thread raises and others wait for, with a bound.
class Signal {
 public:
  void raise() {
    platform::MutexLock lock(mutex_);
    raised_ = true;
    changed_.notifyAll();
  }
  // False when the flag was still down after `ms`.
  bool waitFor(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    platform::MutexLock lock(mutex_);
    while (!raised_)
      if (!changed_.waitUntil(lock, deadline) && !raised_) return false;
    return true;
  }

 private:
  platform::Mutex mutex_;
  platform::CondVar changed_;
  bool raised_ ORVEX_GUARDED_BY(mutex_) = false;
};

// Runs `body` on a plain thread of its own (a program thread, not one of the platform's
// worker threads) and waits at most `ms` for it. A body still running then is taken for a
// deadlock: the test fails and the process ends at once, since nothing can be cleaned up
// under a graph that hangs.
inline void finishesOrExit(const char* what, std::function<void()> body, int ms = 30000) {
  auto done = std::make_shared<Signal>();
  std::thread program([body = std::move(body), done] {
    body();
    done->raise();
  });
  if (!done->waitFor(ms)) {
    ADD_FAILURE() << what << " did not finish within " << ms << " ms: deadlock";
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
  }
  program.join();
}

}  // namespace gm_test
