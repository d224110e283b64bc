// SPDX-License-Identifier: LGPL-2.1-or-later
// Test filters for the graph manager, written on the platform's base classes: sources
// (finite, live, failing, with a clock of their own), a renderer, an in-place transform, a
// converter the mapper can offer, and filters that misbehave in one way each. Every filter
// can record its state changes in a shared log and refuse one of them.
#pragma once

#include "Support.h"
#include "TestFilters.h"

#include <platform/base/BaseInputPin.h>
#include <platform/base/BaseOutputPin.h>
#include <platform/base/BaseRenderer.h>
#include <platform/base/PushSourceFilter.h>
#include <platform/base/TransformFilter.h>
#include <platform/base/TransformInPlaceFilter.h>
#include <platform/registry.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace gm_test {

using platform::OwnedMediaType;

using orvex_test::isVideoOf;

// 16×16 video of the subtype: a complete type with a VIDEOINFOHEADER block.
OwnedMediaType videoType(REFGUID subtype);

// The order in which filters reached states, shared by the filters of one test.
class StateLog {
 public:
  void add(const std::wstring& entry);
  std::vector<std::wstring> entries() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::wstring> entries_;
};

// What every test filter can be told: its label in the log, and a state it refuses to go up to.
struct Hooks {
  std::wstring label;
  StateLog* log = nullptr;
  std::atomic<int> refuse{-1};  // a FILTER_STATE, or -1
  HRESULT refuseWith = E_FAIL;
  // A FILTER_STATE to wait at once, going up or going down, until release().
  std::atomic<int> hold{-1};
  std::atomic<int> holdGoingDown{-1};
  // Records "label>Paused" etc.; fails going up to `refuse`.
  HRESULT onChange(FILTER_STATE from, FILTER_STATE to);
  bool holding();
  void release();

 private:
  std::mutex holdMutex_;
  std::condition_variable released_;
  bool holding_ = false;
  bool release_ = false;
};

struct SourceConfig {
  platform::SourceKind kind = platform::SourceKind::Stored;
  std::vector<GUID> subtypes{MEDIASUBTYPE_YUY2};
  int frames = -1;            // samples per run; -1: no end
  HRESULT endWith = S_FALSE;  // after `frames`: S_FALSE end of stream, or a failure
  bool holdEnd = false;       // wait for releaseEnd() before ending
};

class TestSource : public platform::PushSourceFilter {
 public:
  explicit TestSource(SourceConfig config);
  ~TestSource() override;
  IPin* out() const;
  void releaseEnd();
  int produced() const { return produced_; }

  Hooks hooks;

 protected:
  HRESULT onStateChange(FILTER_STATE from, FILTER_STATE to) override { return hooks.onChange(from, to); }

 private:
  class Pin;
  friend class Pin;
  const SourceConfig config_;
  std::unique_ptr<Pin> pin_;
  std::atomic<int> produced_{0};
  std::mutex endMutex_;
  std::condition_variable endReleased_;
  bool released_ = false;
};

// A source that is its own reference clock (as a capture device may be).
class ClockSource final : public platform::ComExtend<TestSource, IReferenceClock> {
 public:
  using ComExtend::ComExtend;
  HRESULT GetTime(REFERENCE_TIME* time) override;
  HRESULT AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override { return E_NOTIMPL; }
  HRESULT AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override { return E_NOTIMPL; }
  HRESULT Unadvise(DWORD_PTR) override { return E_NOTIMPL; }
};

class TestRenderer final : public platform::BaseRenderer {
 public:
  explicit TestRenderer(std::vector<GUID> subtypes = {});
  IPin* in() const;
  int received() const { return received_; }

  Hooks hooks;

 protected:
  HRESULT onStateChange(FILTER_STATE from, FILTER_STATE to) override { return hooks.onChange(from, to); }
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override;
  HRESULT render(IMediaSample* sample) override;

 private:
  const std::vector<GUID> subtypes_;
  std::atomic<int> received_{0};
};

class TestInPlace final : public platform::TransformInPlaceFilter {
 public:
  TestInPlace();
  IPin* in() const;
  IPin* out() const;
  int seen() const { return seen_; }

  Hooks hooks;

 protected:
  HRESULT onStateChange(FILTER_STATE from, FILTER_STATE to) override { return hooks.onChange(from, to); }
  HRESULT checkInputType(const AM_MEDIA_TYPE& mt) override;
  HRESULT transform(IMediaSample* sample) override;

 private:
  std::atomic<int> seen_{0};
};

// Turns one subtype into another; its output is 16×16 video whatever the input.
class TestConverter final : public orvex_test::SubtypeConverter {
 public:
  TestConverter(GUID from, GUID to);
  IPin* in() const;
  IPin* out() const;

 protected:
  HRESULT getOutputType(ULONG position, OwnedMediaType& out) override;
};

// An input and an output that do not depend on each other (as a mixer's), so that any
// topology can be wired, loops included. The output offers YUY2.
class PassiveFilter final : public platform::BaseFilter {
 public:
  PassiveFilter();
  ~PassiveFilter() override;
  IPin* in() const;
  IPin* out() const;

 private:
  class In;
  class Out;
  std::unique_ptr<In> in_;
  std::unique_ptr<Out> out_;
};

// No pins; the class identifier is the caller's.
class PlainFilter final : public platform::BaseFilter {
 public:
  explicit PlainFilter(REFCLSID clsid = GUID_NULL) : BaseFilter(clsid) {}
};

// Refuses to join any graph.
class UnjoinableFilter final : public platform::BaseFilter {
 public:
  UnjoinableFilter() : BaseFilter(GUID_NULL) {}
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
    return graph != nullptr ? E_FAIL : BaseFilter::JoinFilterGraph(graph, name);
  }
};

// A category entry the mapper sees for as long as the object lives.
class Registration {
 public:
  Registration(const std::wstring& friendlyName, DWORD merit, std::vector<platform::RegisteredPin> pins,
               platform::ClassFactory factory);
  ~Registration();
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  std::wstring displayName_;
};

// A registered TestConverter from → to.
std::unique_ptr<Registration> registerConverter(const std::wstring& name, DWORD merit, GUID from, GUID to);
// A registered TestRenderer that renders `subtype`.
std::unique_ptr<Registration> registerRenderer(const std::wstring& name, DWORD merit, GUID subtype);

}  // namespace gm_test
