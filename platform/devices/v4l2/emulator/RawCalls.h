// SPDX-License-Identifier: LGPL-2.1-or-later
// The system calls the emulator makes on its own descriptors and mappings, issued directly.
// Preloaded into another program (the LD_PRELOAD shim), the emulator must not go through
// the close/mmap/poll it interposes itself.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>

namespace platform::v4l2::emu::raw {

// The system calls' contract: -1 (MAP_FAILED) with errno set on failure.
int close(int fd);
void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset);
int munmap(void* address, std::size_t length);
// timeoutMs < 0 waits without a bound.
int poll(pollfd* fds, nfds_t count, int timeoutMs);

}  // namespace platform::v4l2::emu::raw
