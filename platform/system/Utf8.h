// SPDX-License-Identifier: LGPL-2.1-or-later
// Text conversions of the system services: wide text (UTF-32 wchar_t) to and from the UTF-8
// the file APIs and the diagnostic channel use, and the process locale for the "A" calls.
#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// Characters that are no Unicode scalar value (surrogates, beyond U+10FFFF) become U+FFFD.
std::string toUtf8(std::wstring_view text);

// Malformed sequences (stray continuation bytes, overlong forms, surrogates, cut sequences)
// become one U+FFFD per maximal ill-formed subpart, as Unicode recommends.
std::wstring fromUtf8(std::string_view text);

// Narrow text in the encoding of the process's LC_CTYPE; bytes it rejects become U+FFFD.
std::wstring fromLocale(std::string_view text);

}  // namespace platform::text
