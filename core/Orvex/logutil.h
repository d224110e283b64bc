// SPDX-License-Identifier: LGPL-2.1-or-later
// logutil: the library's trace service.
//
// Two wide text streams: debugger output (the platform's diagnostic channel; always there)
// and, when the per-user setting "dbgOutputFile" under "Software\Pentavo" is a nonzero
// number, the file "debug_output.txt" in liborvex's own directory, appended to by every
// session. The service comes into being on first use and writes its session header then; it
// writes the footer when the library is unloaded (at process exit at the latest).
//
// Threads: usable from any thread at once. Each thread writes into streams of its own; a
// flush hands that thread's collected text on whole (to the file under one lock, or to the
// diagnostic channel), so the texts of different threads never mix within one flush. A
// stream pointer belongs to the thread that asked for it.
#pragma once

#include <platform/export.h>

#include <ostream>
#include <string>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

class logutil {
 public:
  // The single instance, made (and the session header written) on the first call.
  static logutil& getInstance();

  // The calling thread's trace file stream, or null when file tracing is off. The setting is
  // read on the first call after the library was loaded, and never again. A file that cannot
  // be opened takes no text, so writes go nowhere. Flushing appends the collected text.
  std::wostream* getFile();
  // The calling thread's debugger-output stream; never null after the call. Flushing it sends
  // the collected text to the diagnostic channel in one piece.
  std::wostream* getTrace();
  // True when some text written now would reach a receiver: file tracing is on, or the
  // diagnostic channel passes debugger output to an output or a capture sink. Lets a caller
  // skip building a long text (a graph dump) that would be dropped.
  bool isReceived();

  // Writes the session footer to each stream that exists, then deletes both streams.
  ~logutil();

  // Does nothing: the service has no data of its own.
  logutil& operator=(const logutil&);

  // Writes an item to the file stream (if any) and flushes it, then to the debugger-output
  // stream and flushes it. Narrow text is converted with strStringToWChar.
  logutil& operator<<(const std::wstring& text);
  logutil& operator<<(const wchar_t* text);
  logutil& operator<<(const std::string& text);
  logutil& operator<<(const char* text);

 private:
  logutil();
  logutil(const logutil&) = delete;
};

}  // namespace Orvex

ORVEX_PUBLIC_END
