// SampleGrabber (CLSID_SampleGrabber): an in-place filter that shows every sample to a
// callback and can keep a copy of the latest one (ISampleGrabber). Zero copy: the callback
// sees the buffer that upstream filled, and the same sample goes on downstream.
#include <platform/base/OwnedMediaType.h>
#include <platform/base/TransformInPlaceFilter.h>
#include <platform/devenum.h>
#include <platform/grabber.h>

#include "filters/StockClasses.h"

#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

namespace {

class SampleGrabber final : public ComExtend<TransformInPlaceFilter, ISampleGrabber> {
 public:
  SampleGrabber() : ComExtend(CLSID_SampleGrabber, InPlaceAccess::ReadWrite, L"Input", L"Output") {}

  HRESULT SetOneShot(BOOL oneShot) override {
    oneShot_.store(oneShot != FALSE);
    return S_OK;
  }

  HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override {
    if (type == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(filterLock());
    return accepted_.assign(*type);
  }

  HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) override {
    if (type == nullptr) return E_POINTER;
    return inputPin()->ConnectionMediaType(type);
  }

  HRESULT SetBufferSamples(BOOL bufferThem) override {
    std::lock_guard<std::mutex> lock(bufferMutex_);
    buffering_ = bufferThem != FALSE;
    return S_OK;
  }

  HRESULT GetCurrentBuffer(LONG* size, LONG* buffer) override {
    if (size == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> lock(bufferMutex_);
    if (!buffering_) return E_INVALIDARG;
    if (!buffered_) return VFW_E_WRONG_STATE;
    const LONG needed = static_cast<LONG>(latest_.size());
    if (buffer == nullptr) {
      *size = needed;
      return S_OK;
    }
    if (*size < needed) return E_OUTOFMEMORY;
    std::memcpy(buffer, latest_.data(), latest_.size());
    *size = needed;
    return S_OK;
  }

  HRESULT GetCurrentSample(IMediaSample** sample) override {
    if (sample != nullptr) *sample = nullptr;
    return E_NOTIMPL;
  }

  HRESULT SetCallback(ISampleGrabberCB* callback, LONG which) override {
    if (which != 0 && which != 1) return E_INVALIDARG;
    ComPtr<ISampleGrabberCB> previous(callback);  // swapped out, released after the lock
    std::lock_guard<std::mutex> lock(callbackMutex_);
    std::swap(previous, callback_);
    which_ = which;
    return S_OK;
  }

 protected:
  HRESULT checkInputType(const AM_MEDIA_TYPE& mt) override {
    std::lock_guard<std::recursive_mutex> lock(filterLock());
    return matchesPartialMediaType(mt, accepted_.get()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT transform(IMediaSample* sample) override {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG length = sample->GetActualDataLength();
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    const double seconds = SUCCEEDED(sample->GetTime(&start, &end)) ? static_cast<double>(start) / 1e7 : 0.0;

    {
      std::lock_guard<std::mutex> lock(bufferMutex_);
      if (buffering_) {
        // assign() reuses the capacity: steady streaming does not allocate.
        latest_.assign(data, data + (length > 0 ? length : 0));
        buffered_ = true;
      }
    }

    ComPtr<ISampleGrabberCB> callback;
    LONG which = 0;
    {
      std::lock_guard<std::mutex> lock(callbackMutex_);
      callback = callback_;
      which = which_;
    }
    if (callback) {
      if (which == 0) {
        callback->SampleCB(seconds, sample);
      } else {
        callback->BufferCB(seconds, data, length);
      }
    }
    if (oneShot_.load()) endStreamAfterThisSample();
    return S_OK;
  }

 private:
  OwnedMediaType accepted_;  // all GUID_NULL: anything; under the filter lock
  std::atomic<bool> oneShot_{false};

  std::mutex callbackMutex_;
  ComPtr<ISampleGrabberCB> callback_;
  LONG which_ = 0;

  std::mutex bufferMutex_;
  bool buffering_ = false;
  bool buffered_ = false;
  std::vector<BYTE> latest_;
};

}  // namespace

detail::BuiltinClass detail::sampleGrabberClass() {
  RegisteredPin in;
  in.mediaTypes = {{GUID_NULL, GUID_NULL}};
  RegisteredPin out;
  out.output = true;
  out.mediaTypes = {{GUID_NULL, GUID_NULL}};
  return {CLSID_SampleGrabber, L"SampleGrabber", engineFactory<SampleGrabber>(), &CLSID_LegacyAmFilterCategory,
          FilterData{MERIT_DO_NOT_USE, {in, out}}};
}

}  // namespace platform
