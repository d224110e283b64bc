// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/v4l2/NodeInfo.h"

#include "devices/SerialNumber.h"

namespace platform::v4l2 {

std::uint32_t NodeInfo::serialNumber() const noexcept { return serialNumberOf(serial); }

}  // namespace platform::v4l2
