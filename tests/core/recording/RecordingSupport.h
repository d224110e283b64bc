// SPDX-License-Identifier: LGPL-2.1-or-later
// Helpers of the recording tests: scratch files, running ffprobe/ffmpeg, and what they say of
// a file.
#pragma once

#include <gtest/gtest.h>

#include <platform/base/BaseFilter.h>
#include <platform/base/BaseInputPin.h>
#include <platform/base/BaseOutputPin.h>
#include <platform/base/OwnedMediaType.h>
#include <platform/guid.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace recording_test {

// A file name in a directory of its own (under ORVEX_TEST_SCRATCH or the temporary
// directory), removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("ORVEX_TEST_SCRATCH");  // NOLINT(concurrency-mt-unsafe)
    std::string pattern =
        (base != nullptr ? std::string(base) : std::filesystem::temp_directory_path().string()) + "/orvexrecXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) != nullptr) path_ = name.data();
    EXPECT_FALSE(path_.empty()) << "cannot make " << pattern;
  }
  explicit ScratchDir(const std::string& base) {
    std::string pattern = base + "/orvexrecXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) != nullptr) path_ = name.data();
    EXPECT_FALSE(path_.empty()) << "cannot make " << pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Standard output of a shell command (standard error discarded).
inline std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 65536> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  ::pclose(pipe);
  return out;
}

// key=value lines of ffprobe's first video stream, frames counted by reading them.
inline std::map<std::string, std::string> probeStream(const std::string& path) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(
      run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
          "stream=codec_tag_string,codec_name,width,height,r_frame_rate,nb_read_frames,"
          "nb_read_packets,nb_frames -of default=noprint_wrappers=1 '" +
          path + "'"));
  std::string line;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

// One packet of the file as ffmpeg reads it: its time stamp, size and Adler-32.
struct Packet {
  long long pts = 0;
  long size = 0;
  std::uint32_t adler = 0;
};

// Every packet of the first video stream, as stored (ffmpeg -c copy -f framecrc).
inline std::vector<Packet> readPackets(const std::string& path) {
  std::vector<Packet> packets;
  std::istringstream lines(run("ffmpeg -v error -i '" + path + "' -map 0:v:0 -c copy -f framecrc -"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    int stream = 0;
    long long dts = 0;
    long long pts = 0;
    long long duration = 0;
    long size = 0;
    unsigned adler = 0;
    if (std::sscanf(line.c_str(), "%d, %lld, %lld, %lld, %ld, 0x%x", &stream, &dts, &pts, &duration, &size, &adler) >=
        5)
      packets.push_back({pts, size, adler});
  }
  return packets;
}

// Adler-32 started from 0, as ffmpeg's framecrc computes it.
inline std::uint32_t adler32(const std::uint8_t* data, std::size_t length) {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  while (length > 0) {
    const std::size_t block = length < 5552 ? length : 5552;
    for (std::size_t i = 0; i < block; ++i) {
      a += data[i];
      b += a;
    }
    a %= 65521;
    b %= 65521;
    data += block;
    length -= block;
  }
  return (b << 16) | a;
}

// Passes every sample and flush on unchanged and counts the samples its downstream took
// (S_OK): the frames the multiplexer accepted.
ORVEX_DEFINE_GUID(CLSID_AcceptCounter, 0x7A3E0B03, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x13);
class AcceptCounter final : public platform::BaseFilter {
 public:
  AcceptCounter() : BaseFilter(CLSID_AcceptCounter), in_(this), out_(this) {
    addPin(&in_);
    addPin(&out_);
  }
  std::size_t accepted() const { return accepted_.load(); }

 private:
  class In final : public platform::BaseInputPin {
   public:
    explicit In(AcceptCounter* owner) : BaseInputPin(owner, L"In"), owner_(owner) {}

   protected:
    HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override {
      return mt.majortype == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT receive(IMediaSample* sample) override {
      const HRESULT hr = owner_->out_.deliver(sample);
      if (hr == S_OK) ++owner_->accepted_;
      return hr;
    }
    HRESULT endOfStream() override { return owner_->out_.deliverEndOfStream(); }
    HRESULT beginFlush() override { return owner_->out_.deliverBeginFlush(); }
    HRESULT endFlush() override { return owner_->out_.deliverEndFlush(); }

   private:
    AcceptCounter* owner_;
  };
  class Out final : public platform::BaseOutputPin {
   public:
    explicit Out(AcceptCounter* owner) : BaseOutputPin(owner, L"Out"), owner_(owner) {}

   protected:
    HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override {
      return owner_->in_.isConnected() && mt.subtype == owner_->in_.mediaType().subtype ? S_OK
                                                                                        : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT getMediaType(ULONG position, platform::OwnedMediaType& mt) override {
      if (position > 0 || !owner_->in_.isConnected()) return S_FALSE;
      mt.assign(owner_->in_.mediaType());
      return S_OK;
    }
    HRESULT decideBufferSize(ALLOCATOR_PROPERTIES& props) override {
      props.cbBuffer = std::max<LONG>(props.cbBuffer, 1);
      return S_OK;
    }

   private:
    AcceptCounter* owner_;
  };
  In in_;
  Out out_;
  std::atomic<std::size_t> accepted_{0};
};

inline bool haveFfmpeg() { return run("ffprobe -version").find("ffprobe") != std::string::npos; }

}  // namespace recording_test
