// SPDX-License-Identifier: LGPL-2.1-or-later
// MediaSample: the IMediaSample of the platform's allocators.
//
// A sample is a view on one buffer of its allocator. It belongs to the allocator, which
// counts it out (GetBuffer) and gets it back on its last Release (IMemAllocator::
// ReleaseBuffer); its properties are cleared then. A sample is used by one thread at a time
// (whoever holds it), so it has no lock. Nothing here allocates except SetMediaType, which
// copies the format block.
#pragma once

#include <platform/base/OwnedMediaType.h>
#include <platform/comobject.h>
#include <platform/export.h>
#include <platform/filters.h>

ORVEX_PUBLIC_BEGIN

namespace platform {

class MemoryAllocator;

class MediaSample : public ComObject<IMediaSample> {
 public:
  // A sample over `size` bytes at `buffer`, owned by `allocator` (not counted: the allocator
  // outlives its samples). It starts with no reference.
  MediaSample(MemoryAllocator* allocator, BYTE* buffer, LONG size) noexcept;
  // Allocators destroy their samples when they free their buffers.
  ~MediaSample() override;

  HRESULT GetPointer(BYTE** buffer) override;
  LONG GetSize() override;
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  HRESULT IsSyncPoint() override;
  HRESULT SetSyncPoint(BOOL syncPoint) override;
  HRESULT IsPreroll() override;
  HRESULT SetPreroll(BOOL preroll) override;
  LONG GetActualDataLength() override;
  HRESULT SetActualDataLength(LONG length) override;
  HRESULT GetMediaType(AM_MEDIA_TYPE** type) override;
  HRESULT SetMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT IsDiscontinuity() override;
  HRESULT SetDiscontinuity(BOOL discontinuity) override;
  HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) override;
  HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) override;

  IMemAllocator* allocator() const noexcept;
  BYTE* buffer() const noexcept { return buffer_; }
  // Points the sample at another buffer (allocators that hand out device buffers).
  void setBuffer(BYTE* buffer, LONG size) noexcept;
  // Clears every property: no times, no flags, no media type, actual length = size.
  void reset() noexcept;

 protected:
  void lastReleased() override;

 private:
  enum Flag : unsigned {
    kTimeValid = 1u << 0,
    kStopValid = 1u << 1,
    kMediaTimeValid = 1u << 2,
    kMediaStopValid = 1u << 3,
    kSyncPoint = 1u << 4,
    kPreroll = 1u << 5,
    kDiscontinuity = 1u << 6,
    kTypeChanged = 1u << 7,
    kTypeHeld = 1u << 8,  // type_ may hold something: reset clears it
  };
  void setFlag(unsigned flag, bool on) noexcept { flags_ = on ? (flags_ | flag) : (flags_ & ~flag); }

  friend class MemoryAllocator;
  MemoryAllocator* const allocator_;
  std::size_t slot_ = 0;  // the allocator's place for this sample while it is free
  BYTE* buffer_;
  LONG size_;
  LONG actual_;
  unsigned flags_ = 0;
  REFERENCE_TIME start_ = 0;
  REFERENCE_TIME end_ = 0;
  LONGLONG mediaStart_ = 0;
  LONGLONG mediaEnd_ = 0;
  OwnedMediaType type_;
};

}  // namespace platform

ORVEX_PUBLIC_END
