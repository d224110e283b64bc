// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/FilewriterFilter.h>

#include <Orvex/MediaTypeImpl.h>
#include <Orvex/OrvexException.h>

#include <platform/com.h>

namespace Orvex {

namespace {

// Both operations report under setFilename's name.
const char* const kText = "void\tCFilewriterFilter::setFilename( std::string tmp )";

}  // namespace

// The query's result is not kept: a null m_fileSink is the sign of failure, and setFilename and
// getFilename turn it into E_NOINTERFACE when they are called.
CFilewriterFilter::CFilewriterFilter() : CFilter(CLSID_FileWriter, std::wstring()) {
  get()->QueryInterface(IID_IFileSinkFilter2, m_fileSink.putVoid());
}

CFilewriterFilter::CFilewriterFilter(const CFilewriterFilter& other) : CFilter(other), m_fileSink(other.m_fileSink) {}

CFilewriterFilter& CFilewriterFilter::operator=(CFilewriterFilter& other) {
  if (this == &other) return *this;
  CFilter::operator=(other);
  m_fileSink = other.m_fileSink;
  return *this;
}

CFilewriterFilter::~CFilewriterFilter() = default;

void CFilewriterFilter::setFilename(std::wstring name) {
  // The null second argument leaves the media type unspecified.
  const HRESULT hr = m_fileSink.isNull() ? E_NOINTERFACE : m_fileSink->SetFileName(name.c_str(), nullptr);
  if (FAILED(hr)) throw COrvexException(kText, hr, 0, __FILE__, __LINE__);
}

std::wstring CFilewriterFilter::getFilename() const {
  // GetCurFile hands over a name allocated with the COM task allocator, which must be copied into
  // the result before it is freed below.
  LPOLESTR fileName = nullptr;
  AM_MEDIA_TYPE mt{};
  const HRESULT hr = m_fileSink.isNull() ? E_NOINTERFACE : m_fileSink->GetCurFile(&fileName, &mt);
  if (FAILED(hr)) throw COrvexException(kText, hr, 0, __FILE__, __LINE__);
  std::wstring result = fileName != nullptr ? std::wstring(fileName) : std::wstring();
  if (fileName != nullptr) CoTaskMemFree(fileName);
  // The returned media type can own a format block, so it is released as well as the name.
  CMediaTypeImpl::freeMediaType(mt);
  return result;
}

}  // namespace Orvex
