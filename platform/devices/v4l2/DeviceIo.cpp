// SPDX-License-Identifier: LGPL-2.1-or-later
// The kernel's side of the seam and the process-wide current seam. ORVEX_V4L2_EMULATE names a
// description file whose devices the first currentIo() installs in front of the kernel.
#include "devices/v4l2/DeviceIo.h"

#include "devices/v4l2/emulator/EmulatedIo.h"

#include <platform/diagnostics.h>
#include <platform/sync.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace platform::v4l2 {

namespace {

class KernelIo final : public DeviceIo {
 public:
  int open(const char* path, int flags) override { return ::open(path, flags | O_CLOEXEC); }
  int close(int fd) override { return ::close(fd); }
  int ioctl(int fd, unsigned long request, void* arg) override {
    int r;
    do r = ::ioctl(fd, request, arg);
    while (r == -1 && errno == EINTR);
    return r;
  }
  void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) override {
    return ::mmap(address, length, protection, flags, fd, offset);
  }
  int munmap(void* address, std::size_t length) override { return ::munmap(address, length); }
  int poll(pollfd* fds, nfds_t count, int timeoutMs) override { return ::poll(fds, count, timeoutMs); }
};

struct Seam {
  Mutex mutex;
  std::shared_ptr<DeviceIo> current ORVEX_GUARDED_BY(mutex);
  bool environmentRead ORVEX_GUARDED_BY(mutex) = false;
};

Seam& seam() {
  static Seam* s = new Seam;  // never destroyed: devices may close after static destruction began
  return *s;
}

std::shared_ptr<DeviceIo> kernelShared() {
  // Not owned: kernelIo() lives for the whole process.
  return std::shared_ptr<DeviceIo>(std::shared_ptr<DeviceIo>(), &kernelIo());
}

// The emulated devices the environment asks for, or nullptr (with the reason logged).
std::shared_ptr<DeviceIo> fromEnvironment() {
  const char* path = std::getenv("ORVEX_V4L2_EMULATE");
  if (path == nullptr || *path == '\0') return nullptr;
  std::string error;
  std::shared_ptr<emu::EmulatedIo> io = emu::EmulatedIo::fromFile(path, error);
  if (!io) {
    diag::write(diag::Level::Error, "v4l2",
                [&] { return "ORVEX_V4L2_EMULATE: " + error + "; using the kernel's devices"; });
    return nullptr;
  }
  diag::write(diag::Level::Info, "v4l2", [&] {
    std::string paths;
    for (const std::string& p : io->nodePaths()) paths += " " + p;
    return std::string("emulated devices from ") + path + ":" + paths;
  });
  return io;
}

}  // namespace

DeviceIo& kernelIo() {
  static KernelIo io;
  return io;
}

std::shared_ptr<DeviceIo> currentIo() {
  Seam& s = seam();
  MutexLock lock(s.mutex);
  if (!s.environmentRead) {
    s.environmentRead = true;
    s.current = fromEnvironment();
  }
  return s.current ? s.current : kernelShared();
}

std::shared_ptr<DeviceIo> replaceIo(std::shared_ptr<DeviceIo> io) {
  Seam& s = seam();
  MutexLock lock(s.mutex);
  s.environmentRead = true;  // an explicit seam wins over the environment
  std::shared_ptr<DeviceIo> previous = s.current ? s.current : kernelShared();
  s.current = std::move(io);
  return previous;
}

}  // namespace platform::v4l2
