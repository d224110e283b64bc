// SPDX-License-Identifier: LGPL-2.1-or-later
// Asks a GigE Vision camera, on a control socket of its own, whether it is still there: one
// register read (the version register) over GVCP, resent while it waits. Any answer of the
// camera, even a refusal of the read, proves it alive. The frame watchdog asks it before it
// calls a silent camera lost, because a camera (or the host) that stalls for a few frame
// periods still answers, while a dead one does not: a closed port on the camera's host comes
// back refused at once, a vanished host stays silent until the patience runs out.
//
// Threads: one caller at a time (the streaming thread); the socket is the probe's own, so it
// never waits behind the camera's lock or Aravis's control channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

namespace platform::genicam {

class ControlProbe {
 public:
  static constexpr std::size_t kMaxInterrupts = 3;

  enum class Verdict {
    Answered,     // the camera replied
    Refused,      // the camera's host says nothing listens on the control port
    Silent,       // no reply within the patience
    Interrupted,  // one of the interrupting descriptors turned readable first
    Failed,       // the probe could not be sent (the reason is in the log)
  };

  // A probe of the camera's control port `port` at IPv4 address `address` (dotted text);
  // null (with the reason in `why`) when the address is no IPv4 address or no socket can be
  // made.
  static std::unique_ptr<ControlProbe> open(const std::string& address, std::uint16_t port, std::string& why);
  ~ControlProbe();
  ControlProbe(const ControlProbe&) = delete;
  ControlProbe& operator=(const ControlProbe&) = delete;

  // Sends the read and waits up to `patienceMs` for the camera's reply, resending it every
  // `resendMs` (GVCP is datagrams: one may be lost). Stops early when a descriptor of
  // `interrupts` (the first kMaxInterrupts of them) turns readable. Allocates nothing.
  Verdict ask(int patienceMs, int resendMs, std::initializer_list<int> interrupts);

  // The text of a verdict, for the log.
  static const char* text(Verdict v) noexcept;

 private:
  explicit ControlProbe(int fd) : fd_(fd) {}
  bool send();

  const int fd_;  // owned: a UDP socket connected to the camera's control port
  std::uint16_t requestId_ = 0;
};

}  // namespace platform::genicam
