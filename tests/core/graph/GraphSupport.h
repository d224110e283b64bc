// SPDX-License-Identifier: LGPL-2.1-or-later
// Helpers of the graph tests: library wrappers around the platform test filters.
#pragma once

#include "ManagerTestFilters.h"
#include "Registrations.h"
#include "TestFilters.h"

#include <Orvex/Orvex.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace graph_test {

using platform::ComPtr;

// Wraps a platform filter as a CFilter that is added under `name`.
template <class T>
Orvex::CFilter wrap(const ComPtr<T>& filter, const std::wstring& name) {
  return Orvex::CFilter(smart_com<IBaseFilter>(static_cast<IBaseFilter*>(filter.get())), name);
}

inline Orvex::CFilter source(const std::wstring& name, GUID subtype, int frames = -1) {
  gm_test::SourceConfig config;
  config.subtypes = {subtype};
  config.frames = frames;
  return wrap(platform::makeComObject<gm_test::TestSource>(config), name);
}

inline Orvex::CFilter renderer(const std::wstring& name, GUID subtype) {
  return wrap(platform::makeComObject<gm_test::TestRenderer>(std::vector<GUID>{subtype}), name);
}

inline Orvex::CVideoFormat format(GUID subtype) { return Orvex::CVideoFormat(gm_test::videoType(subtype).get(), -1); }

inline Orvex::CPin in(Orvex::CFilter& f, unsigned int i = 0) { return *f.getInputPin(i); }
inline Orvex::CPin out(Orvex::CFilter& f, unsigned int i = 0) { return *f.getOutputPin(i); }

// A source S of `offered` (`frames` a run, -1: no end) and a renderer R taking `taken`,
// added to `graph` in that order, with the source's output and the renderer's input.
struct Ends {
  Ends(Orvex::CFilterGraph& graph, GUID offered, GUID taken, int frames = -1)
      : s(source(L"S", offered, frames)), r(renderer(L"R", taken)) {
    graph.addFilter(s);
    graph.addFilter(r);
    o = out(s);
    i = in(r);
  }
  Orvex::CFilter s, r;
  Orvex::CPin o{smart_com<IPin>()}, i{smart_com<IPin>()};
};

// Runs `body`, expects a COrvexException with `id`, and hands it back for more checks.
inline Orvex::COrvexException expectError(unsigned int id, const std::function<void()>& body) {
  try {
    body();
  } catch (const Orvex::COrvexException& e) {
    EXPECT_EQ(e.getErrorID(), id) << e.what();
    return e;
  }
  ADD_FAILURE() << "no COrvexException, expected error " << id;
  return Orvex::COrvexException();
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace graph_test

namespace graph_test {

// A PinSetFilter with the given pins, wrapped.
inline Orvex::CFilter pinSet(const std::wstring& name, std::vector<orvex_test::PinPlan> pins) {
  return wrap(platform::makeComObject<orvex_test::PinSetFilter>(std::move(pins)), name);
}

}  // namespace graph_test
