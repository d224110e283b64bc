// SPDX-License-Identifier: LGPL-2.1-or-later
// Free helpers of the library: text conversion, GUID text, wide-stream output of narrow text,
// GUIDs and 64-bit integers, result-code texts, and the library's own file.
#pragma once

#include <Orvex/smart_com.h>

#include <platform/export.h>
#include <platform/guid.h>
#include <platform/types.h>

#include <concepts>
#include <ostream>
#include <string>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

// Wide to narrow text through the process's current C locale (LC_CTYPE). The result ends at
// the first NUL of the input; a character the locale cannot represent becomes '?'.
std::string strWCharToString(const std::wstring& text);
// The same conversion, assigned to `out`; returns `out`.
std::string& strWCharToString(const std::wstring& text, std::string& out);

// Narrow to wide text through the process's current C locale. The result ends at the first
// NUL of the input; a byte sequence the locale cannot decode becomes '?'.
std::wstring strStringToWChar(const std::string& text);
// The same conversion, assigned to `out`; returns `out`.
std::wstring& strStringToWChar(const std::string& text, std::wstring& out);

// The registry form of a GUID: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::wstring strGUID(const GUID& id);

// Writes `text` converted with strStringToWChar as one wide string; returns `os`.
std::wostream& operator<<(std::wostream& os, const std::string& text);
// Writes the text up to its NUL as above; a null pointer writes nothing.
std::wostream& operator<<(std::wostream& os, const char* text);
// Writes strGUID(id).
std::wostream& operator<<(std::wostream& os, const GUID& id);

// Writes the signed decimal form of a 64-bit value ("-" for negative values, no fill, no
// grouping), ignoring the stream's number formatting. Declared as a constrained template so
// that `os << value` with the stream's own integer output stays unambiguous; call it as
// `Orvex::operator<<(os, value)` to get this form.
std::wostream& writeInt64(std::wostream& os, __int64 value);
template <std::same_as<__int64> Int>
std::wostream& operator<<(std::wostream& os, Int value) {
  return writeInt64(os, value);
}

// The platform's text for a result code (AMGetErrorTextA, at most 255 characters).
std::string getCOMMessage(HRESULT hr);

// The directory of liborvex's own file, with its trailing '/'.
std::wstring getOrvexModuleDirectory();

// The full path of liborvex's own file.
std::wstring getOrvexModuleFileName();

// The file version of the file at `path` as "a.b.c.d" from its embedded version record, or
// an empty text when the file has none or cannot be read.
std::wstring dumpDLLVersion(const std::wstring& path);

// True when `object` offers at least one property page (false for an empty holder).
bool hasPropertyPage(const smart_com<IUnknown>& object);
// Shows the object's property pages in a modal frame owned by `parent`. Throws
// COrvexException without an error number: "failed to call PropertyPage" when the object
// has no page list (or the holder is empty), "failed to initialize PropertyPage" when the
// list or the frame fails (this platform has no property-page frame).
void callPropertyPage(const smart_com<IUnknown>& object, HWND parent);

}  // namespace Orvex

ORVEX_PUBLIC_END
