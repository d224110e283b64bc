// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ManagerTestFilters.h"

#include <platform/base/SystemClock.h>
#include <platform/devenum.h>
#include <platform/system.h>

#include <algorithm>
#include <cstring>

namespace gm_test {

namespace {

constexpr LONG kWidth = 16, kHeight = 16;
// 16 * 16 * 2 = 512 bytes. The pins here ask for buffers of at least this size, and fillSample
// writes exactly this much, so the two uses must stay in step.
constexpr LONG kImageBytes = kWidth * kHeight * 2;

const wchar_t* stateName(FILTER_STATE s) {
  switch (s) {
    case State_Stopped:
      return L"Stopped";
    case State_Paused:
      return L"Paused";
    case State_Running:
      return L"Running";
  }
  return L"?";
}

}  // namespace

// Every type has the same picture size, so whether two pins agree depends on the subtype alone.
OwnedMediaType videoType(REFGUID subtype) { return orvex_test::videoType(subtype, kWidth, kHeight); }

// ---- StateLog, Hooks ----------------------------------------------------------------------

void StateLog::add(const std::wstring& entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(entry);
}

// Returns a copy made under the lock, so a test can inspect it while filters go on adding entries.
std::vector<std::wstring> StateLog::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void StateLog::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

// Relies on the order Stopped < Paused < Running. A refusal applies only on the way up and returns
// before the hold and the log, so a refused change leaves no entry. A held change is logged only
// once it is released.
HRESULT Hooks::onChange(FILTER_STATE from, FILTER_STATE to) {
  if (to > from && static_cast<int>(to) == refuse) return refuseWith;
  // A reference, so that clearing it further down disarms the hold that was actually used. A
  // change to the same state counts as going down.
  std::atomic<int>& stop = to > from ? hold : holdGoingDown;
  if (static_cast<int>(to) == stop) {
    std::unique_lock lock(holdMutex_);
    holding_ = true;
    // The condition covers a release() that came before the hold: release_ is then already true
    // and the wait ends at once. It is cleared afterwards, so one release serves one hold.
    released_.wait(lock, [&] { return release_; });
    holding_ = false;
    release_ = false;
    stop = -1;  // spent: the next change passes
  }
  if (log != nullptr) log->add(label + L">" + stateName(to));
  return S_OK;
}

bool Hooks::holding() {
  std::lock_guard lock(holdMutex_);
  return holding_;
}

void Hooks::release() {
  {
    // Setting the flag under the mutex that the waiter uses keeps the wake-up from falling between
    // its check of the flag and its sleep.
    std::lock_guard lock(holdMutex_);
    release_ = true;
  }
  released_.notify_all();
}

// ---- TestSource ---------------------------------------------------------------------------

class TestSource::Pin final : public platform::PushSourcePin {
 public:
  explicit Pin(TestSource* owner) : PushSourcePin(owner, L"Out"), owner_(owner) {}

 protected:
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override {
    return isVideoOf(mt, owner_->config_.subtypes) ? S_OK : S_FALSE;
  }
  // The position indexes the configured subtypes, so their order is the source's preference;
  // S_FALSE marks the end of the list.
  HRESULT getMediaType(ULONG position, OwnedMediaType& mt) override {
    if (position >= owner_->config_.subtypes.size()) return S_FALSE;
    mt = videoType(owner_->config_.subtypes[position]);
    return S_OK;
  }
  HRESULT decideBufferSize(ALLOCATOR_PROPERTIES& props) override {
    // Only raises the values, so a larger request from the other side is kept.
    props.cBuffers = std::max<LONG>(props.cBuffers, 3);
    props.cbBuffer = std::max<LONG>(props.cbBuffer, kImageBytes);
    return S_OK;
  }
  // Each start counts from zero and delivers the full number of frames again. Clearing released_
  // means that a releaseEnd() made before the start has no effect on this run.
  HRESULT startStreaming() override {
    owner_->produced_ = 0;
    std::lock_guard lock(owner_->endMutex_);
    owner_->released_ = false;
    return S_OK;
  }
  void unblock() override { owner_->endReleased_.notify_all(); }
  HRESULT fillSample(IMediaSample* sample) override {
    const SourceConfig& c = owner_->config_;
    // With `frames` at 5, produced_ runs from 0 to 4 for the filled samples, and the sixth call
    // finds 5 and ends the stream. Zero ends it on the first call, and a negative count skips this
    // test.
    if (c.frames >= 0 && owner_->produced_ >= c.frames) {
      if (c.holdEnd) {
        std::unique_lock lock(owner_->endMutex_);
        // Either releaseEnd() or a requested stop ends the hold; unblock() notifies this same
        // condition for the second case.
        owner_->endReleased_.wait(lock, [&] { return owner_->released_ || stopRequested(); });
      }
      return c.endWith;
    }
    if (c.kind == platform::SourceKind::Live) Sleep(1);  // a camera's pace, roughly
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // Fills the picture with the low eight bits of the frame number, so frame 256 looks like frame
    // 0 again.
    std::memset(data, owner_->produced_ & 0xFF, kImageBytes);
    sample->SetActualDataLength(kImageBytes);
    ++owner_->produced_;
    return S_OK;
  }

 private:
  TestSource* const owner_;
};

// The base class is initialised first, so `config.kind` is read before `config` is moved from.
TestSource::TestSource(SourceConfig config)
    : PushSourceFilter(GUID_NULL, config.kind), config_(std::move(config)), pin_(std::make_unique<Pin>(this)) {
  addSourcePin(pin_.get());
}

// Defined here and not in the header because destroying `pin_` needs the complete Pin class, which
// only this file has. The same holds for PassiveFilter and its two pins.
TestSource::~TestSource() = default;

IPin* TestSource::out() const { return pin_.get(); }

void TestSource::releaseEnd() {
  {
    std::lock_guard lock(endMutex_);
    released_ = true;
  }
  endReleased_.notify_all();
}

HRESULT ClockSource::GetTime(REFERENCE_TIME* time) {
  if (time == nullptr) return E_POINTER;
  *time = platform::SystemClock::now();
  return S_OK;
}

// ---- TestRenderer, TestInPlace, TestConverter -------------------------------------------

TestRenderer::TestRenderer(std::vector<GUID> subtypes) : BaseRenderer(GUID_NULL), subtypes_(std::move(subtypes)) {}

IPin* TestRenderer::in() const { return inputPin(); }

HRESULT TestRenderer::checkMediaType(const AM_MEDIA_TYPE& mt) { return isVideoOf(mt, subtypes_) ? S_OK : S_FALSE; }

// Only counts; the picture's content is not examined.
HRESULT TestRenderer::render(IMediaSample* /*sample*/) {
  ++received_;
  return S_OK;
}

TestInPlace::TestInPlace() : TransformInPlaceFilter(GUID_NULL, platform::InPlaceAccess::ReadOnly) {}

IPin* TestInPlace::in() const { return inputPin(); }
IPin* TestInPlace::out() const { return outputPin(); }

HRESULT TestInPlace::checkInputType(const AM_MEDIA_TYPE& mt) { return isVideoOf(mt, {}) ? S_OK : S_FALSE; }

HRESULT TestInPlace::transform(IMediaSample* /*sample*/) {
  ++seen_;
  return S_OK;
}

TestConverter::TestConverter(GUID from, GUID to) : SubtypeConverter(from, to) {}

IPin* TestConverter::in() const { return inputPin(); }
IPin* TestConverter::out() const { return outputPin(); }

// Offers a single output type, whatever the input was, so a connection downstream succeeds only
// with a filter that takes that subtype.
HRESULT TestConverter::getOutputType(ULONG position, OwnedMediaType& out) {
  if (position > 0) return S_FALSE;
  out = videoType(outputSubtype());
  return S_OK;
}

// Accepts samples and drops them. Nothing here passes them on to Out, so PassiveFilter serves for
// building chains and loops, not for streaming.
class PassiveFilter::In final : public platform::BaseInputPin {
 public:
  explicit In(PassiveFilter* owner) : BaseInputPin(owner, L"In") {}

 protected:
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override { return isVideoOf(mt, {}) ? S_OK : S_FALSE; }
  HRESULT receive(IMediaSample* /*sample*/) override { return S_OK; }
};

class PassiveFilter::Out final : public platform::BaseOutputPin {
 public:
  explicit Out(PassiveFilter* owner) : BaseOutputPin(owner, L"Out") {}

 protected:
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override {
    return isVideoOf(mt, {MEDIASUBTYPE_YUY2}) ? S_OK : S_FALSE;
  }
  HRESULT getMediaType(ULONG position, OwnedMediaType& mt) override {
    if (position > 0) return S_FALSE;
    mt = videoType(MEDIASUBTYPE_YUY2);
    return S_OK;
  }
  HRESULT decideBufferSize(ALLOCATOR_PROPERTIES& props) override {
    props.cBuffers = std::max<LONG>(props.cBuffers, 1);
    props.cbBuffer = std::max<LONG>(props.cbBuffer, kImageBytes);
    return S_OK;
  }
};

PassiveFilter::PassiveFilter()
    : BaseFilter(GUID_NULL), in_(std::make_unique<In>(this)), out_(std::make_unique<Out>(this)) {
  // addPin gets plain pointers; the unique_ptr members own the pins, which therefore live as long
  // as the filter.
  addPin(in_.get());
  addPin(out_.get());
}

PassiveFilter::~PassiveFilter() = default;

IPin* PassiveFilter::in() const { return in_.get(); }
IPin* PassiveFilter::out() const { return out_.get(); }

// ---- Registrations ----------------------------------------------------------------------

Registration::Registration(const std::wstring& friendlyName, DWORD merit, std::vector<platform::RegisteredPin> pins,
                           platform::ClassFactory factory) {
  platform::FilterData data;
  data.merit = merit;
  data.pins = std::move(pins);
  platform::CategoryEntry entry =
      platform::makeCategoryEntry(CLSID_LegacyAmFilterCategory, uniqueGuid(), friendlyName, data);
  entry.factory = std::move(factory);
  // Must be copied before `entry` is moved into the registry, because the destructor needs the
  // name to find the entry again.
  displayName_ = entry.displayName;
  EXPECT_EQ(platform::registerCategoryEntry(CLSID_LegacyAmFilterCategory, std::move(entry)), S_OK);
}

// Ties the registration to this object's lifetime, so a filter of one test is no candidate in the
// next.
Registration::~Registration() { platform::unregisterCategoryEntry(CLSID_LegacyAmFilterCategory, displayName_); }

namespace {
platform::RegisteredPin registeredPin(bool output, REFGUID subtype, bool rendered = false) {
  platform::RegisteredPin pin;
  pin.output = output;
  pin.rendered = rendered;
  pin.mediaTypes = {{MEDIATYPE_Video, subtype}};
  return pin;
}
}  // namespace

std::unique_ptr<Registration> registerConverter(const std::wstring& name, DWORD merit, GUID from, GUID to) {
  return std::make_unique<Registration>(name, merit, std::vector{registeredPin(false, from), registeredPin(true, to)},
                                        [from, to](REFIID riid, void** ppv) {
                                          // The temporary holds the converter until QueryInterface
                                          // has taken the caller's reference; if that fails, the
                                          // converter is destroyed with the temporary. The GUIDs
                                          // are captured by value because the factory runs long
                                          // after this function has returned.
                                          return platform::makeComObject<TestConverter>(from, to)->QueryInterface(riid,
                                                                                                                  ppv);
                                        });
}

// Differs from a converter in having one input pin, marked as rendered, and no output; this is
// what lets Render end a branch here.
std::unique_ptr<Registration> registerRenderer(const std::wstring& name, DWORD merit, GUID subtype) {
  return std::make_unique<Registration>(
      name, merit, std::vector{registeredPin(false, subtype, true)}, [subtype](REFIID riid, void** ppv) {
        return platform::makeComObject<TestRenderer>(std::vector<GUID>{subtype})->QueryInterface(riid, ppv);
      });
}

}  // namespace gm_test
