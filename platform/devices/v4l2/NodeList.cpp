// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/v4l2/NodeList.h"

#include "devices/v4l2/UdevNode.h"

#include <dirent.h>
#include <libudev.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform::v4l2 {

namespace {

// The N of /dev/videoN (a large number for other names, which sort last).
unsigned long nodeNumber(const std::string& devnode) {
  const std::size_t slash = devnode.rfind('/');
  const std::string name = devnode.substr(slash == std::string::npos ? 0 : slash + 1);
  // A bare "video" is refused here, because strtoul would read its empty rest as 0 and rank it
  // with video0. "/dev/video12" gives 12, while "video1x" stops at the x and gets the large number
  // below.
  if (name.rfind("video", 0) != 0 || name.size() == 5) return ~0UL;
  char* end = nullptr;
  const unsigned long n = std::strtoul(name.c_str() + 5, &end, 10);
  return *end == '\0' ? n : ~0UL;
}

void sortNodes(std::vector<VideoNode>& nodes) {
  std::sort(nodes.begin(), nodes.end(), [](const VideoNode& a, const VideoNode& b) {
    const unsigned long na = nodeNumber(a.devnode), nb = nodeNumber(b.devnode);
    // Equal numbers, such as two names that both got ~0UL, fall back to the path, so the order
    // does not depend on how the nodes were found.
    return na != nb ? na < nb : a.devnode < b.devnode;
  });
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  // A dangling link gives an empty string. Callers must test for that, or two failed lookups would
  // compare as the same file.
  return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

}  // namespace

std::vector<VideoNode> listVideoNodesWithUdev(bool& available) {
  available = false;
  std::unique_ptr<udev, decltype(&udev_unref)> context(udev_new(), udev_unref);
  if (!context) return {};
  std::unique_ptr<udev_enumerate, decltype(&udev_enumerate_unref)> list(udev_enumerate_new(context.get()),
                                                                        udev_enumerate_unref);
  if (!list || udev_enumerate_add_match_subsystem(list.get(), "video4linux") < 0 ||
      udev_enumerate_scan_devices(list.get()) < 0)
    return {};
  // Set only once the scan has succeeded: an empty list with true means that udev works but knows
  // no usable node.
  available = true;
  std::vector<VideoNode> nodes;
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(list.get())) {
    std::unique_ptr<udev_device, decltype(&udev_device_unref)> device(
        udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)), udev_device_unref);
    // The device may have been unplugged between the scan and this lookup; the others are still
    // listed.
    if (!device) continue;
    VideoNode node;
    if (nodeFromUdev(device.get(), node)) nodes.push_back(std::move(node));
  }
  sortNodes(nodes);
  return nodes;
}

// Fills only devnode and byPath; a directory that cannot be opened gives an empty list.
std::vector<VideoNode> scanVideoNodes(const std::string& devDirectory) {
  std::vector<VideoNode> nodes;
  Dir dir(opendir(devDirectory.c_str()));
  if (!dir) return nodes;
  while (dirent* e = readdir(dir.get())) {
    VideoNode node;
    node.devnode = devDirectory + "/" + e->d_name;
    // Drops "." and ".." as well as each entry that is not video followed by a number.
    if (nodeNumber(node.devnode) == ~0UL) continue;
    nodes.push_back(std::move(node));
  }
  // Stable names: the by-path links that point at a node.
  const std::string byPathDir = devDirectory + "/v4l/by-path";
  Dir links(opendir(byPathDir.c_str()));
  if (links) {
    while (dirent* e = readdir(links.get())) {
      if (e->d_name[0] == '.') continue;
      const std::string link = byPathDir + "/" + e->d_name;
      const std::string target = resolved(link);
      for (VideoNode& node : nodes)
        if (!target.empty() && target == resolved(node.devnode)) node.byPath = link;
    }
  }
  sortNodes(nodes);
  return nodes;
}

std::vector<VideoNode> listVideoNodes() {
  bool available = false;
  std::vector<VideoNode> nodes = listVideoNodesWithUdev(available);
  // The list decides, not `available`: a working udev that lists nothing also leads to the scan.
  if (!nodes.empty()) return nodes;
  return scanVideoNodes();
}

}  // namespace platform::v4l2
