// SPDX-License-Identifier: LGPL-2.1-or-later
// Module handles, file names and library loading.
#include "TestSupport.h"

#include <platform/diagnostics.h>
#include <platform/system.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using orvex_test::ChannelCapture;
using orvex_test::ChannelSettings;

// Checks how module handles map to file names, to loaded libraries and to exported symbols, and
// which error code a failing call leaves behind. A test gets a handle from an address through
// moduleOf or from LoadLibraryW, turns it back into a path with moduleFileName, and compares paths
// with fs::equivalent, so that two spellings of one file still match. SetLastError(0) before a
// failing call keeps an older code from passing for its result. The narrow paths from the build go
// through widen one byte at a time, which is right for ASCII only.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Takes the length from the returned count, not from a NUL. A failed call returns 0 and so gives
// an empty string, and a null module means the main program.
std::wstring moduleFileName(HMODULE module) {
  std::vector<wchar_t> buffer(8192);
  const DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
  return std::wstring(buffer.data(), n);
}

// With the from-address flag the name parameter carries the address itself. The unchanged-refcount
// flag means that callers owe no FreeLibrary for this handle. A failed lookup is recorded but does
// not stop the caller.
HMODULE moduleOf(const void* address) {
  HMODULE module = nullptr;
  EXPECT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(address), &module));
  return module;
}

TEST(ModuleFileName, NamesThePlatformLibraryFile) {
  HMODULE module = moduleOf(reinterpret_cast<const void*>(&GetTickCount64));
  ASSERT_NE(module, nullptr);
  const std::wstring path = moduleFileName(module);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), L'/');
  EXPECT_TRUE(fs::equivalent(fs::path(path), fs::path(ORVEX_PLATFORM_LIB_FILE))) << fs::path(path);

  // Any address inside the library gives the same handle, and so does its soname.
  EXPECT_EQ(moduleOf(reinterpret_cast<const void*>(&RegCloseKey)), module);
  HMODULE byName = nullptr;
  EXPECT_TRUE(GetModuleHandleExW(0, widen(ORVEX_PLATFORM_SONAME).c_str(), &byName));
  EXPECT_EQ(byName, module);
}

TEST(ModuleFileName, MainProgramFromNullAndFromAnAddressAgree) {
  const std::wstring fromNull = moduleFileName(nullptr);
  // moduleFileName is compiled into the test program, so its address lies in the main program and
  // must lead to the same file as null does.
  const std::wstring fromAddress = moduleFileName(moduleOf(reinterpret_cast<const void*>(&moduleFileName)));
  EXPECT_EQ(fromNull, fromAddress);
  EXPECT_EQ(fs::path(fromNull).filename(), "test_platform_system");
  HMODULE main = nullptr;
  EXPECT_TRUE(GetModuleHandleExW(0, nullptr, &main));
  EXPECT_EQ(main, moduleOf(reinterpret_cast<const void*>(&moduleFileName)));
}

TEST(ModuleFileName, BufferTooSmallCutsAndReturnsTheSize) {
  HMODULE module = moduleOf(reinterpret_cast<const void*>(&GetTickCount64));
  const std::wstring full = moduleFileName(module);
  const auto length = static_cast<DWORD>(full.size());
  // Keeps the rows for sizes 2 and 1 real cuts, and distinct from the rows built from the length.
  ASSERT_GT(length, 2u);

  // For a path of 10 characters, size 11 returns 10 with the whole text, while size 10 also
  // returns 10 but leaves 9 characters and a NUL. A cut therefore shows only in the return value
  // being equal to the size passed in.
  struct Case {
    DWORD size;
    DWORD expectedReturn;
    std::wstring expectedText;
  };
  const Case cases[] = {
      {length + 1, length, full},  // just fits with its NUL
      {length, length, full.substr(0, length - 1)},
      {2, 2, full.substr(0, 1)},
      {1, 1, L""},
  };
  for (const Case& c : cases) {
    // Longer than the largest size tried, length + 1, so buffer[c.size] always exists and a write
    // past the given size replaces a '#'.
    std::vector<wchar_t> buffer(length + 8, L'#');
    EXPECT_EQ(GetModuleFileNameW(module, buffer.data(), c.size), c.expectedReturn) << "size " << c.size;
    // Reads up to the first NUL, so this also proves that a cut name is still terminated.
    EXPECT_EQ(std::wstring(buffer.data()), c.expectedText) << "size " << c.size;
    EXPECT_EQ(buffer[c.size], L'#') << "wrote past the buffer of size " << c.size;
  }
  // With size 0 there is no room even for the NUL, so nothing may be written.
  wchar_t untouched = L'#';
  EXPECT_EQ(GetModuleFileNameW(module, &untouched, 0), 0u);
  EXPECT_EQ(untouched, L'#');
}

TEST(ModuleFileName, UnknownModulesFail) {
  int local = 0;
  wchar_t buffer[64] = L"old";
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(&local, buffer, 64), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

  // Starts as a non-null value, so the null check below proves that the failed call cleared it.
  HMODULE module = reinterpret_cast<HMODULE>(1);
  EXPECT_FALSE(GetModuleHandleExW(0, L"libnot-loaded-anywhere.so", &module));
  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  // A stack address belongs to no loaded module, so the search by address finds nothing.
  EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&local), &module));
}

TEST(LoadLibrary, MissingFileFailsWithModNotFoundAndSaysWhy) {
  // Set up before the capture, so that warnings pass by the time the load fails. Destruction runs
  // backwards: the sink goes back first, then the variables.
  ChannelSettings settings(std::nullopt, "warning");
  ChannelCapture capture;
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(L"/nonexistent/liborvex-missing.so"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  // The dynamic linker's reason reaches the channel.
  EXPECT_NE(capture.text().find(L"orvex[system] warning:"), std::wstring::npos) << capture.text();
  EXPECT_NE(capture.text().find(L"liborvex-missing.so"), std::wstring::npos) << capture.text();
}

TEST(LoadLibrary, LoadsCallsAndUnloadsAModule) {
  const std::wstring path = widen(ORVEX_TEST_MODULE_FILE);
  HMODULE module = LoadLibraryW(path.c_str());
  ASSERT_NE(module, nullptr);

  using Add = int (*)(int, int);
  // The plain name works because the module exports the function with C linkage.
  auto add = reinterpret_cast<Add>(GetProcAddress(module, "orvex_test_add"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(40, 2), 42);
  // The handle is the module's own, whichever call gives it.
  EXPECT_EQ(moduleOf(reinterpret_cast<const void*>(add)), module);
  EXPECT_TRUE(fs::equivalent(fs::path(moduleFileName(module)), fs::path(ORVEX_TEST_MODULE_FILE)));

  // A second load counts: the module stays until both are freed.
  HMODULE again = LoadLibraryW(path.c_str());
  EXPECT_EQ(again, module);
  EXPECT_TRUE(FreeLibrary(again));
  HMODULE probe = nullptr;
  // Looks the module up without loading it. The load count is 1 here, two loads less one free. The
  // probe is never freed, yet the next FreeLibrary must unload the module, so this lookup may not
  // add to the count.
  EXPECT_TRUE(GetModuleHandleExW(0, path.c_str(), &probe));
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_FALSE(GetModuleHandleExW(0, path.c_str(), &probe)) << "still loaded after the last FreeLibrary";
}

TEST(LoadLibrary, RelativePathGivesAnAbsoluteFileName) {
  const fs::path module(ORVEX_TEST_MODULE_FILE);
  const fs::path original = fs::current_path();
  fs::current_path(module.parent_path());
  // The "./" makes the dynamic linker take the name as a path instead of searching its library
  // directories. The working directory belongs to the whole process, so it is put back before the
  // first assertion can end the test.
  HMODULE loaded = LoadLibraryW((L"./" + module.filename().wstring()).c_str());
  fs::current_path(original);  // the name must not depend on where the program stands now
  ASSERT_NE(loaded, nullptr);
  const std::wstring name = moduleFileName(loaded);
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(name.front(), L'/');
  EXPECT_TRUE(fs::equivalent(fs::path(name), module)) << fs::path(name);
  EXPECT_TRUE(FreeLibrary(loaded));
}

TEST(LoadLibrary, SymbolLookupFailures) {
  HMODULE module = LoadLibraryW(widen(ORVEX_TEST_MODULE_FILE).c_str());
  ASSERT_NE(module, nullptr);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(module, "orvex_test_no_such_function"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  // malloc is found through the module's dependencies only: not the module's own symbol.
  ASSERT_NE(GetProcAddress(module, "orvex_test_allocates"), nullptr);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(module, "malloc"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(module));

  int local = 0;
  SetLastError(0);
  // A pointer that is no module gives ERROR_INVALID_HANDLE here and in FreeLibrary, but
  // ERROR_MOD_NOT_FOUND in GetModuleFileNameW.
  EXPECT_EQ(GetProcAddress(&local, "orvex_test_add"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(&local));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(LoadLibrary, LookupInAModuleFoundByAddress) {
  // A handle from GetModuleHandleExW works for GetProcAddress too, and freeing it is harmless.
  HMODULE platform = moduleOf(reinterpret_cast<const void*>(&GetTickCount64));
  // The platform's calls have C++ linkage, so the exported name is the mangled one.
  EXPECT_EQ(GetProcAddress(platform, "_Z14GetTickCount64v"), reinterpret_cast<void*>(&GetTickCount64));
  EXPECT_TRUE(FreeLibrary(platform));
  EXPECT_EQ(GetProcAddress(platform, "_Z14GetTickCount64v"), reinterpret_cast<void*>(&GetTickCount64));
}

TEST(LastError, IsPerThread) {
  SetLastError(5);
  // Starts at 1, so neither an unwritten variable nor the 5 of the parent thread can pass for the
  // expected 0. The join makes the value ready to read, and the thread's own 7 must not reach this
  // thread.
  DWORD seenByThread = 1;
  std::thread([&] {
    seenByThread = GetLastError();
    SetLastError(7);
  }).join();
  EXPECT_EQ(seenByThread, 0u);
  EXPECT_EQ(GetLastError(), 5u);
}

}  // namespace
