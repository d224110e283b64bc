// SPDX-License-Identifier: LGPL-2.1-or-later
// The list of virtual devices: the configuration, the API of <platform/virtualcamera.h> and
// the category provider that lists them afresh on every enumeration.
#include "devices/DeviceClasses.h"
#include "devices/SourceEntry.h"
#include "devices/virtual/VirtualDevice.h"
#include "system/Utf8.h"

#include <platform/capture.h>
#include <platform/devenum.h>
#include <platform/diagnostics.h>
#include <platform/events.h>
#include <platform/system.h>
#include <platform/virtualcamera.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unordered_map>

namespace platform::vcam {

// ---- Device -------------------------------------------------------------------------
Device::Device(Description d) : desc_(std::move(d)), lost_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  MutexLock lock(mutex_);  // nobody else sees the device yet; this keeps the analysis simple
  // The live values start at the configured defaults, each with the flag a caller will read back.
  // getProperty and setProperty work on these copies and consult desc_ for the ranges.
  for (int i = 0; i < kProcAmpCount; ++i)
    procAmp_[i] = {desc_.procAmp[i].value,
                   desc_.procAmp[i].automatic ? LONG{VideoProcAmp_Flags_Auto} : LONG{VideoProcAmp_Flags_Manual}};
  for (int i = 0; i < kCameraCount; ++i)
    camera_[i] = {desc_.camera[i].value,
                  desc_.camera[i].automatic ? LONG{CameraControl_Flags_Auto} : LONG{CameraControl_Flags_Manual}};
  // Both pins start in the same mode: external triggering when the description asks for it,
  // otherwise no flag at all. setMode later changes each pin on its own.
  const LONG triggerMode = desc_.externalTrigger ? LONG{VideoControlFlag_ExternalTriggerEnable} : 0;
  analog_.standard = desc_.standard;
  // 1 stands for automatic and 2 for manual, the same encoding that setProperty accepts.
  analog_.cameraSet101 = {desc_.cameraSet101.value, desc_.cameraSet101.automatic ? 1 : 2};
  analog_.cameraSet102 = {desc_.cameraSet102.value, desc_.cameraSet102.automatic ? 1 : 2};
  analog_.units103 = desc_.units103;
  analog_.units104 = desc_.units104;
  analog_.physicalFirst = desc_.physicalFirst;
  analog_.physicalSecond = desc_.physicalSecond;
  // route() checks the output against desc_.crossbarOutputs and then writes routes_[output], so
  // the description has to bring one route for each output.
  routes_ = desc_.crossbarRoutes;
  analog_.transportMode = desc_.transportMode;
  modes_[0].store(triggerMode);
  modes_[1].store(triggerMode);
}

// The id is an index into the ranges of the set. An id outside them, or one whose range is not
// marked present, is unsupported, and value and flags are then left untouched. Both are read under
// one lock, so they belong to the same setProperty call.
HRESULT Device::getProperty(PropertySet set, LONG id, LONG& value, LONG& flags) const {
  const auto ranges = desc_.ranges(set);
  if (id < 0 || static_cast<std::size_t>(id) >= ranges.size() || !ranges[static_cast<std::size_t>(id)].present)
    return E_PROP_ID_UNSUPPORTED;
  MutexLock lock(mutex_);
  const PropertyValue& v = valuesOf(set)[id];
  value = v.value;
  flags = v.flags;
  return S_OK;
}

// Everything is checked before the lock is taken, so a refused call leaves the old value in place.
// A value must lie in min..max and on a step counted from min, not from zero: with min 5 and step
// 10, 25 passes and 20 does not. A step of zero or less turns the step check off.
HRESULT Device::setProperty(PropertySet set, LONG id, LONG value, LONG flags) {
  const auto ranges = desc_.ranges(set);
  if (id < 0 || static_cast<std::size_t>(id) >= ranges.size()) return E_PROP_ID_UNSUPPORTED;
  const PropertyRange& r = ranges[static_cast<std::size_t>(id)];
  if (!r.present) return E_PROP_ID_UNSUPPORTED;
  // Auto is bit 1 and manual bit 2 in both enumerations; exactly one of them.
  const bool automatic = flags == 1;
  if (flags != 1 && flags != 2) return E_INVALIDARG;
  // Automatic mode needs a range that offers it; manual is accepted for each present property.
  if (automatic && !r.automatic) return E_INVALIDARG;
  // 64 bits: value - min overflows 32 for ranges wider than half the LONG range.
  if (value < r.min || value > r.max || (r.step > 0 && (std::int64_t{value} - r.min) % r.step != 0))
    return E_INVALIDARG;
  MutexLock lock(mutex_);
  valuesOf(set)[id] = {value, flags};
  return S_OK;
}

// Returns a copy made under the lock, so the fields are consistent with each other and the caller
// can read them without holding it.
Device::Analog Device::analog() const {
  MutexLock lock(mutex_);
  return analog_;
}

std::vector<LONG> Device::routes() const {
  MutexLock lock(mutex_);
  return routes_;
}

// An input of -1 is stored like any other and skips the connector comparison, leaving the output
// without an input. Joining a video connector to an audio one, such as input 0x1001 to output 1,
// gives S_FALSE and changes nothing. S_FALSE passes SUCCEEDED(), so a caller has to compare with
// S_OK to know that the route was made.
HRESULT Device::route(LONG output, LONG input) {
  const auto& outs = desc_.crossbarOutputs;
  const auto& ins = desc_.crossbarInputs;
  if (output < 0 || static_cast<std::size_t>(output) >= outs.size() || input < -1 ||
      (input >= 0 && static_cast<std::size_t>(input) >= ins.size()))
    return E_INVALIDARG;
  // Video connectors are below 0x1000, audio ones from there on; they do not mix.
  if (input >= 0 &&
      (ins[static_cast<std::size_t>(input)] >= 0x1000) != (outs[static_cast<std::size_t>(output)] >= 0x1000))
    return S_FALSE;
  MutexLock lock(mutex_);
  routes_[static_cast<std::size_t>(output)] = input;
  return S_OK;
}

// Reads without the mutex. The pin is used as an index unchecked; the constructor fills entries 0
// and 1.
LONG Device::mode(int pin) const { return modes_[pin].load(); }

void Device::setMode(int pin, LONG mode) {
  {
    // The store is made under the mutex so that a waiter cannot test the old mode, miss the
    // notification and then go to sleep. The notification itself comes after the unlock, so a
    // woken thread does not run straight into a held lock.
    MutexLock lock(mutex_);
    modes_[pin].store(mode);
  }
  changed_.notifyAll();  // a source waiting for a trigger re-reads its mode
}

Device::~Device() {
  // CreateEventW can fail and leave a null handle, which is why each use of lost_ tests it first.
  if (lost_ != nullptr) CloseHandle(lost_);
}

// Marks the device as gone and tells both kinds of waiter: those on the condition variable and
// those on the event. The device stays in the list, where presentDevices and firstDevice pass over
// it.
void Device::vanish() {
  {
    MutexLock lock(mutex_);
    gone_.store(true);
  }
  changed_.notifyAll();
  // The event was created manual-reset, so it stays signalled: it releases all its waiters,
  // including those that start waiting later.
  if (lost_ != nullptr) SetEvent(lost_);
}

// Triggers are counted rather than flagged, so two in quick succession remain distinguishable to a
// reader that remembers the last count it saw through triggers().
void Device::trigger() {
  {
    MutexLock lock(mutex_);
    ++triggers_;
  }
  changed_.notifyAll();
}

std::uint64_t Device::triggers() const {
  MutexLock lock(mutex_);
  return triggers_;
}

// The empty locked block is not redundant. A thread that has tested its condition under mutex_ but
// is not yet asleep still holds the lock; passing through it once means that thread is waiting by
// the time notifyAll runs, so the wake-up is not lost.
void Device::wake() {
  { MutexLock lock(mutex_); }
  changed_.notifyAll();
}

// A list of fixed sizes takes precedence, and the range is consulted when that list is empty. With
// 160x120 to 640x480 in steps of 160x120, 320x240 fits, while 400x240 fails because 400 - 160 =
// 240 is not a multiple of 160.
bool Capability::accepts(LONG width, LONG height) const {
  if (!sizes.empty())
    return std::any_of(sizes.begin(), sizes.end(), [&](const SIZE& s) { return s.cx == width && s.cy == height; });
  // A granularity of 0 is treated as 1, since the remainder would otherwise divide by zero.
  return width >= minSize.cx && width <= maxSize.cx && height >= minSize.cy && height <= maxSize.cy &&
         (width - minSize.cx) % std::max(granularityX, 1) == 0 &&
         (height - minSize.cy) % std::max(granularityY, 1) == 0;
}

// The shortest interval is the highest frame rate: of 30 and 15 frames a second it is the one for
// 30, about 333333 units of 100 ns. frameIntervals must not be empty, because the result of the
// search is dereferenced at once; the same holds for maxInterval.
REFERENCE_TIME Capability::minInterval() const {
  return *std::min_element(frameIntervals.begin(), frameIntervals.end());
}
REFERENCE_TIME Capability::maxInterval() const {
  return *std::max_element(frameIntervals.begin(), frameIntervals.end());
}

// ---- The list ---------------------------------------------------------------------------
namespace {

// Used when no description file is configured. Width and height are stepped independently, so each
// of the two ranges admits four widths with four heights.
const char kDefaultDescription[] = R"({"devices": [{
  "id": "default",
  "friendlyName": "Orvex Virtual Camera",
  "capabilities": [
    {"subtype": "YUY2", "minSize": [160, 120], "maxSize": [640, 480], "granularity": [160, 120],
     "frameRates": [30, 15]},
    {"subtype": "RGB24", "minSize": [160, 120], "maxSize": [640, 480], "granularity": [160, 120],
     "frameRates": [30, 15]},
    {"subtype": "MJPG", "size": [640, 480], "frameRates": [30]}
  ],
  "videoProcAmp": {
    "Brightness": {"min": 0, "max": 255, "step": 1, "default": 128},
    "Contrast": {"min": 0, "max": 100, "step": 1, "default": 50},
    "Saturation": {"min": 0, "max": 200, "step": 1, "default": 100},
    "Gain": {"min": 0, "max": 100, "step": 1, "default": 0, "auto": true}
  },
  "cameraControl": {
    "Exposure": {"min": -13, "max": -1, "step": 1, "default": -6, "auto": true}
  },
  "videoControl": ["FlipHorizontal", "FlipVertical", "ExternalTrigger"]
}]})";

// The devices in the order they were added, and by id, so that adding one is a lookup.
struct List {
  Mutex mutex;
  bool loaded ORVEX_GUARDED_BY(mutex) = false;
  std::vector<std::shared_ptr<Device>> devices ORVEX_GUARDED_BY(mutex);
  // Holds the same devices as the vector. Whoever adds or removes one must change both under the
  // lock, because removeDevice relies on finding in the vector what it found here.
  std::unordered_map<std::wstring, std::shared_ptr<Device>> byId ORVEX_GUARDED_BY(mutex);
  // Neither counter is reset when the list is cleared, so a device added after a reload gets a
  // fresh number instead of one that an old device may still carry.
  unsigned nextId ORVEX_GUARDED_BY(mutex) = 1;
  std::uint32_t nextMedium ORVEX_GUARDED_BY(mutex) = 1;
};

List& list() {
  static List* l = new List;  // outlives filters destroyed at exit
  return *l;
}

// The configured description file: the per-user setting first, then the environment.
std::string configuredPath() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Pentavo", 0, KEY_READ, &key) == ERROR_SUCCESS) {
    wchar_t buffer[1024] = {};
    DWORD type = 0;
    // One character less than the buffer holds is offered. A registry string may be stored without
    // its terminator, and the zeroed last element then ends it.
    DWORD bytes = sizeof buffer - sizeof(wchar_t);
    const LONG r = RegQueryValueExW(key, L"virtualCameras", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    RegCloseKey(key);
    // A missing, empty, overlong or non-string value is no error here; the search goes on with the
    // environment variable.
    if (r == ERROR_SUCCESS && type == REG_SZ && buffer[0] != 0) return text::toUtf8(buffer);
  }
  // NOLINTNEXTLINE(concurrency-mt-unsafe): glibc's getenv is safe; nothing here calls setenv
  const char* env = std::getenv("ORVEX_VIRTUAL_CAMERAS");
  return env != nullptr ? std::string(env) : std::string();
}

bool readFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  // An empty file sets the fail bit of s, not of in, and still counts as read: the text is then
  // empty and the result true.
  s << in.rdbuf();
  text = s.str();
  return true;
}

// Adds the descriptions in order and returns the ids of those that went in. One with a taken id is
// reported and left out without stopping the rest, so the result can be shorter than the input.
std::vector<std::wstring> addLocked(List& l, std::vector<Description> descs, std::string_view source)
    ORVEX_REQUIRES(l.mutex) {
  std::vector<std::wstring> ids;
  for (Description& d : descs) {
    // A generated name may collide with one chosen in a configuration, so the number advances
    // until it is free: if "vcam1" is taken, the device becomes "vcam2".
    if (d.id.empty()) {
      do d.id = L"vcam" + std::to_wstring(l.nextId++);
      while (l.byId.count(d.id) != 0);
    } else if (l.byId.count(d.id) != 0) {
      diag::write(diag::Level::Error, "vcam", [&] {
        return std::string(source) + ":" + std::to_string(d.line) + ": device " + std::to_string(d.index) +
               ": device id \"" + text::toUtf8(d.id) + "\" is taken; device skipped";
      });
      continue;
    }
    // The id is copied and the medium id set before the description is moved into the device;
    // after that d no longer holds its values. For the same reason the map key below comes from
    // the device.
    ids.push_back(d.id);
    d.mediumId = l.nextMedium++;
    auto device = std::make_shared<Device>(std::move(d));
    l.byId.emplace(device->description().id, device);
    l.devices.push_back(std::move(device));
  }
  return ids;
}

// Drops the list's own references. A device that is in use elsewhere lives on until its last owner
// lets go, and it is not marked as gone.
void clearLocked(List& l) ORVEX_REQUIRES(l.mutex) {
  l.devices.clear();
  l.byId.clear();
}

void loadConfigurationLocked(List& l) ORVEX_REQUIRES(l.mutex) {
  // Set before anything can fail, so an unreadable file is reported once and not again on each
  // enumeration. The list then stays empty until devices are added or the configuration is
  // reloaded; the built-in description does not step in.
  l.loaded = true;
  const std::string path = configuredPath();
  if (path.empty()) {
    addLocked(l, parseDescription(kDefaultDescription, "<default>"), "<default>");
    return;
  }
  std::string text;
  if (!readFile(path, text)) {
    diag::write(diag::Level::Error, "vcam", [&] { return path + ":0: cannot read the description file"; });
    return;
  }
  addLocked(l, parseDescription(text, path), path);
}

// Reads the configuration on first use.
void ensureLoaded(List& l) ORVEX_REQUIRES(l.mutex) {
  if (!l.loaded) loadConfigurationLocked(l);
}

// The present devices, copied out under the lock.
std::vector<std::shared_ptr<Device>> presentDevices() {
  List& l = list();
  MutexLock lock(l.mutex);
  ensureLoaded(l);
  std::vector<std::shared_ptr<Device>> present;
  present.reserve(l.devices.size());
  // Vanished devices are left out of the copy but remain in the list, so their ids stay taken
  // until they are removed.
  for (const auto& d : l.devices)
    if (!d->gone()) present.push_back(d);
  return present;
}

}  // namespace

std::vector<std::wstring> addDevices(std::string_view json, std::string_view source) {
  std::vector<Description> descs = parseDescription(json, source);  // outside the lock
  List& l = list();
  MutexLock lock(l.mutex);
  // The configuration has to be in first. Its devices then come before the new ones and keep their
  // ids, and a later first use does not load it on top.
  ensureLoaded(l);
  return addLocked(l, std::move(descs), source);
}

std::vector<std::wstring> addDevicesFromFile(const std::string& path) {
  std::string text;
  if (!readFile(path, text)) {
    diag::write(diag::Level::Error, "vcam", [&] { return path + ":0: cannot read the description file"; });
    return {};
  }
  return addDevices(text, path);
}

// Takes the device off the list without calling vanish() on it, so whoever still holds the device
// notices nothing. A vanished device can be removed too, which frees its id.
bool removeDevice(const std::wstring& id) {
  List& l = list();
  MutexLock lock(l.mutex);
  ensureLoaded(l);
  auto found = l.byId.find(id);
  if (found == l.byId.end()) return false;
  // The vector goes first, because the map entry still supplies the pointer to search for.
  // addLocked enters each device in both, so the search finds it.
  l.devices.erase(std::find(l.devices.begin(), l.devices.end(), found->second));
  l.byId.erase(found);
  return true;
}

void removeAllDevices() {
  List& l = list();
  MutexLock lock(l.mutex);
  // Without loading first, the next call on an unused list would read the configuration and bring
  // devices back after they were all removed.
  ensureLoaded(l);
  clearLocked(l);
}

// Clearing and loading happen under one lock, so no other thread sees the list empty in between.
// Devices added through the API are dropped as well.
void reloadConfiguration() {
  List& l = list();
  MutexLock lock(l.mutex);
  clearLocked(l);
  loadConfigurationLocked(l);
}

std::vector<std::wstring> deviceIds() {
  std::vector<std::wstring> ids;
  for (const auto& d : presentDevices()) ids.push_back(d->description().id);
  return ids;
}

// Also returns devices that have vanished; callers that need a present one test gone() themselves,
// as trigger() does.
std::shared_ptr<Device> findDevice(const std::wstring& id) {
  List& l = list();
  MutexLock lock(l.mutex);
  ensureLoaded(l);
  auto found = l.byId.find(id);
  return found != l.byId.end() ? found->second : nullptr;
}

std::shared_ptr<Device> firstDevice() {
  List& l = list();
  MutexLock lock(l.mutex);
  ensureLoaded(l);
  for (const auto& d : l.devices)
    if (!d->gone()) return d;
  return nullptr;
}

bool vanish(const std::wstring& id) {
  auto d = findDevice(id);
  if (!d) return false;
  // findDevice has released the list's lock by now, so the device's mutex is not taken inside it.
  // The shared pointer keeps the device alive even if it is removed meanwhile.
  d->vanish();
  return true;
}

bool trigger(const std::wstring& id) {
  auto d = findDevice(id);
  if (!d || d->gone()) return false;
  d->trigger();
  return true;
}

std::vector<CategoryEntry> categoryEntries() {
  const std::vector<std::shared_ptr<Device>> present = presentDevices();
  std::vector<CategoryEntry> entries;
  entries.reserve(present.size());
  for (const auto& d : present) {
    const Description& desc = d->description();
    // An entry may be kept long after the enumeration. The weak pointer lets a removed device go,
    // and the factory then reports it as not connected; once locked, the device stays alive while
    // the filter is created.
    std::weak_ptr<Device> weak = d;
    auto factory = [weak](REFIID riid, void** ppv) -> HRESULT {
      if (ppv == nullptr) return E_POINTER;
      *ppv = nullptr;
      auto dev = weak.lock();
      if (!dev || dev->gone()) return HRESULT_DEVICE_NOT_CONNECTED;
      return createFilter(dev, riid, ppv);
    };
    std::vector<GUID> subtypes;
    for (const Capability& c : desc.capabilities) subtypes.push_back(c.subtype);
    CategoryEntry e = captureSourceEntry(L"@device:vcam:" + desc.id, desc.friendlyName, CLSID_VirtualCamera,
                                         L"vcam:" + desc.id, std::move(factory), subtypes);
    if (desc.serialNumber != 0) e.properties[L"SerialNumber"] = std::to_wstring(desc.serialNumber);
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace platform::vcam

namespace platform::vcam {

std::vector<CategoryEntry> crossbarEntries() {
  std::vector<CategoryEntry> entries;
  for (const auto& d : presentDevices()) {
    // A device without crossbar outputs has no crossbar to list.
    if (d->description().crossbarOutputs.empty()) continue;
    const Description& desc = d->description();
    CategoryEntry e;
    e.displayName = L"@device:vcam-crossbar:" + desc.id;
    e.properties[L"FriendlyName"] = desc.friendlyName + L" Crossbar";
    e.properties[L"CLSID"] = clsidText(CLSID_VirtualCrossbar);
    // No class id on the entry: the mapper lists one entry per class id, and every device
    // has a crossbar of this class; the factory binds it.
    std::weak_ptr<Device> weak = d;
    e.factory = [weak](REFIID riid, void** ppv) -> HRESULT {
      if (ppv == nullptr) return E_POINTER;
      *ppv = nullptr;
      auto dev = weak.lock();
      if (!dev || dev->gone()) return HRESULT_DEVICE_NOT_CONNECTED;
      return createCrossbar(dev, riid, ppv);
    };
    RegisteredPin in;
    in.mediaTypes = {{MEDIATYPE_AnalogVideo, GUID_NULL}};
    RegisteredPin out = in;
    // Copied from the input before the direction and medium are set, so the two pins share the
    // media type and the input carries no medium. The device's own mediumId keeps the crossbar of
    // one camera distinct from that of another.
    out.output = true;
    // The video outputs lead to the camera's analogue input.
    out.mediums.push_back(REGPINMEDIUM{MEDIUMSETID_VirtualCamera, desc.mediumId, 0});
    // This merit keeps the crossbar out of automatic graph building by merit.
    e.filterData = FilterData{MERIT_DO_NOT_USE, {in, out}};
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace platform::vcam

// ---- Registration -------------------------------------------------------------------------

platform::detail::BuiltinClass platform::vcam::virtualCameraClass() {
  ClassFactory factory = [](REFIID riid, void** ppv) -> HRESULT {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // The device is chosen when the object is created, not at registration: the first one in the
    // list that has not vanished at that moment.
    auto device = firstDevice();
    return device ? createFilter(device, riid, ppv) : HRESULT_DEVICE_NOT_CONNECTED;
  };
  // Listed through its providers, one entry a device, not as a software filter.
  return {CLSID_VirtualCamera, L"Orvex Virtual Camera", std::move(factory), nullptr, {}};
}
