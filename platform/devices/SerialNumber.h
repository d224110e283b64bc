// SPDX-License-Identifier: LGPL-2.1-or-later
// The serial number a capture source gives through PROPSETID_OrvexSerialNumber, from the
// serial text its device reports (a USB iSerial, a GenICam DeviceSerialNumber).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The text read as a decimal or else hexadecimal number when it is one that fits 32 bits,
// else its FNV-1a hash (a stable number for a serial that is not one); 0 for no text.
std::uint32_t serialNumberOf(const std::string& serial) noexcept;

}  // namespace platform
