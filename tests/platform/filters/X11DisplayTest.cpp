// SPDX-License-Identifier: LGPL-2.1-or-later
// Opening the renderer's display: a TCP display whose host does not answer fails within the
// bounded wait, one that refuses fails at once, and local displays go straight to Xlib.
#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include "filters/X11Display.h"

#include "../system/TestSupport.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace {

using orvex_test::ScopedEnv;
using platform::detail::X11Display;

// A TCP socket on 127.0.0.1 bound to the port of some display number 100..199 that nothing
// else holds. Bound and not listening, it refuses every connection.
struct DisplayPort {
  int fd = -1;
  int number = -1;
  DisplayPort() {
    for (int n = 100; n < 200 && fd < 0; ++n) {
      const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(6000 + n));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        fd = s, number = n;
      } else {
        close(s);
      }
    }
  }
  ~DisplayPort() {
    if (fd >= 0) close(fd);
  }
  DisplayPort(const DisplayPort&) = delete;
  DisplayPort& operator=(const DisplayPort&) = delete;
};

// A non-blocking connect to 127.0.0.1 at `port`; the socket, or -1.
int connectTo(int port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    close(s);
    return -1;
  }
  return s;
}

bool connectedWithin(int s, int ms) {
  pollfd p{s, POLLOUT, 0};
  int error = 0;
  socklen_t length = sizeof error;
  return poll(&p, 1, ms) == 1 && getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

TEST(X11Display, TcpDisplaysThatRefuseFailAtOnceAndSayWhy) {
  DisplayPort port;
  ASSERT_GE(port.fd, 0) << "no free display port 6100..6199 on 127.0.0.1";
  const std::string n = std::to_string(port.number);
  for (const std::string& name : {"127.0.0.1:" + n, "tcp/127.0.0.1:" + n, "127.0.0.1:" + n + ".0"}) {
    SCOPED_TRACE(name);
    ScopedEnv display("DISPLAY", name);
    std::string why;
    EXPECT_EQ(X11Display::open(why), nullptr);
    EXPECT_NE(why.find("cannot open display \"" + name + "\""), std::string::npos) << why;
    EXPECT_NE(why.find("port " + std::to_string(6000 + port.number) + " of 127.0.0.1"), std::string::npos) << why;
    EXPECT_NE(why.find("refused"), std::string::npos) << why;
  }
}

TEST(X11Display, ATcpDisplayWhoseHostDropsTheConnectFailsAfterTheBoundedWait) {
  // A listener with a full accept queue that never accepts: the kernel drops further SYNs,
  // as a host that is gone or firewalled does, and a blocking connect would wait minutes.
  DisplayPort port;
  ASSERT_GE(port.fd, 0) << "no free display port 6100..6199 on 127.0.0.1";
  ASSERT_EQ(listen(port.fd, 0), 0);
  const int queued = connectTo(6000 + port.number);
  ASSERT_GE(queued, 0);
  ASSERT_TRUE(connectedWithin(queued, 10'000)) << "the first connection fills the queue";
  const int probe = connectTo(6000 + port.number);
  const bool drops = probe >= 0 && !connectedWithin(probe, 300);
  if (probe >= 0) close(probe);
  if (!drops) {
    close(queued);
    GTEST_SKIP() << "this kernel answers a connect to a full accept queue";
  }
  const std::string name = "127.0.0.1:" + std::to_string(port.number);
  ScopedEnv display("DISPLAY", name);
  std::string why;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(X11Display::open(why), nullptr);
  const auto waited = std::chrono::steady_clock::now() - t0;
  close(queued);
  EXPECT_NE(why.find("no answer within 2 s"), std::string::npos) << why;
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::seconds(60)) << "the kernel's own connect timeout is minutes";
}

TEST(X11Display, LocalDisplaysGoStraightToXlib) {
  // No server has these numbers; the failure is Xlib's, with no connect of ours before it.
  for (const char* name : {":6987", "unix:6987", ":6987.0"}) {
    SCOPED_TRACE(name);
    ScopedEnv display("DISPLAY", name);
    std::string why;
    EXPECT_EQ(X11Display::open(why), nullptr);
    EXPECT_EQ(why, std::string("cannot open display \"") + name + "\"");
  }
}

}  // namespace
