// SPDX-License-Identifier: LGPL-2.1-or-later
// Version records embedded in our shared libraries, read back from a file by its path.
//
// Each library carries an ELF section ".orvex_version" (made by the build from
// cmake/version_record.c.in): a magic "ORVXVER\0", the record's size, a VS_FIXEDFILEINFO
// and a text naming the module and version.
#pragma once

#include <platform/export.h>
#include <platform/types.h>

ORVEX_PUBLIC_BEGIN

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};

constexpr WORD HIWORD(DWORD v) noexcept { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr WORD LOWORD(DWORD v) noexcept { return static_cast<WORD>(v & 0xFFFF); }

// The size of the file's version record in bytes; 0 when the file has none, is no ELF file
// or cannot be read. *handle (may be null) is set to 0.
DWORD GetFileVersionInfoSizeW(LPCWSTR path, DWORD* handle);
// Copies the version record into `data` (at most `size` bytes). FALSE on failure.
BOOL GetFileVersionInfoW(LPCWSTR path, DWORD handle, DWORD size, LPVOID data);
// Looks up a block of a record read by GetFileVersionInfoW. L"\\" gives the VS_FIXEDFILEINFO
// (*length = its size); L"\\Text" the module text. FALSE for anything else or a damaged record.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length);

ORVEX_PUBLIC_END
