// SPDX-License-Identifier: LGPL-2.1-or-later
// CVideoCaptureDevice: the filter of one video capture device, with its pins by category,
// its driver's serial number and device record.
#pragma once

#include <Orvex/CrossBar.h>
#include <Orvex/Filter.h>
#include <Orvex/Pin.h>
#include <Orvex/PropertyBase.h>
#include <Orvex/VideoCaptureDeviceInfo.h>
#include <Orvex/smart_ptr.h>

#include <platform/capture.h>
#include <platform/export.h>
#include <platform/guid.h>

#include <cstdint>
#include <string>
#include <vector>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

// The driver's device record (private property set, items 100 and 101).
class CVideoControl;

struct sPentavoVidCapDevInfo {
  std::int32_t value100 = 0;
  std::wstring text100;
  std::int64_t value101 = 0;
  std::wstring text101;
};

// Opened from a descriptor of CLSID_VideoInputDeviceCategory; copies share the device
// filter. Everything is read from the device at the call, nothing is kept. No locks.
class CVideoCaptureDevice : public CFilter {
 public:
  // Afresh on every call, in the platform's order; an empty list (never a null holder) when
  // there is no device. getAvailableFilters' errors pass through.
  static smart_ptr<std::vector<CVideoCaptureDeviceInfo>> getSystemCaptureDevices();

  // CFilter's construction from a descriptor, with its errors.
  CVideoCaptureDevice(const CVideoCaptureDeviceInfo& info);  // NOLINT(google-explicit-constructor)
  CVideoCaptureDevice(const CVideoCaptureDevice& other);
  CVideoCaptureDevice& operator=(const CVideoCaptureDevice& other);
  ~CVideoCaptureDevice() override;

  CVideoCaptureDeviceInfo getFilterInfo() const;

  // The first output pin whose category is `cat`; error 15 when none has it.
  virtual smart_ptr<CPin> getCategoryPin(const GUID& cat) const;
  // A new list on every call: the image properties the device answers (S_OK), then its
  // camera properties, each in number order. Never throws.
  virtual smart_ptr<std::vector<smart_ptr<CPropertyBase>>> getProperties() const;
  virtual bool hasVideoControl() const;
  // The video control of the pin of category `cat`: error 15 (no such pin), 36 (no control).
  virtual smart_ptr<CVideoControl> getVideoControl(const GUID& cat) const;
  // Fills `info` from items 100 and 101 of the driver's device-info set (cleared first);
  // true when at least one was read. Never throws.
  virtual bool getPentavoDeviceInfo(sPentavoVidCapDevInfo& info) const;

  // The driver's serial number. Throws the failing step's result code as a plain `long`
  // (QuerySupported's success code when the property cannot be read).
  unsigned long getSerialNumber();

  // The crossbar filter registered with an output medium equal to the medium of the
  // device's first input pin (tried out on the device's graph when it is in one).
  bool hasCrossbar() const;
  // Errors 32 (no input pin, no medium, mapper failed, none found) and 33 (bind failed).
  CCrossbar getCrossbar() const;

  // The analogue video decoder's norms, asked anew each call. 0 / false without a decoder.
  long getAvailableVideoNorms() const;
  bool hasVideoNorm() const;
  // Error 34 (with the query's result code) without a decoder.
  AnalogVideoStandard getVideoNorm() const;
  // Error 34 without a decoder, 35 when the decoder refuses `fmt`.
  void setVideoNorm(AnalogVideoStandard fmt);

 private:
  // The search of hasCrossbar (found null: reports by its result) and getCrossbar (throws).
  static bool findCrossbar(const CVideoCaptureDevice& device, CCrossbar* found);
};

}  // namespace Orvex

ORVEX_PUBLIC_END
