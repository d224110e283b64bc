// SPDX-License-Identifier: LGPL-2.1-or-later
#include "system/DiagnosticChannel.h"

#include "system/ErrnoText.h"
#include "system/Utf8.h"

#include <platform/system.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace platform::diag {

namespace detail {
// Filters diagnostic messages by level and category and passes the survivors to a file descriptor,
// a capture sink or both. The environment is read on first use, under the channel's mutex, and
// again on reconfigure(). Functions ending in Locked expect that mutex to be held. Complaints
// about bad settings are collected under it but written after it is released, because writing them
// takes it again. The atomic here stays -1 until a limit is published; published values are 0 or a
// level's number.
constinit std::atomic<int> maxPassingLevel{-1};
}  // namespace detail

namespace {

// The result is a view into the caller's text, so it must not outlive it. All-blank input gives an
// empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Case is folded for ASCII letters only, whatever the locale: " Info" gives Level::Info, while an
// unknown or empty name gives nullopt.
std::optional<Level> parseLevel(std::string_view name) {
  std::string lower;
  for (char c : trim(name)) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  if (lower == "error") return Level::Error;
  if (lower == "warning") return Level::Warning;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  return std::nullopt;
}

const char* levelName(Level level) {
  switch (level) {
    case Level::Error:
      return "error";
    case Level::Warning:
      return "warning";
    case Level::Info:
      return "info";
    case Level::Debug:
      return "debug";
  }
  return "unknown";
}

// write() may accept only part of the bytes, so the loop advances by what was taken and retries
// when a signal interrupts it.
void writeAll(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to report a failing diagnostic output
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

// The channel is allocated once and never deleted, so destructors of static objects can still
// write to it at program exit.
DiagnosticChannel& DiagnosticChannel::instance() {
  static DiagnosticChannel* channel = new DiagnosticChannel;
  return *channel;
}

std::wstring DiagnosticChannel::configureLocked() {
  std::wstring complaints;
  // Only a descriptor opened here is closed; closing a borrowed standard error would take it from
  // the whole process.
  if (ownsFd_) ::close(fd_);
  fd_ = -1;
  ownsFd_ = false;
  const char* output = std::getenv("ORVEX_DEBUG_OUTPUT");
  if (output != nullptr && *output != '\0') {
    if (std::strcmp(output, "stderr") == 0) {
      fd_ = STDERR_FILENO;
    } else {
      // O_APPEND keeps whole lines intact when several processes share the file.
      fd_ = ::open(output, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (fd_ >= 0) {
        ownsFd_ = true;
      } else {
        // The channel has no output to say this on, so standard error must do.
        writeAll(STDERR_FILENO, std::string("orvex: cannot open ORVEX_DEBUG_OUTPUT file ") + output + ": " +
                                    platform::errnoText(errno) + "; diagnostic output is discarded\n");
      }
    }
  }

  defaultLevel_ = Level::Warning;
  categoryLevels_.clear();
  const char* setting = std::getenv("ORVEX_DEBUG_LEVEL");
  std::string_view rest = setting != nullptr ? setting : "";
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = trim(rest.substr(0, comma));
    // The npos test matters: npos + 1 wraps to 0, so the last item would be parsed forever.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (item.empty()) continue;
    // Splitting at the last colon lets a category contain colons: "a:b:info" sets "a:b" to info.
    // With "debug,video:error,foo", the default becomes debug, video gets error, and "foo" yields
    // a complaint. A later entry for the same category wins.
    const std::size_t colon = item.rfind(':');
    const std::string_view category = colon == std::string_view::npos ? "*" : trim(item.substr(0, colon));
    const std::optional<Level> level = parseLevel(colon == std::string_view::npos ? item : item.substr(colon + 1));
    if (!level || category.empty()) {
      complaints += L"ignoring ORVEX_DEBUG_LEVEL entry \"" + text::fromUtf8(item) +
                    L"\": expected a level (error, warning, info, debug) or category:level\n";
      continue;
    }
    if (category == "*") {
      defaultLevel_ = *level;
    } else {
      categoryLevels_[std::string(category)] = *level;
    }
  }
  // Set before the complaints are written, so the nested write finds the channel configured and
  // the recursion ends.
  configured_ = true;
  publishLimitLocked();
  return complaints;
}

std::wstring DiagnosticChannel::ensureConfiguredLocked() { return configured_ ? std::wstring() : configureLocked(); }

// A category's own entry replaces the default entirely, so it can be stricter or looser than it.
bool DiagnosticChannel::passesLocked(Level level, std::string_view category) const {
  auto it = categoryLevels_.find(category);
  const Level limit = it != categoryLevels_.end() ? it->second : defaultLevel_;
  return static_cast<int>(level) <= static_cast<int>(limit);
}

bool DiagnosticChannel::receivingLocked() const { return fd_ >= 0 || static_cast<bool>(sink_); }

// Publishes the loosest limit of all categories, so a message above it cannot pass anywhere; one
// at or below it still needs passesLocked(). With nothing receiving, the limit is 0. Call this
// after any change to the levels, descriptor or sink.
void DiagnosticChannel::publishLimitLocked() {
  int limit = 0;
  if (receivingLocked()) {
    limit = static_cast<int>(defaultLevel_);
    for (const auto& entry : categoryLevels_) limit = std::max(limit, static_cast<int>(entry.second));
  }
  detail::maxPassingLevel.store(limit, std::memory_order_relaxed);
}

void DiagnosticChannel::writeOutputLocked(const std::string& bytes) {
  if (fd_ >= 0) writeAll(fd_, bytes);
}

// Each complaint line becomes a message of its own, with its own prefix, and is subject to the
// limits just configured. Must be called without the mutex, which is not recursive.
void DiagnosticChannel::complain(const std::wstring& complaints) {
  std::size_t start = 0;
  while (start < complaints.size()) {
    std::size_t end = complaints.find(L'\n', start);
    if (end == std::wstring::npos) end = complaints.size();
    write(Level::Warning, "diag", std::wstring_view(complaints).substr(start, end - start));
    start = end + 1;
  }
}

bool DiagnosticChannel::enabled(Level level, std::string_view category) {
  std::wstring complaints;
  bool result = false;
  {
    MutexLock lock(mutex_);
    complaints = ensureConfiguredLocked();
    result = receivingLocked() && passesLocked(level, category);
  }
  complain(complaints);
  return result;
}

bool DiagnosticChannel::receiving() {
  std::wstring complaints;
  bool result = false;
  {
    MutexLock lock(mutex_);
    complaints = ensureConfiguredLocked();
    result = receivingLocked();
  }
  complain(complaints);
  return result;
}

// Applies no level check, so raw text reaches the outputs whatever the settings. The descriptor is
// written under the lock, which keeps texts from different threads apart. The sink runs on a copy,
// so a call already under way can still reach a sink that has just been replaced.
void DiagnosticChannel::emit(std::wstring_view text) {
  Sink sink;
  std::wstring complaints;
  {
    MutexLock lock(mutex_);
    complaints = ensureConfiguredLocked();
    if (fd_ >= 0) writeOutputLocked(text::toUtf8(text));
    sink = sink_;
  }
  // Outside the lock: the sink may write on the channel itself or swap sinks.
  if (sink) sink(text);
  complain(complaints);
}

// The swap hands the previous sink back to the caller. The limit is republished because a sink
// alone is enough to make the channel receive.
Sink DiagnosticChannel::setCaptureSink(Sink sink) {
  MutexLock lock(mutex_);
  std::swap(sink, sink_);
  publishLimitLocked();
  return sink;
}

// Rebuilds the output and levels from the current environment; an installed capture sink stays in
// place.
void DiagnosticChannel::reconfigure() {
  std::wstring complaints;
  {
    MutexLock lock(mutex_);
    complaints = configureLocked();
  }
  complain(complaints);
}

bool detail::enabledSlow(Level level, std::string_view category) {
  return DiagnosticChannel::instance().enabled(level, category);
}

bool receiving() { return DiagnosticChannel::instance().receiving(); }

// Checks the level before building any text, so a dropped message costs no conversion. Category
// "diag" at warning with text "x" gives "orvex[diag] warning: x" and a newline.
void write(Level level, std::string_view category, std::wstring_view text) {
  if (!enabled(level, category)) return;
  std::wstring line = L"orvex[" + text::fromUtf8(category) + L"] " + text::fromUtf8(levelName(level)) + L": ";
  line += text;
  line += L'\n';
  DiagnosticChannel::instance().emit(line);
}

// Takes UTF-8. The first check only avoids decoding text that would be dropped; the wide overload
// checks again.
void write(Level level, std::string_view category, std::string_view text) {
  if (!enabled(level, category)) return;
  write(level, category, text::fromUtf8(text));
}

void writeRaw(std::wstring_view text) { DiagnosticChannel::instance().emit(text); }

Sink setCaptureSink(Sink sink) { return DiagnosticChannel::instance().setCaptureSink(std::move(sink)); }

void reconfigure() { DiagnosticChannel::instance().reconfigure(); }

}  // namespace platform::diag

// Null is ignored, since a string view cannot be built from it. No prefix or newline is added.
void OutputDebugStringW(LPCWSTR text) {
  if (text != nullptr) platform::diag::writeRaw(text);
}

// Narrow text is decoded from the locale's encoding here, unlike the narrow write(), which expects
// UTF-8.
void OutputDebugStringA(LPCSTR text) {
  if (text != nullptr) platform::diag::writeRaw(platform::text::fromLocale(text));
}
