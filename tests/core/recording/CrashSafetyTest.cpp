// SPDX-License-Identifier: LGPL-2.1-or-later
// Files of recordings that end badly: killed with SIGKILL at random moments, or stopped by
// the file-size limit. Each recording runs in a record_probe process.
#include "RecordingSupport.h"

#include <platform/hresult.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>

extern char** environ;

namespace {

using namespace recording_test;

struct Status {
  std::int64_t frames;
  std::int64_t error;
  std::int64_t framesAtError;
  std::int64_t errorCount;
};

constexpr long kFrameBytes = 320 * 240 * 2;

// A probe process and its shared status.
class Probe {
 public:
  Probe(const std::string& file, const std::string& statusFile, const char* mode, const char* pacing,
        long long fsizeLimit) {
    const int fd = ::open(statusFile.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, sizeof(Status)), 0);
    mapped_ = ::mmap(nullptr, sizeof(Status), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    EXPECT_NE(mapped_, MAP_FAILED);
    const std::string limit = std::to_string(fsizeLimit);
    const char* args[] = {ORVEX_RECORD_PROBE, file.c_str(), statusFile.c_str(), mode, pacing, limit.c_str(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, ORVEX_RECORD_PROBE, nullptr, nullptr, const_cast<char**>(args), environ), 0);
  }
  ~Probe() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (mapped_ != MAP_FAILED) ::munmap(mapped_, sizeof(Status));
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  Status status() const {
    Status s{};
    std::memcpy(&s, mapped_, sizeof s);
    return s;
  }
  bool waitForFrames(std::int64_t count) const {
    for (int i = 0; i < 2000; ++i) {
      if (status().frames >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Kills the probe; its frames as counted at its death.
  std::int64_t kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return status().frames;
  }
  // Waits (bounded) for the probe to end by itself; its exit status, -1 when it did not.
  int wait() {
    for (int i = 0; i < 3000; ++i) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  void* mapped_ = MAP_FAILED;
};

// Whole frames that ffmpeg reads from a file.
long wholeFrames(const std::string& path) {
  const auto packets = readPackets(path);
  return static_cast<long>(
      std::count_if(packets.begin(), packets.end(), [](const Packet& p) { return p.size == kFrameBytes; }));
}

class CrashSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg not installed (scripts/setup-deps)";
  }
  ScratchDir dir_;
};

// Killed at a random moment, the file keeps every frame that went past the grabber except
// the one in flight (direct modes), or except at most the interleave interval of 0.5 s (15
// frames at 30 a second) and the one in flight (buffered mode).
TEST_F(CrashSafety, AKilledRecordingKeepsItsFrames) {
  struct Mode {
    const char* name;
    long allowedLoss;
  };
  const Mode modes[] = {{"none", 1}, {"buffered", 16}};
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> waitMs(150, 900);
  for (const Mode& mode : modes) {
    long worst = 0;
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(std::string(mode.name) + " run " + std::to_string(run));
      const std::string file = dir_.file(std::string("killed-") + mode.name + std::to_string(run) + ".avi");
      Probe probe(file, file + ".status", mode.name, "realtime", 0);
      ASSERT_TRUE(probe.waitForFrames(3));
      std::this_thread::sleep_for(std::chrono::milliseconds(waitMs(random)));
      const std::int64_t delivered = probe.kill();
      const long readable = wholeFrames(file);
      EXPECT_LE(readable, delivered);
      EXPECT_GE(readable, delivered - mode.allowedLoss) << "delivered " << delivered;
      worst = std::max<long>(worst, static_cast<long>(delivered) - readable);
    }
    std::printf("mode %s: at most %ld of the delivered frames unreadable after SIGKILL\n", mode.name, worst);
  }
}

// Past RLIMIT_FSIZE the writer gets EFBIG (not SIGXFSZ): one EC_ERRORABORT with that cause,
// a clean stop, and every frame before the failing one readable.
TEST_F(CrashSafety, TheFileSizeLimitStopsTheRecordingCleanly) {
  const long long limit = 2'000'000;
  const std::string file = dir_.file("limited.avi");
  Probe probe(file, file + ".status", "none", "fast", limit);
  ASSERT_EQ(probe.wait(), 0);
  const Status status = probe.status();
  EXPECT_EQ(status.error, HRESULT_FROM_WIN32(EFBIG));
  EXPECT_EQ(status.errorCount, 1);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_LE(info.st_size, limit);
  EXPECT_GT(status.framesAtError, 5);
  EXPECT_EQ(wholeFrames(file), status.framesAtError - 1);  // the frame the limit cut is lost
}

}  // namespace
