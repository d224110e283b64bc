// SPDX-License-Identifier: LGPL-2.1-or-later
// HKEY_CURRENT_USER over the settings file, and HKEY_CLASSES_ROOT over the class registry.
#include "TestSupport.h"

#include <platform/diagnostics.h>
#include <platform/hresult.h>
#include <platform/registry.h>
#include <platform/system.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using orvex_test::readFile;
using orvex_test::ScopedEnv;
using orvex_test::TempDir;
using orvex_test::writeFile;

// Each test gets its own configuration directory.
class SettingsTest : public ::testing::Test {
 protected:
  // The path the settings code must work out from XDG_CONFIG_HOME. Tests use it to write or
  // inspect the file directly, behind the registry calls. The file does not exist until a test or
  // a registry call creates it.
  fs::path file() const { return dir_.path() / "Pentavo" / "registry.ini"; }

  // Opens Software\Pentavo (creating it) for reading and writing.
  HKEY createPentavo() {
    // Stays null if the create call fails without setting it. The check is an EXPECT because a
    // gtest ASSERT cannot be used in a function that returns a value.
    HKEY key = nullptr;
    DWORD disposition = 0;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Pentavo", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    return key;
  }

  // The key starts as a non-null marker, so a test that expects a failure can also check that the
  // call set it to null. The handle is opened with KEY_READ and therefore refuses writes.
  HKEY openPentavo(LONG expected = ERROR_SUCCESS) {
    HKEY key = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Pentavo", 0, KEY_READ, &key), expected);
    return key;
  }

  // Must stay above xdg_, whose initializer reads dir_. Members are destroyed in reverse, so the
  // variable is restored before the directory goes away.
  TempDir dir_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", dir_.str()};
};

// Passes the result code on unchecked, because tests use it for refused writes as well as for good
// ones.
LONG setDword(HKEY key, const wchar_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// The size is in bytes and includes the NUL: "abc" is 4 characters, which is 16 bytes where
// wchar_t has 4. An empty text still has one character to store.
LONG setText(HKEY key, const wchar_t* name, const std::wstring& text) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// The outcome of one query. The rc of -1 keeps a read that never ran from looking like
// ERROR_SUCCESS. Only the field that fits the type is filled, so a number leaves text empty and a
// text leaves number at 0.
struct Read {
  LONG rc = -1;
  DWORD type = REG_NONE;
  DWORD number = 0;
  std::wstring text;
};

// Asks twice: first with no buffer to learn the size, then with a buffer of just that size. A
// missing value or a bad handle ends it after the first call, with the code in rc.
Read query(HKEY key, const wchar_t* name) {
  Read r;
  DWORD size = 0;
  r.rc = RegQueryValueExW(key, name, nullptr, &r.type, nullptr, &size);
  if (r.rc != ERROR_SUCCESS) return r;
  std::vector<BYTE> data(size);
  r.rc = RegQueryValueExW(key, name, nullptr, &r.type, data.data(), &size);
  if (r.type == REG_DWORD && size == sizeof(DWORD)) std::memcpy(&r.number, data.data(), sizeof(DWORD));
  // Turns bytes into characters and drops the NUL: with a 4-byte wchar_t, 16 bytes give 16 / 4 - 1
  // = 3 characters, and an empty text gives 4 / 4 - 1 = 0.
  if (r.type == REG_SZ) r.text.assign(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t) - 1);
  return r;
}

TEST_F(SettingsTest, FileLivesUnderTheConfigurationDirectory) {
  EXPECT_EQ(platform::settingsFilePath(), file().string());
  // A second directory, so that the path built from HOME cannot be mistaken for the one built from
  // XDG_CONFIG_HOME.
  TempDir home;
  ScopedEnv homeEnv("HOME", home.str());
  const std::string fromHome = (home.path() / ".config" / "Pentavo" / "registry.ini").string();
  {
    ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");  // ignored: not absolute
    EXPECT_EQ(platform::settingsFilePath(), fromHome);
  }
  // The end of the block above brought back the fixture's absolute path, so the variable must be
  // removed here to reach the HOME fallback again.
  ScopedEnv unset("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(platform::settingsFilePath(), fromHome);
}

TEST_F(SettingsTest, MissingFileHasNoKeys) {
  EXPECT_EQ(openPentavo(ERROR_FILE_NOT_FOUND), nullptr);
  // The root itself is always there, but holds no values.
  HKEY root = nullptr;
  // An empty subkey name opens the root itself, which works even without a settings file.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"", 0, KEY_READ, &root), ERROR_SUCCESS);
  EXPECT_EQ(query(root, L"dbgOutputFile").rc, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(root), ERROR_SUCCESS);
  EXPECT_FALSE(fs::exists(file())) << "reading must not create the file";
}

TEST_F(SettingsTest, ValuesRoundTripThroughTheFile) {
  HKEY key = createPentavo();
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(setDword(key, L"dbgOutputFile", 1), ERROR_SUCCESS);
  // The largest DWORD must be written as an unsigned decimal, 4294967295, and not as -1.
  EXPECT_EQ(setDword(key, L"max", 0xFFFFFFFFu), ERROR_SUCCESS);
  EXPECT_EQ(setText(key, L"name", L"Capture \x00e9t\x00e9"), ERROR_SUCCESS);
  // Text that would read back as something else is kept as it was written.
  EXPECT_EQ(setText(key, L"digits", L"123"), ERROR_SUCCESS);
  EXPECT_EQ(setText(key, L"padded", L"  spaced  "), ERROR_SUCCESS);
  EXPECT_EQ(setText(key, L"quotes", L"\"q\""), ERROR_SUCCESS);
  EXPECT_EQ(setText(key, L"empty", L""), ERROR_SUCCESS);
  // A null name and an empty name both mean the key's default value: it is written with null here
  // and read back with L"" below.
  EXPECT_EQ(setText(key, nullptr, L"the default"), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  // The raw text is checked too, because a mistake made alike in writing and reading would cancel
  // out in the round trip. The file is UTF-8, so the character 00E9 becomes the two bytes C3 A9.
  const std::string content = readFile(file());
  EXPECT_NE(content.find("[Software\\Pentavo]\n"), std::string::npos) << content;
  EXPECT_NE(content.find("dbgOutputFile=1\n"), std::string::npos) << content;
  EXPECT_NE(content.find("max=4294967295\n"), std::string::npos) << content;
  EXPECT_NE(content.find("name=Capture \xC3\xA9t\xC3\xA9\n"), std::string::npos) << content;

  key = openPentavo();
  // The unused column holds 0 or an empty text, matching what query leaves in the field that does
  // not fit the type. The row "digits" shows why the type is compared: 123 written as text must
  // not come back as a number.
  struct Expect {
    const wchar_t* name;
    DWORD type;
    DWORD number;
    std::wstring text;
  };
  const Expect expected[] = {
      {L"dbgOutputFile", REG_DWORD, 1, L""},
      {L"max", REG_DWORD, 0xFFFFFFFFu, L""},
      {L"name", REG_SZ, 0, L"Capture \x00e9t\x00e9"},
      {L"digits", REG_SZ, 0, L"123"},
      {L"padded", REG_SZ, 0, L"  spaced  "},
      {L"quotes", REG_SZ, 0, L"\"q\""},
      {L"empty", REG_SZ, 0, L""},
      {L"", REG_SZ, 0, L"the default"},
  };
  for (const Expect& e : expected) {
    const Read r = query(key, e.name);
    EXPECT_EQ(r.rc, ERROR_SUCCESS) << e.name;
    EXPECT_EQ(r.type, e.type) << e.name;
    EXPECT_EQ(r.number, e.number) << e.name;
    EXPECT_EQ(r.text, e.text) << e.name;
  }
  RegCloseKey(key);
}

TEST_F(SettingsTest, CreateTellsNewFromExistingAndCreatesTheDirectory) {
  DWORD disposition = 0;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Pentavo\\Orvex", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, 1u);  // REG_CREATED_NEW_KEY
  RegCloseKey(key);
  // Creating a key writes the file, and the directory above it, even before any value is set.
  EXPECT_TRUE(fs::is_regular_file(file()));
  // The parent exists through its child's section.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"software\\pentavo", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  // The lower-case path must find the existing key, and not start a second one that differs only
  // in case.
  EXPECT_EQ(disposition, 2u);  // REG_OPENED_EXISTING_KEY
  RegCloseKey(key);
}

TEST_F(SettingsTest, HandWrittenFileReadsAsDocumented) {
  writeFile(file(),
            "; comment\n"
            "# another comment\n"
            "stray=before any section\n"
            "\n"
            "[Software\\Pentavo]\r\n"
            "  dbgOutputFile = 1  \n"
            "@=default text\n"
            "big=4294967296\n"
            "negative=-1\n"
            "this line is garbage\n"
            "=no name\n"
            "[broken section\n"
            "dbgOutputFile=2\n"
            "\n"
            "[Other]\n"
            "dbgOutputFile=3\n");
  // Set up before the first registry call, because each bad line is reported only once and the
  // capture has to be there when that happens.
  orvex_test::ChannelSettings settings(std::nullopt, "settings:warning");
  orvex_test::ChannelCapture channel;
  // Names of keys and values compare case-insensitively.
  HKEY key = nullptr;
  // The path differs from the file in case and ends in a backslash, and must still find the
  // section.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\pentavo\\", 0, KEY_READ, &key), ERROR_SUCCESS);
  const Read flag = query(key, L"DBGOUTPUTFILE");
  EXPECT_EQ(flag.rc, ERROR_SUCCESS);
  EXPECT_EQ(flag.type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(flag.number, 1u) << "the first line of a name counts, and the other section is another key";
  // 4294967296 is one more than a DWORD can hold, so it is kept as text. The same goes for -1,
  // since numbers are unsigned.
  EXPECT_EQ(query(key, L"big").text, L"4294967296");
  EXPECT_EQ(query(key, L"negative").text, L"-1");
  EXPECT_EQ(query(key, nullptr).text, L"default text");
  EXPECT_EQ(query(key, L"stray").rc, ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
  // Taken after one open and several queries. Reading the file again below must add nothing to it.
  const std::wstring afterFirstRead = channel.text();
  key = openPentavo();
  query(key, L"dbgOutputFile");
  RegCloseKey(key);

  // Four malformed lines, each reported once although the file was read several times.
  for (const wchar_t* line : {L"line 3 ", L"line 10 ", L"line 11 ", L"line 12 "}) {
    EXPECT_NE(afterFirstRead.find(line), std::wstring::npos) << line << " in:\n" << afterFirstRead;
  }
  EXPECT_NE(afterFirstRead.find(L"orvex[settings] warning:"), std::wstring::npos);
  EXPECT_EQ(channel.text(), afterFirstRead);
}

TEST_F(SettingsTest, BufferSizesFollowTheRegistryRules) {
  HKEY key = createPentavo();
  ASSERT_EQ(setText(key, L"text", L"abc"), ERROR_SUCCESS);
  ASSERT_EQ(setDword(key, L"number", 7), ERROR_SUCCESS);
  const DWORD textBytes = 4 * sizeof(wchar_t);  // "abc" and its NUL

  DWORD type = REG_NONE;
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, L"text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, textBytes);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

  wchar_t buffer[8] = {L'#', L'#', L'#', L'#', L'#', L'#', L'#', L'#'};
  // One byte too few. The call must report the size it needs and copy nothing, not even the part
  // that would fit.
  size = textBytes - 1;
  EXPECT_EQ(RegQueryValueExW(key, L"text", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, textBytes);
  EXPECT_EQ(buffer[0], L'#') << "a short buffer is left alone";
  // Relies on the failed call having put the full size into size, so these two calls must stay in
  // this order.
  EXPECT_EQ(RegQueryValueExW(key, L"text", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), ERROR_SUCCESS);
  EXPECT_STREQ(buffer, L"abc");

  DWORD number = 0;
  size = 2;
  EXPECT_EQ(RegQueryValueExW(key, L"number", nullptr, nullptr, reinterpret_cast<BYTE*>(&number), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof(DWORD));
  EXPECT_EQ(RegQueryValueExW(key, L"number", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS) << "exists";
  // A buffer without a size is refused, since the call could not know how much it may write. With
  // both null, as above, the call only tests that the value exists.
  EXPECT_EQ(RegQueryValueExW(key, L"number", nullptr, nullptr, reinterpret_cast<BYTE*>(&number), nullptr),
            ERROR_INVALID_PARAMETER);

  // RegQueryValueW reads default text, also of a subkey; a key without one has empty text.
  ASSERT_EQ(setText(key, nullptr, L"dflt"), ERROR_SUCCESS);
  LONG textSize = 0;
  EXPECT_EQ(RegQueryValueW(HKEY_CURRENT_USER, L"Software\\Pentavo", nullptr, &textSize), ERROR_SUCCESS);
  EXPECT_EQ(textSize, static_cast<LONG>(5 * sizeof(wchar_t)));
  // Room for 3 characters, while "dflt" and its NUL need 5.
  textSize = 3 * sizeof(wchar_t);
  EXPECT_EQ(RegQueryValueW(key, nullptr, buffer, &textSize), ERROR_MORE_DATA);
  // The size is input and output at once, so it is set again before a call that has to succeed.
  textSize = sizeof buffer;
  EXPECT_EQ(RegQueryValueW(key, nullptr, buffer, &textSize), ERROR_SUCCESS);
  EXPECT_STREQ(buffer, L"dflt");
  HKEY child = nullptr;
  ASSERT_EQ(RegCreateKeyExW(key, L"Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr), ERROR_SUCCESS);
  textSize = sizeof buffer;
  EXPECT_EQ(RegQueryValueW(key, L"Child", buffer, &textSize), ERROR_SUCCESS);
  EXPECT_STREQ(buffer, L"");
  // A missing subkey is an error, unlike an existing one that merely has no default text.
  EXPECT_EQ(RegQueryValueW(key, L"NoSuchChild", buffer, &textSize), ERROR_FILE_NOT_FOUND);
  RegCloseKey(child);
  RegCloseKey(key);
}

TEST_F(SettingsTest, WritesKeepCommentsAndOtherKeysAndLeaveNoTemporaryFiles) {
  writeFile(file(), "; kept\n[Software\\Pentavo]\nold=1\n\n[Other]\nx=y\n");
  HKEY key = createPentavo();
  ASSERT_EQ(setDword(key, L"old", 2), ERROR_SUCCESS);
  ASSERT_EQ(setDword(key, L"new", 3), ERROR_SUCCESS);
  RegCloseKey(key);
  // Comparing the whole file pins the places too: the old value changes on its own line, and the
  // new one goes at the end of its section, before the blank line.
  EXPECT_EQ(readFile(file()), "; kept\n[Software\\Pentavo]\nold=2\nnew=3\n\n[Other]\nx=y\n");
  for (const auto& entry : fs::directory_iterator(file().parent_path())) {
    const std::string name = entry.path().filename().string();
    // The lock file may stay next to the settings, but any other name counts as a leftover of the
    // write.
    EXPECT_TRUE(name == "registry.ini" || name == "registry.ini.lock") << "left behind: " << name;
  }
}

TEST_F(SettingsTest, DeleteRemovesTheValue) {
  HKEY key = createPentavo();
  ASSERT_EQ(setDword(key, L"gone", 1), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, L"GONE"), ERROR_SUCCESS);
  EXPECT_EQ(query(key, L"gone").rc, ERROR_FILE_NOT_FOUND);
  // Deleting again reports the value as missing instead of succeeding quietly.
  EXPECT_EQ(RegDeleteValueW(key, L"gone"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(SettingsTest, EveryQueryReadsTheFileAfresh) {
  writeFile(file(), "[Software\\Pentavo]\nvalue=1\n");
  HKEY key = openPentavo();
  EXPECT_EQ(query(key, L"value").number, 1u);
  writeFile(file(), "[Software\\Pentavo]\nvalue=2\n");  // as another process would
  // The handle was opened before the file changed, so a value cached with the handle or in the
  // process would still give 1.
  EXPECT_EQ(query(key, L"value").number, 2u);
  RegCloseKey(key);
}

TEST_F(SettingsTest, UnreadableFileHasNoKeysAndIsNotOverwritten) {
  if (geteuid() == 0) GTEST_SKIP() << "running as root, which reads a file of mode 000 anyway";
  writeFile(file(), "[Software\\Pentavo]\nvalue=1\n");
  ASSERT_EQ(chmod(file().c_str(), 0), 0);
  EXPECT_EQ(openPentavo(ERROR_FILE_NOT_FOUND), nullptr);
  // The predefined root needs no opening, so the write gets as far as the file although no key can
  // be opened. It has to be refused, because a new file built without the old content would lose
  // that content.
  EXPECT_EQ(setDword(HKEY_CURRENT_USER, L"x", 1), ERROR_ACCESS_DENIED);
  // Makes the file readable again, so that its content can be compared.
  chmod(file().c_str(), 0600);
  EXPECT_EQ(readFile(file()), "[Software\\Pentavo]\nvalue=1\n");
}

TEST_F(SettingsTest, FilesNoOneCanReadHaveNoKeysAndAreNotReplaced) {
  // Unreadable for root as well: a directory in the file's place, and a file far too large
  // to be settings (sparse, so it costs no disk).
  {
    fs::create_directories(file());
    EXPECT_EQ(openPentavo(ERROR_FILE_NOT_FOUND), nullptr);
    EXPECT_EQ(setDword(HKEY_CURRENT_USER, L"x", 1), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(fs::is_directory(file()));
    // Clears the name for the next block, which puts a regular file there.
    fs::remove(file());
  }
  {
    writeFile(file(), "[Software\\Pentavo]\nvalue=1\n");
    // 17 * 1048576 = 17825792 bytes. The file still begins with a valid section, so finding no key
    // shows that its size rules out the whole file, not just the part past a limit.
    const std::uintmax_t size = 17u << 20;
    fs::resize_file(file(), size);
    EXPECT_EQ(openPentavo(ERROR_FILE_NOT_FOUND), nullptr);
    EXPECT_EQ(setDword(HKEY_CURRENT_USER, L"x", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(fs::file_size(file()), size) << "the unreadable file was replaced";
  }
}

TEST_F(SettingsTest, HandlesAndArgumentsAreChecked) {
  HKEY key = createPentavo();
  ASSERT_EQ(setDword(key, L"v", 1), ERROR_SUCCESS);
  // The same key is now open twice, and the right to write depends on the handle, not on the key.
  HKEY readOnly = openPentavo();
  EXPECT_EQ(setDword(readOnly, L"v", 2), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(readOnly, L"v"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCloseKey(readOnly), ERROR_SUCCESS);
  // A closed handle must be recognised as such, so a second close is an error.
  EXPECT_EQ(RegCloseKey(readOnly), ERROR_INVALID_HANDLE);

  int notAKey = 0;
  EXPECT_EQ(query(&notAKey, L"v").rc, ERROR_INVALID_HANDLE);
  EXPECT_EQ(setDword(&notAKey, L"v", 1), ERROR_INVALID_HANDLE);

  const BYTE bytes[3] = {1, 2, 3};
  // A DWORD needs exactly 4 bytes, so 3 are refused. The next call has a type that the settings do
  // not take.
  EXPECT_EQ(RegSetValueExW(key, L"v", 0, REG_DWORD, bytes, 3), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueExW(key, L"v", 0, REG_BINARY, bytes, 3), ERROR_INVALID_PARAMETER);
  // An equals sign in a name, a name that starts like a comment and a line break in a text could
  // not be read back from a file with one name=value per line.
  EXPECT_EQ(setText(key, L"a=b", L"x"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(setText(key, L"; comment", L"x"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(setText(key, L"v", L"two\nlines"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(query(key, L"v").number, 1u) << "rejected writes change nothing";
  RegCloseKey(key);
}

TEST_F(SettingsTest, ConcurrentWritersLoseNoValue) {
  HKEY key = createPentavo();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([key, t] {
      // Every call changes the one shared file, so two writers starting from the same old content
      // would drop a value. The 40 names, t0_0 to t3_9, are all different, so no thread overwrites
      // another's value.
      for (DWORD i = 0; i < 10; ++i) setDword(key, (L"t" + std::to_wstring(t) + L"_" + std::to_wstring(i)).c_str(), i);
    });
  }
  // All writers must be done before the values are read back.
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 4; ++t) {
    for (DWORD i = 0; i < 10; ++i) {
      const std::wstring name = L"t" + std::to_wstring(t) + L"_" + std::to_wstring(i);
      const Read r = query(key, name.c_str());
      EXPECT_EQ(r.rc, ERROR_SUCCESS) << name;
      EXPECT_EQ(r.number, i) << name;
    }
  }
  RegCloseKey(key);
}

// {6B9F0C1E-2A4D-4F51-9C3B-7D8E1F203A45}
constexpr CLSID kTestClass = {0x6B9F0C1E, 0x2A4D, 0x4F51, {0x9C, 0x3B, 0x7D, 0x8E, 0x1F, 0x20, 0x3A, 0x45}};

TEST(ClassesRoot, RegisteredClassIsAReadOnlyKey) {
  // Only the registration and its name matter here. The test creates no object, so the factory
  // just clears the pointer and fails.
  ASSERT_TRUE(SUCCEEDED(platform::registerClass(kTestClass, L"Orvex Test Class", [](REFIID, void** ppv) {
    *ppv = nullptr;
    return E_NOTIMPL;
  })));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{6B9F0C1E-2A4D-4F51-9C3B-7D8E1F203A45}", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  wchar_t name[64] = {};
  LONG size = sizeof name;
  EXPECT_EQ(RegQueryValueW(key, nullptr, name, &size), ERROR_SUCCESS);
  EXPECT_STREQ(name, L"Orvex Test Class");
  EXPECT_EQ(setDword(key, L"x", 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(key, nullptr), ERROR_ACCESS_DENIED);
  RegCloseKey(key);

  // Through the CLSID key, with the digits in lower case.
  HKEY clsid = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_READ, &clsid), ERROR_SUCCESS);
  size = sizeof name;
  // Looks the class up relative to the open CLSID key. Its name is the default text of its own
  // key.
  EXPECT_EQ(RegQueryValueW(clsid, L"{6b9f0c1e-2a4d-4f51-9c3b-7d8e1f203a45}", name, &size), ERROR_SUCCESS);
  EXPECT_STREQ(name, L"Orvex Test Class");
  HKEY created = nullptr;
  // Refused although the class exists and full access is asked for: classes enter this root
  // through registerClass, not through registry calls.
  EXPECT_EQ(RegCreateKeyExW(clsid, L"{6B9F0C1E-2A4D-4F51-9C3B-7D8E1F203A45}", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &created, nullptr),
            ERROR_ACCESS_DENIED);
  RegCloseKey(clsid);

  // The key must vanish together with the registration, which also leaves no test class behind for
  // later tests.
  platform::unregisterClass(kTestClass);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{6B9F0C1E-2A4D-4F51-9C3B-7D8E1F203A45}", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  for (const wchar_t* bad :
       {L"CLSID\\{6B9F0C1E-2A4D-4F51-9C3B-7D8E1F203A4}", L"CLSID\\6B9F0C1E-2A4D-4F51-9C3B-7D8E1F203A45",
        L"CLSID\\{6B9F0C1E+2A4D-4F51-9C3B-7D8E1F203A45}", L"Interface"}) {
    // One digit short, no braces, a plus for a dash, and a name other than CLSID: each counts as a
    // missing key, not as a bad argument.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, bad, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND) << bad;
  }
}

}  // namespace
