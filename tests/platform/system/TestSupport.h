// SPDX-License-Identifier: LGPL-2.1-or-later
// Scratch directories and environment settings for the system-service tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

namespace orvex_test {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvex-system-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, removes) an environment variable for the object's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace orvex_test

#include <platform/diagnostics.h>

#include <functional>
#include <memory>

namespace orvex_test {

// Points the diagnostic channel at the given settings, and back at the process's own after.
class ChannelSettings {
 public:
  ChannelSettings(std::optional<std::string> output, std::optional<std::string> level)
      : output_(std::make_unique<ScopedEnv>("ORVEX_DEBUG_OUTPUT", std::move(output))),
        level_(std::make_unique<ScopedEnv>("ORVEX_DEBUG_LEVEL", std::move(level))) {
    platform::diag::reconfigure();
  }
  ~ChannelSettings() {
    output_.reset();
    level_.reset();
    platform::diag::reconfigure();
  }
  ChannelSettings(const ChannelSettings&) = delete;
  ChannelSettings& operator=(const ChannelSettings&) = delete;

 private:
  std::unique_ptr<ScopedEnv> output_;
  std::unique_ptr<ScopedEnv> level_;
};

// Collects what the channel passes on while it lives.
class ChannelCapture {
 public:
  ChannelCapture() {
    previous_ = platform::diag::setCaptureSink([this](std::wstring_view text) { text_ += text; });
  }
  ~ChannelCapture() { platform::diag::setCaptureSink(previous_); }
  ChannelCapture(const ChannelCapture&) = delete;
  ChannelCapture& operator=(const ChannelCapture&) = delete;
  const std::wstring& text() const { return text_; }

 private:
  platform::diag::Sink previous_;
  std::wstring text_;
};

}  // namespace orvex_test
