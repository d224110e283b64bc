// SPDX-License-Identifier: LGPL-2.1-or-later
// AMGetErrorTextA/W: a text of its own for every declared code, and truncation.
#include <platform/errors.h>
#include <platform/hresult.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The string is built from the returned count, not from the terminator, so a count that disagrees
// with the text written makes the comparisons in the tests fail.
std::string textA(HRESULT hr) {
  char buffer[512];
  DWORD n = AMGetErrorTextA(hr, buffer, sizeof(buffer));
  return std::string(buffer, n);
}

std::wstring textW(HRESULT hr) {
  wchar_t buffer[512];
  // The size counts characters, not bytes. With a four-byte wchar_t, sizeof(buffer) would claim
  // 2048 places where there are 512.
  DWORD n = AMGetErrorTextW(hr, buffer, 512);
  return std::wstring(buffer, n);
}

struct DeclaredCode {
  std::string name;
  HRESULT value;
};

// The codes hresult.h declares, read from the header itself so that a code added there
// later without a text makes this test fail.
std::vector<DeclaredCode> declaredCodes() {
  // A header that cannot be opened leaves the text empty and the list with no codes. The size
  // check in the test below turns that into a failure instead of a loop that checks nothing.
  std::ifstream header(ORVEX_HRESULT_HEADER);
  std::stringstream content;
  content << header.rdbuf();
  const std::string text = content.str();
  // Matches only a name followed by 0x, exactly eight hex digits and the closing parenthesis. A
  // declaration spelled any other way, with a suffix on the number for instance, is passed over
  // and its text goes unchecked.
  const std::regex declaration(R"(ORVEX_HR\((\w+),\s*0x([0-9A-Fa-f]{8})\))");
  std::vector<DeclaredCode> codes;
  // The iterator refers into text, which therefore has to be a named variable that outlives the
  // loop. Values such as 0x80040000 exceed a signed 32-bit range, hence the unsigned parse
  // followed by the cast to HRESULT.
  for (std::sregex_iterator it(text.begin(), text.end(), declaration), end; it != end; ++it)
    codes.push_back({(*it)[1], static_cast<HRESULT>(std::stoul((*it)[2], nullptr, 16))});
  return codes;
}

TEST(ErrorText, EveryDeclaredCodeHasItsOwnSentence) {
  const auto codes = declaredCodes();
  ASSERT_GT(codes.size(), 100u) << "could not read the codes from " << ORVEX_HRESULT_HEADER;
  std::set<std::string> seen;
  for (const DeclaredCode& code : codes) {
    SCOPED_TRACE(code.name);
    const std::string text = textA(code.value);
    // With position 0, rfind can match only at the start, so this tests for the prefix that the
    // fallback text carries.
    EXPECT_EQ(text.rfind("Unknown error", 0), std::string::npos) << "no text of its own";
    // This has to stop the test, because front() and back() below are undefined on an empty
    // string.
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(text.front()))) << text;
    EXPECT_EQ(text.back(), '.') << text;
    EXPECT_TRUE(seen.insert(text).second) << "text shared with another code: " << text;
    // Widening char by char gives the right wide text only while the sentences are plain ASCII.
    EXPECT_EQ(textW(code.value), std::wstring(text.begin(), text.end())) << "the wide text differs";
  }
}

TEST(ErrorText, KnownWordingAndSeverity) {
  EXPECT_EQ(textA(S_OK), "The operation completed successfully.");
  EXPECT_EQ(textA(VFW_E_ALREADY_CONNECTED), "The pin is already connected.");
  EXPECT_EQ(textA(REGDB_E_CLASSNOTREG), "The class is not registered.");
  // Success and failure forms of one code are told apart.
  EXPECT_NE(textA(VFW_E_DUPLICATE_NAME), textA(VFW_S_DUPLICATE_NAME));
}

TEST(ErrorText, UnknownCodesNameTheirValue) {
  // The value is printed as eight upper-case hex digits; the next check shows that small values
  // are padded with zeros.
  EXPECT_EQ(textA(static_cast<HRESULT>(0x8004FFFFu)), "Unknown error 0x8004FFFF.");
  EXPECT_EQ(textA(0x00000002), "Unknown error 0x00000002.");
  EXPECT_EQ(textW(static_cast<HRESULT>(0xDEADBEEFu)), L"Unknown error 0xDEADBEEF.");
}

TEST(ErrorText, TruncatesAndTerminates) {
  const std::string full = textA(VFW_E_ALREADY_CONNECTED);
  const DWORD length = static_cast<DWORD>(full.size());
  struct Case {
    DWORD maxLength;
    DWORD written;
  };
  // The limit includes the terminator. A limit of 5 leaves room for the four characters "The " and
  // a NUL; a limit equal to the length loses the final full stop, and one more holds the whole
  // sentence.
  const Case cases[] = {{1, 0}, {2, 1}, {5, 4}, {length, length - 1}, {length + 1, length}, {length + 50, length}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxLength);
    // One element more than the function is told about serves as a guard that must keep its '#'.
    std::vector<char> a(c.maxLength + 1, '#');
    EXPECT_EQ(AMGetErrorTextA(VFW_E_ALREADY_CONNECTED, a.data(), c.maxLength), c.written);
    // Building from the bare pointer reads up to the NUL, so this also proves that the terminator
    // stands right after the characters counted.
    EXPECT_EQ(std::string(a.data()), full.substr(0, c.written));
    EXPECT_EQ(a[c.maxLength], '#') << "wrote past maxLength";

    std::vector<wchar_t> w(c.maxLength + 1, L'#');
    EXPECT_EQ(AMGetErrorTextW(VFW_E_ALREADY_CONNECTED, w.data(), c.maxLength), c.written);
    EXPECT_EQ(std::wstring(w.data()), std::wstring(full.begin(), full.begin() + c.written));
    EXPECT_EQ(w[c.maxLength], L'#');
  }

  // With a limit of 0 there is no room even for the terminator, so the buffer must stay as it was.
  char untouched = '#';
  EXPECT_EQ(AMGetErrorTextA(E_FAIL, &untouched, 0), 0u);
  EXPECT_EQ(untouched, '#');
  EXPECT_EQ(AMGetErrorTextA(E_FAIL, nullptr, 100), 0u);
  EXPECT_EQ(AMGetErrorTextW(E_FAIL, nullptr, 100), 0u);
}

}  // namespace
