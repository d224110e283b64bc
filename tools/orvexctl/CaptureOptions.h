// SPDX-License-Identifier: LGPL-2.1-or-later
// CaptureOptions: the options of capture and record that say what to take from the device
// and for how long: --format SUBTYPE:WxH, --frames N, --seconds S.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvexctl {

struct CaptureOptions {
  std::optional<std::string> format;
  std::optional<unsigned long> frames;
  double seconds = 3.0;  // without --frames

  // Reads args[i] when it is one of the options and has its value after it: true, with i
  // moved to the value. A number that does not convert throws std::invalid_argument or
  // std::out_of_range.
  bool read(const std::vector<std::string>& args, std::size_t& i);
  // What is wrong with the values read (a usage message), or empty.
  std::string problem() const;
};

}  // namespace orvexctl
