// SPDX-License-Identifier: LGPL-2.1-or-later
#include <platform/base/MediaSample.h>
#include <platform/base/MemoryAllocator.h>

namespace platform {

// Describes one buffer of an allocator together with its times, markers and optional media type.
// Bits in flags_ tell which stored values count, so the getters test them before reading a field.
// The object is reused: the allocator adds the first reference when it hands the sample out, and
// the last release leads through lastReleased to recycle, which calls reset and puts the sample
// back in its slot. The buffer memory belongs to the allocator, and nothing here takes a lock.
MediaSample::MediaSample(MemoryAllocator* allocator, BYTE* buffer, LONG size) noexcept
    : ComObject(0), allocator_(allocator), buffer_(buffer), size_(size), actual_(size) {}

MediaSample::~MediaSample() = default;

// Nothing may touch the sample after this call: it may already be in use again, or deleted along
// with the allocator.
void MediaSample::lastReleased() { allocator_->recycle(this); }

IMemAllocator* MediaSample::allocator() const noexcept { return allocator_; }

// The old buffer is not freed here, and the data length becomes the full new size.
void MediaSample::setBuffer(BYTE* buffer, LONG size) noexcept {
  buffer_ = buffer;
  size_ = size;
  actual_ = size;
}

void MediaSample::reset() noexcept {
  // Only a sample that was given a type since the last reset pays for the clearing.
  if ((flags_ & kTypeHeld) != 0) type_.clear();
  flags_ = 0;
  start_ = end_ = 0;
  mediaStart_ = mediaEnd_ = 0;
  actual_ = size_;
}

HRESULT MediaSample::GetPointer(BYTE** buffer) {
  if (buffer == nullptr) return E_POINTER;
  *buffer = buffer_;
  return S_OK;
}

LONG MediaSample::GetSize() { return size_; }

HRESULT MediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  if (start == nullptr || end == nullptr) return E_POINTER;
  if ((flags_ & kTimeValid) == 0) return VFW_E_SAMPLE_TIME_NOT_SET;
  *start = start_;
  // A missing stop time is still a success: a start of 500 gives an end of 501.
  if ((flags_ & kStopValid) == 0) {
    *end = start_ + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *end = end_;
  return S_OK;
}

HRESULT MediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  if (start == nullptr) {
    setFlag(kTimeValid | kStopValid, false);
    return S_OK;
  }
  start_ = *start;
  setFlag(kTimeValid, true);
  // A null end also drops a stop time set earlier.
  setFlag(kStopValid, end != nullptr);
  if (end != nullptr) end_ = *end;
  return S_OK;
}

HRESULT MediaSample::IsSyncPoint() { return (flags_ & kSyncPoint) ? S_OK : S_FALSE; }
HRESULT MediaSample::SetSyncPoint(BOOL syncPoint) {
  setFlag(kSyncPoint, syncPoint != FALSE);
  return S_OK;
}
HRESULT MediaSample::IsPreroll() { return (flags_ & kPreroll) ? S_OK : S_FALSE; }
HRESULT MediaSample::SetPreroll(BOOL preroll) {
  setFlag(kPreroll, preroll != FALSE);
  return S_OK;
}
HRESULT MediaSample::IsDiscontinuity() { return (flags_ & kDiscontinuity) ? S_OK : S_FALSE; }
HRESULT MediaSample::SetDiscontinuity(BOOL discontinuity) {
  setFlag(kDiscontinuity, discontinuity != FALSE);
  return S_OK;
}

LONG MediaSample::GetActualDataLength() { return actual_; }

HRESULT MediaSample::SetActualDataLength(LONG length) {
  // Zero is allowed; a refused length leaves the old one in place.
  if (length < 0 || length > size_) return VFW_E_BUFFER_OVERFLOW;
  actual_ = length;
  return S_OK;
}

HRESULT MediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
  if (type == nullptr) return E_POINTER;
  *type = nullptr;
  // S_FALSE with a null pointer means the type has not changed. Otherwise the caller gets its own
  // copy and must free it.
  if ((flags_ & kTypeChanged) == 0) return S_FALSE;
  *type = type_.create();
  return *type != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT MediaSample::SetMediaType(AM_MEDIA_TYPE* type) {
  if (type == nullptr) {
    type_.clear();
    setFlag(kTypeChanged, false);
    return S_OK;
  }
  HRESULT hr = type_.assign(*type);
  // Set even when the copy failed, so that reset clears whatever type_ holds, while kTypeChanged
  // stays off and GetMediaType reports no change.
  setFlag(kTypeHeld, true);
  setFlag(kTypeChanged, SUCCEEDED(hr));
  return hr;
}

HRESULT MediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end) {
  if (start == nullptr || end == nullptr) return E_POINTER;
  if ((flags_ & kMediaTimeValid) == 0) return VFW_E_MEDIA_TIME_NOT_SET;
  *start = mediaStart_;
  // Same rule as in GetTime, but with separate flags: either pair of times can be set without the
  // other.
  if ((flags_ & kMediaStopValid) == 0) {
    *end = mediaStart_ + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *end = mediaEnd_;
  return S_OK;
}

HRESULT MediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end) {
  if (start == nullptr) {
    setFlag(kMediaTimeValid | kMediaStopValid, false);
    return S_OK;
  }
  mediaStart_ = *start;
  setFlag(kMediaTimeValid, true);
  setFlag(kMediaStopValid, end != nullptr);
  if (end != nullptr) mediaEnd_ = *end;
  return S_OK;
}

}  // namespace platform
