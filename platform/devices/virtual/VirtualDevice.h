// SPDX-License-Identifier: LGPL-2.1-or-later
// The virtual camera's device model: what a description says, and the live state of a device
// (gone, triggers) that its filters share with the API.
#pragma once

#include <platform/media.h>
#include <platform/registry.h>
#include <platform/sync.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::vcam {

struct Capability {
  GUID subtype = GUID_NULL;
  GUID formatType = GUID_NULL;
  SIZE minSize{};
  SIZE maxSize{};
  int granularityX = 1;
  int granularityY = 1;
  ULONG videoStandard = 0;
  std::vector<REFERENCE_TIME> frameIntervals;  // first is the default
  std::vector<SIZE> sizes;                     // what SetFormat accepts; empty: the grid
  bool accepts(LONG width, LONG height) const;
  REFERENCE_TIME minInterval() const;
  REFERENCE_TIME maxInterval() const;
};

enum class Pacing { RealTime = 1, AsFastAsPossible };

// An image or camera property as described.
struct PropertyRange {
  bool present = false;
  LONG min = 0, max = 0, step = 1, defaultValue = 0;
  bool automatic = false;  // offers automatic mode
  LONG value = 0;          // initial value
};
inline constexpr int kProcAmpCount = 10;  // VideoProcAmpProperty 0..9
inline constexpr int kCameraCount = 7;    // CameraControlProperty 0..6

// The two property interfaces a device offers, numbered as their properties are.
enum class PropertySet { ProcAmp = 1, Camera };

struct DeviceInfo {
  bool has100 = false, has101 = false;
  std::int32_t value100 = 0;
  std::int64_t value101 = 0;
  std::string text100, text101;
};

struct Description {
  std::wstring id;
  std::wstring friendlyName;
  std::vector<Capability> capabilities;
  Pacing pacing = Pacing::RealTime;
  bool externalTrigger = false;
  bool previewPin = false;
  // False: uncompressed frames are delivered as they are (no picture, no counter), so a
  // benchmark measures the path and not the drawing.
  bool drawPattern = true;
  long vanishAfterFrames = 0;  // 0: never
  std::uint32_t serialNumber = 0;
  PropertyRange procAmp[kProcAmpCount];
  PropertyRange camera[kCameraCount];
  LONG videoControlCaps = 0;  // VideoControlFlags
  DeviceInfo deviceInfo;
  // Analogue decoder (offered when described): AnalogVideoStandard bits.
  bool hasDecoder = false;
  LONG availableStandards = 0;
  LONG standard = 0;
  // Transport control (offered when described): the modes put_Mode takes, and the first.
  bool hasTransport = false;
  std::vector<LONG> transportModes;
  LONG transportMode = 0;
  // Crossbar (a filter of its own, offered when described): PhysicalConnectorType per pin.
  std::vector<LONG> crossbarInputs;
  std::vector<LONG> crossbarOutputs;
  std::vector<LONG> crossbarRoutes;  // initial input of each output, -1: none
  std::uint32_t mediumId = 0;        // ties the crossbar's video output to the camera's input
  // Private camera property set: items 101 and 102 (ranges), 103/104 (unit flags) and 107.
  bool hasCameraSet = false;
  PropertyRange cameraSet101, cameraSet102;
  bool cameraSetUnits = false;
  LONG units103 = 0, units104 = 0;
  // Private physical-units set, item 1 (two flags).
  bool hasPhysicalUnits = false;
  LONG physicalFirst = 0, physicalSecond = 0;
  // Where the description gave the device: its line and its place in the "devices" list.
  std::size_t line = 0;
  std::size_t index = 0;

  std::span<const PropertyRange> ranges(PropertySet set) const {
    if (set == PropertySet::Camera) return camera;
    return procAmp;
  }
};

// The medium set of the virtual devices' analogue links.
ORVEX_DEFINE_GUID(MEDIUMSETID_VirtualCamera, 0x7A3E0102, 0x5643, 0x4D41, 0x9E, 0x00, 0x00, 0x00, 0x56, 0x43, 0x41,
                  0xD0);
ORVEX_DEFINE_GUID(CLSID_VirtualCrossbar, 0x7A3E0101, 0x5643, 0x4D41, 0x9E, 0x00, 0x00, 0x00, 0x56, 0x43, 0x41, 0xD0);

// A property's live value and mode, kept by the device while the process lives.
struct PropertyValue {
  LONG value = 0;
  LONG flags = 0;
};

class Device {
 public:
  explicit Device(Description d);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  const Description& description() const noexcept { return desc_; }

  // Image (procAmp) and camera properties: E_PROP_ID_UNSUPPORTED for undescribed ones,
  // E_INVALIDARG for values out of range, off the step, or flags the property lacks.
  HRESULT getProperty(PropertySet set, LONG id, LONG& value, LONG& flags) const;
  HRESULT setProperty(PropertySet set, LONG id, LONG value, LONG flags);
  // Video-control mode of pin `pin` (0 capture, 1 preview).
  LONG mode(int pin) const;
  void setMode(int pin, LONG mode);

  // Decoder and transport state, kept while the process lives.
  struct Analog {
    LONG standard = 0;
    LONG vcrLocking = 0;
    LONG outputEnable = 1;
    LONG transportMode = 0;
    LONG mediaState = 0;
    LONG localControl = 0;
    double rate = 1.0;
    PropertyValue cameraSet101, cameraSet102;
    LONG units103 = 0, units104 = 0, item107 = 0;
    LONG physicalFirst = 0, physicalSecond = 0;
  };
  Analog analog() const;
  // Crossbar routes (output -> input, -1: none), kept while the process lives.
  std::vector<LONG> routes() const;
  HRESULT route(LONG output, LONG input);
  // Runs f on the analogue state under the device lock.
  template <class F>
  void updateAnalog(F f) {
    MutexLock lock(mutex_);
    f(analog_);
  }

  bool gone() const noexcept { return gone_.load(); }
  // A manual-reset event signalled by vanish(), for a source pacing its frames to wait on;
  // owned by the device. Null when it could not be created (a paced wait then sees the loss
  // at the next frame time).
  HANDLE lostEvent() const noexcept { return lost_; }
  void vanish();
  void trigger();
  std::uint64_t triggers() const;
  // Waits until triggers() exceeds `seen`, the device is gone or `stop` says so (checked
  // after each wake); true when a trigger came.
  template <class Stop>
  bool waitForTrigger(std::uint64_t seen, Stop stop) {
    MutexLock lock(mutex_);
    while (triggers_ <= seen && !gone_.load() && !stop()) changed_.wait(lock);
    return triggers_ > seen;
  }
  // Waits up to `timeout` or until woken (wake(), vanish, trigger).
  template <class Duration, class Stop>
  void sleepFor(Duration timeout, Stop stop) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    MutexLock lock(mutex_);
    while (!gone_.load() && !stop())
      if (!changed_.waitUntil(lock, deadline)) break;
  }
  void wake();

 private:
  PropertyValue* valuesOf(PropertySet set) ORVEX_REQUIRES(mutex_) {
    return set == PropertySet::Camera ? camera_ : procAmp_;
  }
  const PropertyValue* valuesOf(PropertySet set) const ORVEX_REQUIRES(mutex_) {
    return set == PropertySet::Camera ? camera_ : procAmp_;
  }

  const Description desc_;
  std::atomic<bool> gone_{false};
  const HANDLE lost_;
  std::atomic<LONG> modes_[2] = {};
  // Guards the live state below; changed_ tells waiters about triggers, modes and loss.
  mutable Mutex mutex_;
  CondVar changed_;
  std::uint64_t triggers_ ORVEX_GUARDED_BY(mutex_) = 0;
  PropertyValue procAmp_[kProcAmpCount] ORVEX_GUARDED_BY(mutex_);
  PropertyValue camera_[kCameraCount] ORVEX_GUARDED_BY(mutex_);
  Analog analog_ ORVEX_GUARDED_BY(mutex_);
  std::vector<LONG> routes_ ORVEX_GUARDED_BY(mutex_);
};

// Parses a description; malformed devices are reported (source:line: reason) and skipped.
std::vector<Description> parseDescription(std::string_view json, std::string_view source);

// The device with this id, or null.
std::shared_ptr<Device> findDevice(const std::wstring& id);
// The first present device (for CoCreateInstance of the class), or null.
std::shared_ptr<Device> firstDevice();

// The provider of CLSID_VideoInputDeviceCategory entries.
std::vector<CategoryEntry> categoryEntries();
// The provider of the crossbars (CLSID_LegacyAmFilterCategory, where the mapper looks).
std::vector<CategoryEntry> crossbarEntries();
HRESULT createCrossbar(const std::shared_ptr<Device>& device, REFIID riid, void** ppv);
// Makes a source filter for a device.
HRESULT createFilter(const std::shared_ptr<Device>& device, REFIID riid, void** ppv);

// Frame drawing.
// Bytes of one frame of `subtype` at this size (the largest for MJPG), in 64 bits: a
// description's sizes keep it below 2^31, a media type from outside need not.
std::int64_t frameBytes(const GUID& subtype, LONG width, LONG height);
WORD bitCount(const GUID& subtype);

}  // namespace platform::vcam
