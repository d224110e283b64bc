// SPDX-License-Identifier: LGPL-2.1-or-later
// Operating-system services the library uses, in their Windows form: module file names,
// shared-library loading, directory search, the per-user settings ("registry"), debugger
// output, message boxes, and date and time text.
#pragma once

#include <platform/export.h>
#include <platform/types.h>

#include <cstdint>
#include <functional>
#include <string>

ORVEX_PUBLIC_BEGIN

// ---- Module file names (dladdr) -------------------------------------------------------
enum : DWORD {
  GET_MODULE_HANDLE_EX_FLAG_PIN = 0x1,
  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2,
  GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4,
};
inline constexpr DWORD MAX_PATH = 260;

// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, `name` is an address inside the wanted module
// (cast to LPCWSTR) and *module receives that module's handle. Without the flag, `name` is a
// file name of a loaded library, or null for the main program. FALSE when nothing matches.
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module);
// The absolute path of a module's file ('/' separators), null module = the main program.
// Copies at most size - 1 characters and a NUL; returns the characters copied (without the
// NUL), `size` when the path was cut, 0 on failure.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);

// ---- Shared libraries (dlopen) --------------------------------------------------------
// Loads a shared library by path; null on failure (GetLastError tells, the diagnostic
// channel says why).
HMODULE LoadLibraryW(LPCWSTR path);
// Looks up an exported (undecorated, C-linkage) symbol; null when there is none.
void* GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
DWORD GetLastError();
void SetLastError(DWORD error);

// ---- Directory search -----------------------------------------------------------------
inline constexpr unsigned _A_NORMAL = 0x00;  // NOLINT(bugprone-reserved-identifier)
inline constexpr unsigned _A_RDONLY = 0x01;  // NOLINT(bugprone-reserved-identifier)
inline constexpr unsigned _A_SUBDIR = 0x10;  // NOLINT(bugprone-reserved-identifier)

struct _wfinddata_t {  // NOLINT(bugprone-reserved-identifier)
  unsigned attrib;
  std::int64_t time_create;
  std::int64_t time_access;
  std::int64_t time_write;
  std::uint64_t size;
  wchar_t name[MAX_PATH];
};

// Finds the entries of a directory that match a pattern ("dir/*.vda": '*' and '?' in the
// last path element only), in ascending order of their names (stable across calls).
// Returns a search handle, or -1 when nothing matches or the directory cannot be read.
std::intptr_t _wfindfirst(const wchar_t* pattern, _wfinddata_t* data);  // NOLINT
// 0 and the next entry, or -1 at the end.
int _wfindnext(std::intptr_t handle, _wfinddata_t* data);  // NOLINT
int _findclose(std::intptr_t handle);                      // NOLINT

// ---- Per-user settings and the class registry -----------------------------------------
// HKEY_CURRENT_USER is backed by ${XDG_CONFIG_HOME:-$HOME/.config}/Pentavo/registry.ini, one
// section per key path ("[Software\Pentavo]"), "name=value" lines. A value of decimal digits
// (fitting 32 bits) reads as REG_DWORD, anything else as REG_SZ. A missing or unreadable file
// has no keys. HKEY_CLASSES_ROOT answers "CLSID\{...}" keys from the class registry: their
// default value is the registered class name; it is read-only.
// The predefined keys are handle values, not pointers to anything.
inline HKEY const HKEY_CLASSES_ROOT =
    reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u));  // NOLINT(performance-no-int-to-ptr)
inline HKEY const HKEY_CURRENT_USER =
    reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u));  // NOLINT(performance-no-int-to-ptr)

using REGSAM = DWORD;
enum : DWORD {
  KEY_QUERY_VALUE = 0x0001,
  KEY_SET_VALUE = 0x0002,
  KEY_READ = 0x20019,
  KEY_WRITE = 0x20006,
  KEY_ALL_ACCESS = 0xF003F,
};
enum : DWORD { REG_NONE = 0, REG_SZ = 1, REG_BINARY = 3, REG_DWORD = 4 };
enum : LONG {
  ERROR_SUCCESS = 0,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_PATH_NOT_FOUND = 3,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_HANDLE = 6,
  ERROR_NOT_ENOUGH_MEMORY = 8,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_MOD_NOT_FOUND = 126,
  ERROR_PROC_NOT_FOUND = 127,
  ERROR_MORE_DATA = 234,
};

// Opens an existing key. ERROR_FILE_NOT_FOUND when the key does not exist.
LONG RegOpenKeyExW(HKEY parent, LPCWSTR subKey, DWORD options, REGSAM access, HKEY* result);
// Opens a key, creating it when needed (HKEY_CURRENT_USER only).
LONG RegCreateKeyExW(HKEY parent, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                     void* security, HKEY* result, DWORD* disposition);
// Reads a value (null or empty name = the key's default value). `type` and `data` may be
// null; *dataSize is in bytes and receives the value's size. ERROR_MORE_DATA when the buffer
// is too small, ERROR_FILE_NOT_FOUND when there is no such value. REG_SZ data is wchar_t
// text with its NUL.
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize);
// Reads the default value of `subKey` as text into `value` (*size in bytes).
LONG RegQueryValueW(HKEY key, LPCWSTR subKey, LPWSTR value, LONG* size);
// Writes a REG_SZ or REG_DWORD value and saves the settings file at once.
LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegDeleteValueW(HKEY key, LPCWSTR valueName);
LONG RegCloseKey(HKEY key);

namespace platform {
// The settings file that backs HKEY_CURRENT_USER, as it would be opened now.
std::string settingsFilePath();
}  // namespace platform

// ---- Debugger output and message boxes ------------------------------------------------
// Sends text to the diagnostic channel as it stands (platform/diagnostics.h).
void OutputDebugStringW(LPCWSTR text);
void OutputDebugStringA(LPCSTR text);

enum : UINT {
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_YESNO = 0x4,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// Shows a message: passes it to the installed message sink, or, without one, writes
// "caption: text" to the diagnostic channel and to stderr and answers IDOK.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

namespace platform {
// An application's own handler for message boxes; returns the button pressed (IDOK ...).
using MessageSink = std::function<int(const std::wstring& text, const std::wstring& caption, UINT type)>;
// Installs a handler (an empty one restores the default); returns the previous one.
MessageSink setMessageSink(MessageSink sink);
}  // namespace platform

// ---- Date, time, working directory ------------------------------------------------------
// Local date as "MM/DD/YY" into a buffer of at least 9 characters; returns `buffer`.
wchar_t* _wstrdate(wchar_t* buffer);  // NOLINT(bugprone-reserved-identifier)
// Local time as "HH:MM:SS" (24-hour) into a buffer of at least 9 characters; returns `buffer`.
wchar_t* _wstrtime(wchar_t* buffer);  // NOLINT(bugprone-reserved-identifier)
// The current directory into `buffer` (at most maxLength - 1 characters and a NUL); null when
// it cannot be determined or does not fit.
char* _getcwd(char* buffer, int maxLength);         // NOLINT(bugprone-reserved-identifier)
wchar_t* _wgetcwd(wchar_t* buffer, int maxLength);  // NOLINT(bugprone-reserved-identifier)

// Milliseconds of a monotonic clock.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
void Sleep(DWORD milliseconds);
DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();

ORVEX_PUBLIC_END
