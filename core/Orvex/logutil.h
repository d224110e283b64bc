// logutil: the library's trace service.
//
// Two wide text streams: debugger output (the platform's diagnostic channel; always there)
// and, when the per-user setting "dbgOutputFile" under "Software\Pentavo" is a nonzero
// number, the file "debug_output.txt" in liborvex's own directory, appended to by every
// session. The service comes into being on first use and writes its session header then; it
// writes the footer when the library is unloaded (at process exit at the latest).
//
// Threads: the service takes no lock. The library writes trace text only on the threads that
// call its operations; a program that traces from several threads at once serialises that
// itself.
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

  // The trace file stream, or null when file tracing is off. The setting is read on the
  // first call after the library was loaded, and never again. A file that cannot be opened
  // gives a stream in its failed state, so writes to it go nowhere.
  std::wostream* getFile();
  // The debugger-output stream; never null after the call. Flushing it sends the collected
  // text to the diagnostic channel in one piece.
  std::wostream* getTrace();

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

  static std::wostream* pDebugOutputFile;
  static std::wostream* pDbgTrace;
};

}  // namespace Orvex

ORVEX_PUBLIC_END
