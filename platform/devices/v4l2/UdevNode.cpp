// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/v4l2/UdevNode.h"

#include <libudev.h>

#include <cstdlib>
#include <cstring>

namespace platform::v4l2 {

namespace {

// Fills a VideoNode from a udev device: its own names first, then its by-path link, then the
// identity of its USB parent. Only a missing device node makes this fail. A missing text attribute
// becomes an empty string, because text() replaces the null pointer that udev returns for it.
std::string text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

}  // namespace

bool nodeFromUdev(udev_device* device, VideoNode& node) {
  // A node used before must not keep fields of another device.
  node = VideoNode{};
  node.devnode = text(udev_device_get_devnode(device));
  if (node.devnode.empty()) return false;
  node.sysPath = text(udev_device_get_syspath(device));
  node.name = text(udev_device_get_sysattr_value(device, "name"));
  // A missing or non-numeric attribute reads as 0.
  node.index =
      static_cast<unsigned>(std::strtoul(text(udev_device_get_sysattr_value(device, "index")).c_str(), nullptr, 10));
  udev_list_entry* link = nullptr;
  udev_list_entry_foreach(link, udev_device_get_devlinks_list_entry(device)) {
    const char* name = udev_list_entry_get_name(link);
    // 17 is the length of the prefix; the first link that matches is taken.
    if (name != nullptr && std::strncmp(name, "/dev/v4l/by-path/", 17) == 0) {
      node.byPath = name;
      break;
    }
  }
  if (node.byPath.empty()) {
    // Without udev's database (a mocked or minimal system) the links are in the properties.
    const std::string links = text(udev_device_get_property_value(device, "DEVLINKS"));
    // The links are separated by spaces. With "/dev/v4l/by-id/x /dev/v4l/by-path/y" the first word
    // ends at 16, so `at` becomes 17 and the second word matches.
    for (std::size_t at = 0; at < links.size();) {
      std::size_t end = links.find(' ', at);
      if (end == std::string::npos) end = links.size();
      if (links.compare(at, 17, "/dev/v4l/by-path/") == 0) {
        node.byPath = links.substr(at, end - at);
        break;
      }
      // After the last word this is one past the size, which ends the loop.
      at = end + 1;
    }
  }
  // Not owned: the parent lives as long as the child.
  if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device")) {
    node.serial = text(udev_device_get_sysattr_value(usb, "serial"));
    node.usbPort = text(udev_device_get_sysname(usb));
    node.vendorId = text(udev_device_get_sysattr_value(usb, "idVendor"));
    node.productId = text(udev_device_get_sysattr_value(usb, "idProduct"));
  }
  return true;
}

}  // namespace platform::v4l2
