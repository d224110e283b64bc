// SPDX-License-Identifier: LGPL-2.1-or-later
// CameraSourceFilter: what the V4L2 and GenICam source filters have in common. A live source
// with one capture pin over entries of the V4L2 kind (v4l2::Capability), whose controls
// (CameraControls) serve IAMVideoProcAmp and IAMCameraControl, and IAMVideoControl for that
// pin: its flips, and frame rates from the entries. IKsPropertySet gives the private sets of
// <platform/devicecontrol.h> every camera has, the serial number and the device record, and
// those the source adds.
//
// A source says what is its own through hooks: its capture pin, that pin's entries, its
// controls and whether the device is gone; IAMVideoControl's caps and mode (flip alone by
// default) and the intervals a driver lists at one size (none by default: the entry's own);
// its serial number and device record, and its own private sets (none by default).
//
// The virtual camera's filter is not one of these: it has a preview pin beside the capture
// pin, entries of its own kind, and answers nothing once its device is gone.
#pragma once

#include "devices/CameraControls.h"
#include "devices/CapturePin.h"
#include "devices/DeviceRecord.h"
#include "devices/PropertyInterface.h"

#include <platform/base/PushSourceFilter.h>
#include <platform/devicecontrol.h>
#include <platform/media.h>

#include <cstdint>
#include <vector>

namespace platform {

namespace v4l2 {
struct Capability;
}

// The property interfaces of a camera source, told apart by their properties' kind.
using ProcAmpInterface = PropertyInterface<IAMVideoProcAmp, PropertyKind::ProcAmp>;
using CameraInterface = PropertyInterface<IAMCameraControl, PropertyKind::Camera>;

class CameraSourceFilter
    : public ComExtend<PushSourceFilter, ProcAmpInterface, CameraInterface, IAMVideoControl, IKsPropertySet> {
 public:
  // A live source of class `clsid`.
  explicit CameraSourceFilter(const CLSID& clsid);

  // IAMVideoProcAmp and IAMCameraControl: E_POINTER for a null out pointer, else the
  // controls' answer.
  HRESULT propertyRange(PropertyKind kind, LONG p, LONG* min, LONG* max, LONG* step, LONG* def, LONG* caps) final;
  HRESULT propertySet(PropertyKind kind, LONG p, LONG value, LONG flags) final;
  HRESULT propertyGet(PropertyKind kind, LONG p, LONG* value, LONG* flags) final;

  // IAMVideoControl, for the capture pin only (E_INVALIDARG for any other pin, E_POINTER for
  // a null out pointer). GetCaps, SetMode and GetMode go to the hooks below. The frame rate
  // lately (CapturePin::currentActualFrameRate); for an entry taking `size` (else
  // E_INVALIDARG), the shortest interval and the list of intervals the driver gives at that
  // size, or the entry's own without one.
  HRESULT GetCaps(IPin* pin, LONG* caps) final;
  HRESULT SetMode(IPin* pin, LONG mode) final;
  HRESULT GetMode(IPin* pin, LONG* mode) final;
  HRESULT GetCurrentActualFrameRate(IPin* pin, LONGLONG* rate) final;
  HRESULT GetMaxAvailableFrameRate(IPin* pin, LONG index, SIZE size, LONGLONG* rate) final;
  HRESULT GetFrameRateList(IPin* pin, LONG index, SIZE size, LONG* count, LONGLONG** rates) final;

  // IKsPropertySet. The serial number (when the device has one) and the device record's items
  // 100 and 101, read only; then the source's own sets. E_PROP_SET_UNSUPPORTED for a set
  // neither has, E_PROP_ID_UNSUPPORTED for an item it lacks or a write to a read-only one,
  // E_POINTER for null data; a record shorter than the item's is E_INVALIDARG to Set and
  // E_UNEXPECTED to Get. Get reads the record in first, so bytes not filled stay as they came.
  HRESULT Set(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD length) final;
  HRESULT Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD length, DWORD* returned) final;
  HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) final;
  // The property interfaces' Set and Get stay visible beside IKsPropertySet's.
  using CameraInterface::Get;
  using CameraInterface::Set;
  using ProcAmpInterface::Get;
  using ProcAmpInterface::Set;

 protected:
  // The hooks. The first three are the source's members, the same for the filter's life.
  virtual const CapturePin& capturePin() const = 0;
  virtual const std::vector<v4l2::Capability>& capabilities() const = 0;
  virtual const CameraControls& controls() const = 0;
  virtual bool deviceGone() const = 0;
  // IAMVideoControl for the capture pin. By default the controls' flips.
  virtual HRESULT videoControlCaps(LONG& caps);
  virtual HRESULT videoControlMode(LONG& mode);
  virtual HRESULT setVideoControlMode(LONG mode);
  // The intervals the device lists for entry `c` at `size`; empty (the default) for the
  // entry's own. May throw (the caller answers with an HRESULT).
  virtual std::vector<REFERENCE_TIME> intervalsAt(const v4l2::Capability& c, SIZE size) const;
  // The serial number set: whether the device has one, and the number.
  virtual bool hasSerialNumber() const = 0;
  virtual std::uint32_t serialNumber() const = 0;
  // A device record item (ORVEX_DEVICE_INFO_ITEM_100 or _101).
  virtual DeviceRecord deviceRecord(DWORD item) const = 0;
  // The source's own private sets, readable and writable: whether `set` is one, the record
  // size of item `id` (0: none such), and writing or reading a record of that size.
  virtual bool ownsSet(REFGUID set) const;
  virtual DWORD ownRecordSize(REFGUID set, DWORD id) const;
  virtual HRESULT setOwnRecord(REFGUID set, DWORD id, const void* data);
  virtual HRESULT getOwnRecord(REFGUID set, DWORD id, void* data);

  // Pausing fails with HRESULT_DEVICE_NOT_CONNECTED once the device is gone.
  HRESULT onStateChange(FILTER_STATE from, FILTER_STATE to) override;

 private:
  bool ours(IPin* pin) const { return pin != nullptr && pin == static_cast<const IPin*>(&capturePin()); }
  const v4l2::Capability* capabilityAt(IPin* pin, LONG index, SIZE size) const;
  static bool commonSet(REFGUID set) { return set == PROPSETID_OrvexSerialNumber || set == PROPSETID_OrvexDeviceInfo; }
  // The record size of an item of a common or own set; 0 for none.
  DWORD recordSize(REFGUID set, DWORD id) const;
};

}  // namespace platform
