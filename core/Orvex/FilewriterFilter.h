// SPDX-License-Identifier: LGPL-2.1-or-later
// CFilewriterFilter: the platform's file writer (CLSID_FileWriter) as a CFilter.
#pragma once

#include <Orvex/Filter.h>
#include <Orvex/smart_com.h>

#include <platform/export.h>
#include <platform/recording.h>

#include <string>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

// Sets and reads the file the writer writes to through its IFileSinkFilter2. Copies share the
// filter and the file sink. The file is opened when the filter pauses (a file that cannot be
// created fails the pause, and the graph gets EC_ERRORABORT), synced and closed when it stops.
class CFilewriterFilter : public CFilter {
 public:
  // Creates the platform filter (CFilter's errors); the file sink is asked for and not checked.
  CFilewriterFilter();
  CFilewriterFilter(const CFilewriterFilter& other);
  CFilewriterFilter& operator=(CFilewriterFilter& other);
  ~CFilewriterFilter() override;

  // IFileSinkFilter2::SetFileName(name, no type). Throws COrvexException
  // "void\tCFilewriterFilter::setFilename( std::string tmp )" with the result code and error 0
  // when it fails (for example while the writer is not stopped, or for an empty name) or when
  // the filter gave no file sink (E_NOINTERFACE).
  void setFilename(std::wstring name);
  // The name the writer holds; empty when it holds none. Failing GetCurFile: the same exception
  // as setFilename.
  std::wstring getFilename() const;

 private:
  smart_com<IFileSinkFilter2> m_fileSink;
};

}  // namespace Orvex

ORVEX_PUBLIC_END
