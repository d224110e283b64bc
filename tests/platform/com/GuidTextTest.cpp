// SPDX-License-Identifier: LGPL-2.1-or-later
#include <platform/com.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// All sixteen bytes differ, so a swapped byte or field shows in the text.
ORVEX_DEFINE_GUID(kSample, 0x0123ABCD, 0x4567, 0x89EF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10);
// The text has 38 characters: 32 digits, four dashes and two braces. The buffer sizes in the tests
// below follow from this.
constexpr const wchar_t* kSampleText = L"{0123ABCD-4567-89EF-FEDC-BA9876543210}";

TEST(GuidText, StringFromClsidIsUpperCaseRegistryForm) {
  LPOLESTR text = nullptr;
  ASSERT_EQ(StringFromCLSID(kSample, &text), S_OK);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::wstring(text), kSampleText);
  // The caller owns the returned text. It has to be freed here because the next call overwrites
  // the pointer.
  CoTaskMemFree(text);

  ASSERT_EQ(StringFromIID(IID_IUnknown, &text), S_OK);
  EXPECT_EQ(std::wstring(text), L"{00000000-0000-0000-C000-000000000046}");
  CoTaskMemFree(text);

  EXPECT_EQ(StringFromCLSID(kSample, nullptr), E_POINTER);
}

TEST(GuidText, StringFromGuid2NeedsRoomForTheTerminator) {
  wchar_t buffer[40];
  std::fill(std::begin(buffer), std::end(buffer), L'#');
  // 38 places hold the characters but not the NUL, so the call is refused with 0. With 39 it
  // succeeds, and the returned count includes the terminator.
  EXPECT_EQ(StringFromGUID2(kSample, buffer, 38), 0);
  EXPECT_EQ(buffer[0], L'#') << "a refused call must not write";
  EXPECT_EQ(StringFromGUID2(kSample, buffer, 39), 39);
  EXPECT_EQ(std::wstring(buffer), kSampleText);
  // Index 39 is the one element beyond the size passed, so it must still hold the filler.
  EXPECT_EQ(buffer[39], L'#');
}

TEST(GuidText, RoundTripsAndAcceptsEitherCase) {
  // The all-zero and all-ones values cover both ends of every field, including the padding with
  // leading zeros.
  const GUID samples[] = {
      GUID_NULL, kSample, IID_IUnknown, {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}};
  for (const GUID& g : samples) {
    wchar_t buffer[39];
    ASSERT_EQ(StringFromGUID2(g, buffer, 39), 39);
    // Starting from a value other than null matters for GUID_NULL: a zeroed variable would compare
    // equal even if the parser had written nothing.
    CLSID parsed = kSample;
    ASSERT_EQ(CLSIDFromString(buffer, &parsed), S_OK) << std::wstring(buffer);
    EXPECT_EQ(parsed, g);
  }
  IID lower{};
  EXPECT_EQ(IIDFromString(L"{0123abcd-4567-89ef-fedc-ba9876543210}", &lower), S_OK);
  EXPECT_EQ(lower, kSample);
  IID mixed{};
  EXPECT_EQ(IIDFromString(L"{0123AbCd-4567-89eF-FEdc-bA9876543210}", &mixed), S_OK);
  EXPECT_EQ(mixed, kSample);
}

TEST(GuidText, InvalidTextsGiveClassStringAndNullGuid) {
  // Several entries keep the full 38 characters so that a length check alone cannot reject them:
  // the moved dash, the replaced dashes, the non-hex letter, the hex prefix, the sign and the
  // non-ASCII character. The prefix and the sign are forms that a general number parser such as
  // wcstoul would accept.
  const wchar_t* invalid[] = {
      L"",
      L"{",
      L"{0123ABCD-4567-89EF-FEDC-BA987654321}",        // one digit short
      L"{0123ABCD-4567-89EF-FEDC-BA98765432100}",      // one digit long
      L"{0123ABCD-4567-89EF-FEDC-BA9876543210}x",      // trailing character
      L"{0123ABCD-4567-89EF-FEDC-BA9876543210} ",      // trailing space
      L" {0123ABCD-4567-89EF-FEDC-BA9876543210}",      // leading space
      L"0123ABCD-4567-89EF-FEDC-BA9876543210",         // no braces
      L"(0123ABCD-4567-89EF-FEDC-BA9876543210)",       // wrong brackets
      L"{0123ABCD-4567-89EF-FEDC-BA9876543210",        // no closing brace
      L"{0123ABC-D4567-89EF-FEDC-BA9876543210}",       // dash moved
      L"{0123ABCD-4567-89EF0FEDC-BA9876543210}",       // digit for dash
      L"{0123ABCD-4567-89EF-FEDC_BA9876543210}",       // underscore for dash
      L"{0123ABCG-4567-89EF-FEDC-BA9876543210}",       // non-hex letter
      L"{0x23ABCD-4567-89EF-FEDC-BA9876543210}",       // hex prefix
      L"{+123ABCD-4567-89EF-FEDC-BA9876543210}",       // sign
      L"{0123ABCD-4567-89EF-FEDC-BA98765432\u00E90}",  // non-ASCII
      L"0123ABCD456789EFFEDCBA9876543210",             // bare digits
      L"CLSID_SystemDeviceEnum",
  };
  for (const wchar_t* text : invalid) {
    // Filled beforehand so that the comparison with GUID_NULL proves that a failing call clears
    // the output.
    CLSID out = kSample;
    EXPECT_EQ(CLSIDFromString(text, &out), CO_E_CLASSSTRING) << std::wstring(text);
    EXPECT_EQ(out, GUID_NULL) << std::wstring(text);
  }
}

TEST(GuidText, EmbeddedNulEndsTheText) {
  // A full-length text with a NUL inside must be rejected at the NUL; the rest is not read.
  const wchar_t text[] = L"{0123ABCD-4567\0-89EF-FEDC-BA9876543210}";
  CLSID out{};
  EXPECT_EQ(CLSIDFromString(text, &out), CO_E_CLASSSTRING);
}

TEST(GuidText, ShortTextIsNotReadPastItsTerminator) {
  // The text sits at the very end of an exact-size heap block, so a read past the NUL
  // would be caught by AddressSanitizer.
  const std::wstring prefixes[] = {L"{0123ABCD", L"{", L"{0123ABCD-4567-89EF-FEDC-BA98765432"};
  for (const std::wstring& prefix : prefixes) {
    // The block holds the prefix and its NUL and nothing more; for "{" that is two characters. A
    // parser that first assumed 38 characters would run off its end.
    auto* block = new wchar_t[prefix.size() + 1];
    std::copy(prefix.begin(), prefix.end(), block);
    block[prefix.size()] = L'\0';
    CLSID out{};
    EXPECT_EQ(CLSIDFromString(block, &out), CO_E_CLASSSTRING) << prefix;
    delete[] block;
  }
}

TEST(GuidText, NullArguments) {
  CLSID out = kSample;
  EXPECT_EQ(CLSIDFromString(nullptr, &out), E_INVALIDARG);
  EXPECT_EQ(out, GUID_NULL);
  // A null output is reported as E_POINTER, a null text as E_INVALIDARG. When both are null, as in
  // the last check, the output pointer takes precedence.
  EXPECT_EQ(CLSIDFromString(kSampleText, nullptr), E_POINTER);
  EXPECT_EQ(IIDFromString(nullptr, nullptr), E_POINTER);
}

}  // namespace
