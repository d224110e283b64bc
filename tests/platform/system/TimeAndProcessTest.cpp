// SPDX-License-Identifier: LGPL-2.1-or-later
// Date and time text, the working directory, ticks and identities.
#include "TestSupport.h"

#include <platform/system.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <cwchar>
#include <thread>

namespace {

std::wstring localText(const wchar_t* format) {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  wchar_t buffer[32] = {};
  std::wcsftime(buffer, 32, format, &parts);
  return buffer;
}

// The clock may tick between the call and the reference, so either side of it is right.
template <typename Call>
void expectNow(Call call, const wchar_t* format) {
  const std::wstring before = localText(format);
  wchar_t buffer[16];
  std::wmemset(buffer, L'#', 16);
  EXPECT_EQ(call(buffer), buffer);
  const std::wstring after = localText(format);
  EXPECT_EQ(std::wcslen(buffer), 8u);
  EXPECT_TRUE(buffer == before || buffer == after) << "got " << buffer << ", expected " << before;
}

TEST(DateTime, DateAndTimeTextInLocalTime) {
  {
    // A zone far from UTC shows that local time is used.
    orvex_test::ScopedEnv zone("TZ", "NZST-12");
    tzset();
    expectNow(_wstrdate, L"%m/%d/%y");
    expectNow(_wstrtime, L"%H:%M:%S");
  }
  tzset();
}

TEST(WorkingDirectory, FitsOrFails) {
  orvex_test::TempDir dir;
  const std::string original = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.path());
  const std::string expected = std::filesystem::current_path().string();
  const int length = static_cast<int>(expected.size());

  std::vector<char> narrow(expected.size() + 8, '#');
  EXPECT_EQ(_getcwd(narrow.data(), length + 1), narrow.data());
  EXPECT_EQ(std::string(narrow.data()), expected);
  EXPECT_EQ(_getcwd(narrow.data(), length), nullptr) << "no room for the NUL";
  EXPECT_EQ(_getcwd(narrow.data(), 0), nullptr);

  std::vector<wchar_t> wide(expected.size() + 8, L'#');
  EXPECT_EQ(_wgetcwd(wide.data(), length + 1), wide.data());
  EXPECT_EQ(std::wstring(wide.data()), std::wstring(expected.begin(), expected.end()));
  EXPECT_EQ(_wgetcwd(wide.data(), length), nullptr);
  std::filesystem::current_path(original);
}

TEST(Ticks, MonotonicAndAdvanceWithSleep) {
  const ULONGLONG start = GetTickCount64();
  const DWORD start32 = GetTickCount();
  Sleep(30);
  const ULONGLONG elapsed = GetTickCount64() - start;
  EXPECT_GE(elapsed, 30u);
  EXPECT_LT(elapsed, 5000u);
  EXPECT_GE(static_cast<DWORD>(GetTickCount() - start32), 29u);  // 32-bit view, wrap-safe difference
  Sleep(0);                                                      // yields, returns
}

TEST(Identity, ProcessAndThreadIds) {
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  // gtest runs tests on the main thread, whose thread id is the process id on Linux.
  EXPECT_EQ(GetCurrentThreadId(), GetCurrentProcessId());
  DWORD other = 0;
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, GetCurrentThreadId());
}

}  // namespace
