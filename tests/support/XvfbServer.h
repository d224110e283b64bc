// SPDX-License-Identifier: LGPL-2.1-or-later
// XvfbServer: a private virtual X server for one test program, on a display number the
// server picks itself (-displayfd), so parallel tests never collide.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace orvex_test {

class XvfbServer {
 public:
  // Starts Xvfb with one screen of width x height at 24 bits. Null when it could not be
  // started; `why` says why, and `missing` is true when there is no Xvfb program at all
  // (the only reason a test may skip).
  // `extra` arguments go to the server as they stand (e.g. {"-extension", "MIT-SHM"} turns
  // shared memory off).
  static std::unique_ptr<XvfbServer> start(int width, int height, std::string& why, bool& missing,
                                           const std::vector<std::string>& extra = {});
  // Ends the server and waits for it (unless it was killed).
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // The display name, ":N".
  const std::string& name() const noexcept { return name_; }

  // Kills the server at once (SIGKILL), as a crash would, waits for it and removes the
  // lock file and socket it leaves behind. Its clients' connections break.
  void kill();

 private:
  XvfbServer(pid_t pid, std::string name) : pid_(pid), name_(std::move(name)) {}
  pid_t pid_;  // 0 once killed
  std::string name_;
};

}  // namespace orvex_test
