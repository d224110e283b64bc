// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/FrameReadyCallback.h>

namespace Orvex {

// Adapts a plain function and its context pointer to the sample callback interface, passing each
// incoming sample on within the SampleCB call.
CFrameReadyCallback::CFrameReadyCallback(void* context, void (*function)(void*, smart_com<IMediaSample>&))
    : context_(context), function_(function) {}

CFrameReadyCallback::CFrameReadyCallback(const CFrameReadyCallback& other) = default;

CFrameReadyCallback& CFrameReadyCallback::operator=(const CFrameReadyCallback& other) = default;

CFrameReadyCallback::~CFrameReadyCallback() = default;

HRESULT CFrameReadyCallback::SampleCB(IBaseFilter* /*filter*/, IMediaSample* sample) {
  smart_com<IMediaSample> held(sample);
  // There is no null test here, so the call depends on the constructor having been given a real
  // function.
  function_(context_, held);
  return S_OK;
}

}  // namespace Orvex
