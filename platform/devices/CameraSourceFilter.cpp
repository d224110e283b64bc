// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/CameraSourceFilter.h"

#include "devices/v4l2/V4l2Formats.h"

#include <platform/boundary.h>

#include <algorithm>
#include <cstring>

namespace platform {

// Answers the camera interfaces by checking the caller's pointers and pins, then handing the work
// to controls(), the capture pin or the capability list. Virtual hooks such as intervalsAt and the
// own-record functions have defaults that add nothing, so a derived filter overrides only what its
// device offers. Private property sets all depend on recordSize or ownRecordSize, where 0 means
// the id is not supported. The filter refuses to go from stopped to paused once the device is
// gone.
CameraSourceFilter::CameraSourceFilter(const CLSID& clsid) : ComExtend(clsid, SourceKind::Live) {}

// ---- Properties --------------------------------------------------------------------------

HRESULT CameraSourceFilter::propertyRange(PropertyKind kind, LONG p, LONG* min, LONG* max, LONG* step, LONG* def,
                                          LONG* caps) {
  // The controls take references, so each pointer must be checked before it is dereferenced.
  if (!min || !max || !step || !def || !caps) return E_POINTER;
  return controls().range(kind, p, *min, *max, *step, *def, *caps);
}

// Nothing is checked here: range and flag errors come from the controls.
HRESULT CameraSourceFilter::propertySet(PropertyKind kind, LONG p, LONG value, LONG flags) {
  return controls().set(kind, p, value, flags);
}

HRESULT CameraSourceFilter::propertyGet(PropertyKind kind, LONG p, LONG* value, LONG* flags) {
  if (!value || !flags) return E_POINTER;
  return controls().get(kind, p, *value, *flags);
}

// ---- Video control -------------------------------------------------------------------------

HRESULT CameraSourceFilter::videoControlCaps(LONG& caps) {
  caps = controls().flipCaps();
  return S_OK;
}

HRESULT CameraSourceFilter::videoControlMode(LONG& mode) {
  mode = controls().flipMode();
  return S_OK;
}

HRESULT CameraSourceFilter::setVideoControlMode(LONG mode) { return controls().setFlipMode(mode); }

// An empty list means no intervals specific to this size; the frame rate calls then fall back to
// those of the capability.
std::vector<REFERENCE_TIME> CameraSourceFilter::intervalsAt(const v4l2::Capability&, SIZE) const { return {}; }

// Null stands both for a pin that is not ours and for an index and size without an entry; the
// callers turn either into E_INVALIDARG.
const v4l2::Capability* CameraSourceFilter::capabilityAt(IPin* pin, LONG index, SIZE size) const {
  return ours(pin) ? v4l2::entryAt(capabilities(), index, size) : nullptr;
}

HRESULT CameraSourceFilter::GetCaps(IPin* pin, LONG* caps) {
  // The pointer is tested before the pin, so a null result gives E_POINTER even with a foreign
  // pin.
  if (caps == nullptr) return E_POINTER;
  if (!ours(pin)) return E_INVALIDARG;
  return videoControlCaps(*caps);
}

HRESULT CameraSourceFilter::SetMode(IPin* pin, LONG mode) {
  if (!ours(pin)) return E_INVALIDARG;
  return setVideoControlMode(mode);
}

HRESULT CameraSourceFilter::GetMode(IPin* pin, LONG* mode) {
  if (mode == nullptr) return E_POINTER;
  if (!ours(pin)) return E_INVALIDARG;
  return videoControlMode(*mode);
}

HRESULT CameraSourceFilter::GetCurrentActualFrameRate(IPin* pin, LONGLONG* rate) {
  if (rate == nullptr) return E_POINTER;
  if (!ours(pin)) return E_INVALIDARG;
  // The rate comes from the pin, not from the capability list, since it concerns the running
  // stream.
  return capturePin().currentActualFrameRate(*rate);
}

HRESULT CameraSourceFilter::GetMaxAvailableFrameRate(IPin* pin, LONG index, SIZE size, LONGLONG* rate) try {
  if (rate == nullptr) return E_POINTER;
  const v4l2::Capability* c = capabilityAt(pin, index, size);
  if (c == nullptr) return E_INVALIDARG;
  // The highest rate is the shortest interval. In units of 100 ns, a list of 333333 and 166667
  // gives 166667, about 60 frames a second.
  const auto list = intervalsAt(*c, size);
  *rate = list.empty() ? c->minInterval : *std::min_element(list.begin(), list.end());
  return S_OK;
}
ORVEX_CATCH_HRESULT

HRESULT CameraSourceFilter::GetFrameRateList(IPin* pin, LONG index, SIZE size, LONG* count, LONGLONG** rates) try {
  if (count == nullptr) return E_POINTER;
  const v4l2::Capability* c = capabilityAt(pin, index, size);
  if (c == nullptr) return E_INVALIDARG;
  const auto list = intervalsAt(*c, size);
  // Here the fallback is the capability's whole interval list, not just its minimum. `rates` has
  // not been checked at this point and is passed on as it came.
  return CapturePin::frameRateList(list.empty() ? c->intervals : list, count, rates);
}
ORVEX_CATCH_HRESULT

// ---- Private property sets ---------------------------------------------------------------

bool CameraSourceFilter::ownsSet(REFGUID) const { return false; }
// An override must return a nonzero size for each id it handles, or Set, Get and QuerySupported
// reject the id before its record functions are reached.
DWORD CameraSourceFilter::ownRecordSize(REFGUID, DWORD) const { return 0; }
HRESULT CameraSourceFilter::setOwnRecord(REFGUID, DWORD, const void*) { return E_PROP_ID_UNSUPPORTED; }
HRESULT CameraSourceFilter::getOwnRecord(REFGUID, DWORD, void*) { return E_PROP_ID_UNSUPPORTED; }

// The serial number id counts as supported only while hasSerialNumber() is true, so a device
// without one reports the id as unsupported.
DWORD CameraSourceFilter::recordSize(REFGUID set, DWORD id) const {
  if (set == PROPSETID_OrvexSerialNumber)
    return id == ORVEX_SERIAL_NUMBER_ITEM && hasSerialNumber() ? sizeof(ORVEX_SERIAL_NUMBER_RECORD) : 0;
  // One size is returned for both device info ids; the build stops if the two records ever differ
  // in size.
  static_assert(sizeof(ORVEX_DEVICE_INFO_100_RECORD) == sizeof(ORVEX_DEVICE_INFO_101_RECORD));
  if (set == PROPSETID_OrvexDeviceInfo)
    return id == ORVEX_DEVICE_INFO_ITEM_100 || id == ORVEX_DEVICE_INFO_ITEM_101 ? sizeof(ORVEX_DEVICE_INFO_100_RECORD)
                                                                                : 0;
  return ownRecordSize(set, id);
}

HRESULT CameraSourceFilter::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
  // An unknown set and an unknown id within a known set give different errors, so the set is
  // tested first.
  if (!commonSet(set) && !ownsSet(set)) return E_PROP_SET_UNSUPPORTED;
  if (recordSize(set, id) == 0) return E_PROP_ID_UNSUPPORTED;
  // `support` may be null when the caller only wants the return code. Common sets are reported as
  // readable only, matching the refusal in Set; own sets are reported as readable and writable.
  if (support != nullptr)
    *support = KSPROPERTY_SUPPORT_GET | (commonSet(set) ? DWORD{0} : DWORD{KSPROPERTY_SUPPORT_SET});
  return S_OK;
}

HRESULT CameraSourceFilter::Set(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD length) {
  if (commonSet(set)) return E_PROP_ID_UNSUPPORTED;  // read only
  if (!ownsSet(set)) return E_PROP_SET_UNSUPPORTED;
  const DWORD size = ownRecordSize(set, id);
  if (size == 0) return E_PROP_ID_UNSUPPORTED;
  if (data == nullptr) return E_POINTER;
  // A longer buffer is accepted, but setOwnRecord is not told the length and must read no more
  // than `size` bytes.
  if (length < size) return E_INVALIDARG;
  return setOwnRecord(set, id, data);
}

HRESULT CameraSourceFilter::Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD length, DWORD* returned) {
  if (!commonSet(set) && !ownsSet(set)) return E_PROP_SET_UNSUPPORTED;
  const DWORD size = recordSize(set, id);
  if (size == 0) return E_PROP_ID_UNSUPPORTED;
  if (data == nullptr) return E_POINTER;
  // A short buffer gives E_UNEXPECTED here but E_INVALIDARG in Set.
  if (length < size) return E_UNEXPECTED;
  if (set == PROPSETID_OrvexSerialNumber) {
    ORVEX_SERIAL_NUMBER_RECORD record;
    // The caller's record is read in first, so the fields other than serialNumber go back as they
    // came. Copying through a local also means `data` need not be aligned for the record.
    std::memcpy(&record, data, sizeof record);
    record.serialNumber = serialNumber();
    std::memcpy(data, &record, sizeof record);
  } else if (set == PROPSETID_OrvexDeviceInfo) {
    // The id is passed on as well because both record versions share this branch.
    deviceRecord(id).writeTo(id, data);
  } else {
    const HRESULT hr = getOwnRecord(set, id, data);
    if (FAILED(hr)) return hr;
  }
  // Set only on success, to the record's size, which may be less than `length`.
  if (returned != nullptr) *returned = size;
  return S_OK;
}

// ---- Filter ------------------------------------------------------------------------------

HRESULT CameraSourceFilter::onStateChange(FILTER_STATE from, FILTER_STATE to) {
  // Only the step from stopped to paused tests the device. Other changes pass, so a graph whose
  // camera was unplugged while running can still be stopped.
  if (from == State_Stopped && to == State_Paused && deviceGone()) return HRESULT_DEVICE_NOT_CONNECTED;
  return S_OK;
}

}  // namespace platform
