// SPDX-License-Identifier: LGPL-2.1-or-later
#include "system/Settings.h"

#include "system/ErrnoText.h"
#include "system/Utf8.h"

#include <platform/diagnostics.h>

#include <fcntl.h>
#include <locale.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <mutex>

namespace platform {

namespace {

// Keeps registry-like keys and values in an INI-style text file, with key paths as sections and
// values as entries. read fetches the bytes and parse turns them into a list of lines that keep
// their own text, so comments and lines it cannot interpret survive a rewrite. Lookups and edits
// walk that list, ignoring case. update takes a lock file, reads afresh, applies the caller's
// change and replaces the file if something changed; load reads without the lock. Complaints are
// collected while reading and given out afterwards by report.
constexpr std::size_t kMaxFileSize = 16u << 20;  // a settings file is small; more is no settings file

// Works for narrow and wide views alike. The result points into the caller's characters, so it
// must not outlive them.
template <typename View>
View trimBlanks(View s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Case folding that does not depend on the process's locale, so that every process reads
// the file alike.
wchar_t fold(wchar_t c) {
  if (c >= L'A' && c <= L'Z') return static_cast<wchar_t>(c - L'A' + L'a');
  if (c < 0x80) return c;
  // Created once and kept for the life of the process. If the locale is not available, characters
  // beyond ASCII are compared exactly.
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  return unicode != nullptr ? static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), unicode)) : c;
}

std::optional<DWORD> parseDword(std::wstring_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is:
    // 4294967295 is accepted, 4294967296 is not.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<DWORD>(value);
}

// The minimum length keeps a lone quote from counting as both the opening and the closing one.
bool quoted(std::wstring_view text) { return text.size() >= 2 && text.front() == L'"' && text.back() == L'"'; }

std::string homeDirectory() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset, and the user database is asked instead.
  if (home != nullptr && *home != '\0') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    // pw_dir points into `buffer`; the conversion to std::string copies it before the buffer goes
    // away.
    return found->pw_dir;
  }
  return std::string();
}

// Takes the text or a function that builds it (called only when the warning is wanted).
template <class Text>
void warn(Text&& text) {
  diag::write(diag::Level::Warning, "settings", std::forward<Text>(text));
}

bool makeDirectories(const std::string& directory) {
  // Starting at 1 skips the leading slash: "/a/b" creates "/a" and then "/a/b".
  std::size_t position = 1;
  while (position <= directory.size()) {
    std::size_t slash = directory.find('/', position);
    if (slash == std::string::npos) slash = directory.size();
    const std::string prefix = directory.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    position = slash + 1;
  }
  // mkdir also reports EEXIST for a plain file, so the last component has to be checked for being
  // a directory.
  struct stat st {};
  return ::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeAll(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes next to the file and renames over it, so that a reader sees the old file or the
// new one, never a part.
bool replaceFile(const std::string& path, const std::string& content) {
  // The temporary file sits in the same directory because rename is atomic only within one file
  // system.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  struct stat old {};
  // Carries the permissions of the old file over to the new one. Without an old file, the
  // owner-only mode from mkstemp stays.
  if (::stat(path.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
  // Flushed before the rename, so that after a crash the name does not lead to content that never
  // reached the disk.
  bool ok = writeAll(fd, content) && ::fsync(fd) == 0;
  // close and unlink may overwrite errno, and update puts it in its warning, so the first failure
  // is kept and restored.
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    errno = saved;
  }
  return ok;
}

}  // namespace

std::string Settings::filePath() {
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // XDG base directories: a relative value is invalid and ignored.
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const std::string home = homeDirectory();
    // An empty path means that no location is known: read then returns empty settings, and update
    // refuses to write.
    if (home.empty()) return std::string();
    base = home + "/.config";
  }
  return base + "/Pentavo/registry.ini";
}

// Drops empty parts, so leading, trailing and doubled backslashes vanish: "\A\\B\" becomes "A\B".
// Upper and lower case are kept as given.
std::wstring Settings::normalizeKey(std::wstring_view key) {
  std::wstring result;
  std::size_t start = 0;
  while (start <= key.size()) {
    std::size_t end = key.find(L'\\', start);
    if (end == std::wstring_view::npos) end = key.size();
    const std::wstring_view part = key.substr(start, end - start);
    if (!part.empty()) {
      if (!result.empty()) result += L'\\';
      result += part;
    }
    start = end + 1;
  }
  return result;
}

bool Settings::sameName(std::wstring_view a, std::wstring_view b) {
  // Folding maps one character to one character, so names of different length cannot match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Accepts only names that parse would read back unchanged: surrounding blanks would be trimmed, a
// leading '[', ';' or '#' would make another kind of line, and '=' would end the name early.
bool Settings::isStorableName(std::wstring_view name) {
  if (name.empty() || trimBlanks(name).size() != name.size()) return false;
  if (name.front() == L'[' || name.front() == L';' || name.front() == L'#') return false;
  return name.find_first_of(L"=\r\n") == std::wstring_view::npos;
}

// Quoting can protect blanks and digits, but a line break would still split the entry in two.
bool Settings::isStorableText(std::wstring_view text) { return text.find_first_of(L"\r\n") == std::wstring_view::npos; }

Settings::Value Settings::decode(const std::wstring& written) {
  Value v;
  // Quotes are looked at first, so "42" in quotes is text while a bare 42 is a REG_DWORD. Bare
  // digits too large for a DWORD fall through to text.
  if (quoted(written)) {
    v.text = written.substr(1, written.size() - 2);
  } else if (std::optional<DWORD> number = parseDword(written)) {
    v.type = REG_DWORD;
    v.number = *number;
  } else {
    v.text = written;
  }
  return v;
}

std::wstring Settings::encode(const Value& value) {
  if (value.type == REG_DWORD) return std::to_wstring(value.number);
  // Quotes keep text that would otherwise read back differently: digits (a REG_DWORD),
  // surrounding blanks (trimmed) or quotes of its own (taken off).
  const std::wstring& t = value.text;
  // Text that has quotes of its own gets a second pair, and decode takes off only the outer one,
  // so the text comes back whole.
  if (parseDword(t) || trimBlanks(std::wstring_view(t)).size() != t.size() || quoted(t)) return L'"' + t + L'"';
  return t;
}

std::string Settings::entryText(const std::wstring& name, const std::wstring& written) {
  return text::toUtf8(name) + "=" + text::toUtf8(written);
}

Settings Settings::parse(std::string_view content, const std::string& pathForReports) {
  Settings settings;
  settings.source_ = Source::Read;
  // Identifies this content of this file, so that report can stay silent until one of them
  // changes.
  settings.reportSignature_ = pathForReports + '\n' + std::to_string(std::hash<std::string_view>{}(content));
  std::vector<std::string>& reports = settings.reports_;
  // A byte-order mark is no part of the first line.
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  bool inSection = false;
  std::size_t lineNumber = 0;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view raw = content.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    // Files with CRLF line ends are accepted; a rewrite ends the lines with a bare newline.
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

    Line line;
    // The untrimmed text is what serialize writes back, so lines that are not edited keep their
    // spacing.
    line.text = std::string(raw);
    const std::string_view trimmed = trimBlanks(raw);
    const std::size_t equals = trimmed.find('=');
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') {
      line.kind = Line::Kind::Other;
    } else if (trimmed.front() == '[' && trimmed.back() == ']' && trimmed.size() >= 2) {
      line.kind = Line::Kind::Section;
      // The temporary string from fromUtf8 lives until the end of this statement, long enough for
      // the views into it, and normalizeKey returns a string of its own.
      line.key = normalizeKey(trimBlanks(std::wstring_view(text::fromUtf8(trimmed.substr(1, trimmed.size() - 2)))));
      inSection = true;
    } else if (inSection && trimmed.front() != '[' && equals != std::string_view::npos && equals > 0) {
      // An entry needs a section above it and a name before the first '='. Later equals signs
      // belong to the value: "a=b=c" gives the name "a" and the value "b=c".
      line.kind = Line::Kind::Entry;
      line.name = text::fromUtf8(trimBlanks(trimmed.substr(0, equals)));
      line.value = text::fromUtf8(trimBlanks(trimmed.substr(equals + 1)));
    } else {
      reports.push_back("settings file " + pathForReports + " line " + std::to_string(lineNumber) +
                        " ignored: expected \"[key]\", \"name=value\" inside a section, or a comment: \"" +
                        std::string(raw) + "\"");
    }
    // Added whatever its kind, even when reported as ignored, so that rewriting the file does not
    // drop it.
    settings.lines_.push_back(std::move(line));
  }
  return settings;
}

void Settings::report() const {
  if (reports_.empty()) return;
  // Shared by the whole process, and only the latest signature is remembered: repeated loads of
  // one unchanged file warn once.
  static std::mutex mutex;
  static std::string lastSignature;
  {
    std::lock_guard lock(mutex);
    if (reportSignature_ == lastSignature) return;
    lastSignature = reportSignature_;
  }
  // Runs after the mutex is released, since a listener that loads the settings would otherwise
  // come back here and block on it.
  for (const std::string& text : reports_) warn(std::string_view(text));
}

Settings Settings::load(const std::string& path) {
  Settings settings = read(path);
  settings.report();
  return settings;
}

// Collects complaints without giving them out, because update calls this while it holds the file
// lock.
Settings Settings::read(const std::string& path) {
  Settings failed;
  if (path.empty()) return failed;
  auto unreadable = [&](const std::string& why) {
    failed.source_ = Source::Unreadable;
    failed.reportSignature_ = path + "\n" + why;
    failed.reports_.push_back("cannot read settings file " + path + ": " + why);
    return failed;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file or directory is a normal first start: the settings are empty and nothing is
    // reported.
    if (errno == ENOENT || errno == ENOTDIR) return failed;
    return unreadable(errnoText(errno));
  }
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Tested before appending, so the content never grows past the limit. A read error is tested
    // first, as a negative count must not reach the cast.
    if (n < 0 || content.size() + static_cast<std::size_t>(n) > kMaxFileSize) {
      // The text is taken before close, which may change errno.
      const std::string why = n < 0 ? errnoText(errno) : "larger than 16 MiB";
      ::close(fd);
      return unreadable(why);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return parse(content, path);
}

LONG Settings::update(const std::string& path, const std::function<LONG(Settings&)>& change) {
  if (path.empty()) {
    warn("cannot write settings: neither XDG_CONFIG_HOME nor a home directory is known");
    return ERROR_PATH_NOT_FOUND;
  }
  const std::string directory = path.substr(0, path.rfind('/'));
  if (!makeDirectories(directory)) {
    // The initialiser copies errno when the lambda is made, before building the message can change
    // it.
    warn([&, e = errno] { return "cannot create settings directory " + directory + ": " + errnoText(e); });
    return ERROR_PATH_NOT_FOUND;
  }
  // The lock lives in a file of its own: the settings file is replaced by rename, and a lock
  // on a replaced file would guard nothing.
  const std::string lockPath = path + ".lock";
  const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0) {
    warn([&, e = errno] { return "cannot open settings lock file " + lockPath + ": " + errnoText(e); });
    return ERROR_ACCESS_DENIED;
  }
  while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // Read under the lock, so the change builds on what the last writer left. With a copy read
  // earlier, two writers could each undo the other's change.
  Settings settings = read(path);
  LONG result = ERROR_SUCCESS;
  if (settings.source_ == Source::Unreadable) {
    // Writing now would throw away whatever the unreadable file holds.
    result = ERROR_ACCESS_DENIED;
  } else {
    result = change(settings);
    // An unchanged file is left alone, for example when RegCreateKeyExW finds the key already
    // there.
    if (result == ERROR_SUCCESS && settings.changed_ && !replaceFile(path, settings.serialize())) {
      warn([&, e = errno] { return "cannot write settings file " + path + ": " + errnoText(e); });
      result = ERROR_ACCESS_DENIED;
    }
  }
  ::close(lockFd);  // releases the lock
  // Not under the lock: whoever listens on the diagnostic channel may use the settings.
  settings.report();
  return result;
}

// Visits the entries of every section with this name, in file order, until `visit` returns false.
// The index is a position in lines_, so a visitor must not add or remove lines during the walk.
void Settings::forEachEntry(const std::wstring& key, const std::function<bool(std::size_t, const Line&)>& visit) const {
  bool inKey = false;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (line.kind == Line::Kind::Section) {
      inKey = sameName(line.key, key);
    } else if (line.kind == Line::Kind::Entry && inKey) {
      if (!visit(i, line)) return;
    }
  }
}

bool Settings::hasKey(const std::wstring& key) const {
  if (key.empty()) return true;
  for (const Line& line : lines_) {
    if (line.kind != Line::Kind::Section) continue;
    if (sameName(line.key, key)) return true;
    // A section "A\B" implies that "A" exists too. Requiring the backslash keeps "AB" from
    // counting as a child of "A", and the length test before it keeps the index in range.
    if (line.key.size() > key.size() && line.key[key.size()] == L'\\' &&
        sameName(std::wstring_view(line.key).substr(0, key.size()), key)) {
      return true;
    }
  }
  return false;
}

std::optional<Settings::Value> Settings::value(const std::wstring& key, std::wstring_view name) const {
  std::optional<Value> found;
  // The first line of a name counts; a later duplicate is a leftover of hand editing.
  forEachEntry(key, [&](std::size_t, const Line& line) {
    if (!sameName(line.name, name)) return true;
    found = decode(line.value);
    return false;
  });
  return found;
}

void Settings::appendSection(const std::wstring& key) {
  // A blank line between sections, as people write them by hand.
  if (!lines_.empty() && !trimBlanks(std::string_view(lines_.back().text)).empty()) lines_.push_back(Line{});
  Line section;
  section.kind = Line::Kind::Section;
  section.key = key;
  section.text = "[" + text::toUtf8(key) + "]";
  lines_.push_back(std::move(section));
  changed_ = true;
}

void Settings::createKey(const std::wstring& key) {
  // For an existing key nothing is marked as changed, which spares update the write.
  if (!hasKey(key)) appendSection(key);
}

void Settings::setValue(const std::wstring& key, const std::wstring& name, const Value& value) {
  const std::wstring written = encode(value);
  std::optional<std::size_t> first;
  std::vector<std::size_t> duplicates;
  // Only positions are gathered here; erasing during the walk would shift the lines still to be
  // visited.
  forEachEntry(key, [&](std::size_t i, const Line& line) {
    if (!sameName(line.name, name)) return true;
    if (first) {
      duplicates.push_back(i);
    } else {
      first = i;
    }
    return true;
  });
  changed_ = true;
  if (first) {
    Line& line = lines_[*first];
    line.value = written;
    // The name keeps the spelling it has in the file; only the value is replaced.
    line.text = entryText(line.name, written);
    // Erased from the back so that the remaining positions stay valid: with duplicates at 4 and 7,
    // removing 7 first leaves 4 where it was.
    for (auto it = duplicates.rbegin(); it != duplicates.rend(); ++it) {
      lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    return;
  }
  Line entry;
  entry.kind = Line::Kind::Entry;
  entry.name = name;
  entry.value = written;
  entry.text = entryText(name, written);
  // After the last entry of the key's first section, or in a new section at the end.
  std::optional<std::size_t> insertAt;
  bool inKey = false;
  bool sawKey = false;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (line.kind == Line::Kind::Section) {
      if (inKey) break;
      inKey = sameName(line.key, key);
      if (inKey && !sawKey) {
        sawKey = true;
        // Directly below the header, for a section that has no entries yet.
        insertAt = i + 1;
      }
    } else if (line.kind == Line::Kind::Entry && inKey) {
      // Moves past each entry but not past blanks or comments: with entries at 4 and 5 and a blank
      // line at 6, the new entry goes in at 6, above the blank.
      insertAt = i + 1;
    }
  }
  if (!sawKey) {
    // hasKey may hold through a subkey's section only; the key needs a section of its own.
    appendSection(key);
    insertAt = lines_.size();
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(*insertAt), std::move(entry));
}

// Removes every duplicate along with the first match; otherwise the next one would become the
// value. Returns false when the name was not there.
bool Settings::removeValue(const std::wstring& key, std::wstring_view name) {
  std::vector<std::size_t> matches;
  forEachEntry(key, [&](std::size_t i, const Line& line) {
    if (sameName(line.name, name)) matches.push_back(i);
    return true;
  });
  for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*it));
  }
  if (!matches.empty()) changed_ = true;
  return !matches.empty();
}

// Each line gets a newline, even a last one that had none in the file. A byte-order mark dropped
// by parse is not written back.
std::string Settings::serialize() const {
  std::string out;
  for (const Line& line : lines_) {
    out += line.text;
    out += '\n';
  }
  return out;
}

}  // namespace platform
