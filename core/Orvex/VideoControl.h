// SPDX-License-Identifier: LGPL-2.1-or-later
// CVideoControl: flip, external and software trigger and frame rates of one capture pin
// (IAMVideoControl of the device filter).
#pragma once

#include <Orvex/Pin.h>
#include <Orvex/VideoFormat.h>
#include <Orvex/smart_com.h>

#include <platform/devicecontrol.h>
#include <platform/export.h>

#include <vector>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

class CVideoCaptureDevice;

// Every call goes to the device with the stored pin; nothing is cached. Reading failures are
// error 47, writing failures error 48, with the result code. Keeps the device filter alive.
class CVideoControl {
 public:
  // Error 36 when the device has no IAMVideoControl.
  CVideoControl(const CVideoCaptureDevice& op, const CPin& pin);
  CVideoControl(const CVideoControl& other);
  CVideoControl& operator=(CVideoControl& other);
  virtual ~CVideoControl();

  virtual bool canFlipHorizontal() const;
  virtual bool canFlipVertical() const;
  virtual bool hasExternalTrigger() const;
  // Adds the trigger bit to the current mode (capability not checked, bit not cleared).
  virtual void trigger();
  virtual bool getFlipHorizontal() const;
  // The set*() write only when the bit changes, and keep the other bits.
  virtual void setFlipHorizontal(bool on);
  virtual bool getFlipVertical() const;
  virtual void setFlipVertical(bool on);
  virtual bool getExternalTrigger() const;
  virtual void setExternalTrigger(bool on);
  // Frame intervals (100 ns) for the format's size and capability index, as the device
  // lists them; error 47 (E_POINTER when no list came back).
  virtual std::vector<__int64> getAvailableFrameRates(const CVideoFormat& format) const;
  // The frame interval delivered lately, as the device reports it.
  virtual __int64 getCurrentActualFrameRate() const;

 private:
  LONG caps(const char* message) const;
  LONG mode(const char* message) const;
  void setBit(LONG bit, bool on, const char* getMessage, const char* setMessage);

  smart_com<IAMVideoControl> itf_;
  CPin pin_;
};

}  // namespace Orvex

ORVEX_PUBLIC_END
