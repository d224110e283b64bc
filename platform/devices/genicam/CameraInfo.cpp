// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/genicam/CameraInfo.h"

#include <cerrno>
#include <cstdlib>

namespace platform::genicam {

std::string CameraInfo::friendlyName() const {
  if (!userName.empty()) return userName;
  if (vendor.empty()) return model.empty() ? id : model;
  return model.empty() ? vendor : vendor + " " + model;
}

std::uint32_t CameraInfo::serialNumber() const noexcept {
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

}  // namespace platform::genicam
