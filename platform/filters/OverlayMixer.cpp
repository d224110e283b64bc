// SPDX-License-Identifier: LGPL-2.1-or-later
// Overlay Mixer (CLSID_OverlayMixer): one input, one output, and every sample passed on as
// it came, so that a chain that puts the mixer in front of the video renderer connects and
// runs. Takes any video type; the output offers exactly the input's.
#include <platform/base/TransformInPlaceFilter.h>
#include <platform/devenum.h>
#include <platform/videowindow.h>

#include "filters/StockClasses.h"

namespace platform {

namespace {

class OverlayMixer final : public TransformInPlaceFilter {
 public:
  OverlayMixer() : TransformInPlaceFilter(CLSID_OverlayMixer, InPlaceAccess::ReadOnly, L"Input", L"Output") {}

 protected:
  HRESULT checkInputType(const AM_MEDIA_TYPE& mt) override {
    return mt.majortype == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT transform(IMediaSample* /*sample*/) override { return S_OK; }
};

}  // namespace

detail::BuiltinClass detail::overlayMixerClass() {
  RegisteredPin in;
  in.mediaTypes = {{MEDIATYPE_Video, GUID_NULL}};
  RegisteredPin out;
  out.output = true;
  out.mediaTypes = {{MEDIATYPE_Video, GUID_NULL}};
  // Never inserted by the intelligent connect: it changes nothing.
  return {CLSID_OverlayMixer, L"Overlay Mixer", engineFactory<OverlayMixer>(), &CLSID_LegacyAmFilterCategory,
          FilterData{MERIT_DO_NOT_USE, {in, out}}};
}

}  // namespace platform
