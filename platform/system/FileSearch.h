// SPDX-License-Identifier: LGPL-2.1-or-later
// One directory search of _wfindfirst: the matching entries, read and sorted when the search
// starts, handed out one by one.
#pragma once

#include <platform/system.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class FileSearch {
 public:
  // Reads the directory of `pattern` and keeps the entries whose names match its last path
  // element. Null when the directory cannot be read or nothing matches.
  static std::unique_ptr<FileSearch> start(std::wstring_view pattern);

  // '*' matches any run of characters (also none), '?' exactly one; nothing else is special.
  // Case matters, as it does for Linux file names.
  static bool matches(std::wstring_view pattern, std::wstring_view name);

  // The next entry; false at the end.
  bool next(_wfinddata_t& data);

 private:
  FileSearch() = default;

  std::vector<_wfinddata_t> entries_;
  std::size_t position_ = 0;
};

}  // namespace platform
