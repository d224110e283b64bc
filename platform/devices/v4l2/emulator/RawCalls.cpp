// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/v4l2/emulator/RawCalls.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace platform::v4l2::emu::raw {

// Enters the kernel through syscall(), which turns a kernel error into -1 and sets errno, so
// callers handle failures as they would with the libc functions.
int close(int fd) { return static_cast<int>(::syscall(SYS_close, fd)); }

void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) {
  const long result = ::syscall(SYS_mmap, address, length, protection, flags, fd, offset);
  return result == -1 ? MAP_FAILED : reinterpret_cast<void*>(result);
}

int munmap(void* address, std::size_t length) { return static_cast<int>(::syscall(SYS_munmap, address, length)); }

int poll(pollfd* fds, nfds_t count, int timeoutMs) {
  timespec ts{};
  // Stays null for a negative timeout; a zeroed timespec would return at once instead.
  timespec* bound = nullptr;
  if (timeoutMs >= 0) {
    ts.tv_sec = timeoutMs / 1000;
    // 1500 ms becomes 1 s and 500000000 ns; tv_nsec must stay below one second.
    ts.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L;
    bound = &ts;
  }
  // ppoll exists on every architecture (poll does not on arm64); the kernel's sigset size.
  return static_cast<int>(::syscall(SYS_ppoll, fds, count, bound, nullptr, 8));
}

}  // namespace platform::v4l2::emu::raw
