// SPDX-License-Identifier: LGPL-2.1-or-later
// What the provider learnt about one GenICam camera when it listed it: the library's device
// id (how it is opened again), its names and its serial number.
#pragma once

#include <cstdint>
#include <string>

namespace platform::genicam {

struct CameraInfo {
  std::string id;          // Aravis device id, or the address it was opened by
  std::string physicalId;  // MAC address (GigE Vision) or bus path (USB3 Vision)
  std::string address;     // IP address of a GigE Vision camera, else empty
  std::string protocol;    // "GigEVision", "USB3Vision", "Fake"
  std::string vendor;
  std::string model;
  std::string serial;    // DeviceSerialNumber text; the device id stands in without one
  std::string userName;  // DeviceUserID, empty when unset

  // The friendly name: the user-defined name when set, else vendor and model.
  std::string friendlyName() const;
  // The serial number as the private property set gives it: the serial text read as a
  // decimal or hexadecimal number when it is one, else its FNV-1a hash; 0 without a serial.
  std::uint32_t serialNumber() const noexcept;
};

}  // namespace platform::genicam
