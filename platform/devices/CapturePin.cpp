// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/CapturePin.h"

#include "devices/v4l2/V4l2Formats.h"

#include <platform/boundary.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform {

// Negotiates formats for a capture pin and reports on its entries, its category and the rate
// frames went out at. SetFormat passes a type through capabilityOf and applyFormat and stores the
// result in current_ with formatSet_, which checkMediaType and getMediaType then read to narrow
// what the pin connects with and offers. The entry lookups come from the derived source, with
// videoInfoEntryOf, videoInfoRange and videoType as helpers for it. The streaming thread fills the
// ring of delivery times under measureMutex_, while format state belongs to the filter lock.
CapturePin::CapturePin(PushSourceFilter* filter, std::wstring name, const GUID& category)
    : ComExtend(filter, std::move(name)), category_(category) {}

// The ring holds the last 16 delivery times, and n times span n - 1 gaps. With 20 frames
// delivered, the newest is in slot 3 and the oldest in slot 4; if they lie 600 ms apart, the mean
// is 600000000 / 100 / 15 = 400000.
bool CapturePin::actualInterval(LONGLONG& interval) const {
  MutexLock lock(measureMutex_);
  const std::size_t n = std::min(deliveredCount_, kMeasured);
  if (n < 2) return false;
  const auto newest = delivered_[(deliveredCount_ - 1) % kMeasured];
  const auto oldest = delivered_[(deliveredCount_ - n) % kMeasured];
  interval = std::chrono::duration_cast<std::chrono::nanoseconds>(newest - oldest).count() / 100 /
             static_cast<LONGLONG>(n - 1);
  return true;
}

HRESULT CapturePin::currentActualFrameRate(LONGLONG& rate) const {
  // The delivery times outlive a run, as they are reset at the next start, so without this test a
  // stopped filter would still report its last rate.
  if (sourceFilter()->state() != State_Running) return VFW_E_NOT_RUNNING;
  return actualInterval(rate) ? S_OK : VFW_E_NOT_RUNNING;
}

HRESULT CapturePin::frameRateList(const std::vector<REFERENCE_TIME>& intervals, LONG* count, LONGLONG** rates) {
  if (count == nullptr) return E_POINTER;
  *count = static_cast<LONG>(intervals.size());
  // A null rates asks for the count alone, so the count is written first.
  if (rates == nullptr) return S_OK;
  *rates = static_cast<LONGLONG*>(CoTaskMemAlloc(intervals.size() * sizeof(LONGLONG)));
  if (*rates == nullptr) return E_OUTOFMEMORY;
  std::copy(intervals.begin(), intervals.end(), *rates);
  return S_OK;
}

void CapturePin::formatRefused(const AM_MEDIA_TYPE&) const {}

HRESULT CapturePin::videoType(const VideoShape& s, OwnedMediaType& mt) {
  BITMAPINFOHEADER bih{};
  bih.biSize = sizeof bih;
  bih.biWidth = s.width;
  bih.biHeight = s.height;
  bih.biPlanes = 1;
  bih.biBitCount = s.bitCount;
  bih.biCompression = s.compression;
  bih.biSizeImage = s.sizeImage;
  const RECT all{0, 0, s.width, s.height};
  // Computed in 64 bits and capped at what a DWORD holds; an interval of 0 counts as 1 to avoid
  // dividing by zero. 614400 bytes every 400000 units give 122880000 bits a second.
  const auto bitRate = static_cast<DWORD>(std::min<long long>(
      0xFFFFFFFFLL, static_cast<long long>(s.sizeImage) * 8 * 10000000LL / std::max<REFERENCE_TIME>(s.interval, 1)));
  mt.clear();
  mt->majortype = MEDIATYPE_Video;
  mt->subtype = s.subtype;
  mt->bFixedSizeSamples = s.fixedSize;
  mt->bTemporalCompression = s.temporalCompression;
  mt->lSampleSize = s.sizeImage;
  // Every format type other than FORMAT_VideoInfo2 ends up as a plain VIDEOINFOHEADER below.
  if (s.formatType == FORMAT_VideoInfo2) {
    VIDEOINFOHEADER2 v{};
    v.rcSource = v.rcTarget = all;
    v.dwBitRate = bitRate;
    v.AvgTimePerFrame = s.interval;
    // The picture's own width and height serve as the ratio, unreduced, which means square pixels.
    v.dwPictAspectRatioX = static_cast<DWORD>(s.width);
    v.dwPictAspectRatioY = static_cast<DWORD>(s.height);
    v.bmiHeader = bih;
    return mt.setFormat(FORMAT_VideoInfo2, &v, sizeof v);
  }
  VIDEOINFOHEADER v{};
  v.rcSource = v.rcTarget = all;
  v.dwBitRate = bitRate;
  v.AvgTimePerFrame = s.interval;
  v.bmiHeader = bih;
  return mt.setFormat(FORMAT_VideoInfo, &v, sizeof v);
}

int CapturePin::videoInfoEntryOf(const std::vector<v4l2::Capability>& caps, const AM_MEDIA_TYPE& mt,
                                 FrameBytes frameBytes, bool (*anySize)(const GUID&) noexcept) {
  const BITMAPINFOHEADER* bih = bitmapHeaderOf(mt);
  // A zero or negative height, the latter meaning a top-down picture, matches no entry.
  if (mt.majortype != MEDIATYPE_Video || mt.formattype != FORMAT_VideoInfo || bih == nullptr || bih->biHeight <= 0)
    return -1;
  const REFERENCE_TIME interval = frameDurationOf(mt);
  for (std::size_t i = 0; i < caps.size(); ++i) {
    const v4l2::Capability& c = caps[i];
    if (c.subtype != mt.subtype || !c.accepts(bih->biWidth, bih->biHeight)) continue;
    // An interval of 0 leaves the rate open and fits every entry; both ends of the range are
    // allowed.
    if (interval != 0 && (interval < c.minInterval || interval > c.maxInterval)) continue;
    // An image size of 0 means not stated and passes. If frameBytes gives 614400, a stated 614399
    // skips the entry while anything from 614400 up is taken.
    if ((anySize == nullptr || !anySize(c.subtype)) && bih->biSizeImage != 0 &&
        std::int64_t{bih->biSizeImage} < frameBytes(c.subtype, bih->biWidth, bih->biHeight))
      continue;
    return static_cast<int>(i);
  }
  return -1;
}

// The frame sizes at both ends of the size range are worked out here because GetStreamCaps derives
// its bit rate limits from them.
CapturePin::EntryRange CapturePin::videoInfoRange(const v4l2::Capability& c, FrameBytes frameBytes) {
  return {FORMAT_VideoInfo,
          0,
          c.minSize,
          c.maxSize,
          c.stepX,
          c.stepY,
          c.minInterval,
          c.maxInterval,
          frameBytes(c.subtype, c.minSize.cx, c.minSize.cy),
          frameBytes(c.subtype, c.maxSize.cx, c.maxSize.cy)};
}

HRESULT CapturePin::checkMediaType(const AM_MEDIA_TYPE& mt) {
  if (capabilityOf(mt) < 0) return VFW_E_TYPE_NOT_ACCEPTED;
  if (formatSet_) {
    // After SetFormat the pin connects with that format only.
    const BITMAPINFOHEADER* a = bitmapHeaderOf(mt);
    const BITMAPINFOHEADER* b = bitmapHeaderOf(current_.get());
    // The frame interval is not compared, so a peer may still settle on another rate that an entry
    // takes.
    if (mt.subtype != current_->subtype || mt.formattype != current_->formattype || a->biWidth != b->biWidth ||
        a->biHeight != b->biHeight)
      return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

HRESULT CapturePin::getMediaType(ULONG position, OwnedMediaType& mt) {
  const std::size_t count = capabilityCount();
  if (count == 0) return S_FALSE;
  // The current type stands in the place of entry 0. With three entries the list is the current
  // type, then the defaults of entries 1 and 2, then S_FALSE.
  if (position == 0) return mt.assign(current_.get());
  if (formatSet_ || position >= count) return S_FALSE;
  return defaultType(static_cast<int>(position), mt);
}

HRESULT CapturePin::offerOwnAllocator(IMemInputPin* input, ComPtr<IMemAllocator> own,
                                      ComPtr<IMemAllocator>& allocator) {
  ALLOCATOR_PROPERTIES requirements{};
  // An input pin need not state requirements; a failed call may have left partial values, so they
  // are zeroed again.
  if (FAILED(input->GetAllocatorRequirements(&requirements))) requirements = ALLOCATOR_PROPERTIES{};
  requirements.cbPrefix = 0;
  HRESULT hr = configureAllocator(own.get(), requirements);
  if (SUCCEEDED(hr)) hr = input->NotifyAllocator(own.get(), FALSE);
  if (FAILED(hr)) return hr;
  // Handed over only once the input pin has accepted it, so on failure the caller's pointer is
  // unchanged.
  allocator = std::move(own);
  return S_OK;
}

HRESULT CapturePin::SetFormat(AM_MEDIA_TYPE* mt) try {
  RecursiveLock lock(sourceFilter()->filterLock());
  // The lock is taken before this test so that the check and the format change below happen under
  // one hold of it.
  if (sourceFilter()->state() != State_Stopped) return VFW_E_NOT_STOPPED;
  if (capabilityCount() == 0) return VFW_E_INVALIDMEDIATYPE;
  OwnedMediaType asked;
  if (mt == nullptr) {
    HRESULT hr = defaultType(0, asked);
    if (FAILED(hr)) return hr;
  } else {
    // Checked before capabilityOf, which reads into the format block.
    if (!isWellFormedMediaType(*mt)) return VFW_E_INVALIDMEDIATYPE;
    if (capabilityOf(*mt) < 0) {
      formatRefused(*mt);
      return VFW_E_INVALIDMEDIATYPE;
    }
    HRESULT hr = asked.assign(*mt);
    if (FAILED(hr)) return hr;
  }
  OwnedMediaType next;
  // The result goes into a separate type, so current_ still describes the earlier format if the
  // device refuses.
  HRESULT hr = applyFormat(asked.get(), next);
  if (FAILED(hr)) {
    OwnedMediaType ignored;
    // The outcome is dropped because the caller needs the first error, not this one.
    applyFormat(current_.get(), ignored);  // the device back where it was
    return hr;
  }
  // Both fields must already hold the new format when it is proposed downstream, since
  // checkMediaType compares with them. The copies allow a refusal to restore the pair together.
  OwnedMediaType previous = current_;
  const bool previousSet = formatSet_;
  current_ = std::move(next);
  formatSet_ = mt != nullptr;
  if (isConnected()) {
    hr = changeMediaType(current_.get());
    if (FAILED(hr)) {
      current_ = std::move(previous);
      formatSet_ = previousSet;
      // Only a type refusal is translated; other errors reach the caller unchanged.
      return hr == VFW_E_TYPE_NOT_ACCEPTED ? VFW_E_INVALIDMEDIATYPE : hr;
    }
  }
  return S_OK;
}
// This handles the function's try block, so the lock and the local types are already destroyed
// when it runs.
ORVEX_CATCH_HRESULT

HRESULT CapturePin::GetFormat(AM_MEDIA_TYPE** mt) {
  if (mt == nullptr) return E_POINTER;
  // Keeps the connection state and current_ from changing between the test and the copy.
  RecursiveLock lock(sourceFilter()->filterLock());
  if (capabilityCount() == 0) return VFW_E_NO_TYPES;
  *mt = isConnected() ? OwnedMediaType(mediaType()).create() : current_.create();
  return *mt != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CapturePin::GetNumberOfCapabilities(int* count, int* size) {
  if (count == nullptr || size == nullptr) return E_POINTER;
  *count = static_cast<int>(capabilityCount());
  *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
  return S_OK;
}

HRESULT CapturePin::GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) {
  if (mt == nullptr || caps == nullptr) return E_POINTER;
  *mt = nullptr;
  if (index < 0) return E_INVALIDARG;
  // Running past the end is no error, so a caller can loop until S_FALSE; a negative index is one.
  if (static_cast<std::size_t>(index) >= capabilityCount()) return S_FALSE;
  OwnedMediaType type;
  HRESULT hr = defaultType(index, type);
  if (FAILED(hr)) return hr;
  const EntryRange r = entryRange(index);
  VIDEO_STREAM_CONFIG_CAPS v{};
  v.guid = r.formatType;
  v.VideoStandard = r.videoStandard;
  v.InputSize = r.maxSize;
  v.MinCroppingSize = v.MinOutputSize = r.minSize;
  v.MaxCroppingSize = v.MaxOutputSize = r.maxSize;
  v.CropGranularityX = v.OutputGranularityX = r.stepX;
  v.CropGranularityY = v.OutputGranularityY = r.stepY;
  v.CropAlignX = v.CropAlignY = 1;
  v.MinFrameInterval = r.minInterval;
  v.MaxFrameInterval = r.maxInterval;
  // The bit rates of the smallest frames at the slowest rate and the largest at the fastest.
  v.MinBitsPerSecond =
      static_cast<LONG>(std::min<long long>(0x7FFFFFFF, r.minFrameBytes * 8 * 10000000LL / r.maxInterval));
  v.MaxBitsPerSecond =
      static_cast<LONG>(std::min<long long>(0x7FFFFFFF, r.maxFrameBytes * 8 * 10000000LL / r.minInterval));
  // The buffer is the caller's and must hold the size GetNumberOfCapabilities reports. Copying
  // bytes asks no alignment of it.
  std::memcpy(caps, &v, sizeof v);
  *mt = type.create();
  return *mt != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CapturePin::Set(REFGUID propSet, DWORD, LPVOID, DWORD, LPVOID, DWORD) {
  // Tells a known set with nothing writable from an unknown set.
  return propSet == AMPROPSETID_Pin ? E_PROP_ID_UNSUPPORTED : E_PROP_SET_UNSUPPORTED;
}

HRESULT CapturePin::Get(REFGUID propSet, DWORD id, LPVOID, DWORD, LPVOID data, DWORD length, DWORD* returned) {
  if (propSet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (data == nullptr) return E_POINTER;
  // Tested before copying, so a short buffer is left untouched.
  if (length < sizeof(GUID)) return E_UNEXPECTED;
  std::memcpy(data, &category_, sizeof(GUID));
  if (returned != nullptr) *returned = sizeof(GUID);
  return S_OK;
}

HRESULT CapturePin::QuerySupported(REFGUID propSet, DWORD id, DWORD* support) {
  if (propSet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  // A null support is allowed: the return value alone says whether the property exists.
  if (support != nullptr) *support = KSPROPERTY_SUPPORT_GET;
  return S_OK;
}

}  // namespace platform
