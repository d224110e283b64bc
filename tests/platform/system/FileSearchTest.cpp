// SPDX-License-Identifier: LGPL-2.1-or-later
// _wfindfirst / _wfindnext / _findclose over scratch directories.
#include "system/FileSearch.h"

#include "TestSupport.h"

#include <platform/system.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using orvex_test::TempDir;
using orvex_test::writeFile;

// Turns each byte into one wide character, which is correct for ASCII only. It is used for the
// scratch directory's path; the accented file name is written as a wide character instead.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Every entry a search hands out, in order; empty when _wfindfirst fails.
std::vector<_wfinddata_t> findAll(const std::wstring& pattern) {
  // Entries are stored by value because `data` is overwritten by each step of the search.
  std::vector<_wfinddata_t> found;
  _wfinddata_t data{};
  const std::intptr_t handle = _wfindfirst(pattern.c_str(), &data);
  if (handle == -1) return found;
  // The body runs before the first _wfindnext because _wfindfirst has already filled in the first
  // match. Starting with _wfindnext would lose that entry.
  do {
    found.push_back(data);
  } while (_wfindnext(handle, &data) == 0);
  // Running out of entries does not end the handle; it still has to be closed, and the close must
  // succeed.
  EXPECT_EQ(_findclose(handle), 0);
  return found;
}

std::vector<std::wstring> names(const std::vector<_wfinddata_t>& entries) {
  std::vector<std::wstring> result;
  for (const _wfinddata_t& e : entries) result.emplace_back(e.name);
  return result;
}

class FileSearchTest : public ::testing::Test {
 protected:
  // Makes six entries that end in .vda, one of them a directory, and one .txt file. Several tests
  // depend on these names, on the count of six and on the sizes 3 and 5, so a new entry here can
  // change their expected lists.
  void SetUp() override {
    writeFile(dir_.path() / "beta.vda", "123");
    writeFile(dir_.path() / "alpha.vda", "12345");
    writeFile(dir_.path() / "Zeta.vda", "");
    writeFile(dir_.path() / "ab.vda", "");
    writeFile(dir_.path() / "gamma.txt", "");
    writeFile(dir_.path() / "\xC3\xA9.vda", "");  // "é.vda": one character, two bytes
    std::filesystem::create_directory(dir_.path() / "dir.vda");
  }
  std::wstring pattern(const std::wstring& last) const { return widen(dir_.str()) + L"/" + last; }

  TempDir dir_;
};

TEST_F(FileSearchTest, ListsMatchesSortedByTheirUtf8Bytes) {
  // Upper case sorts before lower case, and "é" (0xC3 0xA9) after every ASCII name.
  const std::vector<std::wstring> expected = {L"Zeta.vda", L"ab.vda",  L"alpha.vda",
                                              L"beta.vda", L"dir.vda", std::wstring{0xE9} + L".vda"};
  EXPECT_EQ(names(findAll(pattern(L"*.vda"))), expected);
}

TEST_F(FileSearchTest, QuestionMarkMatchesOneCharacter) {
  EXPECT_EQ(names(findAll(pattern(L"?eta.vda"))), (std::vector<std::wstring>{L"Zeta.vda", L"beta.vda"}));
  // The accented name takes two bytes on disk but is one character, so a single question mark must
  // match it. A matcher that worked on bytes would find nothing.
  EXPECT_EQ(names(findAll(pattern(L"?.vda"))), (std::vector<std::wstring>{std::wstring{0xE9} + L".vda"}));
  // The dot must be the third character, which leaves out alpha.vda.
  EXPECT_EQ(names(findAll(pattern(L"a?.*"))), (std::vector<std::wstring>{L"ab.vda"}));
}

TEST_F(FileSearchTest, FillsAttributesSizeAndTimes) {
  const std::string alpha = (dir_.path() / "alpha.vda").string();
  // The two times differ so that mixing up access and modification time would be noticed.
  const timespec times[2] = {{1600000000, 0}, {1700000000, 0}};  // access, modification
  ASSERT_EQ(utimensat(AT_FDCWD, alpha.c_str(), times, 0), 0);
  // Taking away every write permission is what turns the file into a read-only entry below.
  ASSERT_EQ(chmod((dir_.path() / "beta.vda").c_str(), 0444), 0);

  const std::vector<_wfinddata_t> found = findAll(pattern(L"*a.vda"));
  // Asserted, not just expected, because the checks below index into the list: 1 is alpha.vda and
  // 2 is beta.vda.
  ASSERT_EQ(names(found), (std::vector<std::wstring>{L"Zeta.vda", L"alpha.vda", L"beta.vda"}));
  EXPECT_EQ(found[1].attrib, _A_NORMAL);
  EXPECT_EQ(found[1].size, 5u);
  EXPECT_EQ(found[1].time_write, 1700000000);
  EXPECT_EQ(found[1].time_access, 1600000000);
  EXPECT_EQ(found[2].attrib, _A_RDONLY);
  EXPECT_EQ(found[2].size, 3u);

  const std::vector<_wfinddata_t> dirs = findAll(pattern(L"dir*"));
  ASSERT_EQ(dirs.size(), 1u);
  // Masked, so that other attribute bits on the directory do not matter.
  EXPECT_EQ(dirs[0].attrib & _A_SUBDIR, _A_SUBDIR);
  // Directories report size 0, whatever size the file system gives them.
  EXPECT_EQ(dirs[0].size, 0u);
}

TEST_F(FileSearchTest, NothingToFindGivesMinusOne) {
  _wfinddata_t data{};
  EXPECT_EQ(_wfindfirst(pattern(L"*.xyz").c_str(), &data), -1);
  EXPECT_EQ(_wfindfirst(pattern(L"missing/*").c_str(), &data), -1);
  // With an empty last part the pattern ends in a slash and names no entry, so even an existing
  // directory gives no match.
  EXPECT_EQ(_wfindfirst(pattern(L"").c_str(), &data), -1);
  // "." and ".." are not handed out.
  EXPECT_EQ(_wfindfirst(pattern(L".*").c_str(), &data), -1);
  // A file in place of the directory cannot be read as one.
  EXPECT_EQ(_wfindfirst(pattern(L"gamma.txt/*").c_str(), &data), -1);
}

// Each handle keeps its own position. The steps are interleaved so that state shared between the
// searches would show up as a wrong name or an early end.
TEST_F(FileSearchTest, HandlesAreIndependentAndEndCleanly) {
  _wfinddata_t a{};
  _wfinddata_t b{};
  const std::intptr_t first = _wfindfirst(pattern(L"*.vda").c_str(), &a);
  const std::intptr_t second = _wfindfirst(pattern(L"*.txt").c_str(), &b);
  ASSERT_NE(first, -1);
  ASSERT_NE(second, -1);
  EXPECT_NE(first, second);
  EXPECT_STREQ(b.name, L"gamma.txt");
  // gamma.txt is the only .txt file, so the second search ends here while the first still has
  // entries left.
  EXPECT_EQ(_wfindnext(second, &b), -1);
  EXPECT_EQ(_wfindnext(first, &a), 0);
  EXPECT_STREQ(a.name, L"ab.vda");
  EXPECT_EQ(_findclose(second), 0);
  // Closing the other handle must not disturb this search, which goes on from ab.vda to alpha.vda.
  EXPECT_EQ(_wfindnext(first, &a), 0);
  EXPECT_STREQ(a.name, L"alpha.vda");
  EXPECT_EQ(_findclose(first), 0);
  // A closed handle is refused with -1, both for a second close and for a further step.
  EXPECT_EQ(_findclose(first), -1);
  EXPECT_EQ(_wfindnext(first, &a), -1);
}

TEST_F(FileSearchTest, ConcurrentSearchesSeeWholeListings) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        // Each of the 200 listings must hold all six .vda entries; a shorter or longer one means
        // that the searches got in each other's way.
        if (findAll(pattern(L"*.vda")).size() != 6) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(FileSearchMatch, OnlyStarAndQuestionMarkAreSpecial) {
  struct Case {
    const wchar_t* pattern;
    const wchar_t* name;
    bool matches;
  };
  // The pattern must cover the whole name: "a*c" matches "abbbc" but not "abcd", where a d is left
  // over. Brackets and the backslash are plain characters, so "a\\*" needs a real backslash in the
  // name, and a star in the name is matched like any other character. Letters are compared with
  // their case.
  const Case cases[] = {
      {L"*", L"", true},         {L"*", L"anything", true},    {L"a*c", L"abbbc", true},
      {L"a*c", L"abcd", false},  {L"a*b*c", L"aXbYbZc", true}, {L"*x", L"*ax", true},
      {L"a?c", L"abc", true},    {L"a?c", L"ac", false},       {L"**a", L"a", true},
      {L"*.*", L"noext", false}, {L"[ab]", L"a", false},       {L"[ab]", L"[ab]", true},
      {L"a\\*", L"a\\bc", true}, {L"ABC", L"abc", false},      {L"", L"", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::FileSearch::matches(c.pattern, c.name), c.matches)
        << "'" << c.pattern << "' vs '" << c.name << "'";
  }
}

}  // namespace
