// SPDX-License-Identifier: LGPL-2.1-or-later
// MediaSampleGrabber (CLSID_MediaSampleGrabber): the ring-buffer sample grabber of
// <platform/ringgrabber.h>. In place: the sample that arrives goes on downstream unchanged.
//
// Per frame: one uncontended lock (the ring's), one copy into the caller's slot, and the
// callback; nothing is allocated. The ring's lock is held for the copy, so that
// ResetRingBuffer returning means no copy is under way.
#include <platform/base/OwnedMediaType.h>
#include <platform/base/TransformInPlaceFilter.h>
#include <platform/boundary.h>
#include <platform/devenum.h>
#include <platform/ringgrabber.h>
#include <platform/sync.h>

#include "filters/StockClasses.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// Bytes of one frame of a connection type, 0 when the type does not say.
std::uint64_t frameBytesOf(const AM_MEDIA_TYPE& mt) {
  if (mt.lSampleSize > 0) return mt.lSampleSize;
  if (mt.formattype == FORMAT_VideoInfo && mt.pbFormat != nullptr && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader.biSizeImage;
  if (mt.formattype == FORMAT_VideoInfo2 && mt.pbFormat != nullptr && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
    return reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader.biSizeImage;
  return 0;
}

std::atomic_ref<std::uint32_t> stateOf(BYTE* slot) {
  return std::atomic_ref<std::uint32_t>(reinterpret_cast<MEDIA_SAMPLE_RING_SLOT*>(slot)->state);
}

class MediaSampleGrabber final : public ComExtend<TransformInPlaceFilter, IMediaSampleGrabber, IMediaSampleRingStatus> {
 public:
  MediaSampleGrabber() : ComExtend(CLSID_MediaSampleGrabber, InPlaceAccess::ReadOnly, L"Input", L"Output") {}

  HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override {
    if (type == nullptr) return E_POINTER;
    RecursiveLock lock(filterLock());
    const HRESULT hr = accepted_.assign(*type);
    if (SUCCEEDED(hr)) typeSet_ = true;
    return hr;
  }

  HRESULT GetMediaType(AM_MEDIA_TYPE* type) override {
    if (type == nullptr) return E_POINTER;
    RecursiveLock lock(filterLock());
    if (inputPin()->isConnected()) return inputPin()->ConnectionMediaType(type);
    if (typeSet_) return accepted_.copyTo(type);
    OwnedMediaType video;
    video->majortype = MEDIATYPE_Video;
    return video.copyTo(type);
  }

  HRESULT SetCallback(IMediaSampleGrabberCB* callback) override {
    ComPtr<IMediaSampleGrabberCB> previous(callback);  // swapped out, released after the lock
    MutexLock lock(callbackMutex_);
    std::swap(previous, callback_);
    return S_OK;
  }

  HRESULT SetRingBuffer(DWORD count, DWORD size, DWORD layout, DWORD reserved, BYTE** buffers) override try {
    if (buffers == nullptr) return E_POINTER;
    if (count == 0 || layout != MEDIA_SAMPLE_RING_LAYOUT || reserved != 0) return E_INVALIDARG;
    for (DWORD i = 0; i < count; ++i) {
      if (buffers[i] == nullptr) return E_POINTER;
      if (reinterpret_cast<std::uintptr_t>(buffers[i]) % alignof(MEDIA_SAMPLE_RING_SLOT) != 0) return E_INVALIDARG;
    }
    if (size < MEDIA_SAMPLE_RING_HEADER_BYTES) return VFW_E_BUFFER_OVERFLOW;
    {
      RecursiveLock lock(filterLock());
      if (inputPin()->isConnected() &&
          frameBytesOf(inputPin()->mediaType()) > std::uint64_t{size} - MEDIA_SAMPLE_RING_HEADER_BYTES)
        return VFW_E_BUFFER_OVERFLOW;
    }
    std::vector<BYTE*> slots(buffers, buffers + count);
    for (BYTE* slot : slots) {
      std::memset(slot, 0, MEDIA_SAMPLE_RING_HEADER_BYTES);
      stateOf(slot).store(MEDIA_SAMPLE_RING_FREE, std::memory_order_release);
    }
    MutexLock lock(ringMutex_);
    slots_.swap(slots);
    capacity_ = size - MEDIA_SAMPLE_RING_HEADER_BYTES;
    next_ = 0;
    for (auto* c : {&delivered_, &copied_, &droppedBusy_, &droppedTooSmall_}) c->store(0, std::memory_order_relaxed);
    return S_OK;
  }
  ORVEX_CATCH_HRESULT

  HRESULT ResetRingBuffer() override {
    MutexLock lock(ringMutex_);
    slots_.clear();
    capacity_ = 0;
    return S_OK;
  }

  HRESULT GetRingCounts(MEDIA_SAMPLE_RING_COUNTS* counts) override {
    if (counts == nullptr) return E_POINTER;
    // Without the ring's lock: a streaming thread that copies back to back would keep a
    // reader waiting for it. Each count is exact; the four are not read at one instant.
    counts->delivered = delivered_.load(std::memory_order_relaxed);
    counts->copied = copied_.load(std::memory_order_relaxed);
    counts->droppedBusy = droppedBusy_.load(std::memory_order_relaxed);
    counts->droppedTooSmall = droppedTooSmall_.load(std::memory_order_relaxed);
    return S_OK;
  }

 protected:
  HRESULT checkInputType(const AM_MEDIA_TYPE& mt) override {
    RecursiveLock lock(filterLock());
    if (typeSet_) return matchesPartialMediaType(mt, accepted_.get()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    return mt.majortype == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT transform(IMediaSample* sample) override try {
    copyIntoRing(sample);
    ComPtr<IMediaSampleGrabberCB> callback;
    {
      MutexLock lock(callbackMutex_);
      callback = callback_;
    }
    if (callback) callback->SampleCB(static_cast<IBaseFilter*>(this), sample);
    return S_OK;
  }
  ORVEX_CATCH_HRESULT

 private:
  void copyIntoRing(IMediaSample* sample) {
    MutexLock lock(ringMutex_);
    const std::uint64_t sequence = delivered_.fetch_add(1, std::memory_order_relaxed);
    if (slots_.empty()) return;
    BYTE* slot = slots_[next_];
    auto state = stateOf(slot);
    // Acquire: the caller's reads of the slot happen before we write it again.
    if (state.load(std::memory_order_acquire) != MEDIA_SAMPLE_RING_FREE) {
      droppedBusy_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    BYTE* data = nullptr;
    const LONG length = sample->GetActualDataLength();
    if (FAILED(sample->GetPointer(&data)) || data == nullptr || length < 0) return;
    if (static_cast<std::uint64_t>(length) > capacity_) {
      droppedTooSmall_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    state.store(MEDIA_SAMPLE_RING_WRITING, std::memory_order_relaxed);
    auto* header = reinterpret_cast<MEDIA_SAMPLE_RING_SLOT*>(slot);
    std::memcpy(slot + MEDIA_SAMPLE_RING_HEADER_BYTES, data, static_cast<std::size_t>(length));
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT timeHr = sample->GetTime(&start, &stop);
    header->length = static_cast<std::uint32_t>(length);
    header->sequence = sequence;
    header->start = SUCCEEDED(timeHr) ? start : 0;
    header->stop = timeHr == S_OK ? stop : 0;
    header->timeFlags =
        (SUCCEEDED(timeHr) ? MEDIA_SAMPLE_RING_START_VALID : 0u) | (timeHr == S_OK ? MEDIA_SAMPLE_RING_STOP_VALID : 0u);
    // Release: the header and the frame are visible to whoever sees READY.
    state.store(MEDIA_SAMPLE_RING_READY, std::memory_order_release);
    copied_.fetch_add(1, std::memory_order_relaxed);
    next_ = (next_ + 1) % slots_.size();
  }

  OwnedMediaType accepted_;  // under the filter lock
  bool typeSet_ = false;     // under the filter lock

  Mutex callbackMutex_;
  ComPtr<IMediaSampleGrabberCB> callback_ ORVEX_GUARDED_BY(callbackMutex_);

  Mutex ringMutex_;
  std::vector<BYTE*> slots_ ORVEX_GUARDED_BY(ringMutex_);    // the caller's buffers, borrowed
  std::uint64_t capacity_ ORVEX_GUARDED_BY(ringMutex_) = 0;  // frame bytes a slot takes
  std::size_t next_ ORVEX_GUARDED_BY(ringMutex_) = 0;
  // Written under ringMutex_, read without it.
  std::atomic<std::uint64_t> delivered_{0}, copied_{0}, droppedBusy_{0}, droppedTooSmall_{0};
};

}  // namespace

detail::BuiltinClass detail::mediaSampleGrabberClass() {
  RegisteredPin in;
  in.mediaTypes = {{MEDIATYPE_Video, GUID_NULL}};
  RegisteredPin out;
  out.output = true;
  out.mediaTypes = {{MEDIATYPE_Video, GUID_NULL}};
  return {CLSID_MediaSampleGrabber, L"Media Sample Grabber", engineFactory<MediaSampleGrabber>(),
          &CLSID_LegacyAmFilterCategory, FilterData{MERIT_DO_NOT_USE, {in, out}}};
}

}  // namespace platform
