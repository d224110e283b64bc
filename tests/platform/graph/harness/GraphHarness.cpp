// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GraphHarness.h"

#include <platform/base/SystemClock.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace orvex_test {

using platform::OwnedMediaType;

// A class id for the test filters; they are never registered.
ORVEX_DEFINE_GUID(CLSID_TestFilter, 0x5E57F17E, 0x0001, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);

// Builds a complete uncompressed video type whose sizes agree with each other. Subtypes other than
// RGB24, YUY2 and UYVY are described with 32 bits per pixel.
OwnedMediaType videoType(const GUID& subtype, LONG width, LONG height, REFERENCE_TIME frameDuration) {
  WORD bits = 32;
  if (subtype == MEDIASUBTYPE_RGB24) bits = 24;
  if (subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_UYVY) bits = 16;
  VIDEOINFOHEADER vih{};
  vih.AvgTimePerFrame = frameDuration;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = bits;
  // The 16-bit formats here are YUV, whose four-character code is the first field of the subtype
  // GUID; the RGB formats use BI_RGB.
  vih.bmiHeader.biCompression = bits == 16 ? subtype.Data1 : BI_RGB;
  // Rows are padded to a multiple of four bytes. For RGB24 with a width of 3, 72 bits round up to
  // 3 units of 32 bits, so a row takes 12 bytes and not 9.
  vih.bmiHeader.biSizeImage = static_cast<DWORD>(((width * bits + 31) / 32) * 4 * height);
  OwnedMediaType mt;
  mt->majortype = MEDIATYPE_Video;
  mt->subtype = subtype;
  mt->bFixedSizeSamples = TRUE;
  mt->lSampleSize = vih.bmiHeader.biSizeImage;
  mt.setFormat(FORMAT_VideoInfo, &vih, sizeof vih);
  return mt;
}

// Sets only the three ids and attaches no format block, even when the format id names one. That is
// enough for a connection request that leaves the details open.
OwnedMediaType partialType(const GUID& major, const GUID& subtype, const GUID& format) {
  OwnedMediaType mt;
  mt->majortype = major;
  mt->subtype = subtype;
  mt->formattype = format;
  return mt;
}

// ---- Clocks ------------------------------------------------------------------------------

ComPtr<IReferenceClock> makeSystemClock() {
  ComPtr<IReferenceClock> clock;
  // EXPECT is used because the ASSERT macros cannot return from a function with a result. On
  // failure the test is marked as failed and the caller gets the pointer as it stands. COM must be
  // initialised on the calling thread.
  EXPECT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock, clock.putVoid()),
            S_OK);
  return clock;
}

// ---- FakeGraph ----------------------------------------------------------------------------
HRESULT FakeGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
  {
    // Filters may call this from their streaming threads. The lock ends before the notification,
    // so a woken waiter does not run straight into a mutex that is still held.
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(Event{code, param1, param2});
  }
  arrived_.notify_all();
  return S_OK;
}

std::vector<Event> FakeGraph::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

int FakeGraph::count(LONG code) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(
      std::count_if(events_.begin(), events_.end(), [code](const Event& e) { return e.code == code; }));
}

// Looks at the events already stored before it sleeps, so one that came before the call is found
// at once. It yields the first match and does not remove it: a second call for the same code
// returns the same event. On a timeout the output event is left untouched.
bool FakeGraph::waitFor(LONG code, std::chrono::milliseconds timeout, Event* event) const {
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = events_.end();
  bool found = arrived_.wait_for(lock, timeout, [&] {
    // Searched afresh on each wake-up because push_back may move the vector's storage and
    // invalidate older iterators. The lock is held again when the wait returns, so the iterator is
    // still valid for the copy below.
    it = std::find_if(events_.begin(), events_.end(), [code](const Event& e) { return e.code == code; });
    return it != events_.end();
  });
  if (found && event != nullptr) *event = *it;
  return found;
}

// ---- TestSource ---------------------------------------------------------------------------
TestSourcePin::TestSourcePin(TestSource* filter, SourceOptions& options)
    : PushSourcePin(filter, L"Out"), options_(options) {
  // Reserved up front so that recording a buffer needs no heap allocation on the streaming thread.
  // Past 4096 entries, buffers are no longer recorded, while the fill count goes on.
  buffers_.reserve(4096);
}

HRESULT TestSourcePin::checkMediaType(const AM_MEDIA_TYPE& mt) {
  if (mt.majortype != MEDIATYPE_Video || mt.formattype != FORMAT_VideoInfo) return VFW_E_TYPE_NOT_ACCEPTED;
  for (const GUID& subtype : options_.accepted) {
    if (mt.subtype == subtype) return S_OK;
  }
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TestSourcePin::getMediaType(ULONG position, OwnedMediaType& mt) {
  if (position >= options_.offered.size()) return S_FALSE;
  return mt.assign(options_.offered[position].get());
}

// The base settles on an allocator first. Only then can the input pin be told, with TRUE, that
// samples from it must not be written to.
HRESULT TestSourcePin::decideAllocator(IMemInputPin* input, ComPtr<IMemAllocator>& allocator) {
  HRESULT hr = PushSourcePin::decideAllocator(input, allocator);
  if (SUCCEEDED(hr) && options_.readOnly) hr = input->NotifyAllocator(allocator.get(), TRUE);
  return hr;
}

HRESULT TestSourcePin::decideBufferSize(ALLOCATOR_PROPERTIES& props) {
  // Keeps the larger of the two counts, so the option can enlarge the pool but not shrink it below
  // the request: a request of 1 with an option of 3 gives 3.
  props.cBuffers = std::max(props.cBuffers, options_.buffers);
  return S_OK;
}

// Fills one sample on the streaming thread. S_FALSE ends the stream: with frames set to 3, frames
// 0, 1 and 2 are filled and the fourth call ends it.
HRESULT TestSourcePin::fillSample(IMediaSample* sample) {
  if (options_.frames >= 0 && frame_ >= options_.frames) return S_FALSE;
  // The exchange consumes the request, so one blockNextFill blocks one fill. The aborted call
  // returns before a frame number is taken and does not count as filled.
  if (blockFill_.exchange(false)) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Set with the mutex held. A test that sees the flag and then stops the chain cannot lose the
    // wake-up, since unblock needs the same mutex and gets it only once the wait has released it.
    waiting_.store(true);
    released_.wait(lock, [this] { return unblocked_; });
    unblocked_ = false;
    waiting_.store(false);
    return E_ABORT;  // as a device read does when woken for a stop
  }
  const int frame = frame_++;
  HRESULT hr = S_OK;
  if (options_.fill) {
    hr = options_.fill(sample, frame);
  } else {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::memcpy(data, &frame, sizeof frame);
    data[4] = 0;  // an in-place filter under test marks here
    sample->SetActualDataLength(sample->GetSize());
    sample->SetSyncPoint(TRUE);
  }
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (buffers_.size() < buffers_.capacity()) buffers_.push_back(data);  // no allocation while streaming
  }
  // Counted after the buffer is recorded but before the sample is delivered, and also when a
  // custom fill returned a failure. The count can therefore run ahead of what the sink has
  // received.
  filled_.fetch_add(1);
  return hr;
}

std::vector<BYTE*> TestSourcePin::filledBuffers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return buffers_;
}

HRESULT TestSourcePin::startStreaming() {
  starts_.fetch_add(1);
  // Each run numbers its frames from 0 again; the recorded buffers and the counters carry on.
  frame_ = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  // A stop calls unblock even when no fill is waiting, which leaves the flag set. Without the
  // reset, the next blocked fill would return at once.
  unblocked_ = false;
  return S_OK;
}

void TestSourcePin::stopStreaming() { stops_.fetch_add(1); }

void TestSourcePin::unblock() {
  unblocks_.fetch_add(1);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    unblocked_ = true;
  }
  released_.notify_all();
}

// The base is constructed before the members, so options.kind is read before the options are moved
// away. The pin keeps a reference to options_ and not a copy, so it also sees the defaults filled
// in below.
TestSource::TestSource(SourceOptions options)
    : PushSourceFilter(CLSID_TestFilter, options.kind), options_(std::move(options)), pin_(this, options_) {
  if (options_.offered.empty()) {
    options_.offered.push_back(videoType(MEDIASUBTYPE_RGB32));
    options_.offered.push_back(videoType(MEDIASUBTYPE_RGB24));
  }
  // Has to follow the defaults for the offered types, because the accepted subtypes are derived
  // from them when none were given.
  if (options_.accepted.empty()) {
    for (const OwnedMediaType& mt : options_.offered) options_.accepted.push_back(mt->subtype);
  }
  addSourcePin(&pin_);
}

TestSource::~TestSource() {
  if (options_.destroyed != nullptr) ++*options_.destroyed;
}

ComPtr<TestSource> TestSource::make(SourceOptions options) {
  return platform::makeComObject<TestSource>(std::move(options));
}

// ---- TestSink -----------------------------------------------------------------------------
TestSink::TestSink(SinkOptions options)
    : BaseRenderer(CLSID_TestFilter, options.presentation), options_(std::move(options)) {
  received_.reserve(4096);
}

ComPtr<TestSink> TestSink::make(SinkOptions options) { return platform::makeComObject<TestSink>(std::move(options)); }

// Records the type before judging it, so checkedTypes also lists the refused ones. An empty list
// of accepted subtypes accepts everything.
HRESULT TestSink::checkMediaType(const AM_MEDIA_TYPE& mt) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    checked_.emplace_back(mt);
  }
  if (options_.accepted.empty()) return S_OK;
  for (const GUID& subtype : options_.accepted) {
    if (mt.subtype == subtype) return S_OK;
  }
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TestSink::getMediaType(ULONG position, OwnedMediaType& mt) {
  if (position >= options_.offered.size()) return S_FALSE;
  return mt.assign(options_.offered[position].get());
}

HRESULT TestSink::render(IMediaSample* sample) {
  if (options_.onRender) {
    HRESULT hr = options_.onRender(sample);
    // A sample the callback did not answer with S_OK is neither recorded, counted nor kept, so
    // receivedCount covers accepted samples only.
    if (hr != S_OK) return hr;
  }
  Received r{};
  sample->GetPointer(&r.buffer);
  // Tiny frames hold less than the frame number and marker; read only what is there.
  const LONG size = sample->GetSize();
  if (size >= static_cast<LONG>(sizeof r.frame)) std::memcpy(&r.frame, r.buffer, sizeof r.frame);
  // The marker is the fifth byte, so it takes at least 5 bytes; in a smaller sample the field
  // keeps its zero.
  if (size > 4) r.marker = r.buffer[4];
  r.timed = SUCCEEDED(sample->GetTime(&r.start, &r.end));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (received_.size() < received_.capacity()) received_.push_back(r);
    // Counts on when the list has reached its reserved capacity, which is why receivedCount
    // returns this number and not the size of the list. Neither is reset between runs.
    ++rendered_;
    if (options_.keepSamples) kept_.push_back(ComPtr<IMediaSample>(sample));
  }
  changed_.notify_all();
  return S_OK;
}

std::vector<Received> TestSink::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

int TestSink::receivedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rendered_;
}

std::vector<OwnedMediaType> TestSink::checkedTypes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return checked_;
}

void TestSink::dropKeptSamples() {
  // Declared outside the locked block, so the samples are released after the mutex is free. A
  // release can return a buffer to its pool and wake a waiting source, whose next sample needs
  // this mutex in render.
  std::vector<ComPtr<IMediaSample>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(kept_);
  }
}

bool TestSink::waitForCount(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return rendered_ >= count; });
}

// ---- TestInPlace --------------------------------------------------------------------------
TestInPlace::TestInPlace(platform::InPlaceAccess access)
    : TransformInPlaceFilter(CLSID_TestFilter, access), access_(access) {
  seen_.reserve(4096);
}

ComPtr<TestInPlace> TestInPlace::make(platform::InPlaceAccess access) {
  return platform::makeComObject<TestInPlace>(access);
}

HRESULT TestInPlace::checkInputType(const AM_MEDIA_TYPE& mt) {
  return mt.majortype == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TestInPlace::transform(IMediaSample* sample) {
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  // Writes only with read-write access and only when the data reaches byte 4. With read-only
  // access the buffer is recorded but left as it was.
  if (access_ == platform::InPlaceAccess::ReadWrite && sample->GetActualDataLength() > 4) data[4] += 1;
  std::lock_guard<std::mutex> lock(mutex_);
  if (seen_.size() < seen_.capacity()) seen_.push_back(data);
  return S_OK;
}

std::vector<BYTE*> TestInPlace::seen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

// ---- Pins and chains ----------------------------------------------------------------------
ComPtr<IPin> findPin(IBaseFilter* filter, PIN_DIRECTION direction) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.put()))) return nullptr;
  for (;;) {
    ComPtr<IPin> pin;
    // The fetched count may be null because a single pin is requested. Any result other than S_OK
    // ends the search, and the caller gets a null pointer.
    if (pins->Next(1, pin.put(), nullptr) != S_OK) return nullptr;
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction) return pin;
  }
}

void disconnectAll(IBaseFilter* filter) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.put()))) return;
  for (;;) {
    ComPtr<IPin> pin;
    if (pins->Next(1, pin.put(), nullptr) != S_OK) return;
    ComPtr<IPin> peer;
    // Disconnect clears only the pin it is called on, so both ends have to be told, and the peer
    // has to be looked up while this pin still knows it.
    if (SUCCEEDED(pin->ConnectedTo(peer.put())) && peer) peer->Disconnect();
    pin->Disconnect();
  }
}

Chain::Chain(std::vector<ComPtr<IBaseFilter>> filters, const AM_MEDIA_TYPE* mt)
    : filters_(std::move(filters)),
      graph_(platform::makeComObject<FakeGraph>()),
      clock_(platform::makeComObject<platform::SystemClock>()) {
  // Every filter gets its graph and clock before the first connection is made. Connecting then
  // goes from upstream to downstream, so a transform has its input type before its output is
  // connected.
  for (std::size_t i = 0; i < filters_.size(); ++i) {
    const std::wstring name = L"filter " + std::to_wstring(i);
    filters_[i]->JoinFilterGraph(graph_.get(), name.c_str());
    filters_[i]->SetSyncSource(clock_.get());
  }
  for (std::size_t i = 0; i + 1 < filters_.size() && SUCCEEDED(connected_); ++i) {
    ComPtr<IPin> out = findPin(filters_[i].get(), PINDIR_OUTPUT);
    ComPtr<IPin> in = findPin(filters_[i + 1].get(), PINDIR_INPUT);
    // The requested media type applies to the first connection only; later ones negotiate freely.
    // A missing pin counts as E_UNEXPECTED, and the first failure ends the loop and stays in
    // connected_.
    connected_ = out && in ? out->Connect(in.get(), i == 0 ? mt : nullptr) : E_UNEXPECTED;
  }
}

// The order matters: pins refuse to disconnect while their filter is active, so the stop comes
// first. The clock and the graph are taken away after all connections are gone.
Chain::~Chain() {
  stop();
  for (auto& f : filters_) disconnectAll(f.get());
  for (auto& f : filters_) {
    f->SetSyncSource(nullptr);
    f->JoinFilterGraph(nullptr, nullptr);
  }
}

// Goes from the renderer up to the source, so each filter is ready before the one above it can
// deliver. A failure returns at once and leaves the filters further down paused.
HRESULT Chain::pause() {
  HRESULT result = S_OK;
  for (auto it = filters_.rbegin(); it != filters_.rend(); ++it) {
    HRESULT hr = (*it)->Pause();
    if (FAILED(hr)) return hr;
    if (hr != S_OK) result = hr;
  }
  return result;
}

// All filters get the same start time, so their stream times agree. Success codes other than S_OK
// are reported as S_OK, unlike in pause.
HRESULT Chain::run() {
  REFERENCE_TIME now = 0;
  clock_->GetTime(&now);
  const REFERENCE_TIME start = now + 10'000;  // 1 ms ahead, as a graph starts
  for (auto it = filters_.rbegin(); it != filters_.rend(); ++it) {
    HRESULT hr = (*it)->Run(start);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Stops the source first and carries on after a failure, so each filter is asked to stop; the last
// failure is the one returned.
HRESULT Chain::stop() {
  HRESULT result = S_OK;
  for (auto& f : filters_) {
    HRESULT hr = f->Stop();
    if (FAILED(hr)) result = hr;
  }
  return result;
}

}  // namespace orvex_test
