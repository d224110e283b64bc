// SPDX-License-Identifier: LGPL-2.1-or-later
// The text for an errno value, without strerror's buffer shared by all threads.
#pragma once

#include <cstring>
#include <string>

namespace platform {

inline std::string errnoText(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);  // the GNU form returns the text
}

}  // namespace platform
