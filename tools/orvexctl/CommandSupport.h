// SPDX-License-Identifier: LGPL-2.1-or-later
// What every subcommand shares: the failure it reports with exit code 1, the usage error
// with exit code 2, and the boundary that turns the library's failures into messages.
#pragma once

#include <Orvex/OrvexException.h>
#include <Orvex/utils.h>

#include <ostream>
#include <stdexcept>
#include <string>

namespace orvexctl {

// A failure that the command reports on stderr with exit code 1.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Writes "orvexctl: TEXT" to `err`; returns 2, the exit code of a usage error.
int usage(std::ostream& err, const std::string& text);

// The text of errno value `error` (thread-safe).
std::string errnoText(int error);

// Runs a command body and returns its exit code; a std::runtime_error (CommandError among
// them), a COrvexException or a thrown platform result code becomes a message on `err` and
// exit code 1.
template <class F>
int guarded(std::ostream& err, F&& body) {
  try {
    return body();
  } catch (const std::runtime_error& e) {
    err << "orvexctl: " << e.what() << "\n";
  } catch (const Orvex::COrvexException& e) {
    err << "orvexctl: " << e.what() << "\n";
  } catch (long hr) {
    err << "orvexctl: the platform failed: " << Orvex::getCOMMessage(static_cast<HRESULT>(hr)) << "\n";
  }
  return 1;
}

}  // namespace orvexctl
