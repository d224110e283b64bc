// SPDX-License-Identifier: LGPL-2.1-or-later
// What the provider learnt about one capture node when it listed it: where it is, its names
// and the identity of the USB device behind it (when there is one).
#pragma once

#include <cstdint>
#include <string>

namespace platform::v4l2 {

struct NodeInfo {
  std::string path;     // /dev/videoN as listed (it may change across plugging)
  std::string key;      // stable: the by-path name, else the bus information
  std::string card;     // the friendly name
  std::string busInfo;  // the driver's bus information
  std::string driver;
  std::string serial;  // USB iSerial text, empty when none
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;

  // The serial number as the private property set gives it: the iSerial text read as a
  // decimal or hexadecimal number when it is one, else a hash of the text; 0 without one.
  std::uint32_t serialNumber() const noexcept;
  // The id of the node's analogue medium (MEDIUMSETID_V4l2), from its stable key.
  std::uint32_t mediumId() const noexcept;
};

}  // namespace platform::v4l2
