// SPDX-License-Identifier: LGPL-2.1-or-later
// CMediaTypeImpl: an owned copy of a platform media type, and its wide-stream text form.
#pragma once

#include <platform/export.h>
#include <platform/media.h>

#include <ostream>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

// A media type that owns its format block (exactly when cbFormat is not 0; the block comes
// from CoTaskMemAlloc) and one reference on pUnk (when pUnk is not null). When cbFormat is 0
// a pbFormat value is carried along unchanged and never freed. Adds no field and no virtual
// operation, so a pointer to it can be passed wherever an AM_MEDIA_TYPE* is taken. Every
// operation taking a `const CMediaTypeImpl&` has a twin taking a `const AM_MEDIA_TYPE&` that
// behaves the same. Nothing here throws. Plain value: callers sharing one object between
// threads lock it themselves.
class CMediaTypeImpl : public AM_MEDIA_TYPE {
 public:
  // majortype, subtype and formattype GUID_NULL, bFixedSizeSamples TRUE, every other field 0
  // or null.
  CMediaTypeImpl();
  // Deep copy of `mt` (see copyMediaType).
  CMediaTypeImpl(const AM_MEDIA_TYPE& mt);  // NOLINT(google-explicit-constructor)
  CMediaTypeImpl(const CMediaTypeImpl& mt);
  // Releases the contents (see freeMediaType).
  ~CMediaTypeImpl();

  // Releases the contents and deep-copies `mt` in; assigning the object to itself does
  // nothing. Returns *this.
  CMediaTypeImpl& operator=(const AM_MEDIA_TYPE& mt);
  CMediaTypeImpl& operator=(const CMediaTypeImpl& mt);

  // True when majortype is not GUID_NULL; no other field is looked at.
  bool isValid() const;

  // True when majortype and subtype are both equal. Sample fields, formattype, pUnk and the
  // format block are not compared.
  bool operator==(const AM_MEDIA_TYPE& mt) const;
  bool operator==(const CMediaTypeImpl& mt) const;

  // Like operator==, except that GUID_NULL on either side matches any major type, and
  // likewise for the subtype. formattype and the rest are not compared.
  bool equal_partially(const AM_MEDIA_TYPE& mt) const;
  bool equal_partially(const CMediaTypeImpl& mt) const;

  // The helpers the class is built from; they behave as the platform's CopyMediaType,
  // FreeMediaType and DeleteMediaType (platform/media.h) and are used on media types the
  // platform hands out.
  //
  // Copies every field of `source` over `dest` (dest's old contents are overwritten, not
  // released), gives dest its own CoTaskMemAlloc'ed copy of the format block when cbFormat
  // is not 0 and takes a reference on pUnk. When the block cannot be allocated, or the
  // source claims a block but its pbFormat is null, dest gets cbFormat 0 and pbFormat null
  // but still holds its pUnk reference. Copying a media type onto itself does nothing.
  // Reports nothing.
  static void copyMediaType(AM_MEDIA_TYPE& dest, const AM_MEDIA_TYPE& source);
  // Frees the format block when cbFormat is not 0 and releases pUnk when it is set, leaving
  // cbFormat 0 and pbFormat and pUnk null. A pbFormat with cbFormat 0 is left as it is.
  static void freeMediaType(AM_MEDIA_TYPE& mt);
  // For a media type whose structure the platform allocated: frees its contents, then the
  // structure itself with CoTaskMemFree. Null is accepted and ignored.
  static void deleteMediaType(AM_MEDIA_TYPE* mt);
};

// Writes the eleven-line tagged text form of `mt` ("<AM_MEDIA_TYPE>", one line per field
// with the GUIDs in strGUID form, the BOOLs and sizes as decimal integers and the two
// pointers as the stream prints an untyped pointer, "</AM_MEDIA_TYPE>"). The contents of the
// format block are never written. Returns `out`.
std::wostream& operator<<(std::wostream& out, const AM_MEDIA_TYPE& mt);

}  // namespace Orvex

ORVEX_PUBLIC_END
