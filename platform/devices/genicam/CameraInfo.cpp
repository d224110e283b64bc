// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/genicam/CameraInfo.h"

#include "devices/SerialNumber.h"

namespace platform::genicam {

// Picks a camera's display name and numeric serial: the user's name wins, then vendor and model,
// whichever are set, then the id.
std::string CameraInfo::friendlyName() const {
  if (!userName.empty()) return userName;
  if (vendor.empty()) return model.empty() ? id : model;
  return model.empty() ? vendor : vendor + " " + model;
}

std::uint32_t CameraInfo::serialNumber() const noexcept { return serialNumberOf(serial); }

}  // namespace platform::genicam
