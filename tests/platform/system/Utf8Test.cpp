// SPDX-License-Identifier: LGPL-2.1-or-later
#include "system/Utf8.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

using platform::text::fromLocale;
using platform::text::fromUtf8;
using platform::text::toUtf8;

// Compares the text conversions with fixed literals: UTF-8 to wide and back, then the current
// locale's encoding to wide. The cases feed in valid, malformed and out-of-range values and expect
// a replacement character wherever nothing valid can be decoded. They hold one code point per wide
// character, so wchar_t must be 32 bits, as on Linux.
constexpr wchar_t R = 0xFFFD;

TEST(Utf8, RoundTripsEveryEncodedLength) {
  // These characters encode to 1, 2, 3, 4 and 4 bytes; the last is the highest code point Unicode
  // allows.
  const std::wstring text = {L'a', 0xE9, 0x20AC, 0x1F600, 0x10FFFF};
  const std::string bytes = toUtf8(text);
  EXPECT_EQ(bytes, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
  EXPECT_EQ(fromUtf8(bytes), text);
}

TEST(Utf8, MalformedInputBecomesReplacementCharacters) {
  struct Case {
    const char* what;
    std::string bytes;
    std::wstring expected;
  };
  const Case cases[] = {
      {"stray continuation", "a\x80z", {L'a', R, L'z'}},
      {"overlong slash", "\xC0\xAF", {R, R}},
      {"overlong three-byte", "\xE0\x80\xAF", {R, R, R}},
      {"surrogate", "\xED\xA0\x80", {R, R, R}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
      {"invalid lead", "\xFF", {R}},
      // A cut sequence is one maximal subpart: one replacement, the next byte is kept.
      {"cut in the middle", "\xE2\x82z", {R, L'z'}},
      {"cut at the end", std::string("x\xF0\x9F\x98"), {L'x', R}},
      {"embedded NUL kept", std::string("a\0b", 3), {L'a', L'\0', L'b'}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fromUtf8(c.bytes), c.expected) << c.what;
  }
}

TEST(Utf8, WideValuesThatAreNoCharactersEncodeAsReplacement) {
  // A lone surrogate, the first value past U+10FFFF and a negative one each become EF BF BD, which
  // is U+FFFD in UTF-8.
  const std::wstring text = {0xD800, L'x', static_cast<wchar_t>(0x110000), static_cast<wchar_t>(-1)};
  EXPECT_EQ(toUtf8(text), "\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, LocaleConversionReplacesWhatTheLocaleRejects) {
  // The C locale knows ASCII only; a test program never leaves it unless it asks.
  ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
  EXPECT_EQ(fromLocale("plain"), L"plain");
  // The C locale takes the two bytes of one UTF-8 character separately, hence two replacements.
  EXPECT_EQ(fromLocale("a\xC3\xA9"), (std::wstring{L'a', R, R}));
}

}  // namespace
