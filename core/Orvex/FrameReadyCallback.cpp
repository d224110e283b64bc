#include <Orvex/FrameReadyCallback.h>

namespace Orvex {

CFrameReadyCallback::CFrameReadyCallback(void* context, void (*function)(void*, smart_com<IMediaSample>&))
    : context_(context), function_(function) {}

CFrameReadyCallback::CFrameReadyCallback(const CFrameReadyCallback& other) = default;

CFrameReadyCallback& CFrameReadyCallback::operator=(const CFrameReadyCallback& other) = default;

CFrameReadyCallback::~CFrameReadyCallback() = default;

HRESULT CFrameReadyCallback::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMediaSampleGrabberCB) {
    *ppv = static_cast<IMediaSampleGrabberCB*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG CFrameReadyCallback::AddRef() { return addRefImpl(); }

ULONG CFrameReadyCallback::Release() { return releaseImpl(); }

HRESULT CFrameReadyCallback::SampleCB(IBaseFilter* /*filter*/, IMediaSample* sample) {
  smart_com<IMediaSample> held(sample);
  function_(context_, held);
  return S_OK;
}

}  // namespace Orvex
