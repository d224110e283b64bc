// SPDX-License-Identifier: LGPL-2.1-or-later
// CapturePin: the part the capture sources' output pins have in common on top of
// PushSourcePin: IAMStreamConfig over a list of capability entries, the pin category through
// IKsPropertySet (AMPROPSETID_Pin), IAMDroppedFrames from a FrameCounter, and the rate the
// frames went out at lately.
//
// A source says what is its own through hooks: how many entries it has, which entry a type
// belongs to, the default type of an entry and its ranges, and how a format is applied to
// the device (and which type the device then delivers). The streaming itself (fillSample,
// startStreaming, stopStreaming, unblock) and the pool (decideBufferSize, decideAllocator)
// stay with the source.
//
// The current type: the one the pin offers first and connects with, and what GetFormat
// reports while unconnected. SetFormat makes it the type applyFormat chose; from then on the
// pin connects with that subtype, format type and size only, and offers nothing else.
//
// Threads: configuration (SetFormat, GetFormat, the type list) under the filter lock; the
// streaming thread counts frames (counter_, delivered_); any thread reads the counts.
#pragma once

#include "devices/FrameCounter.h"

#include <platform/base/OwnedMediaType.h>
#include <platform/base/PushSourceFilter.h>
#include <platform/base/PushSourcePin.h>
#include <platform/capture.h>
#include <platform/devicecontrol.h>
#include <platform/media.h>
#include <platform/sync.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

namespace v4l2 {
struct Capability;
}

class CapturePin : public ComExtend<PushSourcePin, IAMStreamConfig, IKsPropertySet, IAMDroppedFrames> {
 public:
  // `category` is what IKsPropertySet reports as the pin category (PIN_CATEGORY_CAPTURE,
  // PIN_CATEGORY_PREVIEW).
  CapturePin(PushSourceFilter* filter, std::wstring name, const GUID& category);

  // The mean interval of the frames delivered lately, in 100 ns; false before two came.
  bool actualInterval(LONGLONG& interval) const;
  // IAMVideoControl::GetCurrentActualFrameRate for this pin: the mean interval in `rate`;
  // VFW_E_NOT_RUNNING unless the filter runs and two frames went out in this run.
  HRESULT currentActualFrameRate(LONGLONG& rate) const;
  // IAMVideoControl::GetFrameRateList's answer from `intervals`: their count and, when
  // `rates` is not null, a CoTaskMemAlloc'ed copy the caller frees (E_OUTOFMEMORY without
  // one). E_POINTER for a null `count`.
  static HRESULT frameRateList(const std::vector<REFERENCE_TIME>& intervals, LONG* count, LONGLONG** rates);

  // What the video type of a capability entry at one size and rate is made of (videoType).
  struct VideoShape {
    GUID subtype = GUID_NULL;
    GUID formatType = FORMAT_VideoInfo;  // FORMAT_VideoInfo2 adds the picture's aspect ratio
    LONG width = 0;
    LONG height = 0;
    WORD bitCount = 0;
    DWORD compression = BI_RGB;  // or the FOURCC
    DWORD sizeImage = 0;         // also the sample size
    REFERENCE_TIME interval = 0;
    BOOL fixedSize = TRUE;
    BOOL temporalCompression = FALSE;
  };
  // The video type of `shape`: its bitmap header in a VIDEOINFOHEADER (or VIDEOINFOHEADER2)
  // over the whole picture, with the bit rate of sizeImage bytes a frame at `interval`.
  static HRESULT videoType(const VideoShape& shape, OwnedMediaType& mt);

  // IAMStreamConfig. SetFormat only while the filter is stopped (VFW_E_NOT_STOPPED); a type
  // no entry takes, or one the device refuses, is VFW_E_INVALIDMEDIATYPE and leaves the
  // device as it was; null goes back to the first entry's default type and lets the pin
  // offer every entry again. Connected, the new type is proposed downstream (a refusal is
  // VFW_E_INVALIDMEDIATYPE and keeps the current type). GetFormat gives the connected type
  // or, unconnected, the current one; VFW_E_NO_TYPES without entries. GetStreamCaps gives an
  // entry's default type and its VIDEO_STREAM_CONFIG_CAPS; S_FALSE past the last.
  HRESULT SetFormat(AM_MEDIA_TYPE* mt) override;
  HRESULT GetFormat(AM_MEDIA_TYPE** mt) override;
  HRESULT GetNumberOfCapabilities(int* count, int* size) override;
  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) override;
  // IKsPropertySet: AMPROPSETID_Pin's AMPROPERTY_PIN_CATEGORY, read only.
  HRESULT Set(REFGUID propSet, DWORD id, LPVOID, DWORD, LPVOID, DWORD) override;
  HRESULT Get(REFGUID propSet, DWORD id, LPVOID, DWORD, LPVOID data, DWORD length, DWORD* returned) override;
  HRESULT QuerySupported(REFGUID propSet, DWORD id, DWORD* support) override;
  // IAMDroppedFrames, from counter_.
  HRESULT GetNumDropped(LONG* dropped) override { return counter_.numDropped(dropped); }
  HRESULT GetNumNotDropped(LONG* notDropped) override { return counter_.numNotDropped(notDropped); }
  HRESULT GetDroppedInfo(LONG size, LONG* frames, LONG* copied) override {
    return counter_.droppedInfo(size, frames, copied);
  }
  HRESULT GetAverageFrameSize(LONG* size) override { return counter_.averageFrameSize(size); }

 protected:
  // What VIDEO_STREAM_CONFIG_CAPS says of one entry.
  struct EntryRange {
    GUID formatType = GUID_NULL;
    ULONG videoStandard = 0;
    SIZE minSize{};
    SIZE maxSize{};
    int stepX = 1;
    int stepY = 1;
    REFERENCE_TIME minInterval = 1;
    REFERENCE_TIME maxInterval = 1;
    std::int64_t minFrameBytes = 0;  // a frame at minSize
    std::int64_t maxFrameBytes = 0;  // a frame at maxSize
  };

  // The hooks. The first four are lookups in the entries, which do not change after
  // construction.
  virtual std::size_t capabilityCount() const = 0;
  // The entry a type belongs to, or -1.
  virtual int capabilityOf(const AM_MEDIA_TYPE& mt) const = 0;
  // The type an entry offers first (GetStreamCaps, the type list). `index` is in range.
  virtual HRESULT defaultType(int index, OwnedMediaType& mt) const = 0;
  virtual EntryRange entryRange(int index) const = 0;
  // Sets the device to `mt` (a type an entry takes) and gives in `chosen` the type it will
  // deliver. A failure leaves `chosen` unused; SetFormat then applies the current type again
  // to put the device back. Under the filter lock, the filter stopped.
  virtual HRESULT applyFormat(const AM_MEDIA_TYPE& mt, OwnedMediaType& chosen) = 0;
  // SetFormat refuses `mt`: no entry takes it. For the source's log; nothing by default.
  virtual void formatRefused(const AM_MEDIA_TYPE& mt) const;

  // Entries of the V4L2 source's kind (the GenICam source's too): VideoInfo types, no video
  // standard, frames sized by `frameBytes`.
  using FrameBytes = std::int64_t (*)(const GUID& subtype, LONG width, LONG height) noexcept;
  static EntryRange videoInfoRange(const v4l2::Capability& c, FrameBytes frameBytes);
  // The first of `caps` that takes `mt` (its subtype, size and rate, and an image size no
  // smaller than a frame's unless `anySize` says frames of the subtype vary), or -1.
  static int videoInfoEntryOf(const std::vector<v4l2::Capability>& caps, const AM_MEDIA_TYPE& mt, FrameBytes frameBytes,
                              bool (*anySize)(const GUID& subtype) noexcept);

  // From a derived constructor: the type the pin starts with.
  void setInitialType(OwnedMediaType type) { current_ = std::move(type); }

  // Only the current type while one was set, else any type of an entry.
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override;
  // The current type first, then (unless one was set) each further entry's default type.
  HRESULT getMediaType(ULONG position, OwnedMediaType& mt) override;

  // An allocator of the pin's own (`own`, not yet configured) for the pool: configured to
  // what `input` asks for without a prefix, and made the pin's if `input` takes it.
  HRESULT offerOwnAllocator(IMemInputPin* input, ComPtr<IMemAllocator> own, ComPtr<IMemAllocator>& allocator);

  // The streaming thread's counts. counter_ is reset by startStreaming; a delivered frame's
  // time goes into delivered_ under measureMutex_ (deliveredCount_ back to 0 at the start).
  FrameCounter counter_;
  static constexpr std::size_t kMeasured = 16;
  mutable Mutex measureMutex_;
  std::chrono::steady_clock::time_point delivered_[kMeasured] ORVEX_GUARDED_BY(measureMutex_);
  std::size_t deliveredCount_ ORVEX_GUARDED_BY(measureMutex_) = 0;

 private:
  const GUID category_;

  // Configuration, under the filter lock.
  OwnedMediaType current_;
  bool formatSet_ = false;
};

}  // namespace platform
