// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/v4l2/NodeInfo.h"

#include "devices/SerialNumber.h"

namespace platform::v4l2 {

// Turns a node's text fields into 32-bit ids; an empty key gives mediumId() the starting value
// 2166136261, not 0.
std::uint32_t NodeInfo::serialNumber() const noexcept { return serialNumberOf(serial); }

std::uint32_t NodeInfo::mediumId() const noexcept {
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (unsigned char c : key) h = (h ^ c) * 16777619u;
  return h;
}

}  // namespace platform::v4l2
