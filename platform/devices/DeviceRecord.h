// SPDX-License-Identifier: LGPL-2.1-or-later
// DeviceRecord: one item of the private device-info set (ORVEX_DEVICE_INFO_ITEM_100 or _101,
// <platform/devicecontrol.h>) as a capture source reports it, and how it is written into the
// caller's record.
#pragma once

#include <platform/devicecontrol.h>

#include <cstdint>
#include <string>

namespace platform {

struct DeviceRecord {
  std::int64_t value = 0;  // item 100 keeps the low 32 bits
  std::string text;        // cut to fit the record

  // Writes the value and the text, NUL-ended, into the record of item `item` at `data` (as
  // large as ORVEX_DEVICE_INFO_100_RECORD). The header's bytes stay as they came.
  void writeTo(DWORD item, void* data) const;
};

}  // namespace platform
