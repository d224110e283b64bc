// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/Pin.h>

#include <Orvex/Filter.h>
#include <Orvex/FilterGraph.h>
#include <Orvex/OrvexException.h>

#include <platform/com.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <set>

namespace Orvex {

namespace {

// Wraps one pin and reaches its optional abilities through interfaces queried at construction,
// which may be null. Listing formats is the involved part: it collects the sizes the pin claims,
// tries some of them by setting them on the pin, and then puts the earlier format back. Connecting
// is handed to the graph of the pin's filter, so it needs a filter that belongs to one. Failures
// that are reported become COrvexException with a number for the kind of operation, while simple
// queries such as getName and getDirection fall back to a default value.
struct StandardSize {
  int width;
  int height;
};

// Common picture sizes that fill a capability range, ascending by width.
constexpr StandardSize kStandardSizes[] = {
    {80, 60},   {88, 72},   {128, 96},  {160, 120}, {176, 144}, {240, 176}, {240, 180},
    {320, 240}, {320, 480}, {352, 240}, {352, 288}, {640, 240}, {640, 288}, {640, 480},
    {704, 576}, {720, 240}, {720, 288}, {720, 480}, {720, 576}, {768, 576}, {1024, 768},
};

// Steps below this on either axis are not enumerated. A range from 160x120 to 640x480 in steps of
// 160x120 is walked as a grid of 4 x 4 = 16 sizes, but with steps of 16x16 the grid is skipped and
// kStandardSizes fills the range between its ends.
constexpr int kFineGranularity = 50;

// Frees a media type the platform allocated, on every way out of a scope.
struct PlatformMediaType {
  AM_MEDIA_TYPE* mt = nullptr;
  PlatformMediaType() = default;
  // Not copyable, because two owners would free the same structure twice.
  PlatformMediaType(const PlatformMediaType&) = delete;
  PlatformMediaType& operator=(const PlatformMediaType&) = delete;
  ~PlatformMediaType() { CMediaTypeImpl::deleteMediaType(mt); }
  // Frees what is held before giving out the address, so a call that overwrites the pointer leaks
  // nothing.
  AM_MEDIA_TYPE** put() {
    CMediaTypeImpl::deleteMediaType(mt);
    mt = nullptr;
    return &mt;
  }
};

const char* const kUnsupportedCaps =
    "CPin::getAvailableVideoFormats() : the pin retured a MediaType with an unsupported majortype (e.g. "
    "MEDIATYPE_Audio).";
const char* const kUnsupportedEnum =
    "CPin::getAvailableVideoFormats() : the pin retured a MediaType with a unsupported majortype (e.g. "
    "MEDIATYPE_Audio).";
const char* const kUnsupportedCurrent =
    "CPin::getVideoFormat() const : the pin retured a MediaType with a unsupported majortype (e.g. MEDIATYPE_Audio).";
const char* const kNoCurrent = "CPin::getVideoFormat() : failed to retrieve current format";

}  // namespace

// A pin lacking either interface is still usable; the methods that need one test for null first.
CPin::CPin(const smart_com<IPin>& pin) : pin_(pin) {
  if (pin_) {
    streamControl_ = pin_.query<IAMStreamControl>();
    streamConfig_ = pin_.query<IAMStreamConfig>();
  }
}

CPin::CPin(const CPin& other) = default;
CPin& CPin::operator=(const CPin& other) = default;

CPin::~CPin() {
  streamConfig_.reset();
  streamControl_.reset();
  pin_.reset();
}

// Compares the raw interface pointers, so two wrappers without a pin are equal.
bool CPin::operator==(const CPin& other) const { return pin_.get() == other.pin_.get(); }
bool CPin::isValid() const { return !pin_.isNull(); }
smart_com<IPin> CPin::get() { return pin_; }
bool CPin::hasStreamConfig() const { return !streamConfig_.isNull(); }

// ---- Formats --------------------------------------------------------------------------

smart_ptr<std::vector<CVideoFormat>> CPin::getAvailableVideoFormats(tagAnalogVideoStandard standard) {
  smart_ptr<std::vector<CVideoFormat>> result = make_smart<std::vector<CVideoFormat>>();

  // Without IAMStreamConfig nothing can be tried on the pin, so its preferred types are returned
  // as enumerated and `standard` is not applied. A null pin or a failed enumeration gives an empty
  // list.
  if (streamConfig_.isNull()) {
    if (pin_.isNull()) return result;
    smart_com<IEnumMediaTypes> types;
    const HRESULT hr = pin_->EnumMediaTypes(types.put());
    if (FAILED(hr) || types.isNull()) return result;
    types->Reset();
    // `number` also advances for types that are skipped, so a format carries its position in the
    // enumeration, not in the result.
    for (int number = 0;; ++number) {
      // Declared inside the loop so that each type is freed at the end of its pass, also when the
      // pass continues, breaks or throws.
      PlatformMediaType mt;
      ULONG fetched = 0;
      if (types->Next(1, mt.put(), &fetched) != S_OK || mt.mt == nullptr) break;
      if (mt.mt->majortype == GUID_NULL) continue;
      // `hr` still holds the successful EnumMediaTypes result, so the message gets no COM text.
      if (mt.mt->majortype != MEDIATYPE_Video) throw COrvexException(kUnsupportedEnum, hr, 12, __FILE__, __LINE__);
      result->push_back(CVideoFormat(*mt.mt, number));
    }
    return result;
  }

  // Keyed by Data1 alone, unsigned: subtypes that differ elsewhere share one group.
  std::map<std::uint32_t, std::set<CVideoFormat>> groups;

  int count = 0;
  int recordSize = 0;
  // A pin that cannot report its capabilities is treated as having none, which leads to an empty
  // list and not an exception.
  if (FAILED(streamConfig_->GetNumberOfCapabilities(&count, &recordSize))) count = 0;
  // Never smaller than the record this code reads, whatever the pin claims.
  std::vector<BYTE> record(
      std::max<std::size_t>(static_cast<std::size_t>(std::max(recordSize, 0)), sizeof(VIDEO_STREAM_CONFIG_CAPS)));
  for (int i = 0; i < count; ++i) {
    PlatformMediaType mt;
    // Clears the previous capability, so a pin that fills only part of the record does not leave
    // old values behind.
    std::fill(record.begin(), record.end(), BYTE{0});
    const HRESULT hr = streamConfig_->GetStreamCaps(i, mt.put(), record.data());
    if (FAILED(hr) || mt.mt == nullptr) continue;
    if (mt.mt->majortype == GUID_NULL) continue;
    if (mt.mt->majortype != MEDIATYPE_Video) throw COrvexException(kUnsupportedCaps, hr, 12, __FILE__, __LINE__);
    if (mt.mt->formattype == FORMAT_None || mt.mt->formattype == FORMAT_VideoInfo2) continue;
    VIDEO_STREAM_CONFIG_CAPS caps;
    std::memcpy(&caps, record.data(), sizeof(caps));
    // A standard of -1 accepts every capability; otherwise at least one bit must be shared. With
    // standard 0x1, a VideoStandard of 0x11 passes and 0x10 is skipped. A capability that names no
    // standard passes only for -1.
    if (static_cast<LONG>(standard) != -1 && (static_cast<ULONG>(standard) & caps.VideoStandard) == 0) continue;

    CVideoFormat format(*mt.mt, i);
    // The group exists from here on even if no size is added; an empty group adds nothing to the
    // result.
    std::set<CVideoFormat>& set = groups[format.subtype.Data1];
    // This branch also catches a step of zero or less, which would keep the grid loops below from
    // ending.
    if (caps.OutputGranularityX < kFineGranularity || caps.OutputGranularityY < kFineGranularity) {
      format.setSize(caps.MinOutputSize.cx, caps.MinOutputSize.cy);
      set.insert(format);
      if (caps.MaxOutputSize.cx != caps.MinOutputSize.cx && caps.MaxOutputSize.cy != caps.MinOutputSize.cy) {
        format.setSize(caps.MaxOutputSize.cx, caps.MaxOutputSize.cy);
        set.insert(format);
      }
    } else {
      // Width and height step independently and both limits are inclusive, so the grid holds every
      // pairing, not only those of one aspect ratio. The set stores copies, which is why one
      // `format` can be resized over and over.
      for (LONG w = caps.MinOutputSize.cx; w <= caps.MaxOutputSize.cx; w += caps.OutputGranularityX) {
        for (LONG h = caps.MinOutputSize.cy; h <= caps.MaxOutputSize.cy; h += caps.OutputGranularityY) {
          format.setSize(w, h);
          set.insert(format);
        }
      }
    }
  }

  // testVideoFormat really sets the format, so the current one must be read before the first test.
  // A pin that has none is still listed, just with nothing to restore.
  CVideoFormat current;
  bool remembered = false;
  try {
    current = getVideoFormat();
    remembered = true;
  } catch (const COrvexException&) {
    // no format to restore
  }

  for (auto& [key, set] : groups) {
    if (set.size() >= 2) {
      // The first and last entries in the set's order serve as bounds for the standard sizes. They
      // are copied because the set changes below.
      const SIZE low = set.begin()->getSize();
      const SIZE high = set.rbegin()->getSize();
      CVideoFormat candidate(*set.begin());
      for (const StandardSize& size : kStandardSizes) {
        // Stopping here relies on kStandardSizes ascending by width. With bounds 160x120 and
        // 640x480, 80x60 is passed over, 160x120 up to 640x480 are tried, and 704x576 ends the
        // loop.
        if (size.width > high.cx) break;
        if (size.width >= low.cx && size.height >= low.cy && size.height <= high.cy) {
          candidate.setSize(size.width, size.height);
          // A standard size is added only after the pin has accepted it.
          if (testVideoFormat(candidate)) set.insert(candidate);
        }
      }
      // The two ends are tested only now, because the fill above needed them as bounds even if the
      // pin refuses them. Other sizes taken from a grid are kept without a test.
      if (!testVideoFormat(*set.begin())) set.erase(set.begin());
      if (!set.empty() && !testVideoFormat(*set.rbegin())) set.erase(std::prev(set.end()));
    } else if (set.size() == 1) {
      if (!testVideoFormat(*set.begin())) set.clear();
    }
  }

  // Undoes the changes made by the tests. A refusal is swallowed so that the finished list is not
  // lost.
  if (remembered && current.isValid()) {
    try {
      setVideoFormat(current);
    } catch (const COrvexException&) {
      // the tests' last format stays
    }
  }

  // The order is ascending by the subtype's Data1, then by the set's own order within a group.
  for (auto& [key, set] : groups) result->insert(result->end(), set.begin(), set.end());
  return result;
}

// There is no dry run: a format that passes becomes the pin's current format, so a caller that
// cares must save and restore it, as getAvailableVideoFormats does. The cast is needed because
// SetFormat takes a non-const pointer.
bool CPin::testVideoFormat(const CVideoFormat& format) const {
  if (streamConfig_.isNull()) return false;
  return SUCCEEDED(streamConfig_->SetFormat(const_cast<CVideoFormat*>(&format)));
}

CVideoFormat CPin::getVideoFormat() {
  // The configured format is preferred and may exist before any connection; without
  // IAMStreamConfig only a connected pin has a format to report.
  if (streamConfig_) {
    PlatformMediaType mt;
    const HRESULT hr = streamConfig_->GetFormat(mt.put());
    if (FAILED(hr) || mt.mt == nullptr) throw COrvexException(kNoCurrent, hr, 9, __FILE__, __LINE__);
    if (mt.mt->majortype != MEDIATYPE_Video) throw COrvexException(kUnsupportedCurrent, 12, __FILE__, __LINE__);
    // The -1 stands where listed formats carry their index, as this one does not come from a list.
    return CVideoFormat(*mt.mt, -1);
  }
  // ConnectionMediaType fills a structure owned by the caller, so only its contents are freed
  // below, never the structure. Zeroing it first makes that release harmless when the call failed
  // without filling anything.
  AM_MEDIA_TYPE local{};
  const HRESULT hr = pin_.isNull() ? E_POINTER : pin_->ConnectionMediaType(&local);
  if (FAILED(hr)) {
    CMediaTypeImpl::freeMediaType(local);
    throw COrvexException(kNoCurrent, hr, 9, __FILE__, __LINE__);
  }
  if (local.majortype != MEDIATYPE_Video) {
    CMediaTypeImpl::freeMediaType(local);
    throw COrvexException(kUnsupportedCurrent, 12, __FILE__, __LINE__);
  }
  CVideoFormat format(local, -1);
  // Must come after `format` has been built from `local`, since this frees the format block.
  CMediaTypeImpl::freeMediaType(local);
  return format;
}

// Error 11 means the pin has no means of setting a format, error 10 that it refused this one.
void CPin::setVideoFormat(const CVideoFormat& format) {
  if (streamConfig_.isNull()) {
    throw COrvexException(
        "CPin::setVideoFormat( const CVideoFormat& item ) : pin does not support setting a format while connected or "
        "unconnected. Try to pass the format when connecting",
        11, __FILE__, __LINE__);
  }
  const HRESULT hr = streamConfig_->SetFormat(const_cast<CVideoFormat*>(&format));
  if (FAILED(hr)) {
    throw COrvexException("CPin::setVideoFormat( const CVideoFormat& item ) : failed to set new format", hr, 10,
                          __FILE__, __LINE__);
  }
}

// ---- Identity and peers ---------------------------------------------------------------

smart_ptr<CPin> CPin::getConnectedPin() {
  smart_com<IPin> peer;
  const HRESULT hr = pin_.isNull() ? E_POINTER : pin_->ConnectedTo(peer.put());
  // A call that succeeds without giving a peer counts as a failure too and is reported as
  // E_POINTER, so the returned pin is never empty.
  if (FAILED(hr) || peer.isNull()) {
    throw COrvexException("CPin::getConnectedPin() : failed to retrieve pin", FAILED(hr) ? hr : E_POINTER, 8, __FILE__,
                          __LINE__);
  }
  return make_smart<CPin>(peer);
}

bool CPin::isConnected() const {
  if (pin_.isNull()) return false;
  smart_com<IPin> peer;
  // The result code is ignored; only whether a peer came back decides.
  pin_->ConnectedTo(peer.put());
  return !peer.isNull();
}

smart_ptr<CFilter> CPin::getFilter() {
  PIN_INFO info{};
  if (pin_) pin_->QueryPinInfo(&info);
  smart_com<IBaseFilter> filter(info.pFilter);
  // QueryPinInfo hands over a reference of its own. It is dropped only after `filter` has been
  // built, since releasing first could destroy the filter. With a null pin the CFilter is built
  // from a null pointer.
  if (info.pFilter != nullptr) info.pFilter->Release();
  return make_smart<CFilter>(filter, std::wstring());
}

std::wstring CPin::getName() {
  std::wstring name;
  if (pin_.isNull()) return name;
  platform::TaskMemory<WCHAR> id;
  // The name is the pin's QueryId text, not the achName from QueryPinInfo; on failure it stays
  // empty.
  if (SUCCEEDED(pin_->QueryId(id.put())) && id.get() != nullptr) name = id.get();
  return name;
}

PIN_DIRECTION CPin::getDirection() {
  // Input is also the answer for a null pin or a query that leaves the value untouched, so it does
  // not prove that the pin is valid.
  PIN_DIRECTION direction = PINDIR_INPUT;
  if (pin_) pin_->QueryDirection(&direction);
  return direction;
}

GUID CPin::getCategory() {
  smart_com<IKsPropertySet> properties;
  // The category is a property read through IKsPropertySet. A missing interface and a failed read
  // both end in error 7.
  HRESULT hr = pin_.isNull() ? E_POINTER : pin_->QueryInterface(IID_IKsPropertySet, properties.putVoid());
  if (FAILED(hr) || properties.isNull()) {
    throw COrvexException("CPin::getCategory() : pin has no category", FAILED(hr) ? hr : E_NOINTERFACE, 7, __FILE__,
                          __LINE__);
  }
  GUID category = GUID_NULL;
  DWORD returned = 0;
  hr = properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof(GUID), &returned);
  if (FAILED(hr)) throw COrvexException("CPin::getCategory() : pin has no category", hr, 7, __FILE__, __LINE__);
  return category;
}

// Looks only for the interface and does not read the property, so getCategory can still throw
// after this returns true.
bool CPin::hasCategory() const { return !pin_.isNull() && !pin_.query<IKsPropertySet>().isNull(); }

// ---- Connecting -----------------------------------------------------------------------

void CPin::connect(CPin& dest) { getFilter()->getFilterGraph()->connect(*this, dest); }

// The position of the format selects the overload: after `dest` here, before it in the next one,
// and one on each side in the last.
void CPin::connect(CPin& dest, const CVideoFormat& format) {
  getFilter()->getFilterGraph()->connect(*this, dest, format);
}

void CPin::connect(const CVideoFormat& format, CPin& dest) {
  getFilter()->getFilterGraph()->connect(*this, format, dest);
}

void CPin::connect(const CVideoFormat& srcFormat, CPin& dest, const CVideoFormat& destFormat) {
  getFilter()->getFilterGraph()->connect(*this, srcFormat, dest, destFormat);
}

// Goes through the graph as connect does, but by its connectDirect.
void CPin::connectDirect(CPin& dest) { getFilter()->getFilterGraph()->connectDirect(*this, dest); }

void CPin::connectDirect(CPin& dest, const CVideoFormat& format) {
  getFilter()->getFilterGraph()->connectDirect(*this, dest, format);
}

void CPin::disconnect() { getFilter()->getFilterGraph()->disconnect(*this); }

// ---- Stream control -------------------------------------------------------------------

namespace {
// Runs before each use of streamControl_, so a pin without that interface gives error 13, whereas
// error 14 from checkResult means that the call itself failed.
void checkStreamControl(const smart_com<IAMStreamControl>& control, const char* operation) {
  if (control.isNull()) {
    throw COrvexException(std::string(operation) + " : IAMStreamConfig interface unsupported by this pin", 13, __FILE__,
                          __LINE__);
  }
}
// The line recorded is the one in this helper, so the operation's name in the message is what
// identifies the caller.
void checkResult(HRESULT hr, const char* operation) {
  if (FAILED(hr)) throw COrvexException(std::string(operation) + " : failed", hr, 14, __FILE__, __LINE__);
}
}  // namespace

void CPin::startAt(__int64 time, unsigned long cookie) {
  const char* op = "CPin::startAt( REFERENCE_TIME, DWORD )";
  checkStreamControl(streamControl_, op);
  // The interface takes a pointer to the time, hence the local copy. Times are in units of 100 ns,
  // so 10,000,000 is one second.
  REFERENCE_TIME start = time;
  checkResult(streamControl_->StartAt(&start, static_cast<DWORD>(cookie)), op);
}

void CPin::stopAt(__int64 time, unsigned long cookie) {
  const char* op = "CPin::stopAt( REFERENCE_TIME, DWORD )";
  checkStreamControl(streamControl_, op);
  REFERENCE_TIME stop = time;
  // This overload passes FALSE for the extra sample, as the next one does when `sendExtra` is
  // false.
  checkResult(streamControl_->StopAt(&stop, FALSE, static_cast<DWORD>(cookie)), op);
}

void CPin::stopAt(__int64 time, bool sendExtra, unsigned long cookie) {
  const char* op = "CPin::stopAt( REFERENCE_TIME, bool, DWORD )";
  checkStreamControl(streamControl_, op);
  REFERENCE_TIME stop = time;
  checkResult(streamControl_->StopAt(&stop, sendExtra ? TRUE : FALSE, static_cast<DWORD>(cookie)), op);
}

AM_STREAM_INFO& CPin::getStreamControlInfo(AM_STREAM_INFO& info) const {
  const char* op = "CPin::getStreamControlInfo( AM_STREAM_INFO& )";
  checkStreamControl(streamControl_, op);
  checkResult(streamControl_->GetInfo(&info), op);
  // Returns the caller's own structure, filled in place, so the reference lives as long as the
  // argument.
  return info;
}

}  // namespace Orvex
