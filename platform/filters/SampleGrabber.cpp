// SPDX-License-Identifier: LGPL-2.1-or-later
// SampleGrabber (CLSID_SampleGrabber): an in-place filter that shows every sample to a
// callback and can keep a copy of the latest one (ISampleGrabber). Zero copy: the callback
// sees the buffer that upstream filled, and the same sample goes on downstream.
//
// Per frame the grabber takes no lock of its own unless it buffers samples: the streaming
// side keeps its own reference to the callback and refreshes it only when SetCallback has
// changed it (a callback replaced while running is released at the next sample or at Stop).
#include <platform/base/OwnedMediaType.h>
#include <platform/base/TransformInPlaceFilter.h>
#include <platform/boundary.h>
#include <platform/devenum.h>
#include <platform/grabber.h>

#include "filters/StockClasses.h"

#include <platform/sync.h>

#include <atomic>
#include <cstring>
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
    RecursiveLock lock(filterLock());
    return accepted_.assign(*type);
  }

  HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) override {
    if (type == nullptr) return E_POINTER;
    return inputPin()->ConnectionMediaType(type);
  }

  HRESULT SetBufferSamples(BOOL bufferThem) override {
    MutexLock lock(bufferMutex_);
    buffering_.store(bufferThem != FALSE, std::memory_order_release);
    return S_OK;
  }

  HRESULT GetCurrentBuffer(LONG* size, LONG* buffer) override {
    if (size == nullptr) return E_POINTER;
    MutexLock lock(bufferMutex_);
    if (!buffering_.load(std::memory_order_relaxed)) return E_INVALIDARG;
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
    MutexLock lock(callbackMutex_);
    std::swap(previous, callback_);
    which_ = which;
    callbackEpoch_.fetch_add(1, std::memory_order_release);
    return S_OK;
  }

 protected:
  HRESULT checkInputType(const AM_MEDIA_TYPE& mt) override {
    RecursiveLock lock(filterLock());
    return matchesPartialMediaType(mt, accepted_.get()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT transform(IMediaSample* sample) override try {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG length = sample->GetActualDataLength();
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    const double seconds = SUCCEEDED(sample->GetTime(&start, &end)) ? static_cast<double>(start) / 1e7 : 0.0;

    if (buffering_.load(std::memory_order_acquire)) {
      MutexLock lock(bufferMutex_);
      if (buffering_.load(std::memory_order_relaxed)) {
        // assign() reuses the capacity: steady streaming does not allocate.
        latest_.assign(data, data + (length > 0 ? length : 0));
        buffered_ = true;
      }
    }

    const unsigned epoch = callbackEpoch_.load(std::memory_order_acquire);
    if (epoch != streamingEpoch_) {
      ComPtr<ISampleGrabberCB> previous;  // released after the lock
      {
        MutexLock lock(callbackMutex_);
        previous = std::move(streamingCallback_);
        streamingCallback_ = callback_;
        streamingWhich_ = which_;
        streamingEpoch_ = callbackEpoch_.load(std::memory_order_relaxed);
      }
    }
    if (ISampleGrabberCB* callback = streamingCallback_.get()) {
      if (streamingWhich_ == 0) {
        callback->SampleCB(seconds, sample);
      } else {
        callback->BufferCB(seconds, data, length);
      }
    }
    if (oneShot_.load()) endStreamAfterThisSample();
    return S_OK;
  }
  ORVEX_CATCH_HRESULT

  // The run's reference to the callback goes with the run.
  HRESULT onStateChange(FILTER_STATE /*from*/, FILTER_STATE to) override {
    if (to == State_Stopped) {
      streamingCallback_.reset();
      streamingEpoch_ = callbackEpoch_.load(std::memory_order_relaxed) - 1;  // look again next run
    }
    return S_OK;
  }

 private:
  OwnedMediaType accepted_;  // all GUID_NULL: anything; under the filter lock
  std::atomic<bool> oneShot_{false};

  Mutex callbackMutex_;
  ComPtr<ISampleGrabberCB> callback_ ORVEX_GUARDED_BY(callbackMutex_);
  LONG which_ ORVEX_GUARDED_BY(callbackMutex_) = 0;
  std::atomic<unsigned> callbackEpoch_{0};  // bumped by SetCallback
  // The streaming side's copy (under the streaming lock: transform, and the step to Stopped).
  ComPtr<ISampleGrabberCB> streamingCallback_;
  LONG streamingWhich_ = 0;
  unsigned streamingEpoch_ = ~0u;

  Mutex bufferMutex_;
  std::atomic<bool> buffering_{false};  // written under bufferMutex_
  bool buffered_ ORVEX_GUARDED_BY(bufferMutex_) = false;
  std::vector<BYTE> latest_ ORVEX_GUARDED_BY(bufferMutex_);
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
