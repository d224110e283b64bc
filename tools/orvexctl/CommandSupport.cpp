// SPDX-License-Identifier: LGPL-2.1-or-later
#include "CommandSupport.h"

#include <cstring>

namespace orvexctl {

int usage(std::ostream& err, const std::string& text) {
  err << "orvexctl: " << text << "\n";
  return 2;
}

std::string errnoText(int error) {
  char buffer[256];
  // strerror's buffer is shared by all threads; strerror_r's GNU form returns the text.
  return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace orvexctl
