// SPDX-License-Identifier: LGPL-2.1-or-later
// The process-wide diagnostic channel behind platform/diagnostics.h.
#pragma once

#include <platform/diagnostics.h>
#include <platform/sync.h>

#include <map>
#include <string>

namespace platform::diag {

class DiagnosticChannel {
 public:
  // Never destroyed: static destructors of other libraries may still write at exit.
  static DiagnosticChannel& instance();

  bool enabled(Level level, std::string_view category);
  bool receiving();
  // Passes one finished text (a formatted line or raw debugger output) to the output and
  // to the capture sink.
  void emit(std::wstring_view text);
  Sink setCaptureSink(Sink sink);
  void reconfigure();

  DiagnosticChannel(const DiagnosticChannel&) = delete;
  DiagnosticChannel& operator=(const DiagnosticChannel&) = delete;

 private:
  DiagnosticChannel() = default;

  // They return complaints about the settings, which the caller writes on the channel once
  // the lock is released.
  std::wstring configureLocked() ORVEX_REQUIRES(mutex_);
  std::wstring ensureConfiguredLocked() ORVEX_REQUIRES(mutex_);
  bool passesLocked(Level level, std::string_view category) const ORVEX_REQUIRES(mutex_);
  bool receivingLocked() const ORVEX_REQUIRES(mutex_);
  // Publishes the filter's highest passing level for the lock-free check in enabled().
  void publishLimitLocked() ORVEX_REQUIRES(mutex_);
  void writeOutputLocked(const std::string& bytes) ORVEX_REQUIRES(mutex_);
  void complain(const std::wstring& complaints);

  Mutex mutex_;
  bool configured_ ORVEX_GUARDED_BY(mutex_) = false;
  int fd_ ORVEX_GUARDED_BY(mutex_) = -1;          // -1 discards; 2 is stderr
  bool ownsFd_ ORVEX_GUARDED_BY(mutex_) = false;  // fd_ is a file opened here
  Level defaultLevel_ ORVEX_GUARDED_BY(mutex_) = Level::Warning;
  std::map<std::string, Level, std::less<>> categoryLevels_ ORVEX_GUARDED_BY(mutex_);
  Sink sink_ ORVEX_GUARDED_BY(mutex_);
};

}  // namespace platform::diag
