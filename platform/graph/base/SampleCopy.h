// SPDX-License-Identifier: LGPL-2.1-or-later
// Copying a sample's properties (and data) into another sample, for filters that cannot
// pass the sample itself on.
#pragma once

#include <platform/filters.h>

#include <algorithm>
#include <cstring>

namespace platform::detail {

// Times, media times, sync point, preroll, discontinuity and a carried media type.
inline void copySampleProperties(IMediaSample* from, IMediaSample* to) {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  HRESULT hr = from->GetTime(&start, &end);
  if (hr == S_OK) {
    to->SetTime(&start, &end);
  } else if (hr == VFW_S_NO_STOP_TIME) {
    to->SetTime(&start, nullptr);
  }
  hr = from->GetMediaTime(&start, &end);
  if (hr == S_OK) {
    to->SetMediaTime(&start, &end);
  } else if (hr == VFW_S_NO_STOP_TIME) {
    to->SetMediaTime(&start, nullptr);
  }
  to->SetSyncPoint(from->IsSyncPoint() == S_OK);
  to->SetPreroll(from->IsPreroll() == S_OK);
  to->SetDiscontinuity(from->IsDiscontinuity() == S_OK);
  AM_MEDIA_TYPE* type = nullptr;
  if (from->GetMediaType(&type) == S_OK && type != nullptr) {
    to->SetMediaType(type);
    DeleteMediaType(type);
  }
}

// The data as far as it fits, and its length.
inline void copySampleData(IMediaSample* from, IMediaSample* to) {
  BYTE* src = nullptr;
  BYTE* dst = nullptr;
  if (FAILED(from->GetPointer(&src)) || FAILED(to->GetPointer(&dst))) return;
  const LONG length = std::min(from->GetActualDataLength(), to->GetSize());
  if (length > 0) std::memcpy(dst, src, static_cast<std::size_t>(length));
  to->SetActualDataLength(std::max<LONG>(length, 0));
}

}  // namespace platform::detail
