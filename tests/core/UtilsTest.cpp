// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/utils.h>

#include "AllocationFailure.h"

#include <platform/errors.h>
#include <platform/hresult.h>

#include <gtest/gtest.h>

#include <unistd.h>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <new>
#include <sstream>

namespace {

using namespace std::string_literals;

// Runs a block under a UTF-8 C locale and restores the previous one.
class Utf8Locale {
 public:
  // setlocale with a null pointer only asks for the current name. The name is copied into a string
  // because the next setlocale call may overwrite the buffer it points to.
  Utf8Locale() : previous_(std::setlocale(LC_CTYPE, nullptr)) { ok_ = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr; }
  ~Utf8Locale() { std::setlocale(LC_CTYPE, previous_.c_str()); }
  // False when the system has no C.UTF-8 locale. The previous locale is then still in force, so
  // callers must skip instead of testing conversions.
  bool ok() const { return ok_; }

 private:
  std::string previous_;
  bool ok_ = false;
};

TEST(TextConversion, EmptyAndEmbeddedNul) {
  EXPECT_EQ(Orvex::strWCharToString(L""), "");
  EXPECT_EQ(Orvex::strStringToWChar(""), L"");
  // The s suffix keeps the whole literal, five characters with the NUL in the middle. A plain
  // literal would already end at the NUL and would not show that the conversion itself stops
  // there.
  EXPECT_EQ(Orvex::strWCharToString(L"ab\0cd"s), "ab");
  EXPECT_EQ(Orvex::strStringToWChar("ab\0cd"s), L"ab");
  std::string out = "old";
  // The two-argument form replaces the old content and returns the caller's own string, which the
  // address comparison proves.
  EXPECT_EQ(&Orvex::strWCharToString(L"new", out), &out);
  EXPECT_EQ(out, "new");
  std::wstring wout = L"old";
  EXPECT_EQ(&Orvex::strStringToWChar("new", wout), &wout);
  EXPECT_EQ(wout, L"new");
}

TEST(TextConversion, FollowsTheProcessLocale) {
  Utf8Locale utf8;
  if (!utf8.ok()) GTEST_SKIP() << "the C.UTF-8 locale is not available";
  // In UTF-8 the first character takes two bytes (c3 a4) and the second three (e2 82 ac), so text
  // lengths differ between the two forms.
  EXPECT_EQ(Orvex::strWCharToString(L"Kamera \u00e4\u20ac"), "Kamera \xc3\xa4\xe2\x82\xac");
  EXPECT_EQ(Orvex::strStringToWChar("Kamera \xc3\xa4\xe2\x82\xac"), L"Kamera \u00e4\u20ac");
}

TEST(TextConversion, UnconvertibleCharactersBecomeQuestionMarks) {
  // Under the "C" locale only ASCII converts; the rest must not cut or crash the text.
  std::string previous = std::setlocale(LC_CTYPE, nullptr);
  std::setlocale(LC_CTYPE, "C");
  EXPECT_EQ(Orvex::strWCharToString(L"a\u20acb"), "a?b");
  std::setlocale(LC_CTYPE, previous.c_str());
}

TEST(GuidText, RegistryForm) {
  EXPECT_EQ(Orvex::strGUID(GUID_NULL), L"{00000000-0000-0000-0000-000000000000}");
  const GUID id = {0x860BB310, 0x5D01, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
  // The first three fields print as numbers. Of the eight trailing bytes, two form the fourth
  // group and six the last one, and hex digits are upper case.
  EXPECT_EQ(Orvex::strGUID(id), L"{860BB310-5D01-11D0-BD3B-00A0C911CE86}");
}

// The text StringFromCLSID hands out is freed also when copying it throws: the leak checker
// of the asan preset fails the run otherwise.
TEST(GuidText, TextIsFreedWhenTheCopyFails) {
  const GUID id = {0x1643E180, 0x90F5, 0x11CE, {0x97, 0xD5, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
  int failures = 0;
  // Each round lets one more allocation succeed before one fails: 0 fails the first, 1 the second,
  // and so on. The loop ends with the first round in which nothing fails; 64 is only an upper
  // bound.
  for (int passing = 0; passing < 64; ++passing) {
    test_alloc::allocationsBeforeFailure = passing;
    std::wstring text;
    try {
      text = Orvex::strGUID(id);
    } catch (const std::bad_alloc&) {
      ++failures;
      continue;
    }
    // The counter reads -1 once the planned failure has happened. This must be noted before the
    // next line writes -1 itself, which also switches the failures off for the allocations of the
    // checks below.
    const bool failedOne = test_alloc::allocationsBeforeFailure == -1;
    test_alloc::allocationsBeforeFailure = -1;
    if (failedOne) {  // a failure inside the platform call: it answers no text
      ++failures;
      continue;
    }
    EXPECT_EQ(text, L"{1643E180-90F5-11CE-97D5-00AA0055595A}");
    break;
  }
  test_alloc::allocationsBeforeFailure = -1;
  // Without this the test would pass even if the failure hook never reached strGUID.
  EXPECT_GT(failures, 0) << "no allocation of strGUID was made to fail";
}

TEST(WideStreamOperators, NarrowTextGuidAndInt64) {
  std::wostringstream os;
  // The operators are called by their qualified name because argument lookup would search only std
  // for these types. For a const char* the standard operator would be picked instead.
  Orvex::operator<<(os, std::string("name"));
  Orvex::operator<<(os, "|lit|");
  // A null pointer writes nothing: the expected text goes straight from "|lit|" to the GUID.
  Orvex::operator<<(os, static_cast<const char*>(nullptr));
  Orvex::operator<<(os, GUID_NULL);
  EXPECT_EQ(os.str(), L"name|lit|{00000000-0000-0000-0000-000000000000}");

  // Width and fill apply to the converted text as a whole.
  std::wostringstream padded;
  // Width 6 leaves four fill characters before the two of "ab". Writing character by character
  // would spend the width on the first one and give ".....ab".
  padded << std::setw(6) << std::setfill(L'.');
  Orvex::operator<<(padded, std::string("ab"));
  EXPECT_EQ(padded.str(), L"....ab");
}

TEST(WideStreamOperators, Int64IsPlainDecimal) {
  struct Case {
    __int64 value;
    const wchar_t* text;
  };
  // INT64_MIN is the critical value, since its magnitude 9223372036854775808 does not fit into a
  // signed 64-bit number and cannot be had by negation.
  const Case cases[] = {{0, L"0"},
                        {-1, L"-1"},
                        {1234567890123LL, L"1234567890123"},
                        {INT64_MAX, L"9223372036854775807"},
                        {INT64_MIN, L"-9223372036854775808"}};
  for (const Case& c : cases) {
    std::wostringstream os;
    os << std::hex << std::showpos;  // the stream's own flags must not matter
    Orvex::operator<<(os, c.value);
    EXPECT_EQ(os.str(), c.text);
  }
}

TEST(ComMessage, UsesThePlatformText) {
  char expected[256] = {};
  AMGetErrorTextA(E_FAIL, expected, sizeof expected);
  EXPECT_EQ(Orvex::getCOMMessage(E_FAIL), expected);
  // Guards the comparison above, which would also hold if both texts were empty.
  EXPECT_FALSE(Orvex::getCOMMessage(E_FAIL).empty());
  EXPECT_NE(Orvex::getCOMMessage(E_FAIL), Orvex::getCOMMessage(VFW_E_NOT_CONNECTED));
}

TEST(ModuleFile, NamesTheLibraryAndItsDirectory) {
  std::wstring file = Orvex::getOrvexModuleFileName();
  std::wstring dir = Orvex::getOrvexModuleDirectory();
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.front(), L'/');
  EXPECT_NE(file.find(L"liborvex.so"), std::wstring::npos) << Orvex::strWCharToString(file);
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), L'/');
  // The directory is a prefix of the file name, and no slash may follow it. Together the two
  // checks say that the rest is the bare file name.
  EXPECT_EQ(file.compare(0, dir.size(), dir), 0);
  EXPECT_EQ(file.find(L'/', dir.size()), std::wstring::npos);
}

TEST(DllVersion, ReadsTheEmbeddedRecord) {
  EXPECT_EQ(Orvex::dumpDLLVersion(Orvex::getOrvexModuleFileName()), Orvex::strStringToWChar(ORVEX_TEST_VERSION));
}

TEST(DllVersion, EmptyForFilesWithoutRecord) {
  // mkstemp writes the chosen name over the six X characters, so the path has to be a modifiable
  // array.
  char path[] = "/tmp/orvex-version-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "not a library\n", 14), 14);
  close(fd);
  EXPECT_EQ(Orvex::dumpDLLVersion(Orvex::strStringToWChar(path)), L"");
  std::remove(path);
  EXPECT_EQ(Orvex::dumpDLLVersion(L"/nonexistent/liborvex.so"), L"");
  // The test program itself is an ELF file without a version record.
  EXPECT_EQ(Orvex::dumpDLLVersion(L"/proc/self/exe"), L"");
}

}  // namespace
