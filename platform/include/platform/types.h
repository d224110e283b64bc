// SPDX-License-Identifier: LGPL-2.1-or-later
// Integer and text types of the platform, with the widths the Windows ABI gives them.
//
// Windows is LLP64: its LONG, ULONG and DWORD are 32 bits wide. Linux is LP64, so these
// typedefs keep the Windows widths explicitly; records and file layouts use them.
#pragma once

#include <platform/export.h>

#include <cstddef>
#include <cstdint>

ORVEX_PUBLIC_BEGIN

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using BOOL = std::int32_t;
using UINT = unsigned int;
using INT = int;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using REFERENCE_TIME = std::int64_t;  // 100-nanosecond units
using __int64 = std::int64_t;         // NOLINT(bugprone-reserved-identifier): the platform's spelling
using HRESULT = std::int32_t;
using SIZE_T = std::size_t;
using LPVOID = void*;
using LPCVOID = const void*;
using PVOID = void*;

// Wide text is wchar_t (UTF-32 on Linux); the platform never uses 16-bit code units in memory.
using WCHAR = wchar_t;
using OLECHAR = wchar_t;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
using BSTR = OLECHAR*;  // length-prefixed, allocated by SysAllocString

// Opaque handles. HWND carries an X11 window id where there is a display.
using HANDLE = void*;
using HMODULE = void*;
using HINSTANCE = void*;
using HWND = void*;
using HKEY = void*;
using LCID = DWORD;

ORVEX_PUBLIC_END

// Macros, as other C libraries (libjpeg, glib) define the same names the same way.
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
