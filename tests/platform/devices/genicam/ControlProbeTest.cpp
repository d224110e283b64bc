// SPDX-License-Identifier: LGPL-2.1-or-later
// The GigE Vision control probe against sockets of the test's own on 127.0.0.1: a port that
// acknowledges register reads, one that acknowledges with a foreign id, one that never
// answers, one nobody listens on, and a Stop that cuts the wait short.
#include "devices/genicam/ControlProbe.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using platform::genicam::ControlProbe;
using Verdict = ControlProbe::Verdict;
using namespace std::chrono_literals;

// A UDP port on 127.0.0.1 that, when told to, acknowledges each read register command (with
// its request id, or with another one).
class FakeControlPort {
 public:
  enum class Reply { Ack, ForeignId, Nothing };
  explicit FakeControlPort(Reply reply) : reply_(reply) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeControlPort() {
    done_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!done_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      std::array<std::uint8_t, 64> in{};
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd_, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      // The command: key 0x42, ack wanted, READREG (0x0080), 4 bytes of payload.
      if (n != 12 || in[0] != 0x42 || in[1] != 0x01 || in[2] != 0x00 || in[3] != 0x80 || in[5] != 4) continue;
      ++requests_;
      if (reply_ == Reply::Nothing) continue;
      std::array<std::uint8_t, 12> ack{};
      ack[3] = 0x81;  // status 0 (success), READREG_ACK
      ack[5] = 4;
      // A foreign id far from any the probe sends in one question, however late it comes.
      const unsigned id = (in[6] << 8 | in[7]) + (reply_ == Reply::ForeignId ? 0x8000 : 0);
      ack[6] = static_cast<std::uint8_t>(id >> 8);
      ack[7] = static_cast<std::uint8_t>(id);
      ack[11] = 0x01;
      ::sendto(fd_, ack.data(), ack.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  const Reply reply_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> done_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

std::unique_ptr<ControlProbe> probeOf(std::uint16_t port) {
  std::string why;
  auto probe = ControlProbe::open("127.0.0.1", port, why);
  EXPECT_TRUE(probe) << why;
  return probe;
}

TEST(ControlProbe, TheVerdictFollowsWhatThePortDoes) {
  struct Case {
    const char* name;
    FakeControlPort::Reply reply;
    Verdict expected;
  };
  for (const Case& c : {Case{"acknowledges", FakeControlPort::Reply::Ack, Verdict::Answered},
                        Case{"acknowledges another request", FakeControlPort::Reply::ForeignId, Verdict::Silent},
                        Case{"never answers", FakeControlPort::Reply::Nothing, Verdict::Silent}}) {
    SCOPED_TRACE(c.name);
    FakeControlPort port(c.reply);
    auto probe = probeOf(port.port());
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->ask(300, 50, {}), c.expected);
    // A silent port was asked again while the probe waited: a lost datagram is no verdict.
    if (c.expected == Verdict::Silent) {
      EXPECT_GE(port.requests(), 2);
    }
  }
}

TEST(ControlProbe, AClosedPortIsRefusedAtOnce) {
  std::uint16_t closed = 0;
  {
    FakeControlPort gone(FakeControlPort::Reply::Nothing);
    closed = gone.port();
  }
  auto probe = probeOf(closed);
  ASSERT_TRUE(probe);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(probe->ask(5000, 1000, {}), Verdict::Refused);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST(ControlProbe, AnInterruptEndsTheWait) {
  FakeControlPort port(FakeControlPort::Reply::Nothing);
  auto probe = probeOf(port.port());
  ASSERT_TRUE(probe);
  const int stop = ::eventfd(0, EFD_CLOEXEC);
  std::thread stopper([stop] {
    std::this_thread::sleep_for(50ms);
    const std::uint64_t one = 1;
    (void)!::write(stop, &one, sizeof one);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(probe->ask(20'000, 100, {stop}), Verdict::Interrupted);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  stopper.join();
  ::close(stop);
}

TEST(ControlProbe, OnlyIPv4AddressesAreProbed) {
  std::string why;
  EXPECT_FALSE(ControlProbe::open("camera.local", 3956, why));
  EXPECT_NE(why.find("camera.local"), std::string::npos) << why;
}

}  // namespace
