// SPDX-License-Identifier: LGPL-2.1-or-later
// Texts for result codes.
#pragma once

#include <platform/export.h>
#include <platform/types.h>

ORVEX_PUBLIC_BEGIN

// Writes the text for `hr` (a sentence of our own wording) into `buffer`, cut to
// maxLength - 1 characters and terminated. Every code of platform/hresult.h has a text;
// others get "Unknown error 0x%08X.". Returns the characters written without the NUL, 0 for
// a null buffer or a zero length.
DWORD AMGetErrorTextA(HRESULT hr, char* buffer, DWORD maxLength);
DWORD AMGetErrorTextW(HRESULT hr, wchar_t* buffer, DWORD maxLength);

ORVEX_PUBLIC_END
