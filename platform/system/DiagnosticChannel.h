// The process-wide diagnostic channel behind platform/diagnostics.h.
#pragma once

#include <platform/diagnostics.h>

#include <map>
#include <mutex>
#include <string>

namespace platform::diag {

class DiagnosticChannel {
 public:
  // Never destroyed: static destructors of other libraries may still write at exit.
  static DiagnosticChannel& instance();

  bool enabled(Level level, std::string_view category);
  // Passes one finished text (a formatted line or raw debugger output) to the output and
  // to the capture sink.
  void emit(std::wstring_view text);
  Sink setCaptureSink(Sink sink);
  void reconfigure();

  DiagnosticChannel(const DiagnosticChannel&) = delete;
  DiagnosticChannel& operator=(const DiagnosticChannel&) = delete;

 private:
  DiagnosticChannel() = default;

  // Both need mutex_ held. They return complaints about the settings, which the caller
  // writes on the channel once the lock is released.
  std::wstring configureLocked();
  std::wstring ensureConfiguredLocked();
  bool passesLocked(Level level, std::string_view category) const;
  void writeOutputLocked(const std::string& bytes);
  void complain(const std::wstring& complaints);

  std::mutex mutex_;
  bool configured_ = false;
  int fd_ = -1;          // -1 discards; 2 is stderr
  bool ownsFd_ = false;  // fd_ is a file opened here
  Level defaultLevel_ = Level::Warning;
  std::map<std::string, Level, std::less<>> categoryLevels_;
  Sink sink_;
};

}  // namespace platform::diag
