// SPDX-License-Identifier: LGPL-2.1-or-later
// The flat property functions of include/dialbox/dialbox.h over liborvex. Each export opens
// its own device and lets nothing be thrown past its boundary.
#include "dialbox/dialbox.h"

#include <Orvex/Orvex.h>

#include <platform/capture.h>
#include <platform/devicecontrol.h>
#include <platform/system.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace {

using Orvex::CVideoCaptureDevice;
using CameraRecord = ORVEX_CAMERA_SET_RECORD;

// Longer names are refused outright: no device is called that, and the number after a
// prefix would be read from an unbounded string.
constexpr std::size_t kMaxNameBytes = 4096;

// Private camera set items, and the physical-units set's one item.
constexpr DWORD kItemUnitsFirst = 103;
constexpr DWORD kItemUnitsSecond = 104;
constexpr DWORD kItemFlags4 = 107;
constexpr DWORD kPhysicalUnitsItem = 1;
constexpr std::int32_t kFailed = -1;

// atoi's reading (leading blanks, a sign, digits up to the first other character, 0 when
// there are none), but a number beyond 32 bits saturates instead of being undefined.
long long leadingNumber(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    if (value <= INT_MAX) value = value * 10 + (*text - '0');
  return negative ? -value : value;
}

// The device named by `name` (see the header), or null. Errors of the enumeration and of
// opening the device pass through.
std::unique_ptr<CVideoCaptureDevice> findDeviceByName(const char* name) {
  if (name == nullptr) return nullptr;
  const std::size_t length = strnlen(name, kMaxNameBytes + 1);
  if (length > kMaxNameBytes) return nullptr;
  const std::string wanted(name, length);
  auto devices = CVideoCaptureDevice::getSystemCaptureDevices();
  long long counter = -1;
  for (const auto& info : *devices) {
    const std::string friendly = Orvex::strWCharToString(info.getFriendlyName());
    if (friendly == wanted) return std::make_unique<CVideoCaptureDevice>(info);
    if (wanted.compare(0, friendly.size(), friendly) == 0) {
      ++counter;
      if (leadingNumber(wanted.c_str() + friendly.size() + 1) == counter)
        return std::make_unique<CVideoCaptureDevice>(info);
    }
  }
  return nullptr;
}

// 100 and 101 name camera-set items; other numbers go unchanged.
DWORD mappedItem(std::int32_t prop) { return prop == 100 ? 102 : static_cast<DWORD>(prop); }

// The device's private property sets, through its IKsPropertySet.
class PrivateSets {
 public:
  explicit PrivateSets(const CVideoCaptureDevice& device) : set_(device.get().query<IKsPropertySet>()) {}

  // Whether the camera set answers reads of `item`; tells the diagnostic channel which
  // driver it found when the device has the interface.
  bool supportsCameraItem(DWORD item) const {
    if (!set_) return false;
    DWORD support = 0;
    const bool yes =
        SUCCEEDED(set_->QuerySupported(PROPSETID_OrvexCameraSet, item, &support)) && (support & KSPROPERTY_SUPPORT_GET);
    OutputDebugStringA(yes ? "durod driver found\n" : "Non fwcam driver found\n");
    return yes;
  }
  bool getCamera(DWORD item, ORVEX_CAMERA_SET_RECORD& record) const {
    return get(PROPSETID_OrvexCameraSet, item, &record, sizeof record);
  }
  bool setCamera(DWORD item, std::int32_t value, std::int32_t flags) const {
    ORVEX_CAMERA_SET_RECORD record{};
    record.value = value;
    record.flags = flags;
    return set(PROPSETID_OrvexCameraSet, item, &record, sizeof record);
  }
  // QuerySupported reports exactly Get and Set.
  bool cameraItemReadWrite(DWORD item) const {
    DWORD support = 0;
    return set_ && SUCCEEDED(set_->QuerySupported(PROPSETID_OrvexCameraSet, item, &support)) &&
           support == (KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET);
  }
  bool getUnits(ORVEX_PHYSICAL_UNITS_RECORD& record) const {
    return get(PROPSETID_OrvexPhysicalUnits, kPhysicalUnitsItem, &record, sizeof record);
  }
  bool setUnits(std::int32_t first, std::int32_t second) const {
    ORVEX_PHYSICAL_UNITS_RECORD record{};
    record.firstFlag = first;
    record.secondFlag = second;
    return set(PROPSETID_OrvexPhysicalUnits, kPhysicalUnitsItem, &record, sizeof record);
  }

 private:
  bool supports(REFGUID guid, DWORD item, DWORD bit) const {
    DWORD support = 0;
    return set_ && SUCCEEDED(set_->QuerySupported(guid, item, &support)) && (support & bit) != 0;
  }
  // The record goes as instance and property data; a read counts only when it fills it.
  template <class Record>
  bool get(REFGUID guid, DWORD item, Record* record, DWORD size) const {
    if (!supports(guid, item, KSPROPERTY_SUPPORT_GET)) return false;
    std::memset(record, 0, size);
    Record instance{};
    DWORD returned = 0;
    return SUCCEEDED(set_->Get(guid, item, &instance, size, record, size, &returned)) && returned == size;
  }
  template <class Record>
  bool set(REFGUID guid, DWORD item, Record* record, DWORD size) const {
    if (!supports(guid, item, KSPROPERTY_SUPPORT_SET)) return false;
    Record instance = *record;
    return SUCCEEDED(set_->Set(guid, item, &instance, size, record, size));
  }

  smart_com<IKsPropertySet> set_;
};

// What IAMVideoProcAmp::Get and GetRange answer.
struct ProcAmpValue {
  LONG value = 0;
  LONG flags = 0;
};
struct ProcAmpRange {
  LONG min = 0, max = 0, step = 0, def = 0, caps = 0;
};

// The opened device of one IAMVideoProcAmp-family call, and the path the call takes.
struct Target {
  std::unique_ptr<CVideoCaptureDevice> device;
  smart_com<IAMVideoProcAmp> procAmp;
  std::unique_ptr<PrivateSets> sets;
  bool cameraSet = false;  // prop goes to camera-set item `item`
  DWORD item = 0;

  // The camera-set record of `item`, or nothing when it cannot be read.
  std::optional<CameraRecord> cameraRecord() const {
    CameraRecord record;
    if (!sets->getCamera(item, record)) return std::nullopt;
    return record;
  }
  std::optional<ProcAmpValue> procAmpValue(std::int32_t prop) const {
    ProcAmpValue v;
    if (FAILED(procAmp->Get(prop, &v.value, &v.flags))) return std::nullopt;
    return v;
  }
  std::optional<ProcAmpRange> procAmpRange(std::int32_t prop) const {
    ProcAmpRange r;
    if (FAILED(procAmp->GetRange(prop, &r.min, &r.max, &r.step, &r.def, &r.caps))) return std::nullopt;
    return r;
  }
};

// Looks the device up and decides the path; false when the device or its IAMVideoProcAmp
// is missing.
bool open(const char* name, std::int32_t prop, Target& t) {
  t.device = findDeviceByName(name);
  if (!t.device) return false;
  t.procAmp = t.device->get().query<IAMVideoProcAmp>();
  if (!t.procAmp) return false;
  t.sets = std::make_unique<PrivateSets>(*t.device);
  t.item = mappedItem(prop);
  t.cameraSet = (prop == 100 || prop == 101) && t.sets->supportsCameraItem(t.item);
  return true;
}

// Runs an export's body; whatever is thrown ends the call with -1.
template <class Body>
std::int32_t guarded(Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return kFailed;
  }
}

// An IAMVideoProcAmp-family export: writes `trace` to the diagnostic channel, opens the
// device and answers with body(target); -1 when the device or its IAMVideoProcAmp is missing
// or anything is thrown.
template <class Body>
std::int32_t propertyCall(const char* trace, const char* name, std::int32_t prop, Body body) noexcept {
  return guarded([&] {
    OutputDebugStringA(trace);
    Target t;
    if (!open(name, prop, t)) return kFailed;
    return body(std::as_const(t));
  });
}

// An export on the device alone: body(device), or -1 when there is no such device or anything
// is thrown.
template <class Body>
std::int32_t deviceCall(const char* name, Body body) noexcept {
  return guarded([&] {
    const auto device = findDeviceByName(name);
    if (!device) return kFailed;
    return body(std::as_const(*device));
  });
}

// pick(*reading), or `otherwise` when there is no reading.
template <class Reading, class Pick>
std::int32_t pickOr(const std::optional<Reading>& reading, Pick pick, std::int32_t otherwise = kFailed) {
  return reading ? static_cast<std::int32_t>(std::invoke(pick, *reading)) : otherwise;
}

}  // namespace

extern "C" {

int32_t SetDevProperty(const char* pDevName, int32_t prop_enum, int32_t val) noexcept {
  return propertyCall("SetDevProperty( char* pDevName, long prop_enum, long val )\n", pDevName, prop_enum,
                      [&](const Target& t) {
                        if (t.cameraSet) return t.sets->setCamera(t.item, val, 2) ? 1 : kFailed;
                        return SUCCEEDED(t.procAmp->Set(prop_enum, val, 2)) ? 1 : kFailed;
                      });
}

int32_t GetDevProperty(const char* pDevName, int32_t prop_enum) noexcept {
  return propertyCall("GetDevProperty( char* pDevName, long prop_enum )\n", pDevName, prop_enum, [&](const Target& t) {
    if (t.cameraSet) return pickOr(t.cameraRecord(), &CameraRecord::value);
    return pickOr(t.procAmpValue(prop_enum), &ProcAmpValue::value);
  });
}

int32_t SetDevPropertyAuto(const char* pDevName, int32_t prop_enum, int32_t val) noexcept {
  return propertyCall("SetDevPropertyAuto( char* pDevName, long prop_enum, long val )\n", pDevName, prop_enum,
                      [&](const Target& t) {
                        if (t.cameraSet) return t.sets->setCamera(t.item, 0, val != 0 ? 1 : 2) ? 1 : kFailed;
                        const int32_t value = GetDevProperty(pDevName, prop_enum);
                        return SUCCEEDED(t.procAmp->Set(prop_enum, value, val == 1 ? 1 : 2)) ? 1 : kFailed;
                      });
}

int32_t GetDevPropertyAuto(const char* pDevName, int32_t prop_enum) noexcept {
  const auto automatic = [](const auto& reading) { return reading.flags & 1; };
  return propertyCall("GetDevPropertyAuto( char* pDevName, long prop_enum )\n", pDevName, prop_enum,
                      [&](const Target& t) {
                        if (t.cameraSet) return pickOr(t.cameraRecord(), automatic);
                        return pickOr(t.procAmpValue(prop_enum), automatic);
                      });
}

int32_t GetDevPropertyDefault(const char* pDevName, int32_t prop_enum) noexcept {
  return propertyCall("GetDevProperty( char* pDevName, long prop_enum )\n", pDevName, prop_enum, [&](const Target& t) {
    if (t.cameraSet) return pickOr(t.cameraRecord(), &CameraRecord::defaultValue);
    return pickOr(t.procAmpRange(prop_enum), &ProcAmpRange::def);
  });
}

int32_t DevPropertyAvailable(const char* pDevName, int32_t prop_enum) noexcept {
  return propertyCall("DevPropertyAvailable( char* pDevName, long prop_enum )\n", pDevName, prop_enum,
                      [&](const Target& t) {
                        if (t.cameraSet) return t.sets->cameraItemReadWrite(t.item) ? 1 : 0;
                        return t.procAmpValue(prop_enum) ? 1 : 0;
                      });
}

int32_t DevPropertyAutoAvailable(const char* pDevName, int32_t prop_enum) noexcept {
  return propertyCall("DevPropertyAutoAvailable( char* pDevName, long prop_enum )\n", pDevName, prop_enum,
                      [&](const Target& t) {
                        if (t.cameraSet)
                          return pickOr(t.cameraRecord(), [](const auto& r) { return r.capabilities & 1; });
                        return pickOr(t.procAmpRange(prop_enum), [](const auto& r) { return r.caps & 1; });
                      });
}

int32_t GetDevPropertyRange(const char* pDevName, int32_t prop_enum, int32_t* pMin, int32_t* pMax) noexcept {
  // Without somewhere to put the range no device is looked up: a null name finds none.
  const bool writable = pMin != nullptr && pMax != nullptr;
  return propertyCall("GetDevPropertyRange( char* pDevName, long prop_enum, long* pMin, long* pMax )\n",
                      writable ? pDevName : nullptr, prop_enum, [&](const Target& t) {
                        std::int32_t min = 0;
                        std::int32_t max = 0;
                        if (t.cameraSet) {
                          const auto r = t.cameraRecord();
                          if (!r) return kFailed;
                          min = r->minimum;
                          max = r->maximum;
                        } else {
                          const auto r = t.procAmpRange(prop_enum);
                          if (!r) return kFailed;
                          min = r->min;
                          max = r->max;
                        }
                        *pMin = min;
                        *pMax = max;
                        return 1;
                      });
}

int32_t SetDevPropertyFlags(const char* pDevName, int32_t prop_enum, int32_t flags) noexcept {
  return propertyCall("SetDevPropertyFlags( char* pDevName, long prop_enum, long flags )\n", pDevName, prop_enum,
                      [&](const Target& t) {
                        // open() probed the camera set for 100 and 101 only; other numbers are probed here.
                        const bool special = prop_enum == 100 || prop_enum == 101;
                        if ((flags & 4) != 0 && (special ? t.cameraSet : t.sets->supportsCameraItem(t.item)))
                          return t.sets->setCamera(kItemFlags4, 1, 0) ? 1 : kFailed;
                        if (t.cameraSet) return t.sets->setCamera(t.item, 0, (flags & 1) != 0 ? 1 : 2) ? 1 : kFailed;
                        int32_t value = GetDevProperty(pDevName, prop_enum);
                        if (value == kFailed) value = 0;
                        return SUCCEEDED(t.procAmp->Set(prop_enum, value, flags)) ? 1 : kFailed;
                      });
}

int32_t GetDevPropertyFlags(const char* pDevName, int32_t prop_enum) noexcept {
  return propertyCall("GetDevPropertyFlags( char* pDevName, long prop_enum )\n", pDevName, prop_enum,
                      [&](const Target& t) {
                        if (t.cameraSet)
                          return pickOr(t.cameraRecord(), [](const auto& r) { return (r.flags & 1) != 0 ? 1 : 2; });
                        return pickOr(t.procAmpValue(prop_enum), &ProcAmpValue::flags);
                      });
}

int32_t SetPhysicalUnits(const char* pDevName, int32_t first, int32_t second) noexcept {
  return deviceCall(pDevName, [&](const CVideoCaptureDevice& device) {
    const PrivateSets sets(device);
    if (sets.supportsCameraItem(kItemUnitsFirst)) {
      // The camera set answers 1 whatever the two writes did.
      sets.setCamera(kItemUnitsFirst, first != 0 ? 1 : 0, 0);
      sets.setCamera(kItemUnitsSecond, second != 0 ? 1 : 0, 0);
      return 1;
    }
    return sets.setUnits(first == 1 ? 1 : 0, second == 1 ? 1 : 0) ? 1 : kFailed;
  });
}

int32_t GetPhysicalUnits(const char* pDevName, int32_t* first, int32_t* second) noexcept {
  if (first == nullptr || second == nullptr) return kFailed;
  return deviceCall(pDevName, [&](const CVideoCaptureDevice& device) {
    const PrivateSets sets(device);
    if (sets.supportsCameraItem(kItemUnitsFirst)) {
      ORVEX_CAMERA_SET_RECORD r;
      *first = sets.getCamera(kItemUnitsFirst, r) ? r.value : 0;
      *second = sets.getCamera(kItemUnitsSecond, r) ? r.value : 0;
      return 1;
    }
    ORVEX_PHYSICAL_UNITS_RECORD r;
    if (!sets.getUnits(r)) return kFailed;
    *first = r.firstFlag;
    *second = r.secondFlag;
    return 1;
  });
}

int32_t SetSonyFlipH(const char* pDevName, int32_t on) noexcept {
  return deviceCall(pDevName, [&](const CVideoCaptureDevice& device) {
    auto control = device.getVideoControl(PIN_CATEGORY_CAPTURE);
    if (control->canFlipVertical()) control->setFlipVertical(on == 1);
    return 1;
  });
}

int32_t GetSonyFlipH(const char* pDevName) noexcept {
  return deviceCall(pDevName, [&](const CVideoCaptureDevice& device) {
    auto control = device.getVideoControl(PIN_CATEGORY_CAPTURE);
    if (!control->canFlipVertical()) return kFailed;
    return control->getFlipVertical() ? 1 : 0;
  });
}

int32_t SonyFlipHAvailable(const char* pDevName) noexcept {
  return deviceCall(pDevName, [&](const CVideoCaptureDevice& device) {
    return device.getVideoControl(PIN_CATEGORY_CAPTURE)->canFlipVertical() ? 1 : 0;
  });
}

}  // extern "C"
