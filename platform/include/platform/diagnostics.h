// The process-wide diagnostic channel.
//
// Discarded by default. ORVEX_DEBUG_OUTPUT=stderr sends it to standard error, any other
// non-empty value names a file that the channel appends to. ORVEX_DEBUG_LEVEL filters
// categorised messages: a level name (error, warning, info, debug; default warning) or a
// list "category:level,...,*:level". Raw debugger output (OutputDebugStringW) is never
// filtered. A capture sink (for tests and applications) sees everything that passes the
// level filter, whatever the output setting.
#pragma once

#include <platform/export.h>

#include <functional>
#include <string>
#include <string_view>

ORVEX_PUBLIC_BEGIN

namespace platform::diag {

enum class Level { Error = 1, Warning = 2, Info = 3, Debug = 4 };

// True when a message of this level and category passes the filter.
bool enabled(Level level, std::string_view category);

// Writes one categorised line, "orvex[category] level: text\n", when enabled.
void write(Level level, std::string_view category, std::wstring_view text);
void write(Level level, std::string_view category, std::string_view text);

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
