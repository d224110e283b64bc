// SPDX-License-Identifier: LGPL-2.1-or-later
// The one seam between the V4L2 source and the kernel. Every open, ioctl, mmap and poll of a
// video node goes through a DeviceIo, so the same source runs against /dev/video* or against
// the emulated device (tests, ORVEX_V4L2_EMULATE).
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>

namespace platform::v4l2 {

// The calls have the system calls' contract: a result of -1 (MAP_FAILED for mmap) with errno
// set on failure. Implementations are thread-safe: the provider, the filter's controls and the
// streaming thread call them concurrently.
class DeviceIo {
 public:
  virtual ~DeviceIo() = default;

  virtual int open(const char* path, int flags) = 0;
  virtual int close(int fd) = 0;
  virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) = 0;
  virtual int munmap(void* address, std::size_t length) = 0;
  // fds may mix device descriptors with ordinary ones (the stop eventfd).
  virtual int poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
};

// The kernel's calls, unchanged.
DeviceIo& kernelIo();

// The seam the source uses now: the kernel unless replaced. Each filter takes the current one
// when it opens its device and keeps it for its lifetime.
std::shared_ptr<DeviceIo> currentIo();

// Replaces the seam for devices opened from now on; nullptr restores the kernel. Returns the
// previous one.
std::shared_ptr<DeviceIo> replaceIo(std::shared_ptr<DeviceIo> io);

}  // namespace platform::v4l2
