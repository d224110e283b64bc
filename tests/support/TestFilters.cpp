// SPDX-License-Identifier: LGPL-2.1-or-later
#include "TestFilters.h"

#include <platform/com.h>
#include <platform/system.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>

namespace orvex_test {

// Provides small configurable filters for graph tests, with helpers that build the media types
// they offer. ConfigSource is a live source whose pin answers from the owner's settings and shares
// the current format and the SetFormat log with it under the owner's mutex_. PinSetFilter builds
// its pins from plans, each pin keeping its own plan. The remaining classes answer dialog and
// property page calls with preset results, or copy samples while changing the subtype. uniqueGuid
// draws 16 random bytes from an engine kept per thread, so it needs no lock.
GUID uniqueGuid() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  const std::uint64_t words[2] = {engine(), engine()};
  GUID g;
  std::memcpy(&g, words, sizeof(g));
  return g;
}

// Describes uncompressed-style video at 16 bits per pixel whatever the subtype, so 320 x 240 gives
// 320 * 240 * 2 = 153600 bytes. The absolute value lets a negative height, which marks a top-down
// image, give the same size.
OwnedMediaType videoType(REFGUID subtype, LONG width, LONG height) {
  OwnedMediaType mt;
  const LONG bytes = std::abs(width * height) * 2;
  mt->majortype = MEDIATYPE_Video;
  mt->subtype = subtype;
  mt->bFixedSizeSamples = TRUE;
  mt->lSampleSize = static_cast<ULONG>(bytes);
  VIDEOINFOHEADER vih{};
  // In units of 100 ns, so about 30 frames per second.
  vih.AvgTimePerFrame = 333333;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 16;
  // A subtype made from a FOURCC carries that code in its first field, which is the value
  // biCompression takes.
  vih.bmiHeader.biCompression = subtype.Data1;
  vih.bmiHeader.biSizeImage = static_cast<DWORD>(bytes);
  mt.setFormat(FORMAT_VideoInfo, &vih, sizeof(vih));
  return mt;
}

OwnedMediaType audioType() {
  OwnedMediaType mt;
  mt->majortype = MEDIATYPE_Audio;
  mt->subtype = GUID_NULL;
  return mt;
}

OwnedMediaType nullType() { return OwnedMediaType(); }

// Pairs a media type of the smallest size with capabilities that run from minSize to maxSize. The
// type and the caps always name the same formatType.
StreamCap streamCap(REFGUID subtype, SIZE minSize, SIZE maxSize, int granularityX, int granularityY, ULONG standard,
                    REFGUID formatType) {
  StreamCap cap;
  cap.mediaType = videoType(subtype, minSize.cx, minSize.cy);
  // videoType has already attached a FORMAT_VideoInfo block, so only other formats need it
  // replaced.
  if (formatType != FORMAT_VideoInfo) {
    if (formatType == FORMAT_VideoInfo2) {
      VIDEOINFOHEADER2 vih2{};
      vih2.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      vih2.bmiHeader.biWidth = minSize.cx;
      vih2.bmiHeader.biHeight = minSize.cy;
      vih2.bmiHeader.biBitCount = 16;
      cap.mediaType.setFormat(FORMAT_VideoInfo2, &vih2, sizeof(vih2));
    } else {
      // Gives a type that names a format but has no format block, so no bitmap header can be read
      // from it.
      cap.mediaType.setFormat(formatType, nullptr, 0);
    }
  }
  cap.caps.guid = formatType;
  cap.caps.VideoStandard = standard;
  cap.caps.InputSize = maxSize;
  cap.caps.MinOutputSize = minSize;
  cap.caps.MaxOutputSize = maxSize;
  cap.caps.OutputGranularityX = granularityX;
  cap.caps.OutputGranularityY = granularityY;
  // Frame intervals in 100 ns units: from a thirtieth of a second up to one second.
  cap.caps.MinFrameInterval = 333333;
  cap.caps.MaxFrameInterval = 10000000;
  return cap;
}

bool isVideoOf(const AM_MEDIA_TYPE& mt, const std::vector<GUID>& subtypes) {
  if (mt.majortype != MEDIATYPE_Video) return false;
  // An empty list means any video subtype, which ConfigSource's pin and plans without subtypes
  // rely on.
  return subtypes.empty() || std::find(subtypes.begin(), subtypes.end(), mt.subtype) != subtypes.end();
}

namespace {

// Allocates with CoTaskMemAlloc because the caller frees the string with CoTaskMemFree, as COM
// requires for returned strings.
HRESULT copyText(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  // The extra character is the terminating NUL, which c_str() supplies to the copy below.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

// IKsPropertySet of a pin: the pin category and medium of AMPROPSETID_Pin, read-only.
HRESULT getPinProperty(const PinProperties& props, REFGUID set, DWORD id, LPVOID data, DWORD length, DWORD* returned) {
  if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  // A category that was never set falls through to the last return, so a missing value and an
  // unknown id get the same answer.
  if (id == AMPROPERTY_PIN_CATEGORY && props.category) {
    // The buffer is checked before anything is written, so a short one is left untouched.
    if (data == nullptr || length < sizeof(GUID)) return E_UNEXPECTED;
    std::memcpy(data, &*props.category, sizeof(GUID));
    if (returned != nullptr) *returned = sizeof(GUID);
    return S_OK;
  }
  if (id == AMPROPERTY_PIN_MEDIUM && props.medium) {
    if (data == nullptr || length < sizeof(REGPINMEDIUM)) return E_UNEXPECTED;
    std::memcpy(data, &*props.medium, sizeof(REGPINMEDIUM));
    if (returned != nullptr) *returned = sizeof(REGPINMEDIUM);
    return S_OK;
  }
  return E_PROP_ID_UNSUPPORTED;
}

// Has to accept the same set and ids as getPinProperty, or a caller would be told of a property
// that it then cannot get.
HRESULT supportedPinProperty(const PinProperties& props, REFGUID set, DWORD id, DWORD* support) {
  if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  const bool has = (id == AMPROPERTY_PIN_CATEGORY && props.category) || (id == AMPROPERTY_PIN_MEDIUM && props.medium);
  if (!has) return E_PROP_ID_UNSUPPORTED;
  if (support != nullptr) *support = KSPROPERTY_SUPPORT_GET;
  return S_OK;
}

}  // namespace

// ---- ConfigSource -------------------------------------------------------------------------

class ConfigSource::Pin final : public platform::ComExtend<platform::PushSourcePin, IAMStreamConfig, IKsPropertySet> {
 public:
  explicit Pin(ConfigSource* owner)
      : ComExtend(owner, owner->settings_.pinName,
                  owner->settings_.streamControl ? platform::StreamControlSupport::Offered
                                                 : platform::StreamControlSupport::NotOffered),
        owner_(owner) {}

  // Logs the request, checks it, moves a live connection to the new type and only then stores it.
  // When any step refuses, the earlier current format stays in place.
  HRESULT SetFormat(AM_MEDIA_TYPE* mt) override {
    if (mt == nullptr) return E_POINTER;
    const BITMAPINFOHEADER* bmi = platform::bitmapHeaderOf(*mt);
    // A type without a bitmap header is logged as 0 x 0.
    const SIZE size{bmi ? bmi->biWidth : 0, bmi ? bmi->biHeight : 0};
    {
      // Logging comes before the checks, so refused sizes appear in the log too. The lock ends
      // with this block: std::mutex is not recursive, and holding it across changeMediaType would
      // deadlock if that call came back to getMediaType.
      std::lock_guard lock(owner_->mutex_);
      owner_->setFormatLog_.push_back(size);
    }
    if (mt->majortype != MEDIATYPE_Video || bmi == nullptr) return VFW_E_INVALIDMEDIATYPE;
    const auto& ok = owner_->settings_.acceptedSizes;
    // Width and height must both match exactly, sign included, so 640 x -480 does not match 640 x
    // 480. With acceptAll off and an empty list, nothing is accepted.
    const bool accepted = owner_->settings_.acceptAll || std::any_of(ok.begin(), ok.end(), [&](const SIZE& s) {
                            return s.cx == size.cx && s.cy == size.cy;
                          });
    if (!accepted) return VFW_E_INVALIDMEDIATYPE;
    if (isConnected()) {
      if (HRESULT hr = changeMediaType(*mt); FAILED(hr)) return hr;
    }
    std::lock_guard lock(owner_->mutex_);
    owner_->current_ = OwnedMediaType(*mt);
    return S_OK;
  }
  HRESULT GetFormat(AM_MEDIA_TYPE** mt) override {
    if (mt == nullptr) return E_POINTER;
    std::lock_guard lock(owner_->mutex_);
    // The answer depends on whether a format is stored, not on whether the pin is connected. A
    // source given no initial format therefore fails here until SetFormat succeeds.
    if (!owner_->current_) {
      *mt = nullptr;
      return VFW_E_NOT_CONNECTED;
    }
    *mt = owner_->current_->create();
    return *mt != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetNumberOfCapabilities(int* count, int* size) override {
    if (count == nullptr || size == nullptr) return E_POINTER;
    *count = static_cast<int>(owner_->settings_.caps.size());
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
  }
  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) override {
    if (mt == nullptr || caps == nullptr) return E_POINTER;
    const auto& list = owner_->settings_.caps;
    // An index that is negative or past the end gives S_FALSE and leaves both outputs as they
    // were. S_FALSE is a success code, so callers have to compare with S_OK.
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return S_FALSE;
    *mt = list[static_cast<std::size_t>(index)].mediaType.create();
    // The caller's buffer must have the size that GetNumberOfCapabilities reports.
    std::memcpy(caps, &list[static_cast<std::size_t>(index)].caps, sizeof(VIDEO_STREAM_CONFIG_CAPS));
    return S_OK;
  }

  HRESULT StartAt(const REFERENCE_TIME* start, DWORD cookie) override {
    // A failure code in the settings replaces the real call, so a test can make stream control
    // fail at will. Any success code lets the base class do the work. StopAt and GetInfo follow
    // the same rule.
    const HRESULT forced = owner_->settings_.streamControlResult;
    return FAILED(forced) ? forced : PushSourcePin::StartAt(start, cookie);
  }
  HRESULT StopAt(const REFERENCE_TIME* stop, BOOL sendExtra, DWORD cookie) override {
    const HRESULT forced = owner_->settings_.streamControlResult;
    return FAILED(forced) ? forced : PushSourcePin::StopAt(stop, sendExtra, cookie);
  }
  HRESULT GetInfo(AM_STREAM_INFO* info) override {
    const HRESULT forced = owner_->settings_.streamControlResult;
    return FAILED(forced) ? forced : PushSourcePin::GetInfo(info);
  }

  HRESULT Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_PROP_ID_UNSUPPORTED; }
  HRESULT Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD length, DWORD* returned) override {
    return getPinProperty(owner_->settings_.properties, set, id, data, length, returned);
  }
  HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
    return supportedPinProperty(owner_->settings_.properties, set, id, support);
  }

 protected:
  HRESULT queryExtraInterface(REFIID riid, void** ppv) override {
    // The class always implements these interfaces, so hiding one means refusing the query before
    // the base class can answer it.
    if (riid == IID_IAMStreamConfig && !owner_->settings_.streamConfig) return E_NOINTERFACE;
    if (riid == IID_IKsPropertySet && !owner_->settings_.properties.offered()) return E_NOINTERFACE;
    return ComExtend::queryExtraInterface(riid, ppv);
  }
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override { return isVideoOf(mt, {}) ? S_OK : S_FALSE; }
  HRESULT getMediaType(ULONG position, OwnedMediaType& mt) override {
    std::lock_guard lock(owner_->mutex_);
    // The current format comes first, so a connection that tries the types in order prefers it;
    // the capabilities follow.
    if (position == 0 && owner_->current_) {
      mt = *owner_->current_;
      return S_OK;
    }
    // With a current format, position 1 is caps[0]; without one, position 0 is. The subtraction
    // cannot wrap, because position 0 with a current format has already returned.
    const ULONG index = owner_->current_ ? position - 1 : position;
    if (index >= owner_->settings_.caps.size()) return S_FALSE;
    mt = owner_->settings_.caps[index].mediaType;
    return S_OK;
  }
  HRESULT decideBufferSize(ALLOCATOR_PROPERTIES& props) override {
    // The request is only ever raised, never lowered. If it asks for 1 buffer of 0 bytes and the
    // type's sample size is 153600, the result is 2 buffers of 153600 bytes. The inner minimum of
    // 1 keeps the size above zero for a type that gives none.
    props.cBuffers = std::max<LONG>(props.cBuffers, 2);
    props.cbBuffer = std::max<LONG>(props.cbBuffer, std::max<LONG>(platform::sampleSizeOf(mediaType()), 1));
    return S_OK;
  }
  HRESULT fillSample(IMediaSample* sample) override {
    Sleep(5);  // a camera's pace, roughly
    // Only the length is set, to the whole buffer; the pixels stay whatever the buffer held.
    sample->SetActualDataLength(sample->GetSize());
    return S_OK;
  }

 private:
  // Not a counted reference: the owner holds the pin through pin_, and a counted one back would
  // form a cycle.
  ConfigSource* const owner_;
};

ConfigSource::ConfigSource(ConfigSourceSettings settings, REFCLSID clsid)
    : PushSourceFilter(clsid, platform::SourceKind::Live),
      settings_(std::move(settings)),
      current_(settings_.initialFormat) {
  // Comes after the member initialisers because Pin's constructor already reads settings_.
  pin_ = std::make_unique<Pin>(this);
  addSourcePin(pin_.get());
}

// Defined here because destroying pin_ needs the complete Pin class, which only this source file
// has.
ConfigSource::~ConfigSource() = default;

IPin* ConfigSource::out() const { return pin_.get(); }

std::vector<SIZE> ConfigSource::setFormatLog() const {
  std::lock_guard lock(mutex_);
  return setFormatLog_;
}

void ConfigSource::clearSetFormatLog() {
  std::lock_guard lock(mutex_);
  setFormatLog_.clear();
}

OwnedMediaType ConfigSource::currentFormat() const {
  std::lock_guard lock(mutex_);
  // An empty type stands for no current format.
  return current_ ? *current_ : OwnedMediaType();
}

// ---- PinSetFilter -------------------------------------------------------------------------

namespace {

PinPlan pinPlan(PIN_DIRECTION direction, std::wstring name, std::wstring id) {
  PinPlan plan;
  plan.direction = direction;
  plan.name = std::move(name);
  plan.id = std::move(id);
  return plan;
}

// What every PinSetFilter pin answers from its plan: QueryId and the read-only
// IKsPropertySet (offered only when the plan has properties).
template <class Pin>
class PlannedPin : public platform::ComExtend<Pin, IKsPropertySet> {
  using Extended = platform::ComExtend<Pin, IKsPropertySet>;

 public:
  // The base class is initialised first, so it reads plan.name before the plan is moved into
  // plan_.
  PlannedPin(platform::BaseFilter* owner, PinPlan plan) : Extended(owner, plan.name), plan_(std::move(plan)) {}
  // A plan without an id uses its name as the id.
  HRESULT QueryId(LPWSTR* id) override { return copyText(plan_.id.empty() ? plan_.name : plan_.id, id); }
  HRESULT Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_PROP_ID_UNSUPPORTED; }
  HRESULT Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD length, DWORD* returned) override {
    return getPinProperty(plan_.properties, set, id, data, length, returned);
  }
  HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
    return supportedPinProperty(plan_.properties, set, id, support);
  }

 protected:
  HRESULT queryExtraInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IKsPropertySet && !plan_.properties.offered()) return E_NOINTERFACE;
    return Extended::queryExtraInterface(riid, ppv);
  }

  // Never changes after construction, so the pin reads it without a lock.
  const PinPlan plan_;
};

}  // namespace

PinPlan inputPin(std::wstring name, std::wstring id) { return pinPlan(PINDIR_INPUT, std::move(name), std::move(id)); }

PinPlan outputPin(std::wstring name, std::wstring id) { return pinPlan(PINDIR_OUTPUT, std::move(name), std::move(id)); }

class PinSetFilter::In final : public PlannedPin<platform::BaseInputPin> {
 public:
  using PlannedPin::PlannedPin;

 protected:
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override { return isVideoOf(mt, plan_.subtypes) ? S_OK : S_FALSE; }
  HRESULT receive(IMediaSample* /*sample*/) override { return S_OK; }
};

class PinSetFilter::Out final : public PlannedPin<platform::BaseOutputPin> {
 public:
  // Settles the offered types once: the plan's full types, then one default-sized video type per
  // subtype, and YUY2 if both lists are empty. The pin thus always has something to offer. The
  // body reads plan_, as the parameter has been moved from by then.
  Out(PinSetFilter* owner, PinPlan plan) : PlannedPin(owner, std::move(plan)) {
    offered_ = plan_.types;
    for (const GUID& subtype : plan_.subtypes) offered_.push_back(videoType(subtype));
    if (offered_.empty()) offered_.push_back(videoType(MEDIASUBTYPE_YUY2));
  }

 protected:
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override {
    for (const OwnedMediaType& t : offered_) {
      // Only the major type and the subtype are compared, so another size or format block of an
      // offered type is accepted.
      if (t->majortype == mt.majortype && t->subtype == mt.subtype) return S_OK;
    }
    return S_FALSE;
  }
  HRESULT getMediaType(ULONG position, OwnedMediaType& mt) override {
    if (position >= offered_.size()) return S_FALSE;
    mt = offered_[position];
    return S_OK;
  }
  HRESULT decideBufferSize(ALLOCATOR_PROPERTIES& props) override {
    props.cBuffers = std::max<LONG>(props.cBuffers, 1);
    props.cbBuffer = std::max<LONG>(props.cbBuffer, std::max<LONG>(platform::sampleSizeOf(mediaType()), 1));
    return S_OK;
  }

 private:
  std::vector<OwnedMediaType> offered_;
};

PinSetFilter::PinSetFilter(std::vector<PinPlan> pins, REFCLSID clsid) : BaseFilter(clsid) {
  // Taken by non-const reference so that each plan can be moved into its pin. The pins are added
  // in the order of the plans, which is also the order pinAt counts in.
  for (PinPlan& pinPlan : pins) {
    if (pinPlan.direction == PINDIR_INPUT) {
      pins_.push_back(std::make_unique<In>(this, std::move(pinPlan)));
    } else {
      pins_.push_back(std::make_unique<Out>(this, std::move(pinPlan)));
    }
    // addPin gets a plain pointer while pins_ keeps ownership. The pointer stays good when the
    // vector grows, since only the unique_ptrs move.
    addPin(pins_.back().get());
  }
}

PinSetFilter::~PinSetFilter() = default;

// at() throws for a bad index; a negative one becomes a huge unsigned value and throws as well.
IPin* PinSetFilter::pinAt(int index) const { return pins_.at(static_cast<std::size_t>(index)).get(); }

HRESULT PinSetFilter::QueryVendorInfo(LPWSTR* vendorInfo) {
  if (vendor_.empty()) return E_NOTIMPL;
  return copyText(vendor_, vendorInfo);
}

// ---- DialogFilter, PropertyPageObject -----------------------------------------------------

DialogFilter::DialogFilter(REFCLSID clsid, bool offerDialogs) : ComExtend(clsid), offer_(offerDialogs) {}

HRESULT DialogFilter::queryExtraInterface(REFIID riid, void** ppv) {
  if (riid == IID_IAMVfwCompressDialogs) {
    // Counts refused queries too, so a test can see that the interface was asked for even when it
    // is not offered.
    ++dialogQueries;
    if (!offer_) return E_NOINTERFACE;
  }
  return ComExtend::queryExtraInterface(riid, ppv);
}

HRESULT DialogFilter::ShowDialog(int dialog, HWND parent) {
  // Recorded for each call, the two query dialogs included, so a test can check the order of
  // asking and showing.
  shown.emplace_back(dialog, parent);
  return (dialog == VfwCompressDialog_QueryConfig || dialog == VfwCompressDialog_QueryAbout) ? queryResult : showResult;
}

HRESULT DialogFilter::GetState(LPVOID /*state*/, int* /*size*/) { return E_NOTIMPL; }
HRESULT DialogFilter::SetState(LPVOID /*state*/, int /*size*/) { return E_NOTIMPL; }
LONG DialogFilter::SendDriverMessage(int /*message*/, LONG /*param1*/, LONG /*param2*/) { return 0; }

PropertyPageObject::PropertyPageObject(std::vector<GUID> pages, HRESULT result)
    : pages_(std::move(pages)), result_(result) {}

// Returns the preset result after the list has been filled, so a test can pair pages with any
// code, a failure included. An empty list gives a count of 0 and a null pointer. The caller frees
// the array with CoTaskMemFree.
HRESULT PropertyPageObject::GetPages(CAUUID* pages) {
  if (pages == nullptr) return E_POINTER;
  pages->cElems = static_cast<ULONG>(pages_.size());
  pages->pElems = nullptr;
  if (!pages_.empty()) {
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(pages_.size() * sizeof(GUID)));
    if (pages->pElems == nullptr) return E_OUTOFMEMORY;
    std::memcpy(pages->pElems, pages_.data(), pages_.size() * sizeof(GUID));
  }
  return result_;
}

// ---- SubtypeConverter ---------------------------------------------------------------------

SubtypeConverter::SubtypeConverter(GUID from, GUID to, REFCLSID clsid) : TransformFilter(clsid), from_(from), to_(to) {}

HRESULT SubtypeConverter::checkInputType(const AM_MEDIA_TYPE& in) { return isVideoOf(in, {from_}) ? S_OK : S_FALSE; }

HRESULT SubtypeConverter::checkTransform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) {
  return isVideoOf(in, {from_}) && isVideoOf(out, {to_}) ? S_OK : S_FALSE;
}

// Offers one type only: the output subtype at the size of the connected input, or 320 x 240 when
// the input type has no bitmap header.
HRESULT SubtypeConverter::getOutputType(ULONG position, OwnedMediaType& out) {
  if (position > 0) return S_FALSE;
  const BITMAPINFOHEADER* bmi = platform::bitmapHeaderOf(inputPin()->mediaType());
  out = videoType(to_, bmi ? bmi->biWidth : 320, bmi ? bmi->biHeight : 240);
  return S_OK;
}

// Copies the bytes unchanged; the subtype on the connection is all that differs, so a test can
// recognise its own data behind the converter.
HRESULT SubtypeConverter::transform(IMediaSample* in, IMediaSample* out) {
  BYTE* src = nullptr;
  BYTE* dst = nullptr;
  in->GetPointer(&src);
  out->GetPointer(&dst);
  // The smaller of the two lengths keeps the copy inside both buffers: 1000 bytes going into a
  // buffer of 800 are cut to 800, and the output's length is set to match.
  const LONG bytes = std::min(in->GetActualDataLength(), out->GetSize());
  std::memcpy(dst, src, static_cast<std::size_t>(bytes));
  out->SetActualDataLength(bytes);
  return S_OK;
}

}  // namespace orvex_test
