// SPDX-License-Identifier: LGPL-2.1-or-later
// Null Renderer (CLSID_NullRenderer): ends a branch. Takes any type, drops every sample at
// once and reports end of stream like every renderer. Registered with MERIT_DO_NOT_USE, so
// the intelligent connect never puts it anywhere by itself.
#include <platform/base/BaseRenderer.h>
#include <platform/devenum.h>
#include <platform/grabber.h>

#include "filters/StockClasses.h"

namespace platform {

namespace {

class NullRenderer final : public BaseRenderer {
 public:
  NullRenderer() : BaseRenderer(CLSID_NullRenderer, Presentation::Immediate, L"In") {}

 protected:
  HRESULT checkMediaType(const AM_MEDIA_TYPE& /*mt*/) override { return S_OK; }
  HRESULT render(IMediaSample* /*sample*/) override { return S_OK; }
};

}  // namespace

detail::BuiltinClass detail::nullRendererClass() {
  RegisteredPin in;
  in.rendered = true;
  in.mediaTypes = {{GUID_NULL, GUID_NULL}};
  return {CLSID_NullRenderer, L"Null Renderer", engineFactory<NullRenderer>(), &CLSID_LegacyAmFilterCategory,
          FilterData{MERIT_DO_NOT_USE, {in}}};
}

}  // namespace platform
