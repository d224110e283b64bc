// SPDX-License-Identifier: LGPL-2.1-or-later
#include "system/FileSearch.h"

#include "system/Utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>

namespace platform {

namespace {

// statx gives the birth time where the file system keeps one; -1 otherwise, as Windows
// reports for file systems without a creation time.
bool describe(int dirFd, const std::string& name, _wfinddata_t& data) {
  struct statx st {};
  // Follows symbolic links as Windows reports the target; a dangling link is described itself.
  if (statx(dirFd, name.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0 &&
      statx(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    return false;  // gone since readdir
  }
  data.attrib = _A_NORMAL;
  if (S_ISDIR(st.stx_mode)) data.attrib |= _A_SUBDIR;
  if ((st.stx_mode & S_IWUSR) == 0) data.attrib |= _A_RDONLY;
  data.time_create = (st.stx_mask & STATX_BTIME) != 0 ? st.stx_btime.tv_sec : -1;
  data.time_access = st.stx_atime.tv_sec;
  data.time_write = st.stx_mtime.tv_sec;
  data.size = S_ISDIR(st.stx_mode) ? 0 : st.stx_size;
  return true;
}

struct SearchTable {
  std::mutex mutex;
  std::intptr_t nextHandle = 1;
  std::map<std::intptr_t, std::unique_ptr<FileSearch>> searches;
};

SearchTable& searchTable() {
  static SearchTable* table = new SearchTable;  // outlives static destructors that search
  return *table;
}

}  // namespace

bool FileSearch::matches(std::wstring_view pattern, std::wstring_view name) {
  // Greedy matching that backtracks to the last '*' only: at worst pattern length × name length.
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t starP = std::wstring_view::npos;
  std::size_t starN = 0;
  while (n < name.size()) {
    // '*' first: a name may hold a '*' itself, which must not be taken as a literal match.
    if (p < pattern.size() && pattern[p] == L'*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (starP != std::wstring_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

std::unique_ptr<FileSearch> FileSearch::start(std::wstring_view pattern) {
  const std::size_t slash = pattern.rfind(L'/');
  std::wstring_view namePattern = pattern;
  std::string directory = ".";
  if (slash != std::wstring_view::npos) {
    namePattern = pattern.substr(slash + 1);
    directory = slash == 0 ? "/" : text::toUtf8(pattern.substr(0, slash));
  }
  if (namePattern.empty()) return nullptr;

  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return nullptr;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {  // NOLINT(concurrency-mt-unsafe): this call's own DIR
    const std::string name = entry->d_name;
    // "." and ".." are no entries a caller wants; Windows code skips them anyway.
    if (name == "." || name == "..") continue;
    if (matches(namePattern, text::fromUtf8(name))) names.push_back(name);
  }
  // std::string compares as unsigned bytes: the order of the UTF-8 names.
  std::sort(names.begin(), names.end());

  std::unique_ptr<FileSearch> search(new FileSearch);
  const int dirFd = dirfd(dir);
  for (const std::string& name : names) {
    const std::wstring wide = text::fromUtf8(name);
    if (wide.size() >= MAX_PATH) continue;  // cannot be handed out whole
    _wfinddata_t data{};
    if (!describe(dirFd, name, data)) continue;
    wide.copy(data.name, wide.size());
    data.name[wide.size()] = L'\0';
    search->entries_.push_back(data);
  }
  closedir(dir);
  if (search->entries_.empty()) return nullptr;
  return search;
}

bool FileSearch::next(_wfinddata_t& data) {
  if (position_ >= entries_.size()) return false;
  data = entries_[position_++];
  return true;
}

}  // namespace platform

using platform::FileSearch;

std::intptr_t _wfindfirst(const wchar_t* pattern, _wfinddata_t* data) {  // NOLINT
  if (pattern == nullptr || data == nullptr) {
    errno = EINVAL;
    return -1;
  }
  std::unique_ptr<FileSearch> search = FileSearch::start(pattern);
  if (search == nullptr || !search->next(*data)) {
    errno = ENOENT;
    return -1;
  }
  auto& table = platform::searchTable();
  std::lock_guard lock(table.mutex);
  const std::intptr_t handle = table.nextHandle++;
  table.searches.emplace(handle, std::move(search));
  return handle;
}

int _wfindnext(std::intptr_t handle, _wfinddata_t* data) {  // NOLINT
  if (data == nullptr) {
    errno = EINVAL;
    return -1;
  }
  auto& table = platform::searchTable();
  std::lock_guard lock(table.mutex);
  auto it = table.searches.find(handle);
  if (it == table.searches.end()) {
    errno = EINVAL;
    return -1;
  }
  if (!it->second->next(*data)) {
    errno = ENOENT;
    return -1;
  }
  return 0;
}

int _findclose(std::intptr_t handle) {  // NOLINT
  std::unique_ptr<FileSearch> search;   // destroyed after the lock is released
  auto& table = platform::searchTable();
  std::lock_guard lock(table.mutex);
  auto it = table.searches.find(handle);
  if (it == table.searches.end()) {
    errno = EINVAL;
    return -1;
  }
  search = std::move(it->second);
  table.searches.erase(it);
  return 0;
}
