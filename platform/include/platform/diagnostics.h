// SPDX-License-Identifier: LGPL-2.1-or-later
// The process-wide diagnostic channel.
//
// Discarded by default. ORVEX_DEBUG_OUTPUT=stderr sends it to standard error, any other
// non-empty value names a file that the channel appends to. ORVEX_DEBUG_LEVEL filters
// categorised messages: a level name (error, warning, info, debug; default warning) or a
// list "category:level,...,*:level". Raw debugger output (OutputDebugStringW) is never
// filtered. A capture sink (for tests and applications) sees everything that passes the
// level filter, whatever the output setting.
//
// Threads: every function may be called from any thread at once.
#pragma once

#include <platform/export.h>

#include <atomic>
#include <concepts>
#include <functional>
#include <string>
#include <string_view>

ORVEX_PUBLIC_BEGIN

namespace platform::diag {

enum class Level { Error = 1, Warning = 2, Info = 3, Debug = 4 };

namespace detail {
// The highest level any category lets through to a receiver (0: none; -1: not yet read from
// the environment). Lets enabled() turn most messages away with one load.
extern std::atomic<int> maxPassingLevel;
bool enabledSlow(Level level, std::string_view category);
}  // namespace detail

// True when a message of this level and category passes the filter and something receives
// it (an output or a capture sink). One relaxed atomic load when the level is above what any
// category lets through.
inline bool enabled(Level level, std::string_view category) {
  const int limit = detail::maxPassingLevel.load(std::memory_order_relaxed);
  if (limit >= 0 && static_cast<int>(level) > limit) return false;
  return detail::enabledSlow(level, category);
}

// True when raw debugger output reaches an output or a capture sink.
bool receiving();

// Writes one categorised line, "orvex[category] level: text\n", when enabled.
void write(Level level, std::string_view category, std::wstring_view text);
void write(Level level, std::string_view category, std::string_view text);

// The same, with the text built by build() (returning wide or narrow text) only when the
// message is enabled:  diag::write(Level::Debug, "graph", [&] { return L"pin " + name; });
template <class Build>
requires std::invocable<Build&>
void write(Level level, std::string_view category, Build&& build) {
  if (enabled(level, category)) write(level, category, build());
}

// Writes text as it stands (debugger output).
void writeRaw(std::wstring_view text);

// Receives every text the channel passes on, on the writing thread.
using Sink = std::function<void(std::wstring_view text)>;
// Installs a capture sink (empty: none); returns the previous one.
Sink setCaptureSink(Sink sink);

// Reads ORVEX_DEBUG_OUTPUT and ORVEX_DEBUG_LEVEL again (they are first read on first use).
void reconfigure();

}  // namespace platform::diag

ORVEX_PUBLIC_END
