// SPDX-License-Identifier: LGPL-2.1-or-later
// The Reg* calls: HKEY_CURRENT_USER from the settings file (re-read at every call, as another
// process may change it between sessions), HKEY_CLASSES_ROOT from the class registry.
#include "system/RegistryKey.h"

#include "system/Settings.h"

#include <platform/registry.h>

#include <cstring>
#include <mutex>
#include <unordered_set>

namespace platform {

namespace {

// Serves the Reg* calls over two roots: the current-user root reads and writes the settings file,
// while the classes root only reflects registered classes and refuses changes. A call first turns
// its handle into a private RegistryKey copy through resolve, which consults a mutex-guarded table
// of live handles. It then checks the root or access bits where it needs them, and last reads or
// changes the data. Reads load the file afresh and changes run inside Settings::update, so no
// parsed settings survive a call. Handles made by open stay in the table until close removes and
// deletes them.
enum : DWORD { REG_CREATED_NEW_KEY = 1, REG_OPENED_EXISTING_KEY = 2 };

// The heap objects behind the handles handed out; checked so that a stale or foreign handle
// gives ERROR_INVALID_HANDLE instead of a crash.
struct HandleTable {
  std::mutex mutex;
  // Keys that open() allocated and close() has not yet removed. A lookup compares pointer values
  // only, so an unknown handle is not dereferenced.
  std::unordered_set<const RegistryKey*> keys;
};

HandleTable& handleTable() {
  static HandleTable* table = new HandleTable;  // outlives static destructors that close keys
  return *table;
}

// Returns -1 for anything else, so that a bad character stays distinct from the digit 0; 'b' and
// 'B' both give 11.
int hexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// "{00000000-0000-0000-0000-000000000000}", hexadecimal digits of either case.
std::optional<GUID> parseGuid(std::wstring_view text) {
  // A dot stands for a hexadecimal digit; every other character must match exactly. The length
  // check that follows keeps the indexing in range, and the 32 dots fill the 16 bytes exactly.
  static constexpr std::wstring_view shape = L"{........-....-....-....-............}";
  if (text.size() != shape.size()) return std::nullopt;
  std::uint8_t bytes[16] = {};
  int nibble = 0;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] != L'.') {
      if (text[i] != shape[i]) return std::nullopt;
      continue;
    }
    const int digit = hexDigit(text[i]);
    if (digit < 0) return std::nullopt;
    // Two digits share a byte, high half first: for "3F" the byte becomes 0x03, then 0x03 << 4 |
    // 0x0F = 0x3F.
    bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] << 4 | digit);
    ++nibble;
  }
  GUID guid{};
  // The bytes are in text order, so the numeric fields are assembled high byte first, whatever the
  // byte order of the host: "{01020304-..." gives Data1 = 0x01020304. Data4 is a byte array and
  // keeps the text order.
  guid.Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
               static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  guid.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  guid.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  std::memcpy(guid.Data4, bytes + 8, 8);
  return guid;
}

// "CLSID\{...}" keys stand for registered classes; their default value is the class name.
std::optional<std::wstring> registeredClass(const std::wstring& path) {
  const std::size_t slash = path.find(L'\\');
  if (slash == std::wstring::npos || !Settings::sameName(std::wstring_view(path).substr(0, slash), L"CLSID")) {
    return std::nullopt;
  }
  // Everything after the first backslash must be the GUID, so a path that goes deeper than the
  // class key fails the length check and names no class.
  const std::optional<GUID> clsid = parseGuid(std::wstring_view(path).substr(slash + 1));
  std::wstring name;
  if (!clsid || !registeredClassName(*clsid, name)) return std::nullopt;
  return name;
}

// HKEY_CLASSES_ROOT holds the root, "CLSID" and a key for every registered class.
bool classKeyExists(const std::wstring& path) {
  return path.empty() || Settings::sameName(path, L"CLSID") || registeredClass(path).has_value();
}

// A class key is answered without touching the settings file. For the current user, a file that is
// missing or unreadable has no sections, and then only the root itself exists.
bool keyExists(const RegistryKey& key) {
  if (key.root == RegistryKey::Root::ClassesRoot) return classKeyExists(key.path);
  return Settings::load(Settings::filePath()).hasKey(key.path);
}

// The value as stored, or nothing; for the default value of a class key, its name.
std::optional<Settings::Value> readValue(const RegistryKey& key, std::wstring_view name) {
  const bool isDefault = name.empty() || name == L"@";
  if (key.root == RegistryKey::Root::ClassesRoot) {
    // A class key has a default value and no named ones; the classes root and "CLSID" itself have
    // no value at all.
    std::optional<std::wstring> className = isDefault ? registeredClass(key.path) : std::nullopt;
    if (!className) return std::nullopt;
    Settings::Value value;
    value.text = *className;
    return value;
  }
  // One load serves both the key check and the lookup, so both see the same state of the file.
  const Settings settings = Settings::load(Settings::filePath());
  if (!settings.hasKey(key.path)) return std::nullopt;
  return settings.value(key.path, isDefault ? std::wstring_view(L"@") : name);
}

// Text includes its terminating NUL in the byte count: "ab" takes 3 * sizeof(wchar_t), which is 12
// bytes where wchar_t has 4.
std::vector<BYTE> valueBytes(const Settings::Value& value) {
  std::vector<BYTE> bytes;
  if (value.type == REG_DWORD) {
    bytes.resize(sizeof(DWORD));
    std::memcpy(bytes.data(), &value.number, sizeof(DWORD));
  } else {
    bytes.resize((value.text.size() + 1) * sizeof(wchar_t));
    std::memcpy(bytes.data(), value.text.c_str(), bytes.size());
  }
  return bytes;
}

// Copies `bytes` out with the registry's size rules: no buffer asks for the size, a short
// buffer gets ERROR_MORE_DATA and the size needed.
template <typename Size>
LONG deliver(const std::vector<BYTE>& bytes, BYTE* data, Size* size) {
  const auto needed = static_cast<Size>(bytes.size());
  // Both pointers may be null; the call then merely confirms that the value exists.
  if (data == nullptr) {
    if (size != nullptr) *size = needed;
    return ERROR_SUCCESS;
  }
  // `size` must not be null here, which both callers check beforehand. With 12 bytes needed and
  // *size at 8, the caller gets ERROR_MORE_DATA and 12, and the buffer stays untouched.
  if (*size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  std::memcpy(data, bytes.data(), bytes.size());
  *size = needed;
  return ERROR_SUCCESS;
}

// The value name as the file holds it: "@" for the default value.
std::wstring storedName(LPCWSTR valueName) {
  return valueName == nullptr || *valueName == L'\0' ? std::wstring(L"@") : std::wstring(valueName);
}

// Resolves `handle` for a change of HKEY_CURRENT_USER; the class registry is read-only.
LONG writableKey(HKEY handle, RegistryKey& key) {
  std::optional<RegistryKey> resolved = RegistryKey::resolve(handle);
  if (!resolved) return ERROR_INVALID_HANDLE;
  // The access bits alone are not enough: RegOpenKeyExW stores whatever access was asked for, even
  // for a key below the classes root.
  if (resolved->root == RegistryKey::Root::ClassesRoot || (resolved->access & KEY_SET_VALUE) == 0) {
    return ERROR_ACCESS_DENIED;
  }
  key = *resolved;
  return ERROR_SUCCESS;
}

}  // namespace

// The copy on the heap belongs to the handle table from here on; its address is the handle, and
// close() deletes it.
HKEY RegistryKey::open() const {
  auto* key = new RegistryKey(*this);
  HandleTable& table = handleTable();
  std::lock_guard lock(table.mutex);
  table.keys.insert(key);
  return key;
}

std::optional<RegistryKey> RegistryKey::resolve(HKEY handle) {
  // The predefined roots are constants without a table entry, so they are answered before the
  // lookup, each with an empty path.
  if (handle == HKEY_CURRENT_USER) return RegistryKey{Root::CurrentUser, std::wstring(), KEY_ALL_ACCESS};
  if (handle == HKEY_CLASSES_ROOT) return RegistryKey{Root::ClassesRoot, std::wstring(), KEY_READ};
  HandleTable& table = handleTable();
  std::lock_guard lock(table.mutex);
  auto it = table.keys.find(static_cast<const RegistryKey*>(handle));
  if (it == table.keys.end()) return std::nullopt;
  // The copy is made before the lock is released, so close() cannot delete the key halfway
  // through.
  return **it;
}

bool RegistryKey::close(HKEY handle) {
  if (handle == HKEY_CURRENT_USER || handle == HKEY_CLASSES_ROOT) return true;
  const RegistryKey* key = nullptr;
  {
    // Finding and erasing under one lock lets just one of two concurrent closes win; the other
    // finds nothing and returns false, so the key is deleted once.
    HandleTable& table = handleTable();
    std::lock_guard lock(table.mutex);
    auto it = table.keys.find(static_cast<const RegistryKey*>(handle));
    if (it == table.keys.end()) return false;
    key = *it;
    table.keys.erase(it);
  }
  delete key;
  return true;
}

std::wstring RegistryKey::childPath(LPCWSTR subKey) const {
  // A null or empty subkey means this key itself. Below "A", the subkey "\B\\C\" gives "A\B\C".
  std::wstring child = Settings::normalizeKey(subKey != nullptr ? subKey : L"");
  if (path.empty()) return child;
  if (child.empty()) return path;
  return path + L'\\' + child;
}

}  // namespace platform

using platform::RegistryKey;
using platform::Settings;

LONG RegOpenKeyExW(HKEY parent, LPCWSTR subKey, DWORD /*options*/, REGSAM access, HKEY* result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::optional<RegistryKey> base = RegistryKey::resolve(parent);
  if (!base) return ERROR_INVALID_HANDLE;
  // The requested access is recorded as given, and later calls on the new handle check against it;
  // the access of the parent plays no part.
  RegistryKey key{base->root, base->childPath(subKey), access};
  if (!platform::keyExists(key)) return ERROR_FILE_NOT_FOUND;
  *result = key.open();
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExW(HKEY parent, LPCWSTR subKey, DWORD /*reserved*/, LPWSTR /*keyClass*/, DWORD /*options*/,
                     REGSAM access, void* /*security*/, HKEY* result, DWORD* disposition) {
  if (result == nullptr || subKey == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::optional<RegistryKey> base = RegistryKey::resolve(parent);
  if (!base) return ERROR_INVALID_HANDLE;
  if (base->root == RegistryKey::Root::ClassesRoot) return ERROR_ACCESS_DENIED;
  RegistryKey key{base->root, base->childPath(subKey), access};
  DWORD outcome = platform::REG_OPENED_EXISTING_KEY;
  // The check and the creation run under the file lock of update, so two processes creating the
  // same key cannot both report it as new. For an existing key nothing changes and the file is not
  // rewritten.
  const LONG rc = Settings::update(Settings::filePath(), [&](Settings& settings) {
    if (!settings.hasKey(key.path)) {
      settings.createKey(key.path);
      outcome = platform::REG_CREATED_NEW_KEY;
    }
    return LONG{ERROR_SUCCESS};
  });
  if (rc != ERROR_SUCCESS) return rc;
  // Reached only once the update has succeeded, so a failed write yields neither a disposition nor
  // a handle.
  if (disposition != nullptr) *disposition = outcome;
  *result = key.open();
  return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY handle, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize) {
  if (reserved != nullptr || (data != nullptr && dataSize == nullptr)) return ERROR_INVALID_PARAMETER;
  std::optional<RegistryKey> key = RegistryKey::resolve(handle);
  if (!key) return ERROR_INVALID_HANDLE;
  if ((key->access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  std::optional<Settings::Value> value = platform::readValue(*key, valueName != nullptr ? valueName : L"");
  if (!value) return ERROR_FILE_NOT_FOUND;
  // Set before the size check, so the caller learns the type even when the buffer turns out too
  // short.
  if (type != nullptr) *type = value->type;
  return platform::deliver(platform::valueBytes(*value), data, dataSize);
}

LONG RegQueryValueW(HKEY handle, LPCWSTR subKey, LPWSTR value, LONG* size) {
  if (value != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  std::optional<RegistryKey> base = RegistryKey::resolve(handle);
  if (!base) return ERROR_INVALID_HANDLE;
  const RegistryKey key{base->root, base->childPath(subKey), KEY_READ};
  if (!platform::keyExists(key)) return ERROR_FILE_NOT_FOUND;
  // Every key has a default text here, as on Windows: empty when none was set.
  Settings::Value text;
  if (std::optional<Settings::Value> stored = platform::readValue(key, L"")) {
    // This call returns text only, so a stored number 42 is delivered as "42".
    text.text = stored->type == REG_DWORD ? std::to_wstring(stored->number) : stored->text;
  }
  return platform::deliver(platform::valueBytes(text), reinterpret_cast<BYTE*>(value), size);
}

LONG RegSetValueExW(HKEY handle, LPCWSTR valueName, DWORD /*reserved*/, DWORD type, const BYTE* data, DWORD size) {
  RegistryKey key;
  if (LONG rc = platform::writableKey(handle, key); rc != ERROR_SUCCESS) return rc;
  const std::wstring name = platform::storedName(valueName);
  if (!Settings::isStorableName(name)) return ERROR_INVALID_PARAMETER;
  Settings::Value value;
  value.type = type;
  if (type == REG_DWORD) {
    // A number must come with exactly its own size; a shorter or longer buffer is refused rather
    // than cut or padded.
    if (data == nullptr || size != sizeof(DWORD)) return ERROR_INVALID_PARAMETER;
    std::memcpy(&value.number, data, sizeof(DWORD));
  } else if (type == REG_SZ) {
    if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
    // Up to the NUL or the end of the data, whichever comes first (callers often leave the
    // NUL out of the size).
    const std::size_t count = size / sizeof(wchar_t);
    // A trailing partial character is left out by the division: 10 bytes give 2 characters where
    // wchar_t has 4 bytes.
    for (std::size_t i = 0; i < count; ++i) {
      wchar_t c = 0;
      // Copied bytewise because `data` is a byte pointer and need not be aligned for wchar_t.
      std::memcpy(&c, data + i * sizeof(wchar_t), sizeof(wchar_t));
      if (c == L'\0') break;
      value.text.push_back(c);
    }
    if (!Settings::isStorableText(value.text)) return ERROR_INVALID_PARAMETER;
  } else {
    return ERROR_INVALID_PARAMETER;  // the settings file holds text and numbers only
  }
  // setValue adds a missing section, so this succeeds even if the key has vanished from the file
  // since the handle was opened.
  return Settings::update(Settings::filePath(), [&](Settings& settings) {
    settings.setValue(key.path, name, value);
    return LONG{ERROR_SUCCESS};
  });
}

LONG RegDeleteValueW(HKEY handle, LPCWSTR valueName) {
  RegistryKey key;
  if (LONG rc = platform::writableKey(handle, key); rc != ERROR_SUCCESS) return rc;
  const std::wstring name = platform::storedName(valueName);
  return Settings::update(Settings::filePath(), [&](Settings& settings) {
    // An error returned from here makes update skip the write and is passed on to the caller.
    return settings.removeValue(key.path, name) ? LONG{ERROR_SUCCESS} : LONG{ERROR_FILE_NOT_FOUND};
  });
}

LONG RegCloseKey(HKEY handle) { return RegistryKey::close(handle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE; }

namespace platform {
std::string settingsFilePath() { return Settings::filePath(); }
}  // namespace platform
