// SPDX-License-Identifier: LGPL-2.1-or-later
// A graph and the helpers the graph tests share.
#pragma once

#include "ManagerTestFilters.h"

#include <platform/events.h>
#include <platform/system.h>

#include <chrono>
#include <functional>
#include <thread>

namespace gm_test {

// Filled by drain(), which has already freed the parameters, so they may be compared but not used
// as pointers.
struct Event {
  LONG code;
  LONG_PTR param1, param2;
};

class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    graph = makeGraph();
    ASSERT_TRUE(graph);
    control = graph.as<IMediaControl>();
    events = graph.as<IMediaEventEx>();
    ASSERT_TRUE(control && events);
  }
  void TearDown() override {
    // Stops a graph that a failed ASSERT left running. `control` is null when SetUp itself failed
    // early.
    if (control) control->Stop();
  }

  template <class F>
  ComPtr<F> add(ComPtr<F> filter, const wchar_t* name) {
    // EXPECT is used because a fatal assertion needs a function returning void. The filter comes
    // back with its concrete type, so a test can go on to call members such as received().
    EXPECT_TRUE(SUCCEEDED(graph->AddFilter(filter.get(), name))) << "adding " << (name ? name : L"");
    return filter;
  }

  // Names of the filters in the graph, in EnumFilters order.
  std::vector<std::wstring> names() {
    std::vector<std::wstring> result;
    ComPtr<IEnumFilters> all;
    EXPECT_EQ(graph->EnumFilters(all.put()), S_OK);
    IBaseFilter* f = nullptr;
    while (all && all->Next(1, &f, nullptr) == S_OK) {
      FILTER_INFO info{};
      f->QueryFilterInfo(&info);
      // QueryFilterInfo adds a reference to the graph it reports; without this Release the graph
      // would never be destroyed.
      if (info.pGraph) info.pGraph->Release();
      result.emplace_back(info.achName);
      f->Release();
    }
    return result;
  }

  // Returns an empty pointer for an unconnected pin, which tests use as the check for "not
  // connected".
  static ComPtr<IPin> peer(IPin* pin) {
    ComPtr<IPin> p;
    pin->ConnectedTo(p.put());
    return p;
  }

  // The filter that owns `pin`, by its FILTER_INFO name.
  static std::wstring ownerName(IPin* pin) {
    PIN_INFO info{};
    // Accepting null lets tests write ownerName(peer(pin).get()) for a pin that may be
    // unconnected; they get an empty name.
    if (pin == nullptr || FAILED(pin->QueryPinInfo(&info))) return L"";
    FILTER_INFO fi{};
    info.pFilter->QueryFilterInfo(&fi);
    if (fi.pGraph) fi.pGraph->Release();
    // Gives back the reference QueryPinInfo added, after the last use of the filter.
    info.pFilter->Release();
    return fi.achName;
  }

  // Takes every event that arrives within msTimeout of the last one.
  std::vector<Event> drain(LONG msTimeout) {
    std::vector<Event> taken;
    Event e{};
    while (events->GetEvent(&e.code, &e.param1, &e.param2, msTimeout) == S_OK) {
      events->FreeEventParams(e.code, e.param1, e.param2);
      taken.push_back(e);
    }
    return taken;
  }

  // Waits (generously) until `done` holds.
  static bool eventually(const std::function<bool()>& done, int ms = 10000) {
    // The condition is tested before the deadline, so it is evaluated at least once even with `ms`
    // at zero.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
};

inline int countOf(const std::vector<Event>& events, LONG code) {
  int n = 0;
  for (const Event& e : events) n += e.code == code;
  return n;
}

template <class T, class... Args>
ComPtr<T> make(Args&&... args) {
  return platform::makeComObject<T>(std::forward<Args>(args)...);
}

}  // namespace gm_test
