// SPDX-License-Identifier: LGPL-2.1-or-later
// The virtual camera's source filter: a live source with a capture pin (and optionally a
// preview pin), each offering IAMStreamConfig and the pin category through IKsPropertySet.
#include "devices/AnalogInPin.h"
#include "devices/CapturePin.h"
#include "devices/DeviceRecord.h"
#include "devices/PropertyInterface.h"
#include "devices/virtual/Pattern.h"
#include "devices/virtual/VirtualDevice.h"

#include <platform/base/OwnedMediaType.h>
#include <platform/base/PushSourceFilter.h>
#include <platform/boundary.h>
#include <platform/capture.h>
#include <platform/devicecontrol.h>
#include <platform/diagnostics.h>
#include <platform/sync.h>
#include <platform/virtualcamera.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

namespace platform::vcam {

namespace {

// The media type of a capability at one size and frame interval.
HRESULT makeType(const Capability& cap, LONG width, LONG height, REFERENCE_TIME interval, OwnedMediaType& mt) {
  // Sizes from a description stay below 2^31 bytes; SetFormat takes only those.
  return CapturePin::videoType(
      {.subtype = cap.subtype,
       .formatType = cap.formatType == FORMAT_VideoInfo2 ? FORMAT_VideoInfo2 : FORMAT_VideoInfo,
       .width = width,
       .height = height,
       .bitCount = bitCount(cap.subtype),
       .compression =
           cap.subtype == MEDIASUBTYPE_RGB24 || cap.subtype == MEDIASUBTYPE_RGB32 ? DWORD{BI_RGB} : cap.subtype.Data1,
       .sizeImage = static_cast<DWORD>(frameBytes(cap.subtype, width, height)),
       .interval = interval,
       .fixedSize = cap.subtype == MEDIASUBTYPE_MJPG ? FALSE : TRUE},
      mt);
}

REFERENCE_TIME intervalOf(const AM_MEDIA_TYPE& mt) {
  // A missing, zero or negative duration becomes 333333 units of 100 ns, about 30 frames a second,
  // so fillSample can rely on a positive interval and its time stamps move forward with each
  // frame.
  const REFERENCE_TIME d = frameDurationOf(mt);
  return d > 0 ? d : 333333;
}

// Declared ahead because the two classes need each other: the pin keeps a pointer to its filter,
// and the filter holds its capture pin by value.
class VirtualCameraFilter;

// The capture or preview pin: the description's capabilities through IAMStreamConfig (a
// format is only noted, there is no device to set), generated frames. A generated frame is
// never lost, so IAMDroppedFrames counts only delivered ones.
class CameraPin final : public CapturePin {
 public:
  CameraPin(VirtualCameraFilter* filter, std::shared_ptr<Device> device, const GUID& category, const wchar_t* name,
            int index);

 protected:
  std::size_t capabilityCount() const override { return device_->description().capabilities.size(); }
  int capabilityOf(const AM_MEDIA_TYPE& mt) const override;
  HRESULT defaultType(int index, OwnedMediaType& mt) const override;
  EntryRange entryRange(int index) const override;
  // The type normalised: the entry's own at the size and rate asked for.
  HRESULT applyFormat(const AM_MEDIA_TYPE& mt, OwnedMediaType& chosen) override;
  void formatRefused(const AM_MEDIA_TYPE& mt) const override;
  HRESULT decideBufferSize(ALLOCATOR_PROPERTIES& props) override;
  HRESULT fillSample(IMediaSample* sample) override;
  HRESULT startStreaming() override;
  // Wakes a streaming thread that sits in waitForTrigger, so that it tests stopRequested again.
  // Without this a stop in trigger mode would have to wait for the next trigger.
  void unblock() override;

 private:
  bool waitUntil(REFERENCE_TIME target);

  // Not owned: the filter holds its pins as members, so it outlives them. fillSample asks it for
  // the stream time of a triggered frame.
  VirtualCameraFilter* const owner_;
  const std::shared_ptr<Device> device_;
  // Also picks the pin's own mode in Device, so flip and trigger flags set on one pin do not
  // affect the other.
  const int index_;  // 0 capture (counts towards vanishAfterFrames), 1 preview

  // Streaming thread only (reset by startStreaming).
  PatternWriter writer_;
  // Frames filled since the last start. It numbers the drawn pattern and is compared with
  // vanishAfterFrames, so a restart begins that count again.
  std::uint32_t frame_ = 0;
  // Triggers already used up by this pin. startStreaming sets it to the device's current total, so
  // triggers fired before the start release no frame.
  std::uint64_t seenTriggers_ = 0;
  REFERENCE_TIME nextDue_ = 0;  // stream time of the next paced frame
};

// The property interfaces, told apart by the description's property set.
using ProcAmpControl = PropertyInterface<IAMVideoProcAmp, PropertySet::ProcAmp>;
using CameraControl = PropertyInterface<IAMCameraControl, PropertySet::Camera>;

// The filter keeps no settings of its own. Properties, modes and the decoder, transport and
// private-set state live in the shared Device, so they outlast this object and are the same for
// another filter on that device.
class VirtualCameraFilter final : public ComExtend<PushSourceFilter, ProcAmpControl, CameraControl, IAMVideoControl,
                                                   IKsPropertySet, IAMAnalogVideoDecoder, IAMExtTransport> {
 public:
  // The preview pin and the analogue input are built only when the description asks for them, and
  // stay null otherwise. The analogue input depends on crossbar outputs, and mediumId is what
  // links it to the matching crossbar.
  explicit VirtualCameraFilter(const std::shared_ptr<Device>& device)
      : ComExtend(CLSID_VirtualCamera, SourceKind::Live),
        device_(device),
        capture_(this, device, PIN_CATEGORY_CAPTURE, L"Capture", 0),
        preview_(device->description().previewPin
                     ? std::make_unique<CameraPin>(this, device, PIN_CATEGORY_PREVIEW, L"Preview", 1)
                     : nullptr),
        analogIn_(
            device->description().crossbarOutputs.empty()
                ? nullptr
                : std::make_unique<AnalogInPin>(this, MEDIUMSETID_VirtualCamera, device->description().mediumId)) {
    addSourcePin(&capture_);
    if (preview_) addSourcePin(preview_.get());
    if (analogIn_) addPin(analogIn_.get());
  }

  // Stream time now; false when not running or without a clock.
  bool now(REFERENCE_TIME& t) const { return streamTime(t); }

  // Image and camera properties (both interfaces end here).
  // A device that has vanished answers no property, like an unplugged one.
  HRESULT propertyRange(PropertySet set, LONG p, LONG* min, LONG* max, LONG* step, LONG* def, LONG* caps) override {
    // Loss is tested before the pointers, so a call with a null pointer on a vanished device still
    // reports the disconnection.
    if (device_->gone()) return HRESULT_DEVICE_NOT_CONNECTED;
    if (!min || !max || !step || !def || !caps) return E_POINTER;
    const auto ranges = device_->description().ranges(set);
    // The negative test must come before the cast, which would turn -1 into a huge index. The
    // limit depends on the set: 10 entries for ProcAmp and 7 for Camera, so id 7 can exist in the
    // first and is past the end of the second.
    if (p < 0 || static_cast<std::size_t>(p) >= ranges.size() || !ranges[static_cast<std::size_t>(p)].present)
      return E_PROP_ID_UNSUPPORTED;
    const PropertyRange& r = ranges[static_cast<std::size_t>(p)];
    *min = r.min;
    *max = r.max;
    *step = r.step;
    *def = r.defaultValue;
    *caps = r.automatic ? 3 : 2;  // auto and manual, or manual only
    return S_OK;
  }
  HRESULT propertySet(PropertySet set, LONG p, LONG value, LONG flags) override {
    if (device_->gone()) return HRESULT_DEVICE_NOT_CONNECTED;
    return device_->setProperty(set, p, value, flags);
  }
  HRESULT propertyGet(PropertySet set, LONG p, LONG* value, LONG* flags) override {
    if (device_->gone()) return HRESULT_DEVICE_NOT_CONNECTED;
    if (!value || !flags) return E_POINTER;
    return device_->getProperty(set, p, *value, *flags);
  }

  // IAMVideoControl.
  HRESULT GetCaps(IPin* pin, LONG* caps) override {
    if (caps == nullptr) return E_POINTER;
    if (pinOf(pin) == nullptr) return E_INVALIDARG;
    *caps = device_->description().videoControlCaps;
    return S_OK;
  }
  HRESULT SetMode(IPin* pin, LONG mode) override {
    CameraPin* p = pinOf(pin);
    if (p == nullptr) return E_INVALIDARG;
    const LONG caps = device_->description().videoControlCaps;
    // Each requested flag must be among the described ones. With caps 3 (both flips), mode 5
    // leaves 5 & ~3 = 4, the external trigger bit, and is refused as a whole; nothing is stored.
    if ((mode & ~caps) != 0) return E_INVALIDARG;
    // The lasting flags are stored before the trigger fires. Mode 12 (external trigger enable 4
    // plus trigger 8) therefore stores 4 first and then fires, and GetMode later reports 4 and not
    // 12.
    device_->setMode(p == &capture_ ? 0 : 1, mode & ~LONG{VideoControlFlag_Trigger});
    if ((mode & VideoControlFlag_Trigger) != 0) device_->trigger();  // fires; not a lasting mode
    return S_OK;
  }
  HRESULT GetMode(IPin* pin, LONG* mode) override {
    if (mode == nullptr) return E_POINTER;
    CameraPin* p = pinOf(pin);
    if (p == nullptr) return E_INVALIDARG;
    *mode = device_->mode(p == &capture_ ? 0 : 1);
    return S_OK;
  }
  HRESULT GetCurrentActualFrameRate(IPin* pin, LONGLONG* rate) override {
    if (rate == nullptr) return E_POINTER;
    CameraPin* p = pinOf(pin);
    if (p == nullptr) return E_INVALIDARG;
    return p->currentActualFrameRate(*rate);
  }
  HRESULT GetMaxAvailableFrameRate(IPin* pin, LONG index, SIZE size, LONGLONG* rate) override {
    if (rate == nullptr) return E_POINTER;
    // Null covers three cases at once: a pin that is not one of this filter's camera pins, an
    // index outside the capabilities, and a size that the capability does not accept.
    const Capability* c = capabilityAt(pin, index, size);
    // The rate is expressed as a frame duration in 100 ns units, so the highest rate is the
    // shortest interval: 333333 stands for about 30 frames a second.
    if (c == nullptr) return E_INVALIDARG;
    *rate = c->minInterval();
    return S_OK;
  }
  HRESULT GetFrameRateList(IPin* pin, LONG index, SIZE size, LONG* count, LONGLONG** rates) override {
    if (count == nullptr) return E_POINTER;
    const Capability* c = capabilityAt(pin, index, size);
    if (c == nullptr) return E_INVALIDARG;
    return CapturePin::frameRateList(c->frameIntervals, count, rates);
  }

  // IKsPropertySet: the private driver sets (records in <platform/devicecontrol.h>). Its Set
  // and Get sit beside the property interfaces' ones, which stay visible.
  using CameraControl::Get;
  using CameraControl::Set;
  using ProcAmpControl::Get;
  using ProcAmpControl::Set;
  // The checks run from the general to the particular: device present, set offered, item known,
  // item writable, then the buffer. A caller probing with a null buffer thus learns first whether
  // the item exists. The instance data is ignored.
  HRESULT Set(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD length) override {
    if (device_->gone()) return HRESULT_DEVICE_NOT_CONNECTED;
    const DWORD size = recordSize(set);
    if (size == 0) return E_PROP_SET_UNSUPPORTED;
    if (!known(set, id)) return E_PROP_ID_UNSUPPORTED;
    // These items exist but can only be read. QuerySupported reports the same two sets as
    // get-only, so the two places must change together.
    if (set == PROPSETID_OrvexSerialNumber || set == PROPSETID_OrvexDeviceInfo) return E_PROP_ID_UNSUPPORTED;
    if (data == nullptr) return E_POINTER;
    // A longer buffer is accepted, and only the first `size` bytes are used.
    if (length < size) return E_UNEXPECTED;
    const Description& d = device_->description();
    if (set == PROPSETID_OrvexPhysicalUnits) {
      ORVEX_PHYSICAL_UNITS_RECORD record;
      // Copied instead of cast, because a caller's untyped buffer carries no promise of alignment
      // for the record.
      std::memcpy(&record, data, sizeof record);
      const LONG first = record.firstFlag != 0 ? 1 : 0;
      const LONG second = record.secondFlag != 0 ? 1 : 0;
      return change([&](Device::Analog& a) {
        a.physicalFirst = first;
        a.physicalSecond = second;
      });
    }
    ORVEX_CAMERA_SET_RECORD record;
    std::memcpy(&record, data, sizeof record);
    const LONG value = record.value;
    const LONG flags = record.flags;
    // Flags 1 means automatic and 2 manual. The step is counted from the minimum, not from zero:
    // with a range of -10 to 10 and step 5, value 5 gives 15 % 5 = 0 and is taken, while 7 gives
    // 17 % 5 = 2 and is refused. The subtraction is done in 64 bits because a large value minus a
    // very negative minimum can exceed a LONG.
    if (id == 101 || id == 102) {
      const PropertyRange& r = id == 101 ? d.cameraSet101 : d.cameraSet102;
      if (flags != 1 && flags != 2) return E_INVALIDARG;
      if (flags == 1 && !r.automatic) return E_INVALIDARG;
      // Automatic mode keeps the value; manual takes it when in range and on the step.
      if (flags == 2 && (value < r.min || value > r.max || (std::int64_t{value} - r.min) % r.step != 0))
        return E_INVALIDARG;
      // In automatic mode only the flags change, so a later Get still returns the last manual
      // value beside flags 1.
      return change([&](Device::Analog& a) {
        PropertyValue& v = id == 101 ? a.cameraSet101 : a.cameraSet102;
        if (flags == 2) v.value = value;
        v.flags = flags;
      });
    }
    // known() has left only 103, 104 and 107 here. The first two are flags and shrink to 0 or 1,
    // while 107 keeps the value as given: writing 5 reads back as 1 from item 103 and as 5 from
    // item 107. The record's flags are not looked at for these items.
    return change([&](Device::Analog& a) {
      (id == 103 ? a.units103 : id == 104 ? a.units104 : a.item107) = id == 107 ? value : (value != 0 ? 1 : 0);
    });
  }
  HRESULT Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD length, DWORD* returned) override {
    if (device_->gone()) return HRESULT_DEVICE_NOT_CONNECTED;
    const DWORD size = recordSize(set);
    if (size == 0) return E_PROP_SET_UNSUPPORTED;
    if (!known(set, id)) return E_PROP_ID_UNSUPPORTED;
    if (data == nullptr) return E_POINTER;
    if (length < size) return E_UNEXPECTED;
    const Description& d = device_->description();
    const DeviceInfo& info = d.deviceInfo;
    // The record is filled from one copy of the state, not from several reads that a concurrent
    // Set could fall between, so value and flags belong together.
    const Device::Analog a = device_->analog();
    // Each record is read in first, so bytes the device does not fill stay as they came.
    if (set == PROPSETID_OrvexSerialNumber) {
      ORVEX_SERIAL_NUMBER_RECORD record;
      std::memcpy(&record, data, sizeof record);
      record.serialNumber = d.serialNumber;
      std::memcpy(data, &record, sizeof record);
    } else if (set == PROPSETID_OrvexDeviceInfo && id == ORVEX_DEVICE_INFO_ITEM_100) {
      DeviceRecord{info.value100, info.text100}.writeTo(id, data);
    } else if (set == PROPSETID_OrvexDeviceInfo) {
      DeviceRecord{info.value101, info.text101}.writeTo(id, data);
    } else if (set == PROPSETID_OrvexPhysicalUnits) {
      ORVEX_PHYSICAL_UNITS_RECORD record;
      std::memcpy(&record, data, sizeof record);
      // The first 24 header bytes go back as the caller sent them; the rest of the header is
      // cleared.
      std::memset(record.header + 24, 0, sizeof record.header - 24);
      record.secondFlag = a.physicalSecond;
      record.firstFlag = a.physicalFirst;
      std::memset(record.reserved, 0, sizeof record.reserved);
      std::memcpy(data, &record, sizeof record);
    } else {
      ORVEX_CAMERA_SET_RECORD record;
      std::memcpy(&record, data, sizeof record);
      if (id == 101 || id == 102) {
        const PropertyRange& r = id == 101 ? d.cameraSet101 : d.cameraSet102;
        const PropertyValue& v = id == 101 ? a.cameraSet101 : a.cameraSet102;
        record.value = v.value;
        record.flags = v.flags;
        // Here 1 means that automatic mode is offered and 0 that it is not. This differs from
        // propertyRange, which answers 3 or 2 for the same two cases.
        record.capabilities = r.automatic ? 1 : 0;
        record.minimum = r.min;
        record.maximum = r.max;
        record.defaultValue = r.defaultValue;
      } else {
        record.value = id == 103 ? a.units103 : id == 104 ? a.units104 : a.item107;
        // These items have no automatic mode and no described range, so they report as manual with
        // zero limits.
        record.flags = 2;
        record.capabilities = record.minimum = record.maximum = record.defaultValue = 0;
      }
      std::memcpy(data, &record, sizeof record);
    }
    // Reports the bytes written, which can be fewer than the buffer's length. The pointer is
    // optional.
    if (returned != nullptr) *returned = size;
    return S_OK;
  }
  HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
    if (device_->gone()) return HRESULT_DEVICE_NOT_CONNECTED;
    if (recordSize(set) == 0) return E_PROP_SET_UNSUPPORTED;
    if (!known(set, id)) return E_PROP_ID_UNSUPPORTED;
    const bool readOnly = set == PROPSETID_OrvexSerialNumber || set == PROPSETID_OrvexDeviceInfo;
    // The pointer may be null, in which case the return code alone tells whether the item exists.
    if (support != nullptr)
      *support = readOnly ? DWORD{KSPROPERTY_SUPPORT_GET} : DWORD{KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET};
    return S_OK;
  }

  // IAMAnalogVideoDecoder (only when described).
  HRESULT get_AvailableTVFormats(LONG* v) override { return read(v, device_->description().availableStandards); }
  HRESULT put_TVFormat(LONG standard) override {
    // Exactly one described standard is accepted. standard & (standard - 1) removes the lowest set
    // bit: 0x10 & 0x0F is 0 and passes, while 0x11 & 0x10 leaves 0x10 and fails as two bits. Zero
    // gets through that test, but the second one refuses it because it shares no bit with the
    // available standards.
    if ((standard & (standard - 1)) != 0 || (standard & device_->description().availableStandards) == 0)
      return E_INVALIDARG;
    return change([&](Device::Analog& a) { a.standard = standard; });
  }
  HRESULT get_TVFormat(LONG* v) override { return read(v, device_->analog().standard); }
  HRESULT get_HorizontalLocked(LONG* v) override { return read(v, 1); }  // a steady test signal
  HRESULT put_VCRHorizontalLocking(LONG v) override {
    // Any non-zero value is stored as 1, so a caller that writes -1 for true reads back 1.
    return change([&](Device::Analog& a) { a.vcrLocking = v != 0 ? 1 : 0; });
  }
  HRESULT get_VCRHorizontalLocking(LONG* v) override { return read(v, device_->analog().vcrLocking); }
  HRESULT get_NumberOfLines(LONG* v) override {
    // A standard outside this list, including 0 when none was described, counts as 625 lines.
    const LONG lines525 =
        AnalogVideo_NTSC_M | AnalogVideo_NTSC_M_J | AnalogVideo_NTSC_433 | AnalogVideo_PAL_M | AnalogVideo_PAL_60;
    return read(v, (device_->analog().standard & lines525) != 0 ? 525 : 625);
  }
  HRESULT put_OutputEnable(LONG v) override {
    return change([&](Device::Analog& a) { a.outputEnable = v != 0 ? 1 : 0; });
  }
  HRESULT get_OutputEnable(LONG* v) override { return read(v, device_->analog().outputEnable); }

  // IAMExtTransport (only when described): modes, media state, local control and rate are kept.
  HRESULT GetCapability(LONG, LONG*, double*) override { return E_NOTIMPL; }
  HRESULT put_MediaState(LONG v) override {
    // Stored as given without a check, unlike put_Mode, which takes only the described modes.
    return change([&](Device::Analog& a) { a.mediaState = v; });
  }
  HRESULT get_MediaState(LONG* v) override { return read(v, device_->analog().mediaState); }
  HRESULT put_LocalControl(LONG v) override {
    return change([&](Device::Analog& a) { a.localControl = v; });
  }
  HRESULT get_LocalControl(LONG* v) override { return read(v, device_->analog().localControl); }
  HRESULT GetStatus(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT put_Mode(LONG mode) override {
    const auto& modes = device_->description().transportModes;
    // An empty list of modes refuses each request.
    if (std::find(modes.begin(), modes.end(), mode) == modes.end()) return E_INVALIDARG;
    return change([&](Device::Analog& a) { a.transportMode = mode; });
  }
  HRESULT get_Mode(LONG* v) override { return read(v, device_->analog().transportMode); }
  HRESULT put_Rate(double rate) override {
    // Written as a negation so that a NaN is refused too; `rate <= 0` would let it through.
    if (!(rate > 0)) return E_INVALIDARG;
    return change([&](Device::Analog& a) { a.rate = rate; });
  }
  HRESULT get_Rate(double* v) override {
    if (v == nullptr) return E_POINTER;
    *v = device_->analog().rate;
    return S_OK;
  }

 protected:
  HRESULT queryExtraInterface(REFIID riid, void** ppv) override {
    const Description& d = device_->description();
    // The class implements both interfaces whatever the description says, so they have to be held
    // back here, before the base looks the interface up.
    if ((riid == IID_IAMAnalogVideoDecoder && !d.hasDecoder) || (riid == IID_IAMExtTransport && !d.hasTransport))
      return E_NOINTERFACE;
    return ComExtend::queryExtraInterface(riid, ppv);
  }

  HRESULT onStateChange(FILTER_STATE from, FILTER_STATE to) override {
    // Only the step from stopped to paused is refused. The other transitions stay open so that a
    // graph whose device vanished while streaming can still be paused and stopped; the loss itself
    // is reported by fillSample.
    if (from == State_Stopped && to == State_Paused && device_->gone()) return HRESULT_DEVICE_NOT_CONNECTED;
    return S_OK;
  }

 private:
  static HRESULT read(LONG* out, LONG value) {
    if (out == nullptr) return E_POINTER;
    *out = value;
    return S_OK;
  }
  template <class F>
  HRESULT change(F f) {
    // The function runs while the device lock is held. Callers therefore validate first and only
    // assign inside it, which also means that a refused request leaves the state untouched.
    device_->updateAnalog(f);
    return S_OK;
  }

  CameraPin* pinOf(IPin* pin) {
    // The pin is converted to IPin before comparing, since the interface's address inside the
    // object need not be the object's own. The analogue input is not matched, so video control
    // calls on it are refused.
    if (pin != nullptr && pin == static_cast<IPin*>(&capture_)) return &capture_;
    if (pin != nullptr && preview_ && pin == static_cast<IPin*>(preview_.get())) return preview_.get();
    return nullptr;
  }
  const Capability* capabilityAt(IPin* pin, LONG index, SIZE size) {
    const auto& caps = device_->description().capabilities;
    if (pinOf(pin) == nullptr || index < 0 || static_cast<std::size_t>(index) >= caps.size()) return nullptr;
    // Points into the description, which is constant and lives as long as device_, so callers may
    // use it without a lock.
    const Capability& c = caps[static_cast<std::size_t>(index)];
    return c.accepts(size.cx, size.cy) ? &c : nullptr;
  }
  // The record size of a private set this device has; 0 for others.
  DWORD recordSize(REFGUID set) const {
    const Description& d = device_->description();
    if (set == PROPSETID_OrvexSerialNumber) return sizeof(ORVEX_SERIAL_NUMBER_RECORD);
    // One size is returned for both device-info items before the item is known, which is right
    // only while the two records are equally large.
    static_assert(sizeof(ORVEX_DEVICE_INFO_100_RECORD) == sizeof(ORVEX_DEVICE_INFO_101_RECORD));
    if (set == PROPSETID_OrvexDeviceInfo) return sizeof(ORVEX_DEVICE_INFO_100_RECORD);
    if (set == PROPSETID_OrvexCameraSet && d.hasCameraSet) return sizeof(ORVEX_CAMERA_SET_RECORD);
    if (set == PROPSETID_OrvexPhysicalUnits && d.hasPhysicalUnits) return sizeof(ORVEX_PHYSICAL_UNITS_RECORD);
    return 0;
  }
  // Says whether an item exists within a set, and runs after recordSize has accepted the set.
  // Items 101 to 104 each depend on their own part of the description, while 107 comes with the
  // camera set itself.
  bool known(REFGUID set, DWORD id) const {
    const Description& d = device_->description();
    const DeviceInfo& info = d.deviceInfo;
    if (set == PROPSETID_OrvexSerialNumber) return id == ORVEX_SERIAL_NUMBER_ITEM;
    if (set == PROPSETID_OrvexDeviceInfo)
      return (id == ORVEX_DEVICE_INFO_ITEM_100 && info.has100) || (id == ORVEX_DEVICE_INFO_ITEM_101 && info.has101);
    if (set == PROPSETID_OrvexCameraSet && d.hasCameraSet)
      return (id == 101 && d.cameraSet101.present) || (id == 102 && d.cameraSet102.present) ||
             ((id == 103 || id == 104) && d.cameraSetUnits) || id == 107;
    if (set == PROPSETID_OrvexPhysicalUnits && d.hasPhysicalUnits) return id == 1;
    return false;
  }

  const std::shared_ptr<Device> device_;
  CameraPin capture_;
  std::unique_ptr<CameraPin> preview_;
  std::unique_ptr<AnalogInPin> analogIn_;
};

CameraPin::CameraPin(VirtualCameraFilter* filter, std::shared_ptr<Device> device, const GUID& category,
                     const wchar_t* name, int index)
    : CapturePin(filter, name, category), owner_(filter), device_(std::move(device)), index_(index) {
  // Gives the pin a usable format before any SetFormat call. device_ is already initialised here,
  // which defaultType needs, and the description must hold at least one capability or at(0)
  // throws.
  OwnedMediaType first;
  defaultType(0, first);
  setInitialType(std::move(first));
}

HRESULT CameraPin::defaultType(int index, OwnedMediaType& mt) const {
  const Capability& cap = device_->description().capabilities.at(static_cast<std::size_t>(index));
  // The first listed size is the default. Without a list the maximum is tried, but it may lie off
  // the grid: for widths from 160 in steps of 16, a maximum of 650 is 490 past the start, which is
  // no multiple of 16, so the minimum is used instead.
  SIZE size = cap.sizes.empty() ? cap.maxSize : cap.sizes.front();
  if (cap.sizes.empty() && !cap.accepts(size.cx, size.cy)) size = cap.minSize;  // max off the grid
  // Needs at least one frame interval in the capability, the first being the default.
  return makeType(cap, size.cx, size.cy, cap.frameIntervals.front(), mt);
}

CapturePin::EntryRange CameraPin::entryRange(int index) const {
  const Capability& c = device_->description().capabilities.at(static_cast<std::size_t>(index));
  // The values are matched to the fields of EntryRange by position, so their order must follow
  // that type.
  return {c.formatType,
          c.videoStandard,
          c.minSize,
          c.maxSize,
          c.granularityX,
          c.granularityY,
          c.minInterval(),
          c.maxInterval(),
          frameBytes(c.subtype, c.minSize.cx, c.minSize.cy),
          frameBytes(c.subtype, c.maxSize.cx, c.maxSize.cy)};
}

// Returns the first capability that takes the type, or -1, so the order in the description decides
// between overlapping entries. applyFormat builds on this result.
int CameraPin::capabilityOf(const AM_MEDIA_TYPE& mt) const {
  const BITMAPINFOHEADER* bih = bitmapHeaderOf(mt);
  // A zero or negative height, which in a bitmap header means top-down rows, is refused. Later
  // code can thus treat the height of an accepted type as positive.
  if (mt.majortype != MEDIATYPE_Video || bih == nullptr || bih->biHeight <= 0) return -1;
  const REFERENCE_TIME interval = frameDurationOf(mt);
  const auto& caps = device_->description().capabilities;
  for (std::size_t i = 0; i < caps.size(); ++i) {
    const Capability& c = caps[i];
    if (c.subtype != mt.subtype || c.formatType != mt.formattype) continue;
    if (!c.accepts(bih->biWidth, bih->biHeight)) continue;
    // A zero interval means that no rate was asked for. Otherwise only the two ends are compared:
    // with 333333 and 666666 listed, 400000 passes although it is not in the list.
    if (interval != 0 && (interval < c.minInterval() || interval > c.maxInterval())) continue;
    // A zero image size counts as unstated and a larger one is harmless, but one too small for the
    // picture is refused: RGB24 at 640x480 needs 921600 bytes, so 900000 fails. MJPG is exempt
    // because frameBytes gives its largest frame, and real ones are smaller.
    if (bih->biSizeImage != 0 && std::int64_t{bih->biSizeImage} < frameBytes(c.subtype, bih->biWidth, bih->biHeight) &&
        c.subtype != MEDIASUBTYPE_MJPG)
      continue;
    return static_cast<int>(i);
  }
  return -1;
}

HRESULT CameraPin::decideBufferSize(ALLOCATOR_PROPERTIES& props) {
  const BITMAPINFOHEADER* bih = bitmapHeaderOf(mediaType());
  if (bih == nullptr) return E_UNEXPECTED;
  // The connected type passed capabilityOf: a positive height within the description.
  const std::int64_t bytes = frameBytes(mediaType().subtype, bih->biWidth, bih->biHeight);
  // Must stay ahead of the cast to LONG below, which would otherwise turn a size of 2 GiB or more
  // into a wrong value.
  if (bytes > 0x7FFFFFFF) return E_OUTOFMEMORY;  // more than a buffer size can say
  // Both requests are only raised, never lowered: a request for 6 buffers stays at 6 and one for 1
  // becomes 4.
  props.cBuffers = std::max<LONG>(props.cBuffers, 4);
  props.cbBuffer = std::max<LONG>(props.cbBuffer, static_cast<LONG>(bytes));
  return S_OK;
}

void CameraPin::formatRefused(const AM_MEDIA_TYPE& mt) const {
  diag::write(diag::Level::Debug, "vcam", [&] {
    const BITMAPINFOHEADER* bih = bitmapHeaderOf(mt);
    return "SetFormat refused: no capability takes " +
           (bih ? std::to_string(bih->biWidth) + "x" + std::to_string(bih->biHeight) + " (" +
                      std::to_string(bih->biSizeImage) + " bytes) at " + std::to_string(frameDurationOf(mt))
                : std::string("a type without a bitmap header"));
  });
}

HRESULT CameraPin::applyFormat(const AM_MEDIA_TYPE& mt, OwnedMediaType& chosen) {
  const int index = capabilityOf(mt);
  // Past this point the index is in range and the type has a bitmap header, so neither is tested
  // again.
  if (index < 0) return VFW_E_INVALIDMEDIATYPE;
  const Capability& cap = device_->description().capabilities[static_cast<std::size_t>(index)];
  const BITMAPINFOHEADER* bih = bitmapHeaderOf(mt);
  // A type without a rate gets the capability's default interval. The size in bytes is not copied
  // either; makeType computes it anew, so a larger one asked for is dropped.
  const REFERENCE_TIME interval = frameDurationOf(mt) != 0 ? frameDurationOf(mt) : cap.frameIntervals.front();
  return makeType(cap, bih->biWidth, bih->biHeight, interval, chosen);
}

HRESULT CameraPin::startStreaming() try {
  // Without a pattern uncompressed frames go out as they are: nothing to draw or allocate.
  if (device_->description().drawPattern || mediaType().subtype == MEDIASUBTYPE_MJPG) {
    // fillSample uses the exact opposite of this condition to skip the writer. The two must stay
    // in step, or it would draw with a writer that was never prepared.
    std::string error;
    if (!writer_.prepare(mediaType(), error)) {
      diag::write(diag::Level::Error, "vcam", [&] {
        return L"device \"" + device_->description().id + L"\": " + std::wstring(error.begin(), error.end());
      });
      // The start of the error text chooses the result code, so the wording "cannot allocate" is
      // part of the agreement with PatternWriter. Changing it there would turn an out-of-memory
      // failure into a refused type.
      return error.rfind("cannot allocate", 0) == 0 ? E_OUTOFMEMORY : VFW_E_TYPE_NOT_ACCEPTED;
    }
  }
  frame_ = 0;
  nextDue_ = 0;
  seenTriggers_ = device_->triggers();
  counter_.reset();
  MutexLock lock(measureMutex_);
  deliveredCount_ = 0;
  return S_OK;
}
ORVEX_CATCH_HRESULT

void CameraPin::unblock() { device_->wake(); }

// Waits until stream time reaches `target` (without a clock: time since the pin began
// delivering); false when stopping, the wait failed or the device went (at once, not at the
// frame time).
bool CameraPin::waitUntil(REFERENCE_TIME target) {
  // Tested before the wait so that a lost device returns at once, and again after it because the
  // loss may coincide with the due time, or go unsignalled when the event could not be created.
  if (device_->gone()) return false;
  return waitForStreamTime(target, device_->lostEvent()) == WaitResult::Due && !device_->gone();
}

HRESULT CameraPin::fillSample(IMediaSample* sample) try {
  if (device_->gone()) return HRESULT_DEVICE_NOT_CONNECTED;
  const Description& d = device_->description();
  const REFERENCE_TIME interval = intervalOf(mediaType());
  REFERENCE_TIME start = nextDue_;
  // Reads the mode anew on each call, so the wait below notices when SetMode switches triggering
  // off.
  const auto triggered = [this] { return (device_->mode(index_) & VideoControlFlag_ExternalTriggerEnable) != 0; };
  if (triggered()) {
    // A mode change back to free running also ends the wait.
    if (!device_->waitForTrigger(seenTriggers_, [&] { return stopRequested() || !triggered(); })) {
      // The wait ended without a trigger. Besides loss and stop there is a third cause, a change
      // back to free running; that one falls through and delivers a frame without using up a
      // trigger.
      if (device_->gone()) return HRESULT_DEVICE_NOT_CONNECTED;
      if (stopRequested()) return E_ABORT;
    } else {
      // Raised by one, not set to the latest total, so triggers that arrive during a frame are not
      // lost: with 5 seen and 8 fired, the next three fills each return without waiting.
      ++seenTriggers_;
    }
    // A triggered frame follows no schedule and is stamped with the moment it was released, or 0
    // when there is no stream time.
    if (!owner_->now(start)) start = 0;
  } else if (d.pacing == Pacing::RealTime) {
    // A failed wait means either loss or stop, and the two need different results. With the other
    // pacing there is no wait at all, yet the stamps still advance by one interval per frame.
    if (!waitUntil(start)) return device_->gone() ? HRESULT_DEVICE_NOT_CONNECTED : E_ABORT;
  }

  BYTE* data = nullptr;
  HRESULT hr = sample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  // Read after the wait, so a flip set while the pin was waiting already applies to this frame.
  const LONG mode = device_->mode(index_);
  long written = 0;
  if (!d.drawPattern && mediaType().subtype != MEDIASUBTYPE_MJPG) {
    // The buffer's contents are left alone and only a length is reported, limited to what the
    // buffer holds.
    written = std::min<long>(sample->GetSize(), static_cast<long>(mediaType().lSampleSize));
  } else {
    written = writer_.write(frame_, (mode & VideoControlFlag_FlipHorizontal) != 0, data, sample->GetSize());
  }
  if (written < 0) return E_FAIL;
  sample->SetActualDataLength(static_cast<LONG>(written));  // at most the sample's size
  REFERENCE_TIME end = start + interval;
  // Derived from the planned start and not from the time now, so a late paced frame does not shift
  // the ones after it: starts run 0, 333333, 666666.
  nextDue_ = end;
  sample->SetTime(&start, &end);
  sample->SetSyncPoint(TRUE);
  ++frame_;
  counter_.delivered(static_cast<std::uint32_t>(written));
  {
    MutexLock lock(measureMutex_);
    // The times form a ring of kMeasured slots: once the count reaches kMeasured the index returns
    // to 0 and the oldest entry is overwritten. The mutex keeps the count and the slots consistent
    // with each other.
    delivered_[deliveredCount_++ % kMeasured] = std::chrono::steady_clock::now();
  }
  // Only the capture pin counts, so a running preview does not shorten the device's life. frame_
  // has already been raised: with a limit of 3, the third fill makes it 3 and triggers the loss.
  if (index_ == 0 && d.vanishAfterFrames > 0 && frame_ >= static_cast<std::uint32_t>(d.vanishAfterFrames)) {
    diag::write(diag::Level::Info, "vcam", [&] { return L"device \"" + d.id + L"\" vanished after its frames"; });
    device_->vanish();  // this frame still goes out; the next fill reports the loss
  }
  return S_OK;
}
ORVEX_CATCH_HRESULT

}  // namespace

// The try covers the whole body because building the filter can throw, for example from at() in
// the pin's constructor or from an allocation, and an exception must not cross a COM boundary.
HRESULT createFilter(const std::shared_ptr<Device>& device, REFIID riid, void** ppv) try {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (!device) return E_INVALIDARG;
  return makeComObject<VirtualCameraFilter>(device)->QueryInterface(riid, ppv);
}
ORVEX_CATCH_HRESULT

}  // namespace platform::vcam
