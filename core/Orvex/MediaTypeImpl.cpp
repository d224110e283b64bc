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

void CMediaTypeImpl::copyMediaType(AM_MEDIA_TYPE& dest, const AM_MEDIA_TYPE& source) {
  // Copying onto itself would orphan the block and take a reference nobody releases.
  if (&dest == &source) return;
  dest = source;
  if (source.cbFormat != 0) {
    // A source that claims a block but has none would make memcpy read from null.
    void* block = source.pbFormat != nullptr ? CoTaskMemAlloc(source.cbFormat) : nullptr;
    if (block != nullptr) {
      std::memcpy(block, source.pbFormat, source.cbFormat);
      dest.pbFormat = static_cast<BYTE*>(block);
    } else {
      dest.cbFormat = 0;
      dest.pbFormat = nullptr;
    }
  }
  // Taken even without a block, so that releasing the copy later stays balanced.
  if (dest.pUnk != nullptr) dest.pUnk->AddRef();
}

void CMediaTypeImpl::freeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.cbFormat != 0) {
    CoTaskMemFree(mt.pbFormat);
    mt.cbFormat = 0;
    mt.pbFormat = nullptr;
  }
  if (mt.pUnk != nullptr) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

void CMediaTypeImpl::deleteMediaType(AM_MEDIA_TYPE* mt) {
  if (mt == nullptr) return;
  freeMediaType(*mt);
  CoTaskMemFree(mt);
}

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
