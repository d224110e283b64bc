// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/AdapterLoader.h>

#include <platform/system.h>

#include <vector>

namespace Orvex {

// Collects plug-in libraries from one directory into a list of counted pointers, which copies
// share. loadAdapters walks the matching files and appends those whose full path the list lacks,
// so a repeated call adds nothing twice.
CAdapterLoader::CAdapterLoader() = default;

CAdapterLoader::CAdapterLoader(const CAdapterLoader& other) : libraries_(other.libraries_) {}

CAdapterLoader& CAdapterLoader::operator=(const CAdapterLoader& other) {
  if (this != &other) libraries_ = other.libraries_;
  return *this;
}

CAdapterLoader::~CAdapterLoader() = default;

void CAdapterLoader::loadAdapters(const std::wstring& extension, const std::wstring& directory) {
  // An empty directory would search the working directory: plug-ins come only from ours.
  if (directory.empty()) return;
  const std::wstring pattern = directory + L"*." + extension;
  _wfinddata_t found{};
  const std::intptr_t search = _wfindfirst(pattern.c_str(), &found);
  if (search == -1) return;
  do {
    // The try sits inside the loop so that one failing file neither ends the search nor skips
    // _findclose.
    try {
      const std::wstring path = directory + found.name;
      bool known = false;
      for (const smart_ptr<CAdapterLibrary>& library : libraries_) known = known || library->hasPath(path);
      if (!known) libraries_.push_back(smart_ptr<CAdapterLibrary>(new CAdapterLibrary(path)));
    } catch (...) {  // NOLINT(bugprone-empty-catch): a plug-in that fails is skipped
    }
  } while (_wfindnext(search, &found) == 0);
  _findclose(search);
}

}  // namespace Orvex
