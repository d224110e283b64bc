// SPDX-License-Identifier: LGPL-2.1-or-later
// The kernel seam until the emulated device's branch brings the real one (DeviceIo.cpp).
#include "devices/v4l2/DeviceIo.h"

#include <platform/sync.h>

#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fcntl.h>

namespace platform::v4l2 {

namespace {
// Forwards the device calls to the kernel and keeps one replaceable DeviceIo for the process
// behind a mutex. currentIo() hands out the installed object, or the kernel's when there is none,
// and replaceIo() swaps another in. Callers share ownership of what they were given, so a later
// replacement does not destroy it under them.
class KernelIo final : public DeviceIo {
 public:
  int open(const char* path, int flags) override { return ::open(path, flags); }
  int close(int fd) override { return ::close(fd); }
  int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
  void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) override {
    return ::mmap(address, length, protection, flags, fd, offset);
  }
  int munmap(void* address, std::size_t length) override { return ::munmap(address, length); }
  int poll(pollfd* fds, nfds_t count, int timeoutMs) override { return ::poll(fds, count, timeoutMs); }
};

struct Seam {
  Mutex mutex;
  std::shared_ptr<DeviceIo> io ORVEX_GUARDED_BY(mutex);
};
Seam& seam() {
  static Seam* s = new Seam;  // outlives filters destroyed at exit
  return *s;
}
}  // namespace

DeviceIo& kernelIo() {
  static KernelIo* io = new KernelIo;
  return *io;
}

std::shared_ptr<DeviceIo> currentIo() {
  Seam& s = seam();
  MutexLock lock(s.mutex);
  if (s.io) return s.io;
  // The deleter does nothing because the kernel object belongs to kernelIo(), not to this pointer.
  return std::shared_ptr<DeviceIo>(&kernelIo(), [](DeviceIo*) {});
}

std::shared_ptr<DeviceIo> replaceIo(std::shared_ptr<DeviceIo> io) {
  Seam& s = seam();
  MutexLock lock(s.mutex);
  std::swap(s.io, io);
  // After the swap this is the former seam, null if the kernel was in use; passing that null back
  // restores the kernel.
  return io;
}

}  // namespace platform::v4l2
