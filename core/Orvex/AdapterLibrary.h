// SPDX-License-Identifier: LGPL-2.1-or-later
// CAdapterLibrary: one loaded plug-in library. Shared through smart_ptr; the last holder
// unloads it. Not copied.
#pragma once

#include <platform/export.h>
#include <platform/types.h>

#include <string>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

class CAdapterLibrary {
 public:
  // Loads the library at `path` (a full path). When it cannot be loaded, writes
  // 'Could not load "<path>"' and a line end to the trace log and throws the plain string
  // "adapter could not be loaded" (a const char*).
  explicit CAdapterLibrary(const std::wstring& path);
  CAdapterLibrary(const CAdapterLibrary&) = delete;
  CAdapterLibrary& operator=(const CAdapterLibrary&) = delete;
  // Unloads the library.
  ~CAdapterLibrary();

  // The address of an exported function, or null when the library has none of that name.
  void* getFunction(const std::string& name) const;
  // Exact, case-sensitive comparison with the loaded path.
  bool hasPath(const std::wstring& path) const { return path_ == path; }
  const std::wstring& getPath() const { return path_; }

 private:
  HMODULE module_ = nullptr;
  std::wstring path_;
};

}  // namespace Orvex

ORVEX_PUBLIC_END
