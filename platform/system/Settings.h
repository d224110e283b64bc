// SPDX-License-Identifier: LGPL-2.1-or-later
// The per-user settings file behind HKEY_CURRENT_USER: "[key\path]" sections and
// "name=value" lines. Lines it does not understand (comments, blank and malformed lines)
// are kept as they are when the file is written back, so hand edits survive.
#pragma once

#include <platform/system.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Settings {
 public:
  enum class Source { Missing, Read, Unreadable };

  struct Value {
    DWORD type = REG_SZ;  // REG_SZ or REG_DWORD
    DWORD number = 0;     // REG_DWORD
    std::wstring text;    // REG_SZ
  };

  // ${XDG_CONFIG_HOME:-$HOME/.config}/Pentavo/registry.ini as the environment says now;
  // empty when there is no home directory either.
  static std::string filePath();

  // Reads the file; a missing or unreadable one gives no keys. Malformed lines are reported
  // on the diagnostic channel once per content of the file.
  static Settings load(const std::string& path);
  static Settings parse(std::string_view content, const std::string& pathForReports);

  // Reads the file, lets `change` modify it and writes it back atomically when anything
  // changed, holding a lock that other processes take as well. Returns what `change`
  // returned, or why the file could not be read or written.
  static LONG update(const std::string& path, const std::function<LONG(Settings&)>& change);

  // "a\\b\\" and "\\A\\B" name the same key: empty components are dropped.
  static std::wstring normalizeKey(std::wstring_view key);
  // Key and value names compare case-insensitively, as the Windows registry compares them.
  static bool sameName(std::wstring_view a, std::wstring_view b);
  // Names a value line can hold: no '=', no line breaks, no surrounding blanks, nothing that
  // would read back as a comment or a section.
  static bool isStorableName(std::wstring_view name);
  // Text a value line can hold: no line breaks.
  static bool isStorableText(std::wstring_view text);

  Source source() const { return source_; }
  // A key exists when its section or a section below it does; the root always exists.
  bool hasKey(const std::wstring& key) const;
  std::optional<Value> value(const std::wstring& key, std::wstring_view name) const;

  void createKey(const std::wstring& key);
  void setValue(const std::wstring& key, const std::wstring& name, const Value& value);
  bool removeValue(const std::wstring& key, std::wstring_view name);

  std::string serialize() const;

 private:
  struct Line {
    enum class Kind { Other, Section, Entry };
    Kind kind = Kind::Other;
    std::string text;    // the line as it is written out
    std::wstring key;    // Section: the normalised key path
    std::wstring name;   // Entry
    std::wstring value;  // Entry: the value as written, blanks trimmed
  };

  // Reads without reporting; update() reports once its lock is released.
  static Settings read(const std::string& path);
  // Writes the complaints gathered while reading, unless they were written for this very
  // file content before.
  void report() const;
  void appendSection(const std::wstring& key);
  static Value decode(const std::wstring& written);
  static std::wstring encode(const Value& value);
  static std::string entryText(const std::wstring& name, const std::wstring& written);
  // Calls `visit(index, line)` for every entry in a section of `key`.
  void forEachEntry(const std::wstring& key, const std::function<bool(std::size_t, const Line&)>& visit) const;

  Source source_ = Source::Missing;
  bool changed_ = false;
  std::vector<Line> lines_;
  std::string reportSignature_;
  std::vector<std::string> reports_;
};

}  // namespace platform
