// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/genicam/ControlProbe.h"

#include "system/ErrnoText.h"

#include <platform/diagnostics.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>

namespace platform::genicam {
namespace {

// Finds out whether a camera answers by sending a register read over a connected, non-blocking UDP
// socket and waiting for a matching acknowledge. open makes the socket, which the probe owns until
// it is destroyed, and ask runs the loop: drop old replies, send, poll and read until there is a
// verdict. send takes a new requestId_ for each request, and ask accepts the ids used since it
// began. The counter and socket are shared between calls, so calls to ask must not overlap.
constexpr std::uint8_t kCommandKey = 0x42;
constexpr std::uint8_t kAckRequired = 0x01;
constexpr std::uint16_t kReadRegisterCommand = 0x0080;
constexpr std::uint16_t kReadRegisterAck = 0x0081;
constexpr std::uint32_t kVersionRegister = 0x0000;

// Big-endian, the byte order of GVCP: 0x0081 is stored as 00 81.
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

std::unique_ptr<ControlProbe> ControlProbe::open(const std::string& address, std::uint16_t port, std::string& why) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) {
    why = "\"" + address + "\" is no IPv4 address";
    return nullptr;
  }
  // Non-blocking, because ask reads until recv fails to learn that the socket is empty; a blocking
  // read would hang there.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    why = "socket: " + errnoText(errno);
    return nullptr;
  }
  // Connected, so that the kernel hands this socket the camera's replies only, and a port
  // nobody listens on comes back as ECONNREFUSED.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    why = "connect to " + address + ": " + errnoText(errno);
    ::close(fd);
    return nullptr;
  }
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<ControlProbe>(new ControlProbe(fd));
}

ControlProbe::~ControlProbe() { ::close(fd_); }

const char* ControlProbe::text(Verdict v) noexcept {
  switch (v) {
    case Verdict::Answered:
      return "the camera answers";
    case Verdict::Refused:
      return "its control port is closed";
    case Verdict::Silent:
      return "the camera does not answer";
    case Verdict::Interrupted:
      return "interrupted";
    case Verdict::Failed:
      return "the probe failed";
  }
  return "?";
}

bool ControlProbe::send() {
  // Request ids are never 0 in GVCP.
  if (++requestId_ == 0) requestId_ = 1;
  std::array<std::uint8_t, 12> packet{};
  packet[0] = kCommandKey;
  packet[1] = kAckRequired;
  put16(&packet[2], kReadRegisterCommand);
  // The length counts only what follows the 8-byte header, here the 4-byte register address.
  put16(&packet[4], 4);
  put16(&packet[6], requestId_);
  packet[8] = static_cast<std::uint8_t>(kVersionRegister >> 24);
  packet[9] = static_cast<std::uint8_t>(kVersionRegister >> 16);
  packet[10] = static_cast<std::uint8_t>(kVersionRegister >> 8);
  packet[11] = static_cast<std::uint8_t>(kVersionRegister);
  return ::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(packet.size());
}

ControlProbe::Verdict ControlProbe::ask(int patienceMs, int resendMs, std::initializer_list<int> interrupts) {
  using Clock = std::chrono::steady_clock;
  // Longer datagrams are cut to this size; only the first 8 bytes are looked at.
  std::array<std::uint8_t, 64> reply{};
  // Replies to an earlier question prove nothing about now.
  while (::recv(fd_, reply.data(), reply.size(), 0) >= 0) {
  }
  const std::uint16_t firstId = static_cast<std::uint16_t>(requestId_ + 1 == 0 ? 1 : requestId_ + 1);
  const auto until = Clock::now() + std::chrono::milliseconds(patienceMs);
  // Already due, so the first pass of the loop sends at once.
  auto nextSend = Clock::now();
  // No allocation: the watchdog asks from the streaming thread.
  std::array<pollfd, 1 + kMaxInterrupts> fds{};
  nfds_t count = 0;
  // Slot 0 is the probe's own socket and the interrupts start at 1; the checks after poll rely on
  // this.
  fds[count++] = {fd_, POLLIN, 0};
  for (int fd : interrupts)
    if (count < fds.size()) fds[count++] = {fd, POLLIN, 0};
  for (;;) {
    const auto now = Clock::now();
    if (now >= until) return Verdict::Silent;
    if (now >= nextSend) {
      if (!send()) {
        const int e = errno;
        // On a connected UDP socket the refusal of an earlier packet can surface at a later send.
        // A full send queue is treated like a lost datagram: the next try comes after resendMs.
        if (e == ECONNREFUSED) return Verdict::Refused;
        if (e != EAGAIN && e != EWOULDBLOCK) {
          diag::write(diag::Level::Warning, "genicam", [&] { return "control probe: send: " + errnoText(e); });
          return Verdict::Failed;
        }
      }
      nextSend = now + std::chrono::milliseconds(resendMs);
    }
    const auto wake = std::min(until, nextSend);
    // The cast drops fractions, so with 0.4 ms left the timeout would be 0 and the loop would
    // spin; adding 1 makes it sleep past the wake time.
    const int timeout = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count()) + 1;
    for (pollfd& p : fds) p.revents = 0;
    const int n = ::poll(fds.data(), count, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      diag::write(diag::Level::Warning, "genicam", [&] { return "control probe: poll: " + errnoText(e); });
      return Verdict::Failed;
    }
    // Checked before the reply, so an interrupt wins when both are ready. A hang-up or error on
    // its descriptor counts as well.
    for (nfds_t i = 1; i < count; ++i)
      if (fds[i].revents != 0) return Verdict::Interrupted;
    // Nothing to read: the top of the loop decides between another request and Silent.
    if (fds[0].revents == 0) continue;
    for (;;) {
      const ssize_t got = ::recv(fd_, reply.data(), reply.size(), 0);
      if (got < 0) {
        if (errno == ECONNREFUSED) return Verdict::Refused;
        break;  // EAGAIN: drained; anything else: resend and wait on
      }
      if (got < 8) continue;
      // An acknowledge of one of this question's requests (the ids wrap past 0xffff).
      const std::uint16_t id = get16(&reply[6]);
      // With firstId 5 and requestId_ 7 the ids 5 to 7 match, so a late reply to an earlier resend
      // counts. After a wrap, with 0xFFFE and 2, ids from 0xFFFE up or from 2 down match.
      const bool ours = firstId <= requestId_ ? id >= firstId && id <= requestId_ : id >= firstId || id <= requestId_;
      if (get16(&reply[2]) == kReadRegisterAck && ours) return Verdict::Answered;
    }
  }
}

}  // namespace platform::genicam
