// SPDX-License-Identifier: LGPL-2.1-or-later
#include <platform/base/OwnedMediaType.h>
#include <platform/com.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace platform {

namespace {
// Manages media types whose format block lives in COM task memory, and answers questions about
// them. OwnedMediaType owns one such block: members that replace the type free the old block, and
// an all-zero type stands for empty, so clearing it again does no harm. The free functions below
// only read the types they are given; those that look inside a video format check its type and
// length before treating the bytes as a header.
AM_MEDIA_TYPE zeroType() noexcept {
  AM_MEDIA_TYPE mt;
  std::memset(&mt, 0, sizeof mt);
  return mt;
}
}  // namespace

OwnedMediaType::OwnedMediaType() noexcept : mt_(zeroType()) {}

// The type must be zeroed before assign, which frees what mt_ holds.
OwnedMediaType::OwnedMediaType(const AM_MEDIA_TYPE& mt) : mt_(zeroType()) { assign(mt); }

OwnedMediaType::OwnedMediaType(const OwnedMediaType& other) : mt_(zeroType()) { assign(other.mt_); }

// Zeroing the source leaves the block with one owner, so the other destructor frees nothing.
OwnedMediaType::OwnedMediaType(OwnedMediaType&& other) noexcept : mt_(std::exchange(other.mt_, zeroType())) {}

OwnedMediaType& OwnedMediaType::operator=(const OwnedMediaType& other) {
  if (this != &other) assign(other.mt_);
  return *this;
}

OwnedMediaType& OwnedMediaType::operator=(OwnedMediaType&& other) noexcept {
  // Without this test a self-move would free the very block it is about to keep.
  if (this != &other) {
    clear();
    mt_ = std::exchange(other.mt_, zeroType());
  }
  return *this;
}

OwnedMediaType::~OwnedMediaType() { clear(); }

HRESULT OwnedMediaType::assign(const AM_MEDIA_TYPE& mt) {
  if (&mt == &mt_) return S_OK;
  AM_MEDIA_TYPE copy = zeroType();
  // Copied before the old type is freed, because the source may share this object's format block.
  // The old type goes even if the copy fails.
  HRESULT hr = CopyMediaType(&copy, &mt);
  clear();
  mt_ = copy;
  return hr;
}

// Takes over the caller's block without copying it; the caller's structure is left empty and must
// not be relied on for the format afterwards.
void OwnedMediaType::adopt(AM_MEDIA_TYPE& mt) noexcept {
  clear();
  mt_ = std::exchange(mt, zeroType());
}

void OwnedMediaType::clear() noexcept {
  FreeMediaType(mt_);
  mt_ = zeroType();
}

// Replaces only the format. The new block is filled before the old one is freed, so running out of
// memory changes nothing and the source may lie inside the old block. A null source gives zeros,
// and a size of 0 leaves no block.
HRESULT OwnedMediaType::setFormat(REFGUID formatType, const void* block, ULONG size) {
  BYTE* bytes = nullptr;
  if (size != 0) {
    bytes = static_cast<BYTE*>(CoTaskMemAlloc(size));
    if (bytes == nullptr) return E_OUTOFMEMORY;
    if (block != nullptr) {
      std::memcpy(bytes, block, size);
    } else {
      std::memset(bytes, 0, size);
    }
  }
  if (mt_.cbFormat != 0) CoTaskMemFree(mt_.pbFormat);
  mt_.formattype = formatType;
  mt_.cbFormat = size;
  mt_.pbFormat = bytes;
  return S_OK;
}

HRESULT OwnedMediaType::copyTo(AM_MEDIA_TYPE* dest) const { return CopyMediaType(dest, &mt_); }

AM_MEDIA_TYPE* OwnedMediaType::create() const { return CreateMediaType(&mt_); }

bool isPartialMediaType(const AM_MEDIA_TYPE& mt) noexcept {
  return mt.majortype == GUID_NULL || mt.subtype == GUID_NULL || mt.formattype == GUID_NULL;
}

// GUID_NULL in the partial type matches anything. If its format type is given without a block, any
// block of that format type matches; if the format type is GUID_NULL, its block is ignored.
bool matchesPartialMediaType(const AM_MEDIA_TYPE& mt, const AM_MEDIA_TYPE& partial) noexcept {
  if (partial.majortype != GUID_NULL && partial.majortype != mt.majortype) return false;
  if (partial.subtype != GUID_NULL && partial.subtype != mt.subtype) return false;
  if (partial.formattype != GUID_NULL) {
    if (partial.formattype != mt.formattype) return false;
    if (partial.cbFormat != 0) {
      if (partial.cbFormat != mt.cbFormat || partial.pbFormat == nullptr || mt.pbFormat == nullptr) return false;
      if (std::memcmp(partial.pbFormat, mt.pbFormat, mt.cbFormat) != 0) return false;
    }
  }
  return true;
}

// Sample size and the fixed-size and compression flags are not compared, so types that differ only
// there count as equal.
bool mediaTypesEqual(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) noexcept {
  if (a.majortype != b.majortype || a.subtype != b.subtype || a.formattype != b.formattype) return false;
  if (a.cbFormat != b.cbFormat) return false;
  if (a.cbFormat == 0) return true;
  return a.pbFormat != nullptr && b.pbFormat != nullptr && std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

// For formats other than the two video ones, only a length without a pointer is refused.
bool isWellFormedMediaType(const AM_MEDIA_TYPE& mt) noexcept {
  if (mt.cbFormat != 0 && mt.pbFormat == nullptr) return false;
  if (mt.formattype == FORMAT_VideoInfo) return mt.cbFormat >= sizeof(VIDEOINFOHEADER);
  if (mt.formattype == FORMAT_VideoInfo2) return mt.cbFormat >= sizeof(VIDEOINFOHEADER2);
  return true;
}

// The result points into the type's own block, so it is valid only as long as that block is.
const BITMAPINFOHEADER* bitmapHeaderOf(const AM_MEDIA_TYPE& mt) noexcept {
  if (mt.pbFormat == nullptr) return nullptr;
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  }
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  }
  return nullptr;
}

// In units of 100 ns: 25 frames a second is 400'000. Zero means that no duration could be read.
REFERENCE_TIME frameDurationOf(const AM_MEDIA_TYPE& mt) noexcept {
  if (mt.pbFormat == nullptr) return 0;
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
  }
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    return reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->AvgTimePerFrame;
  }
  return 0;
}

// Tries the type's own sample size, then the header's image size, then works it out from the
// dimensions. Zero means unknown.
LONG sampleSizeOf(const AM_MEDIA_TYPE& mt) noexcept {
  if (mt.lSampleSize > 0 && mt.lSampleSize <= 0x7FFFFFFF) return static_cast<LONG>(mt.lSampleSize);
  const BITMAPINFOHEADER* bih = bitmapHeaderOf(mt);
  if (bih == nullptr) return 0;
  if (bih->biSizeImage > 0 && bih->biSizeImage <= 0x7FFFFFFF) return static_cast<LONG>(bih->biSizeImage);
  if (bih->biCompression != BI_RGB && bih->biCompression != BI_BITFIELDS) return 0;
  // Uncompressed rows are padded to 32 bits. Widths of 0 or less, and sizes past 2^31 - 1
  // (checked before the product, which could overflow), have no size.
  if (bih->biWidth <= 0) return 0;
  // A width of 5 at 24 bits is 120 bits, which rounds up to 4 units of 32 bits, or 16 bytes.
  const long long stride = ((static_cast<long long>(bih->biWidth) * bih->biBitCount + 31) / 32) * 4;
  // The height is negative for top-down images; -10 still counts as 10 rows, giving 160 bytes with
  // that stride.
  const long long rows = std::llabs(static_cast<long long>(bih->biHeight));
  // A bit count of 0 gives a stride of 0, which must be caught before the division.
  if (stride == 0 || rows > 0x7FFFFFFF / stride) return 0;
  return static_cast<LONG>(stride * rows);
}

}  // namespace platform
