// SPDX-License-Identifier: LGPL-2.1-or-later
// A scratch installation for the probe programs of the trace tests. The trace service reads
// its setting once per load and writes next to the library, so each scenario runs a probe
// process against copies of the libraries in lib/ of a fresh directory, with its own
// settings directory.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orvex_test {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

class ScratchInstall {
 public:
  ScratchInstall() = default;
  ~ScratchInstall() {
    if (!root_.empty()) fs::remove_all(root_);
  }
  ScratchInstall(const ScratchInstall&) = delete;
  ScratchInstall& operator=(const ScratchInstall&) = delete;

  // Makes /tmp/orvex-<name>-XXXXXX with the two libraries copied into lib/; false when the
  // directory cannot be made.
  bool create(const std::string& name) {
    std::string tmpl = "/tmp/orvex-" + name + "-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) return false;
    root_ = tmpl;
    fs::create_directories(root_ / "lib");
    fs::create_directories(root_ / "config" / "Pentavo");
    fs::copy_file(ORVEX_LIB_FILE, library(), fs::copy_options::overwrite_existing);
    fs::copy_file(ORVEX_PLATFORM_LIB_FILE, root_ / "lib" / "liborvex_platform.so.0",
                  fs::copy_options::overwrite_existing);
    return true;
  }

  const fs::path& root() const { return root_; }
  fs::path libraryDir() const { return root_ / "lib"; }
  fs::path library() const { return root_ / "lib" / "liborvex.so.0"; }
  fs::path traceFile() const { return root_ / "lib" / "debug_output.txt"; }
  fs::path channelFile() const { return root_ / "channel.log"; }
  fs::path outputFile() const { return root_ / "probe.out"; }

  // The per-user settings: the key "Software\Pentavo" with this one "name=value" line.
  void setting(const std::string& line) const {
    std::ofstream(root_ / "config" / "Pentavo" / "registry.ini") << "[Software\\Pentavo]\n" << line << "\n";
  }

  // "cd <root> && env <options> XDG_CONFIG_HOME=... LD_LIBRARY_PATH=...": the start of a
  // shell command that runs a program with these libraries and settings. `options` go
  // first (env -u NAME), further NAME=value pairs and the program follow.
  std::string commandPrefix(const std::string& options = std::string()) const {
    return "cd '" + root_.string() + "' && env " + (options.empty() ? std::string() : options + " ") +
           "XDG_CONFIG_HOME='" + (root_ / "config").string() + "' LD_LIBRARY_PATH='" + libraryDir().string() + "'";
  }

 private:
  fs::path root_;
};

}  // namespace orvex_test
