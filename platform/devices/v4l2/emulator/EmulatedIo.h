// SPDX-License-Identifier: LGPL-2.1-or-later
// A DeviceIo that answers the paths of its emulated devices (a node such as /dev/video0 and
// its aliases, e.g. a by-path name) and hands every other path and descriptor to the kernel.
// Tests install it with replaceIo() and reach the devices through device(); setting
// ORVEX_V4L2_EMULATE=<description.json> installs one for the whole process.
//
// poll() mixes emulated descriptors with ordinary ones: an emulated node's eventfd wakes the
// kernel's poll, and the node's answer (POLLIN, POLLERR, POLLHUP) replaces the eventfd's.
//
// Thread-safe.
#pragma once

#include "devices/v4l2/DeviceIo.h"
#include "devices/v4l2/emulator/DeviceDescription.h"
#include "devices/v4l2/emulator/EmulatedDevice.h"

#include <platform/sync.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::v4l2::emu {

class EmulatedIo final : public DeviceIo {
 public:
  EmulatedIo() = default;
  explicit EmulatedIo(std::vector<DeviceDescription> devices);
  ~EmulatedIo() override;

  // The devices of a JSON description file; nullptr with `error` set when it is malformed.
  static std::shared_ptr<EmulatedIo> fromFile(const std::string& path, std::string& error);

  // Plugs in a device, answering at every path of its description (a path already taken
  // moves to the new device). Returns it.
  std::shared_ptr<EmulatedDevice> add(DeviceDescription description);
  // Unplugs the device at `path` and forgets all its paths; its open files answer ENODEV.
  // False when no device answers there.
  bool remove(const std::string& path);
  // The device answering at `path`, or nullptr.
  std::shared_ptr<EmulatedDevice> device(const std::string& path) const;
  // The device behind a descriptor this seam opened, or nullptr (a kernel descriptor).
  std::shared_ptr<EmulatedDevice> deviceOf(int fd) const;
  // Every device plugged in, in the order they were added.
  std::vector<std::shared_ptr<EmulatedDevice>> devices() const;
  // The first path of every device plugged in, in the order they were added.
  std::vector<std::string> nodePaths() const;

  int open(const char* path, int flags) override;
  int close(int fd) override;
  int ioctl(int fd, unsigned long request, void* arg) override;
  void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) override;
  int munmap(void* address, std::size_t length) override;
  int poll(pollfd* fds, nfds_t count, int timeoutMs) override;

 private:
  struct Mapping {
    std::shared_ptr<EmulatedDevice> device;
    off_t offset = 0;
  };

  mutable Mutex mutex_;
  std::vector<std::shared_ptr<EmulatedDevice>> devices_ ORVEX_GUARDED_BY(mutex_);
  std::map<std::string, std::shared_ptr<EmulatedDevice>> byPath_ ORVEX_GUARDED_BY(mutex_);
  std::map<int, std::shared_ptr<EmulatedDevice>> byFd_ ORVEX_GUARDED_BY(mutex_);
  std::map<std::uintptr_t, Mapping> mappings_ ORVEX_GUARDED_BY(mutex_);
};

}  // namespace platform::v4l2::emu
