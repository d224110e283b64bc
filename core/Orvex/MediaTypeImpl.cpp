// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/MediaTypeImpl.h>

#include <Orvex/utils.h>

#include <platform/com.h>

#include <cstring>

namespace Orvex {

namespace {

bool matchesOrNull(const GUID& a, const GUID& b) { return a == b || a == GUID_NULL || b == GUID_NULL; }

}  // namespace

CMediaTypeImpl::CMediaTypeImpl() : AM_MEDIA_TYPE() {
  majortype = GUID_NULL;
  subtype = GUID_NULL;
  bFixedSizeSamples = TRUE;
  bTemporalCompression = FALSE;
  lSampleSize = 0;
  formattype = GUID_NULL;
  pUnk = nullptr;
  cbFormat = 0;
  pbFormat = nullptr;
}

CMediaTypeImpl::CMediaTypeImpl(const AM_MEDIA_TYPE& mt) : AM_MEDIA_TYPE() { copyMediaType(*this, mt); }

// The base is not copied member-wise: copyMediaType fills it and duplicates the block.
CMediaTypeImpl::CMediaTypeImpl(const CMediaTypeImpl& mt)  // NOLINT(bugprone-copy-constructor-init)
    : AM_MEDIA_TYPE() {
  copyMediaType(*this, mt);
}

CMediaTypeImpl::~CMediaTypeImpl() { freeMediaType(*this); }

CMediaTypeImpl& CMediaTypeImpl::operator=(const AM_MEDIA_TYPE& mt) {
  // Releasing first would free the very block and reference we are about to copy.
  if (&mt == static_cast<const AM_MEDIA_TYPE*>(this)) return *this;
  freeMediaType(*this);
  copyMediaType(*this, mt);
  return *this;
}

CMediaTypeImpl& CMediaTypeImpl::operator=(const CMediaTypeImpl& mt) {
  return operator=(static_cast<const AM_MEDIA_TYPE&>(mt));
}

bool CMediaTypeImpl::isValid() const { return majortype != GUID_NULL; }

bool CMediaTypeImpl::operator==(const AM_MEDIA_TYPE& mt) const {
  return majortype == mt.majortype && subtype == mt.subtype;
}

bool CMediaTypeImpl::operator==(const CMediaTypeImpl& mt) const {
  return operator==(static_cast<const AM_MEDIA_TYPE&>(mt));
}

bool CMediaTypeImpl::equal_partially(const AM_MEDIA_TYPE& mt) const {
  return matchesOrNull(majortype, mt.majortype) && matchesOrNull(subtype, mt.subtype);
}

bool CMediaTypeImpl::equal_partially(const CMediaTypeImpl& mt) const {
  return equal_partially(static_cast<const AM_MEDIA_TYPE&>(mt));
}

// One implementation of the ownership rules: the platform's helpers. A copy never reports a
// failure here; its result is complete but for the format block.
void CMediaTypeImpl::copyMediaType(AM_MEDIA_TYPE& dest, const AM_MEDIA_TYPE& source) { CopyMediaType(&dest, &source); }

void CMediaTypeImpl::freeMediaType(AM_MEDIA_TYPE& mt) { FreeMediaType(mt); }

void CMediaTypeImpl::deleteMediaType(AM_MEDIA_TYPE* mt) { DeleteMediaType(mt); }

std::wostream& operator<<(std::wostream& out, const AM_MEDIA_TYPE& mt) {
  // Inside namespace Orvex the narrow-text and GUID inserters of utils.h are the ones chosen
  // (a non-template beats the standard library's char-widening template).
  constexpr const char* close = "\"/>\n";
  out << "<AM_MEDIA_TYPE>\n";
  out << "<majortype guid=\"" << mt.majortype << close;
  out << "<subtype guid=\"" << mt.subtype << close;
  out << "<bFixedSizeSamples value=\"" << mt.bFixedSizeSamples << close;
  out << "<bTemporalCompression value=\"" << mt.bTemporalCompression << close;
  out << "<lSampleSize value=\"" << mt.lSampleSize << close;
  out << "<formattype guid=\"" << mt.formattype << close;
  // Addresses, never contents: the casts keep any character-pointer inserter away.
  out << "<pUnk value=\"" << static_cast<const void*>(mt.pUnk) << close;
  out << "<cbFormat value=\"" << mt.cbFormat << close;
  out << "<pbFormat ptr=\"" << static_cast<const void*>(mt.pbFormat) << close;
  out << "</AM_MEDIA_TYPE>\n";
  return out;
}

}  // namespace Orvex
