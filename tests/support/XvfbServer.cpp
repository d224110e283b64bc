// SPDX-License-Identifier: LGPL-2.1-or-later
#include "XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

// Runs a private X server as a child process and ties its life to an object. start() looks for the
// program, spawns it with one end of a pipe, and blocks until the display number comes back
// through that pipe; only then is an object made that owns the process. The destructor and kill()
// both end and reap the process, and share pid_, where 0 means it is already gone.
extern char** environ;

namespace orvex_test {

namespace {

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry stands for the current directory, so "/bin::/usr/bin" also tries
    // "./Xvfb".
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<XvfbServer> XvfbServer::start(int width, int height, std::string& why, bool& missing,
                                              const std::vector<std::string>& extra) {
  missing = false;
  if (!onPath("Xvfb")) {
    missing = true;
    why = "no Xvfb on PATH (Debian package xvfb)";
    return nullptr;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    why = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The write end as fd 3 in the server, without close-on-exec; nothing on its stdout.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must stay unchanged until the spawn call
  // returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy closed, a server that exits early gives end of file below; otherwise
  // the loop would have to wait out the poll timeout.
  close(fds[1]);
  // posix_spawnp returns the error number itself instead of reporting it through errno.
  if (spawned != 0) {
    close(fds[0]);
    why = std::string("cannot start Xvfb: ") + std::strerror(spawned);
    return nullptr;
  }
  // The server writes its display number and a newline once it accepts connections.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (number.find('\n') == std::string::npos) {
    if (poll(&p, 1, 10'000) <= 0) break;
    char buffer[32];
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    number.append(buffer, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  const auto end = number.find('\n');
  if (end == std::string::npos || end == 0) {
    ::kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    why = "Xvfb did not report a display number within 10 s";
    return nullptr;
  }
  // "99" and a newline become the name ":99".
  return std::unique_ptr<XvfbServer>(new XvfbServer(pid, ":" + number.substr(0, end)));
}

XvfbServer::~XvfbServer() {
  if (pid_ == 0) return;
  ::kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

void XvfbServer::kill() {
  if (pid_ == 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  // The process id is free for reuse once reaped, so 0 keeps the destructor from signalling an
  // unrelated process.
  pid_ = 0;
  // A killed server cleans nothing up; the next server must not find its display taken.
  const std::string number = name_.substr(1);
  unlink(("/tmp/.X" + number + "-lock").c_str());
  unlink(("/tmp/.X11-unix/X" + number).c_str());
}

}  // namespace orvex_test
