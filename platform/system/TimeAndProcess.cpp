// SPDX-License-Identifier: LGPL-2.1-or-later
// Date and time text, the working directory, tick counts and process identities.
#include "system/Utf8.h"

#include <platform/system.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <sched.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <thread>

namespace {

// Supplies local date and time text, the working directory, a tick count, sleeping and process and
// thread ids under their Windows names, using Linux and standard library calls. The text functions
// fill a buffer of the caller's and return it, or null when they cannot. The narrow and wide
// directory calls share currentDirectory(), whose empty result means failure.
bool localNow(std::tm& parts) {
  const std::time_t now = std::time(nullptr);
  return localtime_r(&now, &parts) != nullptr;
}

std::string currentDirectory() {
  // The buffer comes from malloc and has to be released with free.
  char* path = ::getcwd(nullptr, 0);  // glibc sizes the buffer itself
  if (path == nullptr) return std::string();
  std::string result(path);
  std::free(path);
  return result;
}

}  // namespace

wchar_t* _wstrdate(wchar_t* buffer) {  // NOLINT(bugprone-reserved-identifier)
  if (buffer == nullptr) return nullptr;
  std::tm t{};
  if (!localNow(t)) t = std::tm{};
  // Eight characters and the NUL fill the 9 places, and the remainders keep each field at two
  // digits. 5 March 2024 has tm_mon 2 and tm_year 124, which gives "03/05/24". If the local time
  // is unavailable the zeroed fields give "01/00/00".
  std::swprintf(buffer, 9, L"%02d/%02d/%02d", (t.tm_mon + 1) % 100, t.tm_mday % 100, t.tm_year % 100);
  return buffer;
}

wchar_t* _wstrtime(wchar_t* buffer) {  // NOLINT(bugprone-reserved-identifier)
  if (buffer == nullptr) return nullptr;
  std::tm t{};
  if (!localNow(t)) t = std::tm{};
  std::swprintf(buffer, 9, L"%02d:%02d:%02d", t.tm_hour % 100, t.tm_min % 100, t.tm_sec % 100);
  return buffer;
}

char* _getcwd(char* buffer, int maxLength) {  // NOLINT(bugprone-reserved-identifier)
  if (buffer == nullptr || maxLength <= 0) {
    errno = EINVAL;
    return nullptr;
  }
  const std::string path = currentDirectory();
  // errno stays as getcwd left it.
  if (path.empty()) return nullptr;
  // maxLength includes the NUL, so a path of 4 bytes needs at least 5.
  if (path.size() >= static_cast<std::size_t>(maxLength)) {
    errno = ERANGE;
    return nullptr;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return buffer;
}

wchar_t* _wgetcwd(wchar_t* buffer, int maxLength) {  // NOLINT(bugprone-reserved-identifier)
  if (buffer == nullptr || maxLength <= 0) {
    errno = EINVAL;
    return nullptr;
  }
  const std::string path = currentDirectory();
  if (path.empty()) return nullptr;
  const std::wstring wide = platform::text::fromUtf8(path);
  // The limit counts wide characters, not UTF-8 bytes: a path of 3 bytes that decodes to 2
  // characters fits a maxLength of 3.
  if (wide.size() >= static_cast<std::size_t>(maxLength)) {
    errno = ERANGE;
    return nullptr;
  }
  std::wmemcpy(buffer, wide.c_str(), wide.size() + 1);
  return buffer;
}

ULONGLONG GetTickCount64() {
  using namespace std::chrono;
  // The steady clock does not jump when the wall clock is set, so differences stay usable as
  // durations.
  return static_cast<ULONGLONG>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Wraps after 49.7 days, as on Windows.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();  // Windows gives up the rest of the time slice
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

// The kernel's thread id, which in the main thread equals the process id.
DWORD GetCurrentThreadId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }
