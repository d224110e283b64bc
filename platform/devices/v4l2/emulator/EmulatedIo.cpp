// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/v4l2/emulator/EmulatedIo.h"

#include "devices/v4l2/emulator/RawCalls.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

namespace platform::v4l2::emu {

// Sends file calls either to an emulated device or to kernelIo(), choosing by path in open and by
// descriptor or mapping address afterwards. open records the new descriptor in byFd_, where ioctl,
// mmap, poll and close look it up; mmap records the address in mappings_, since munmap gets no
// descriptor. One mutex guards these tables. ioctl, mmap, munmap, close and remove take the
// device's shared_ptr under the lock and call the device after releasing it, so the device
// outlives a concurrent remove.
EmulatedIo::EmulatedIo(std::vector<DeviceDescription> devices) {
  for (DeviceDescription& d : devices) add(std::move(d));
}

EmulatedIo::~EmulatedIo() {
  // Descriptors still open belong to their devices, which close them when they go.
  MutexLock lock(mutex_);
  byFd_.clear();
  mappings_.clear();
}

std::shared_ptr<EmulatedIo> EmulatedIo::fromFile(const std::string& path, std::string& error) {
  std::vector<DeviceDescription> devices = descriptionsFromFile(path, error);
  if (devices.empty()) {
    // An empty list without a message means the file held no devices; the caller gets a reason
    // with every nullptr.
    if (error.empty()) error = path + ": no devices";
    return nullptr;
  }
  return std::make_shared<EmulatedIo>(std::move(devices));
}

std::shared_ptr<EmulatedDevice> EmulatedIo::add(DeviceDescription description) {
  auto device = std::make_shared<EmulatedDevice>(std::move(description));
  MutexLock lock(mutex_);
  devices_.push_back(device);
  // An earlier holder of the path stays in devices_ and keeps its other paths; only this lookup
  // moves.
  for (const std::string& p : device->description().paths) byPath_[p] = device;
  return device;
}

bool EmulatedIo::remove(const std::string& path) {
  std::shared_ptr<EmulatedDevice> device;
  {
    MutexLock lock(mutex_);
    auto it = byPath_.find(path);
    if (it == byPath_.end()) return false;
    device = it->second;
    // Aliases share one device, so the whole map is scanned, and erase returns the iterator to
    // continue from. byFd_ is left alone: open descriptors must still reach the unplugged device
    // until they are closed.
    for (auto p = byPath_.begin(); p != byPath_.end();) p = p->second == device ? byPath_.erase(p) : std::next(p);
    devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
  }
  device->unplug();
  return true;
}

std::shared_ptr<EmulatedDevice> EmulatedIo::device(const std::string& path) const {
  MutexLock lock(mutex_);
  auto it = byPath_.find(path);
  return it == byPath_.end() ? nullptr : it->second;
}

std::shared_ptr<EmulatedDevice> EmulatedIo::deviceOf(int fd) const {
  MutexLock lock(mutex_);
  auto it = byFd_.find(fd);
  return it == byFd_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<EmulatedDevice>> EmulatedIo::devices() const {
  MutexLock lock(mutex_);
  return devices_;
}

std::vector<std::string> EmulatedIo::nodePaths() const {
  MutexLock lock(mutex_);
  std::vector<std::string> out;
  // front() needs a description with at least one path.
  for (const auto& d : devices_) out.push_back(d->description().paths.front());
  return out;
}

int EmulatedIo::open(const char* path, int flags) {
  if (path == nullptr) {
    errno = EFAULT;
    return -1;
  }
  std::shared_ptr<EmulatedDevice> d = device(path);
  if (!d) return kernelIo().open(path, flags);
  // Held across the device's open, so the new descriptor is known before anyone can use it.
  MutexLock lock(mutex_);
  const int fd = d->open(flags);
  if (fd >= 0) byFd_[fd] = d;
  return fd;
}

int EmulatedIo::close(int fd) {
  std::shared_ptr<EmulatedDevice> d;
  {
    MutexLock lock(mutex_);
    auto it = byFd_.find(fd);
    if (it == byFd_.end()) {
      // Released first, so a kernel close that blocks does not hold up calls on other descriptors.
      lock.unlock();
      return kernelIo().close(fd);
    }
    d = it->second;
    byFd_.erase(it);  // before the number is free for reuse
  }
  return d->close(fd);
}

int EmulatedIo::ioctl(int fd, unsigned long request, void* arg) {
  std::shared_ptr<EmulatedDevice> d = deviceOf(fd);
  if (!d) return kernelIo().ioctl(fd, request, arg);
  return d->ioctl(fd, request, arg);
}

void* EmulatedIo::mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) {
  std::shared_ptr<EmulatedDevice> d = deviceOf(fd);
  if (!d) return kernelIo().mmap(address, length, protection, flags, fd, offset);
  void* memory = d->mmap(fd, address, length, protection, flags, offset);
  if (memory != MAP_FAILED) {
    MutexLock lock(mutex_);
    // Keyed by the start address, so munmap must be given the very address returned here.
    mappings_[reinterpret_cast<std::uintptr_t>(memory)] = Mapping{d, offset};
  }
  return memory;
}

int EmulatedIo::munmap(void* address, std::size_t length) {
  Mapping mapping;
  {
    MutexLock lock(mutex_);
    auto it = mappings_.find(reinterpret_cast<std::uintptr_t>(address));
    if (it == mappings_.end()) {
      lock.unlock();
      return kernelIo().munmap(address, length);
    }
    mapping = std::move(it->second);
    mappings_.erase(it);
  }
  // The entry left mappings_ before the pages are released, so a new mapping placed at the same
  // address cannot be mistaken for this one.
  mapping.device->unmapped(mapping.offset);
  return raw::munmap(address, length);
}

int EmulatedIo::poll(pollfd* fds, nfds_t count, int timeoutMs) {
  // A poll is called per frame: the usual few descriptors stay on the stack.
  constexpr nfds_t kOnStack = 8;
  std::array<std::shared_ptr<EmulatedDevice>, kOnStack> emulatedOnStack;
  std::array<pollfd, kOnStack> systemOnStack{};
  std::vector<std::shared_ptr<EmulatedDevice>> emulatedOnHeap;
  std::vector<pollfd> systemOnHeap;
  std::shared_ptr<EmulatedDevice>* emulated = emulatedOnStack.data();
  pollfd* system = systemOnStack.data();
  // A count of 8 still uses the arrays, 9 the vectors; the two pointers hide the difference below.
  if (count > kOnStack) {
    emulatedOnHeap.resize(count);
    systemOnHeap.resize(count);
    emulated = emulatedOnHeap.data();
    system = systemOnHeap.data();
  }
  bool any = false;
  {
    MutexLock lock(mutex_);
    for (nfds_t i = 0; i < count; ++i) {
      auto it = byFd_.find(fds[i].fd);
      // poll ignores negative descriptors; their slot stays null and goes to the kernel as it is.
      if (fds[i].fd >= 0 && it != byFd_.end()) {
        emulated[i] = it->second;
        any = true;
      }
    }
  }
  if (!any) return kernelIo().poll(fds, count, timeoutMs);

  using Clock = std::chrono::steady_clock;
  // With a negative timeout the deadline is not used: wait below keeps the negative value.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  while (true) {
    // An emulated node's eventfd is readable while the node has something to report.
    for (nfds_t i = 0; i < count; ++i) {
      // Copied afresh in each round, which keeps the caller's events intact for the answer.
      system[i] = fds[i];
      // A poll for neither frames nor events leaves it out (POLLOUT: a capture node never is).
      if (emulated[i]) {
        system[i].events = POLLIN;
        if (!(fds[i].events & (POLLIN | POLLRDNORM | POLLPRI))) system[i].fd = -1;
      }
    }
    int wait = timeoutMs;
    if (timeoutMs > 0) {
      // A wake-up may bring nothing the caller asked for, so the next round waits for the rest
      // only: 100 ms with 30.2 ms gone leaves 69. A passed deadline gives 0, one last look without
      // blocking.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = static_cast<int>(std::max<long long>(left, 0));
    }
    const int n = raw::poll(system, count, wait);
    if (n < 0) return -1;
    int ready = 0;
    for (nfds_t i = 0; i < count; ++i) {
      if (emulated[i]) {
        const short all = emulated[i]->pollEvents(fds[i].fd, fds[i].events);
        // Errors and hang-ups are reported even when not asked for, as poll does.
        fds[i].revents = static_cast<short>(all & (fds[i].events | POLLERR | POLLHUP | POLLNVAL));
      } else {
        fds[i].revents = system[i].revents;
      }
      if (fds[i].revents != 0) ++ready;
    }
    if (ready > 0 || wait == 0) return ready;
  }
}

}  // namespace platform::v4l2::emu
