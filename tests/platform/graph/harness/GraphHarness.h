// SPDX-License-Identifier: LGPL-2.1-or-later
// Test harness for the streaming engine: a fake graph that collects events, a test source,
// sink and in-place filter written on the platform bases, media-type builders, and a chain
// that connects filters by hand and changes their states in graph order.
#pragma once

#include <platform/base/BaseRenderer.h>
#include <platform/base/OwnedMediaType.h>
#include <platform/base/PushSourceFilter.h>
#include <platform/base/TransformInPlaceFilter.h>
#include <platform/comobject.h>
#include <platform/events.h>
#include <platform/graph.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace orvex_test {

using platform::ComPtr;
using namespace std::chrono_literals;

// A test waits at most this long for something that should happen at once.
inline constexpr auto kPatience = 10s;

// ---- Media types ------------------------------------------------------------------------
// Uncompressed video of `subtype` (RGB32, RGB24 or a packed YUV such as YUY2).
platform::OwnedMediaType videoType(const GUID& subtype, LONG width = 64, LONG height = 48,
                                   REFERENCE_TIME frameDuration = 333333);
// Only the GUIDs of a partial type (no format block).
platform::OwnedMediaType partialType(const GUID& major, const GUID& subtype, const GUID& format = GUID_NULL);

// ---- Clocks ----------------------------------------------------------------------------
// A new instance of the system reference clock.
ComPtr<IReferenceClock> makeSystemClock();

// An event for the clock's advise requests and waits, closed with the object.
struct ClockEvent {
  explicit ClockEvent(bool manualReset = false) : handle(CreateEventW(nullptr, manualReset, FALSE, nullptr)) {}
  ~ClockEvent() { CloseHandle(handle); }
  ClockEvent(const ClockEvent&) = delete;
  ClockEvent& operator=(const ClockEvent&) = delete;
  // The handle as the advise requests take it.
  HEVENT number() const { return reinterpret_cast<HEVENT>(handle); }

  HANDLE handle;
};

// ---- A graph that only collects events --------------------------------------------------
struct Event {
  LONG code;
  LONG_PTR param1;
  LONG_PTR param2;
};

class FakeGraph : public platform::ComObject<IFilterGraph, IMediaEventSink> {
 public:
  HRESULT AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT Reconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT SetDefaultSyncSource() override { return E_NOTIMPL; }
  HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

  std::vector<Event> events() const;
  int count(LONG code) const;
  // Waits until an event of `code` has arrived; false after `timeout`.
  bool waitFor(LONG code, std::chrono::milliseconds timeout = kPatience, Event* event = nullptr) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<Event> events_;
};

// ---- Test source ------------------------------------------------------------------------
struct SourceOptions {
  platform::SourceKind kind = platform::SourceKind::Stored;
  int frames = -1;  // -1: no end
  LONG buffers = 3;
  std::vector<platform::OwnedMediaType> offered;  // the pin's type list (default: RGB32, RGB24)
  std::vector<GUID> accepted;                     // subtypes the pin accepts (default: offered ones)
  // Replaces the default fill (frame number in the first 4 bytes) when set; `frame` counts
  // from 0. Runs on the streaming thread.
  std::function<HRESULT(IMediaSample* sample, int frame)> fill;
  std::atomic<int>* destroyed = nullptr;  // counts the filter's destruction
  bool readOnly = false;                  // tells downstream its samples are read-only
};

class TestSource;

class TestSourcePin : public platform::PushSourcePin {
 public:
  TestSourcePin(TestSource* filter, SourceOptions& options);

  // Makes the next fillSample wait until unblock() (or Stop) comes.
  void blockNextFill() { blockFill_.store(true); }
  // True while fillSample waits in blockNextFill.
  bool waitingInFill() const { return waiting_.load(); }
  int filled() const { return filled_.load(); }
  std::vector<BYTE*> filledBuffers() const;
  int unblockCalls() const { return unblocks_.load(); }
  int startCalls() const { return starts_.load(); }
  int stopCalls() const { return stops_.load(); }

 protected:
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override;
  HRESULT getMediaType(ULONG position, platform::OwnedMediaType& mt) override;
  HRESULT decideBufferSize(ALLOCATOR_PROPERTIES& props) override;
  HRESULT decideAllocator(IMemInputPin* input, ComPtr<IMemAllocator>& allocator) override;
  HRESULT fillSample(IMediaSample* sample) override;
  HRESULT startStreaming() override;
  void stopStreaming() override;
  void unblock() override;

 private:
  SourceOptions& options_;
  int frame_ = 0;  // streaming thread only
  std::atomic<int> filled_{0};
  std::atomic<bool> blockFill_{false};
  std::atomic<bool> waiting_{false};
  std::atomic<int> unblocks_{0};
  std::atomic<int> starts_{0};
  std::atomic<int> stops_{0};
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool unblocked_ = false;
  std::vector<BYTE*> buffers_;
};

class TestSource : public platform::PushSourceFilter {
 public:
  static ComPtr<TestSource> make(SourceOptions options = {});
  explicit TestSource(SourceOptions options);
  ~TestSource() override;
  TestSourcePin& pin() { return pin_; }
  IPin* output() { return &pin_; }

 private:
  SourceOptions options_;
  TestSourcePin pin_;
};

// ---- Test sink --------------------------------------------------------------------------
struct Received {
  BYTE* buffer;
  int frame;    // the first 4 bytes
  BYTE marker;  // byte 4: 0 from the source, counted up by TestInPlace
  bool timed;
  REFERENCE_TIME start;
  REFERENCE_TIME end;
};

struct SinkOptions {
  platform::Presentation presentation = platform::Presentation::Immediate;
  std::vector<GUID> accepted;                     // subtypes taken (empty: every type)
  std::vector<platform::OwnedMediaType> offered;  // the input pin's own type list
  // Runs in render, on the streaming thread, before the sample is recorded.
  std::function<HRESULT(IMediaSample* sample)> onRender;
  bool keepSamples = false;  // hold a reference to every sample (to drain the pool)
};

class TestSink : public platform::BaseRenderer {
 public:
  static ComPtr<TestSink> make(SinkOptions options = {});
  explicit TestSink(SinkOptions options);
  IPin* input() { return inputPin(); }

  // The first 4096 samples rendered, and how many were rendered in all.
  std::vector<Received> received() const;
  int receivedCount() const;
  // Every type checkMediaType was asked about.
  std::vector<platform::OwnedMediaType> checkedTypes() const;
  void dropKeptSamples();
  bool waitForCount(int count, std::chrono::milliseconds timeout = kPatience) const;

 protected:
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override;
  HRESULT getMediaType(ULONG position, platform::OwnedMediaType& mt) override;
  HRESULT render(IMediaSample* sample) override;

 private:
  SinkOptions options_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Received> received_;
  int rendered_ = 0;
  std::vector<platform::OwnedMediaType> checked_;
  std::vector<ComPtr<IMediaSample>> kept_;
};

// ---- Test in-place filter ---------------------------------------------------------------
// Adds 1 to the byte at offset 4 of every sample (ReadWrite) or only looks (ReadOnly), and
// records the buffers it saw.
class TestInPlace : public platform::TransformInPlaceFilter {
 public:
  static ComPtr<TestInPlace> make(platform::InPlaceAccess access = platform::InPlaceAccess::ReadWrite);
  explicit TestInPlace(platform::InPlaceAccess access);
  std::vector<BYTE*> seen() const;
  IPin* input() { return inputPin(); }
  IPin* output() { return outputPin(); }

 protected:
  HRESULT checkInputType(const AM_MEDIA_TYPE& mt) override;
  HRESULT transform(IMediaSample* sample) override;

 private:
  const platform::InPlaceAccess access_;
  mutable std::mutex mutex_;
  std::vector<BYTE*> seen_;
};

// ---- Pins and chains --------------------------------------------------------------------
// The first pin of `filter` in `direction`, with a reference (null when none).
ComPtr<IPin> findPin(IBaseFilter* filter, PIN_DIRECTION direction);

// Filters connected in a line, in a fake graph with the system clock; states change as the
// graph manager changes them (downstream first, sources first on Stop). The destructor
// stops and disconnects everything.
class Chain {
 public:
  // Connects each filter's first output to the next one's first input.
  explicit Chain(std::vector<ComPtr<IBaseFilter>> filters, const AM_MEDIA_TYPE* mt = nullptr);
  ~Chain();
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  HRESULT connectResult() const { return connected_; }
  HRESULT pause();
  HRESULT run();
  HRESULT stop();
  FakeGraph& graph() { return *graph_.get(); }
  IReferenceClock* clock() { return clock_.get(); }

 private:
  std::vector<ComPtr<IBaseFilter>> filters_;  // upstream first
  ComPtr<FakeGraph> graph_;
  ComPtr<IReferenceClock> clock_;
  HRESULT connected_ = S_OK;
};

// Disconnects both ends of every connected pin of `filter`.
void disconnectAll(IBaseFilter* filter);

}  // namespace orvex_test
