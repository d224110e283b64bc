// SPDX-License-Identifier: LGPL-2.1-or-later
#include "CaptureOptions.h"

namespace orvexctl {

// Takes capture options off the command line one name and value at a time, leaving the range check
// to problem().
bool CaptureOptions::read(const std::vector<std::string>& args, std::size_t& i) {
  if (i + 1 >= args.size()) return false;
  if (args[i] == "--format") {
    format = args[++i];
  } else if (args[i] == "--frames") {
    frames = std::stoul(args[++i]);
  } else if (args[i] == "--seconds") {
    seconds = std::stod(args[++i]);
  } else {
    return false;
  }
  return true;
}

std::string CaptureOptions::problem() const {
  // An absent frame count passes; only a given 0 is refused.
  if (seconds <= 0 || (frames && *frames == 0)) return "--frames and --seconds take positive numbers";
  return {};
}

}  // namespace orvexctl
