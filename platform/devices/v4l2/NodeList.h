// SPDX-License-Identifier: LGPL-2.1-or-later
// The video4linux nodes of the machine, as libudev lists them: the node, its stable by-path
// name, and the USB device it belongs to (serial number, port, vendor and product). Where udev
// is absent (no libudev context, or no node in its list), a scan of /dev/video* stands in.
//
// Only names are listed here: which nodes capture video is asked of the node itself
// (VIDIOC_QUERYCAP through the DeviceIo seam).
//
// Thread-safe (each call has its own udev context).
#pragma once

#include <string>
#include <vector>

namespace platform::v4l2 {

struct VideoNode {
  std::string devnode;    // /dev/video0
  std::string byPath;     // /dev/v4l/by-path/...-video-index0, empty when udev made none
  std::string sysPath;    // /sys/devices/.../video4linux/video0, empty from the /dev scan
  std::string name;       // the sysfs "name" attribute (the driver's card name), may be empty
  std::string serial;     // the USB parent's iSerial, empty when it has none
  std::string usbPort;    // the USB parent's port path ("1-3.2"), empty when not on USB
  std::string vendorId;   // the USB parent's idVendor ("046d"), empty when not on USB
  std::string productId;  // the USB parent's idProduct
  unsigned index = 0;     // the sysfs "index" attribute: 0 for a device's first node
};

// Every video4linux node, sorted by the number of its /dev/videoN name.
std::vector<VideoNode> listVideoNodes();

// The nodes libudev knows (empty when udev is absent; `available` says which).
std::vector<VideoNode> listVideoNodesWithUdev(bool& available);

// The fallback: /dev/video* in `devDirectory`, with by-path names from its v4l/by-path links.
std::vector<VideoNode> scanVideoNodes(const std::string& devDirectory = "/dev");

}  // namespace platform::v4l2
