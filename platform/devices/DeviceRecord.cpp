// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/DeviceRecord.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// Copies a device item's value and text into the caller's record, in one of two layouts. writeTo
// picks the record type and value width from the item, taking anything but item 100 as the second
// layout. write changes a local copy and puts it back whole, so bytes outside value and text
// survive.
template <class Record, class Value>
void write(void* data, std::int64_t fullValue, const std::string& text) {
  // Read in first: the record's fields are byte arrays, copied whole.
  Record record;
  std::memcpy(&record, data, sizeof record);
  const auto value = static_cast<Value>(fullValue);
  static_assert(sizeof value == sizeof record.value);
  std::memcpy(record.value, &value, sizeof record.value);
  // Zeroing first and copying at most size - 1 bytes leaves a NUL at the end even when the text is
  // cut.
  std::memset(record.text, 0, sizeof record.text);
  std::memcpy(record.text, text.data(), std::min(text.size(), sizeof record.text - 1));
  std::memcpy(data, &record, sizeof record);
}

}  // namespace

void DeviceRecord::writeTo(DWORD item, void* data) const {
  if (item == ORVEX_DEVICE_INFO_ITEM_100)
    write<ORVEX_DEVICE_INFO_100_RECORD, std::int32_t>(data, value, text);
  else
    write<ORVEX_DEVICE_INFO_101_RECORD, std::int64_t>(data, value, text);
}

}  // namespace platform
