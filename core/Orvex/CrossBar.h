// SPDX-License-Identifier: LGPL-2.1-or-later
// CCrossbar: the crossbar filter upstream of an analogue capture device, which routes
// physical inputs to its outputs.
#pragma once

#include <Orvex/Filter.h>
#include <Orvex/smart_com.h>

#include <platform/capture.h>
#include <platform/devicecontrol.h>
#include <platform/export.h>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

class CVideoCaptureDevice;

// Made by CVideoCaptureDevice::getCrossbar. Channels are zero-based pin indices; connector
// types below 0x1000 are video, from 0x1000 audio. Routing acts on the device at once.
// Errors: 39 (index or value), 37 (route refused), 38 (no IAMCrossbar).
class CCrossbar : public CFilter {
  friend class CVideoCaptureDevice;

 public:
  CCrossbar(const CCrossbar& other);
  CCrossbar& operator=(CCrossbar& other);
  ~CCrossbar() override;

  bool isValid() const override;
  // All ones when the crossbar cannot tell.
  unsigned int getInputChannelCount() const;
  unsigned int getOutputChannelCount() const;
  PhysicalConnectorType getInputChannelType(unsigned int pin) const;
  PhysicalConnectorType getOutputChannelType(unsigned int pin) const;
  void setRoute(unsigned int in, unsigned int out);
  // To the first output of the same kind (video/audio) that accepts it; nothing when none.
  void setRoute(unsigned int in);
  // All ones when the output is routed nowhere.
  unsigned int getRoute(unsigned int out) const;
  // Of the first output of that type; error 39 when there is none.
  unsigned int getRoute(PhysicalConnectorType out_type) const;

 protected:
  CCrossbar();
  CCrossbar(const smart_com<IBaseFilter>& filter);  // NOLINT(google-explicit-constructor)
  CCrossbar(const smart_com<IBaseFilter>& filter, std::wstring name);
  // -1: not given.
  void testPinRange(int in, int out) const;

 private:
  void counts(LONG& outputs, LONG& inputs) const;

  smart_com<IAMCrossbar> crossbar_;
};

}  // namespace Orvex

ORVEX_PUBLIC_END
