// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/SerialNumber.h"

#include <cerrno>
#include <cstdlib>

namespace platform {

// Turns a device's serial text into 32 bits: decimal is tried before hexadecimal, so "12" gives 12
// and "1A" gives 26, and text that neither base reads whole and in range is hashed.
std::uint32_t serialNumberOf(const std::string& serial) noexcept {
  if (serial.empty()) return 0;
  for (int base : {10, 16}) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(serial.c_str(), &end, base);
    if (errno == 0 && end != nullptr && *end == '\0' && v <= 0xFFFFFFFFULL) return static_cast<std::uint32_t>(v);
  }
  std::uint32_t h = 2166136261u;
  for (unsigned char c : serial) h = (h ^ c) * 16777619u;
  return h;
}

}  // namespace platform
