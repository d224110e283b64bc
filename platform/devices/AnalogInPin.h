// SPDX-License-Identifier: LGPL-2.1-or-later
// The analogue input of a capture source with a crossbar (a V4L2 node with video inputs to
// choose from, a virtual camera described with one): it takes the crossbar's connection and
// names the medium by which that crossbar is found. Nothing is ever received over it.
#pragma once

#include <platform/base/BaseInputPin.h>
#include <platform/devicecontrol.h>

#include <cstdint>

namespace platform {

class AnalogInPin final : public ComExtend<BaseInputPin, IKsPin> {
 public:
  // The medium is `mediumSet` (the source family's set) with `mediumId` (the device's id in it).
  AnalogInPin(BaseFilter* filter, const GUID& mediumSet, std::uint32_t mediumId)
      : ComExtend(filter, L"Analog Video In"), mediumSet_(mediumSet), mediumId_(mediumId) {}

  // IKsPin: the one medium, in a CoTaskMemAlloc'ed list the caller frees; no interfaces
  // (E_NOTIMPL, with a null list).
  HRESULT KsQueryMediums(PKSMULTIPLE_ITEM* list) override;
  HRESULT KsQueryInterfaces(PKSMULTIPLE_ITEM* list) override;

 protected:
  // Analogue video only.
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override;
  HRESULT receive(IMediaSample*) override { return S_OK; }  // the signal never travels here

 private:
  const GUID mediumSet_;
  const std::uint32_t mediumId_;
};

}  // namespace platform
