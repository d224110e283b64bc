// SPDX-License-Identifier: LGPL-2.1-or-later
#include "KeepingRenderer.h"

#include <platform/devenum.h>

#include <utility>

namespace orvex_test {

// Turns delivered samples into plain copies that outlive the samples' buffers. During streaming,
// render() runs the hook, copies the sample with receivedOf and appends it under mutex_; samples()
// takes the same lock and returns a copy, so a test may call it while the graph runs.
// KeepingRegistration's factory creates the renderers and records each one.
Received receivedOf(IMediaSample* sample) {
  Received r;
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  r.data.assign(p, p + sample->GetActualDataLength());
  sample->GetTime(&r.start, &r.end);
  r.sync = sample->IsSyncPoint() == S_OK;
  r.discontinuity = sample->IsDiscontinuity() == S_OK;
  return r;
}

KeepingRenderer::KeepingRenderer(Hook beforeRender)
    : BaseRenderer(GUID_NULL, platform::Presentation::Immediate, L"In"), beforeRender_(std::move(beforeRender)) {}

std::vector<Received> KeepingRenderer::samples() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return samples_;
}

platform::OwnedMediaType KeepingRenderer::type() const {
  platform::OwnedMediaType mt;
  AM_MEDIA_TYPE connected{};
  if (SUCCEEDED(inputPin()->ConnectionMediaType(&connected))) mt.adopt(connected);
  return mt;
}

HRESULT KeepingRenderer::checkMediaType(const AM_MEDIA_TYPE& mt) {
  return mt.majortype == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT KeepingRenderer::render(IMediaSample* sample) {
  // Runs before mutex_ is taken, so the hook may call samples() without deadlock.
  if (beforeRender_) beforeRender_(*this);
  Received r = receivedOf(sample);
  std::lock_guard<std::mutex> lock(mutex_);
  samples_.push_back(std::move(r));
  return S_OK;
}

KeepingRegistration::KeepingRegistration(KeepingRenderer::Hook beforeRender)
    : registration(CLSID_LegacyAmFilterCategory, uniqueGuid(), L"Keeping Renderer", MERIT_PREFERRED + 0x1000, {[] {
                     platform::RegisteredPin in;
                     in.rendered = true;
                     in.mediaTypes = {{MEDIATYPE_Video, GUID_NULL}};
                     return in;
                   }()},
                   [m = made, hook = std::move(beforeRender)](REFIID riid, void** ppv) {
                     auto r = platform::makeComObject<KeepingRenderer>(hook);
                     // The list holds a reference, so a test can still read the renderer after the
                     // graph has released it.
                     m->push_back(r);
                     return r->QueryInterface(riid, ppv);
                   }) {}

}  // namespace orvex_test
