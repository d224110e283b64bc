// SPDX-License-Identifier: LGPL-2.1-or-later
// A scriptable capture device for the failure paths: a pin-less filter whose control
// interfaces (each offered or not) answer from tables the test fills, registered in the
// video input category for as long as the object lives.
#pragma once

#include "Registrations.h"
#include "TestFilters.h"

#include <platform/base/BaseFilter.h>
#include <platform/com.h>
#include <platform/devenum.h>
#include <platform/devicecontrol.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace capture_test {

// One row of a scripted control. The defaults describe a working item in manual mode (flags 2) at
// value 0, with range 0 to 100, step 1, default 50 and both modes available (caps 3). Tests change
// only the fields they care about.
struct ScriptedProperty {
  LONG value = 0, flags = 2;
  LONG min = 0, max = 100, delta = 1, def = 50, caps = 3;
  // Kept apart so that reading the value and reading the range can fail separately. A success code
  // other than S_OK, such as S_FALSE, is returned along with filled outputs.
  HRESULT getResult = S_OK, rangeResult = S_OK;
  std::vector<LONG> refusedValues;  // Set answers E_INVALIDARG for these
};
// An aggregate with a defaulted comparison, so a test can write the expected calls as a list like
// {{0, 33, 1}} and compare whole vectors.
struct PropertyWrite {
  LONG property, value, flags;
  bool operator==(const PropertyWrite&) const = default;
};

// IAMVideoProcAmp or IAMCameraControl over a table; unknown numbers E_PROP_ID_UNSUPPORTED.
template <class I>
class ScriptedProperties final : public platform::ComObject<I> {
 public:
  // The set of keys is the set of items the device knows, so merely indexing a missing number
  // makes it supported. References to rows stay valid while further rows are added.
  std::map<LONG, ScriptedProperty> table;
  // Holds the Set calls for known items in call order, refused ones included.
  std::vector<PropertyWrite> writes;

  HRESULT GetRange(LONG p, LONG* min, LONG* max, LONG* delta, LONG* def, LONG* caps) override {
    auto it = table.find(p);
    if (it == table.end()) return E_PROP_ID_UNSUPPORTED;
    const ScriptedProperty& s = it->second;
    // On a failure code the outputs stay untouched, so a caller that ignores the result works with
    // its own initial values.
    if (FAILED(s.rangeResult)) return s.rangeResult;
    *min = s.min, *max = s.max, *delta = s.delta, *def = s.def, *caps = s.caps;
    return s.rangeResult;
  }
  HRESULT Set(LONG p, LONG value, LONG flags) override {
    auto it = table.find(p);
    if (it == table.end()) return E_PROP_ID_UNSUPPORTED;
    // Logged before the refusal check, so tests can count the attempts that failed.
    writes.push_back({p, value, flags});
    for (LONG refused : it->second.refusedValues)
      if (refused == value) return E_INVALIDARG;
    // Reached only for accepted values, so a refused write leaves the row as it was. The value is
    // not compared with `min`, `max` or `caps`; refusal depends on `refusedValues` alone.
    it->second.value = value;
    it->second.flags = flags;
    return S_OK;
  }
  HRESULT Get(LONG p, LONG* value, LONG* flags) override {
    auto it = table.find(p);
    if (it == table.end()) return E_PROP_ID_UNSUPPORTED;
    // Same rule as in GetRange: failures leave the outputs alone, S_FALSE delivers them.
    if (FAILED(it->second.getResult)) return it->second.getResult;
    *value = it->second.value;
    *flags = it->second.flags;
    return it->second.getResult;
  }
};
using ScriptedProcAmp = ScriptedProperties<IAMVideoProcAmp>;
using ScriptedCamera = ScriptedProperties<IAMCameraControl>;

// One reply of the driver's property sets.
struct DriverItem {
  DWORD support = KSPROPERTY_SUPPORT_GET;
  HRESULT supportResult = S_OK;
  HRESULT getResult = S_OK;
  std::vector<BYTE> reply;  // copied to the buffer; its length is the returned length
};

// One object answers for four interfaces itself and passes requests for the image and camera
// controls on to the two table objects. Tests keep a pointer to it and change the public fields
// between calls; each call reads the fields as they are then.
class ScriptedDevice final : public platform::ComExtend<platform::BaseFilter, IAMVideoControl, IAMAnalogVideoDecoder,
                                                        IKsPropertySet, IAMExtTransport> {
 public:
  ScriptedDevice() : ComExtend(GUID_NULL) {}

  // Which interfaces QueryInterface gives.
  bool offerVideoControl = false, offerDecoder = false, offerPropertySet = false, offerTransport = false;
  platform::ComPtr<ScriptedProcAmp> procAmp;  // offered when set
  platform::ComPtr<ScriptedCamera> camera;

  // IAMVideoControl
  LONG caps = 0, mode = 0;
  // One result for each call, so a test can let the read succeed and the write after it fail.
  HRESULT capsResult = S_OK, getModeResult = S_OK, setModeResult = S_OK;
  std::vector<LONG> modeWrites;
  // Pins passed to GetCaps, GetMode and SetMode. The pointers hold no reference and serve only for
  // comparing.
  std::vector<IPin*> pinsSeen;
  HRESULT rateListResult = S_OK;
  // Makes GetFrameRateList leave the list pointer as the caller set it.
  bool rateListNull = false;
  std::vector<LONGLONG> rates;
  LONG indexSeen = 0;
  SIZE sizeSeen{};
  LONGLONG actualRate = 0;
  HRESULT actualRateResult = S_OK;
  // The output is written even when `capsResult` is a failure, so a caller has to go by the
  // result.
  HRESULT GetCaps(IPin* pin, LONG* out) override { return pinsSeen.push_back(pin), *out = caps, capsResult; }
  HRESULT SetMode(IPin* pin, LONG m) override {
    pinsSeen.push_back(pin);
    modeWrites.push_back(m);
    // A refused mode is logged but not stored, so later reads still give the old one.
    if (SUCCEEDED(setModeResult)) mode = m;
    return setModeResult;
  }
  HRESULT GetMode(IPin* pin, LONG* out) override {
    pinsSeen.push_back(pin);
    if (SUCCEEDED(getModeResult)) *out = mode;
    return getModeResult;
  }
  HRESULT GetCurrentActualFrameRate(IPin*, LONGLONG* out) override { return *out = actualRate, actualRateResult; }
  HRESULT GetMaxAvailableFrameRate(IPin*, LONG, SIZE, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT GetFrameRateList(IPin*, LONG index, SIZE size, LONG* count, LONGLONG** list) override {
    indexSeen = index;
    sizeSeen = size;
    *count = static_cast<LONG>(rates.size());
    // The list is allocated with CoTaskMemAlloc and passes to the caller, who frees it. The extra
    // element keeps the allocation above zero bytes when there are no rates, so an empty list
    // still has a non-null pointer.
    if (!rateListNull) {
      *list = static_cast<LONGLONG*>(CoTaskMemAlloc(sizeof(LONGLONG) * (rates.size() + 1)));
      std::copy(rates.begin(), rates.end(), *list);
    }
    return rateListResult;
  }

  // IAMAnalogVideoDecoder
  LONG norms = 0, norm = 0;
  std::vector<LONG> refusedNorms;
  HRESULT get_AvailableTVFormats(LONG* out) override { return *out = norms, S_OK; }
  // Refused norms leave `norm` unchanged. The norm is not checked against `norms`.
  HRESULT put_TVFormat(LONG n) override {
    for (LONG r : refusedNorms)
      if (r == n) return E_INVALIDARG;
    norm = n;
    return S_OK;
  }
  HRESULT get_TVFormat(LONG* out) override { return *out = norm, S_OK; }
  HRESULT get_HorizontalLocked(LONG*) override { return E_NOTIMPL; }
  HRESULT put_VCRHorizontalLocking(LONG) override { return E_NOTIMPL; }
  HRESULT get_VCRHorizontalLocking(LONG*) override { return E_NOTIMPL; }
  HRESULT get_NumberOfLines(LONG*) override { return E_NOTIMPL; }
  HRESULT put_OutputEnable(LONG) override { return E_NOTIMPL; }
  HRESULT get_OutputEnable(LONG*) override { return E_NOTIMPL; }

  // IKsPropertySet: (set, item) -> reply
  struct Entry {
    GUID set;
    DWORD id;
    DriverItem item;
  };
  std::vector<Entry> items;
  // Appends without replacing. find() returns the first match, so a second reply for the same set
  // and item would not be seen.
  void reply(REFGUID set, DWORD id, DriverItem item) { items.push_back({set, id, std::move(item)}); }
  // Points into `items`, so the result is valid only until the next reply() call.
  DriverItem* find(REFGUID set, DWORD id) {
    for (Entry& e : items)
      if (e.set == set && e.id == id) return &e.item;
    return nullptr;
  }
  HRESULT Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_NOTIMPL; }
  HRESULT Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data, DWORD dataLength,
              DWORD* returned) override {
    DriverItem* it = find(set, id);
    if (it == nullptr) return E_PROP_ID_UNSUPPORTED;
    if (instance != data || instanceLength != dataLength) return E_INVALIDARG;  // the library passes one buffer
    for (DWORD i = 0; i < dataLength; ++i)
      if (static_cast<BYTE*>(data)[i] != 0) return E_UNEXPECTED;  // and zero-fills it first
    // Copies no more than the buffer holds but returns the full reply length: a 40 byte reply to a
    // 32 byte buffer copies 32 and returns 40. A shorter reply leaves the rest of the buffer zero.
    std::memcpy(data, it->reply.data(), std::min<std::size_t>(it->reply.size(), dataLength));
    *returned = static_cast<DWORD>(it->reply.size());
    // The data is already copied at this point, so a failing `getResult` comes with a filled
    // buffer.
    return it->getResult;
  }
  HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
    DriverItem* it = find(set, id);
    if (it == nullptr) return E_PROP_ID_UNSUPPORTED;
    *support = it->support;
    return it->supportResult;
  }

  // IAMExtTransport
  LONG transportMode = 0;
  HRESULT putModeResult = S_OK, getTransportResult = S_OK;
  HRESULT GetCapability(LONG, LONG*, double*) override { return E_NOTIMPL; }
  HRESULT put_MediaState(LONG) override { return E_NOTIMPL; }
  HRESULT get_MediaState(LONG*) override { return E_NOTIMPL; }
  HRESULT put_LocalControl(LONG) override { return E_NOTIMPL; }
  HRESULT get_LocalControl(LONG*) override { return E_NOTIMPL; }
  HRESULT GetStatus(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT put_Mode(LONG m) override {
    // A failed change keeps the old mode, which get_Mode goes on reporting.
    if (SUCCEEDED(putModeResult)) transportMode = m;
    return putModeResult;
  }
  HRESULT get_Mode(LONG* out) override { return *out = transportMode, getTransportResult; }
  HRESULT put_Rate(double) override { return E_NOTIMPL; }
  HRESULT get_Rate(double*) override { return E_NOTIMPL; }

 protected:
  HRESULT queryExtraInterface(REFIID riid, void** ppv) override {
    // The image and camera controls are tested first because this class does not implement them;
    // they exist only as separate objects, and a null pointer means not offered.
    if (riid == IID_IAMVideoProcAmp) return procAmp ? procAmp->QueryInterface(riid, ppv) : E_NOINTERFACE;
    if (riid == IID_IAMCameraControl) return camera ? camera->QueryInterface(riid, ppv) : E_NOINTERFACE;
    // The base would hand out these four interfaces whenever asked, so a switched-off one must be
    // turned away before the call below.
    if ((riid == IID_IAMVideoControl && !offerVideoControl) || (riid == IID_IAMAnalogVideoDecoder && !offerDecoder) ||
        (riid == IID_IKsPropertySet && !offerPropertySet) || (riid == IID_IAMExtTransport && !offerTransport))
      return E_NOINTERFACE;
    return ComExtend::queryExtraInterface(riid, ppv);
  }
};

// A ScriptedDevice listed in the video input category; opened through its descriptor.
struct RegisteredDevice {
  // The factory given to the registration captures its own reference to the device and answers
  // each request from that one object, so every open() reaches the same script.
  explicit RegisteredDevice(const std::wstring& name = L"Scripted Device")
      : device(platform::makeComObject<ScriptedDevice>()),
        registration(CLSID_VideoInputDeviceCategory, orvex_test::uniqueGuid(), name, 0, {},
                     [d = device](REFIID riid, void** ppv) { return d->QueryInterface(riid, ppv); }) {}

  Orvex::CVideoCaptureDeviceInfo info() const {
    auto devices = Orvex::CVideoCaptureDevice::getSystemCaptureDevices();
    // The device is found by display name among all the listed ones and returned by value, as the
    // list ends with this function.
    for (const auto& d : *devices)
      if (d.getDisplayName() == registration.displayName()) return d;
    // Only records the failure; the empty info returned after it then goes to whoever called.
    ADD_FAILURE() << "device not listed";
    return {};
  }
  Orvex::CVideoCaptureDevice open() const { return Orvex::CVideoCaptureDevice(info()); }

  // Must stay declared before `registration`, whose initialiser copies it. Members are destroyed
  // in reverse order, so the registration goes first.
  platform::ComPtr<ScriptedDevice> device;
  orvex_test::FilterRegistration registration;
};

// A reply of `length` bytes with `value` (of its own width) at 24 and `text` after it.
template <class T>
std::vector<BYTE> driverReply(std::size_t length, T value, const std::string& text = {}) {
  // `length` must be at least 24 plus the size of the value, or the copies below leave the buffer.
  // With a length of 40 and a 4 byte value, the value takes bytes 24 to 27 and up to 12 characters
  // of text follow from byte 28.
  std::vector<BYTE> reply(length, 0);
  std::memcpy(reply.data() + 24, &value, sizeof value);
  // Text that is too long is cut. A zero byte follows it only if it is shorter than the room left.
  std::memcpy(reply.data() + 24 + sizeof value, text.data(), std::min(text.size(), length - 24 - sizeof value));
  return reply;
}

}  // namespace capture_test
