// SPDX-License-Identifier: LGPL-2.1-or-later
// An AM_MEDIA_TYPE that owns what it points to, and the rules the engine applies to media
// types (partial types, well-formed format blocks, sample sizes).
#pragma once

#include <platform/export.h>
#include <platform/media.h>

ORVEX_PUBLIC_BEGIN

namespace platform {

// Owns its format block (CoTaskMemAlloc'ed) and its pUnk reference; copies are deep. A
// default-constructed type has GUID_NULL major, sub and format type and no block.
class OwnedMediaType {
 public:
  OwnedMediaType() noexcept;
  // A deep copy. When the block cannot be allocated the copy has none (valid() is false).
  explicit OwnedMediaType(const AM_MEDIA_TYPE& mt);
  OwnedMediaType(const OwnedMediaType& other);
  OwnedMediaType(OwnedMediaType&& other) noexcept;
  OwnedMediaType& operator=(const OwnedMediaType& other);
  OwnedMediaType& operator=(OwnedMediaType&& other) noexcept;
  ~OwnedMediaType();

  const AM_MEDIA_TYPE& get() const noexcept { return mt_; }
  AM_MEDIA_TYPE& get() noexcept { return mt_; }
  const AM_MEDIA_TYPE* operator->() const noexcept { return &mt_; }
  AM_MEDIA_TYPE* operator->() noexcept { return &mt_; }

  // Replaces the contents with a deep copy (E_OUTOFMEMORY leaves no block).
  HRESULT assign(const AM_MEDIA_TYPE& mt);
  // Takes over the contents of `mt` (which is zeroed); no copy.
  void adopt(AM_MEDIA_TYPE& mt) noexcept;
  // Frees the block and pUnk, and zeroes everything.
  void clear() noexcept;
  // Sets the format type and a copy of `size` bytes of `block` (null block: zeroed bytes).
  HRESULT setFormat(REFGUID formatType, const void* block, ULONG size);
  // The format block as T, or null when it is shorter than T.
  template <class T>
  const T* formatAs() const noexcept {
    return mt_.pbFormat != nullptr && mt_.cbFormat >= sizeof(T) ? reinterpret_cast<const T*>(mt_.pbFormat) : nullptr;
  }

  // Deep copy into a caller-owned structure (the caller frees it with FreeMediaType).
  HRESULT copyTo(AM_MEDIA_TYPE* dest) const;
  // A CoTaskMemAlloc'ed copy (DeleteMediaType), or null.
  AM_MEDIA_TYPE* create() const;

 private:
  AM_MEDIA_TYPE mt_;
};

// A partial type leaves the major type, subtype or format type GUID_NULL.
bool isPartialMediaType(const AM_MEDIA_TYPE& mt) noexcept;
// True when every field that `partial` sets (major, sub and format type, and a format block
// when it has one) equals that of `mt`. GUID_NULL matches anything.
bool matchesPartialMediaType(const AM_MEDIA_TYPE& mt, const AM_MEDIA_TYPE& partial) noexcept;
// Same major, sub and format type and the same format bytes.
bool mediaTypesEqual(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) noexcept;
// False when the format block is shorter than its format type needs (VIDEOINFOHEADER 88
// bytes, VIDEOINFOHEADER2 112), or cbFormat is set without a block. The engine refuses such
// types before any filter code sees them.
bool isWellFormedMediaType(const AM_MEDIA_TYPE& mt) noexcept;
// The bitmap header of a FORMAT_VideoInfo or FORMAT_VideoInfo2 type; null for others.
const BITMAPINFOHEADER* bitmapHeaderOf(const AM_MEDIA_TYPE& mt) noexcept;
// AvgTimePerFrame of a video type, 0 when there is none.
REFERENCE_TIME frameDurationOf(const AM_MEDIA_TYPE& mt) noexcept;
// Bytes one sample needs: lSampleSize when set, otherwise the image size of a video format
// (biSizeImage, or computed for uncompressed RGB); 0 when unknown.
LONG sampleSizeOf(const AM_MEDIA_TYPE& mt) noexcept;

}  // namespace platform

ORVEX_PUBLIC_END
