// SPDX-License-Identifier: LGPL-2.1-or-later
// The analogue input of a V4L2 source whose node has video inputs to choose from: it takes
// the connection of the node's crossbar and names the medium by which that crossbar is found.
#pragma once

#include <platform/base/BaseInputPin.h>
#include <platform/devicecontrol.h>

#include <cstdint>

namespace platform::v4l2 {

// The medium set of the V4L2 sources' analogue links; the id is the node's (mediumIdOf).
ORVEX_DEFINE_GUID(MEDIUMSETID_V4l2, 0x7A3E0202, 0x5634, 0x4C32, 0x9E, 0x00, 0x00, 0x00, 0x56, 0x34, 0x4C, 0x32);

class AnalogInPin final : public ComExtend<BaseInputPin, IKsPin> {
 public:
  AnalogInPin(BaseFilter* filter, std::uint32_t mediumId) : ComExtend(filter, L"Analog Video In"), medium_(mediumId) {}

  HRESULT KsQueryMediums(PKSMULTIPLE_ITEM* list) override;
  HRESULT KsQueryInterfaces(PKSMULTIPLE_ITEM* list) override;

 protected:
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override;
  HRESULT receive(IMediaSample*) override { return S_OK; }  // the signal never travels here

 private:
  const std::uint32_t medium_;
};

// The medium id of a node, from its stable key.
std::uint32_t mediumIdOf(const std::string& key) noexcept;

}  // namespace platform::v4l2
