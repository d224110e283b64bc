// SPDX-License-Identifier: LGPL-2.1-or-later
// LD_PRELOAD shim: shows one emulated V4L2 device to an unmodified program.
//
//   ORVEX_V4L2_EMULATE=<description.json> ORVEX_V4L2_SHIM_DEVICE=/dev/video42
//   LD_PRELOAD=liborvex_v4l2_shim.so v4l2-ctl -d /dev/video42 --all
//
// The open family, close, ioctl, mmap/munmap, poll/ppoll/select/pselect and the stat family
// answer for that path (a character device of major 81) and for the descriptors opened on it;
// everything else goes to the next definition (libc) through dlsym(RTLD_NEXT). The device is
// the description's one at that path, or its first one moved there.
//
// The emulator is linked in statically and only the interposed symbols are exported (a version
// script), so the shim depends on nothing of the platform library.
#include "devices/v4l2/DeviceIo.h"
#include "devices/v4l2/emulator/EmulatedIo.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace emu = platform::v4l2::emu;

namespace {

// Stands in front of libc's file calls and answers those that concern the emulated device. An
// exported function such as open or ioctl first tests the path or descriptor; on a match it uses
// the EmulatedIo held by shim(), otherwise the definition that next() finds. setUp builds the
// shared state once, and gOpened turns true with the first device descriptor, so descriptor tests
// cost one atomic load before that. What EmulatedIo passes on itself goes through kernelIo() to
// NextIo, and so does not come back into the functions exported here.
template <class F>
F next(const char* name) {
  void* symbol = dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "orvex v4l2 shim: no next definition of %s\n", name);
    std::abort();
  }
  return reinterpret_cast<F>(symbol);
}

// The function-local static looks the symbol up once per function, and its initialisation is
// thread-safe. The :: picks the global function where a NextIo method has the same name.
#define ORVEX_NEXT(name) static const auto real = next<decltype(&::name)>(#name)

// Linux's major number for video devices. The stat results and the uevent text must agree on it.
constexpr unsigned kVideoMajor = 81;

struct Shim {
  std::string path;  // empty: the shim answers nothing
  unsigned minor = 0;
  // Set together with path, and null while path is empty.
  std::shared_ptr<emu::EmulatedIo> io;
};

// Set up at the first call that names the device; never destroyed (the program may still
// close descriptors while it exits).
Shim* gShim = nullptr;
std::once_flag gOnce;
// True once a descriptor of the device was opened: until then every call passes straight on.
std::atomic<bool> gOpened{false};

// Stores a Shim even when the settings are absent or the file fails to load, so the attempt is not
// repeated and the program runs on without the device.
void setUp() {
  auto* shim = new Shim;
  const char* device = std::getenv("ORVEX_V4L2_SHIM_DEVICE");
  const char* description = std::getenv("ORVEX_V4L2_EMULATE");
  if (device != nullptr && *device != '\0' && description != nullptr && *description != '\0') {
    std::string error;
    std::vector<emu::DeviceDescription> devices = emu::descriptionsFromFile(description, error);
    if (devices.empty()) {
      std::fprintf(stderr, "orvex v4l2 shim: %s\n", error.empty() ? "no devices" : error.c_str());
    } else {
      auto chosen = std::find_if(devices.begin(), devices.end(), [&](const emu::DeviceDescription& d) {
        return std::find(d.paths.begin(), d.paths.end(), device) != d.paths.end();
      });
      // Falls back to the first description, so a file written for another node still works under
      // the requested path.
      emu::DeviceDescription d = chosen != devices.end() ? *chosen : devices.front();
      // Replaces the aliases too: isDevicePath compares with this one name, so no other path would
      // get here.
      d.paths = {device};
      shim->path = device;
      // Walks back over the trailing digits: /dev/video42 stops at "42" and gives minor 42. A name
      // without trailing digits leaves an empty string, which strtoul reads as 0.
      const char* digits = device + std::strlen(device);
      while (digits > device && digits[-1] >= '0' && digits[-1] <= '9') --digits;
      shim->minor = static_cast<unsigned>(std::strtoul(digits, nullptr, 10));
      shim->io = std::make_shared<emu::EmulatedIo>();
      shim->io->add(std::move(d));
    }
  }
  gShim = shim;
}

Shim& shim() {
  // Threads that arrive during the first call wait here until gShim is set.
  std::call_once(gOnce, setUp);
  return *gShim;
}

bool isDevicePath(const char* path) {
  if (path == nullptr) return false;
  // Compared with the environment, not with shim().path: setUp reads the description file, and an
  // open of that file must be turned away here without entering call_once a second time, which
  // would deadlock.
  const char* device = std::getenv("ORVEX_V4L2_SHIM_DEVICE");
  if (device == nullptr || std::strcmp(path, device) != 0) return false;
  // Empty when setting up failed; the path then belongs to the real file system.
  return !shim().path.empty();
}

bool isDeviceFd(int fd) {
  // The flag must be tested before shim().io is used, as io may be null until a device was opened.
  // The acquire pairs with the release in openDevice.
  if (!gOpened.load(std::memory_order_acquire) || fd < 0) return false;
  return shim().io->deviceOf(fd) != nullptr;
}

int openDevice(int flags) {
  const int fd = shim().io->open(shim().path.c_str(), flags);
  // Not cleared by close: a mapping can outlive its descriptor, and munmap goes by this flag.
  if (fd >= 0) gOpened.store(true, std::memory_order_release);
  return fd;
}

// A template because struct stat and struct stat64 are separate types with the same field names.
template <class Stat>
void fillStat(Stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_mode = S_IFCHR | 0660;
  // Programs recognise a device node by this number, so it carries the minor taken from the path.
  st->st_rdev = makedev(kVideoMajor, shim().minor);
  st->st_nlink = 1;
  st->st_uid = 0;
  st->st_gid = getegid();
  // Depends on the minor alone, so the node has the same inode number by path, by descriptor and
  // in statx.
  st->st_ino = 0x0ee00000u + shim().minor;
  st->st_blksize = 4096;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  st->st_atim = st->st_mtim = st->st_ctim = now;
}

void fillStatx(struct statx* st) {
  std::memset(st, 0, sizeof *st);
  st->stx_mask = STATX_BASIC_STATS;
  st->stx_mode = S_IFCHR | 0660;
  st->stx_nlink = 1;
  st->stx_gid = getegid();
  st->stx_ino = 0x0ee00000u + shim().minor;
  st->stx_blksize = 4096;
  // statx reports major and minor in separate fields, so makedev is not needed.
  st->stx_rdev_major = kVideoMajor;
  st->stx_rdev_minor = shim().minor;
}

int pollMs(const timespec* t) {
  if (t == nullptr) return -1;
  // Rounds up, so a wait of 1 ns becomes 1 ms and not 0, which would not wait at all. 1 s and
  // 500001 ns give 1001.
  const long long ms = static_cast<long long>(t->tv_sec) * 1000 + (t->tv_nsec + 999999) / 1000000;
  // Longer waits are capped at the largest int instead of wrapping to a negative value, which
  // would mean no limit.
  return static_cast<int>(std::min<long long>(ms, 0x7fffffff));
}

bool anyDeviceFd(const pollfd* fds, nfds_t count) {
  if (!gOpened.load(std::memory_order_acquire)) return false;
  for (nfds_t i = 0; i < count; ++i)
    if (isDeviceFd(fds[i].fd)) return true;
  return false;
}

// select through poll, for sets that hold the device.
int selectThroughPoll(int count, fd_set* readFds, fd_set* writeFds, fd_set* exceptFds, int timeoutMs) {
  std::vector<pollfd> fds;
  // Merges the three sets into one entry per descriptor: one found in both readFds and writeFds
  // gets POLLIN | POLLOUT. Descriptors in no set are left out.
  for (int fd = 0; fd < count; ++fd) {
    short events = 0;
    if (readFds != nullptr && FD_ISSET(fd, readFds)) events |= POLLIN;
    if (writeFds != nullptr && FD_ISSET(fd, writeFds)) events |= POLLOUT;
    if (exceptFds != nullptr && FD_ISSET(fd, exceptFds)) events |= POLLPRI;
    if (events != 0) fds.push_back({fd, events, 0});
  }
  const int r = shim().io->poll(fds.data(), fds.size(), timeoutMs);
  // Returns before the sets are cleared, so a failed call leaves them as the caller passed them.
  if (r < 0) return -1;
  // The sets are input and output at once; they can be cleared now because fds holds what was
  // asked.
  if (readFds != nullptr) FD_ZERO(readFds);
  if (writeFds != nullptr) FD_ZERO(writeFds);
  if (exceptFds != nullptr) FD_ZERO(exceptFds);
  // Counts set bits, not descriptors, as select does: one that is both readable and writable adds
  // 2.
  int ready = 0;
  for (const pollfd& p : fds) {
    // As the kernel's select: an error makes a descriptor readable and writable.
    if (readFds != nullptr && (p.events & POLLIN) && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
      FD_SET(p.fd, readFds);
      ++ready;
    }
    if (writeFds != nullptr && (p.events & POLLOUT) && (p.revents & (POLLOUT | POLLERR))) {
      FD_SET(p.fd, writeFds);
      ++ready;
    }
    // The events test keeps an answer within the set that asked for it.
    if (exceptFds != nullptr && (p.events & POLLPRI) && (p.revents & POLLPRI)) {
      FD_SET(p.fd, exceptFds);
      ++ready;
    }
  }
  return ready;
}

bool selectHoldsDevice(int count, fd_set* readFds, fd_set* writeFds, fd_set* exceptFds) {
  if (!gOpened.load(std::memory_order_acquire)) return false;
  // The sets are tested before isDeviceFd, which takes the emulator's lock, so descriptors the
  // caller did not name cost no lookup.
  for (int fd = 0; fd < count && fd < FD_SETSIZE; ++fd)
    if (((readFds != nullptr && FD_ISSET(fd, readFds)) || (writeFds != nullptr && FD_ISSET(fd, writeFds)) ||
         (exceptFds != nullptr && FD_ISSET(fd, exceptFds))) &&
        isDeviceFd(fd))
      return true;
  return false;
}

// The "kernel" of the emulator inside the shim: the next definitions.
class NextIo final : public platform::v4l2::DeviceIo {
 public:
  int open(const char* path, int flags) override {
    ORVEX_NEXT(open);
    // The interface carries no mode, so the variadic argument is 0.
    return real(path, flags, 0);
  }
  int close(int fd) override {
    ORVEX_NEXT(close);
    return real(fd);
  }
  int ioctl(int fd, unsigned long request, void* arg) override {
    ORVEX_NEXT(ioctl);
    return real(fd, request, arg);
  }
  void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) override {
    ORVEX_NEXT(mmap);
    return real(address, length, protection, flags, fd, offset);
  }
  int munmap(void* address, std::size_t length) override {
    ORVEX_NEXT(munmap);
    return real(address, length);
  }
  int poll(pollfd* fds, nfds_t count, int timeoutMs) override {
    ORVEX_NEXT(poll);
    return real(fds, count, timeoutMs);
  }
};

// The node's sysfs uevent (/sys/dev/char/81:<minor>/uevent), which v4l-utils read to tell a
// video node from other kinds: a memfd holding what the kernel would write, or nullptr when
// `path` is another file.
FILE* sysfsFile(const char* path, const char* mode) {
  // Without the variable and without an open device, fopen does not trigger setUp.
  if (!gOpened.load(std::memory_order_acquire) && std::getenv("ORVEX_V4L2_SHIM_DEVICE") == nullptr) return nullptr;
  // The prefix test stands before shim(): a fopen made while setUp runs must not enter call_once
  // again.
  if (path == nullptr || std::strncmp(path, "/sys/dev/char/", 14) != 0 || shim().path.empty()) return nullptr;
  const std::string node = "/sys/dev/char/" + std::to_string(kVideoMajor) + ":" + std::to_string(shim().minor);
  if (path != node + "/uevent") return nullptr;
  // /dev/video42 gives video42. Without a slash, npos + 1 wraps to 0 and the whole name is kept.
  const std::string name = shim().path.substr(shim().path.rfind('/') + 1);
  const std::string text =
      "MAJOR=" + std::to_string(kVideoMajor) + "\nMINOR=" + std::to_string(shim().minor) + "\nDEVNAME=" + name + "\n";
  // An anonymous memory file gives the caller a real descriptor and needs no writable directory;
  // it vanishes once closed.
  const int fd = memfd_create("orvex-v4l2-uevent", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  // The write leaves the offset at the end, so without the rewind the reader would see an empty
  // file.
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || lseek(fd, 0, SEEK_SET) != 0) {
    ORVEX_NEXT(close);
    real(fd);
    return nullptr;
  }
  // From here the FILE owns the descriptor, and fclose releases it.
  return fdopen(fd, mode);
}

mode_t modeArgument(int flags, va_list args) {
  // The mode is passed only with these flags, and reading an argument that was not passed is
  // undefined. O_TMPFILE includes the O_DIRECTORY bit, so all its bits are compared; a plain &
  // would also match O_DIRECTORY alone.
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

namespace platform::v4l2 {
// The definition that EmulatedIo links against in the shim; its calls for other paths and
// descriptors end in NextIo.
DeviceIo& kernelIo() {
  static NextIo io;
  return io;
}
}  // namespace platform::v4l2

// The build hides every symbol; these are the shim's interface.
#pragma GCC visibility push(default)
extern "C" {

int open(const char* path, int flags, ...) {
  // A mode argument is not read for the device, since the node is never created.
  if (isDevicePath(path)) return openDevice(flags);
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  ORVEX_NEXT(open);
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  if (isDevicePath(path)) return openDevice(flags);
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  ORVEX_NEXT(open64);
  return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  // The path is matched as text, so dir plays no part for the device.
  if (isDevicePath(path)) return openDevice(flags);
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  ORVEX_NEXT(openat);
  return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  if (isDevicePath(path)) return openDevice(flags);
  va_list args;
  va_start(args, flags);
  const mode_t mode = modeArgument(flags, args);
  va_end(args);
  ORVEX_NEXT(openat64);
  return real(dir, path, flags, mode);
}

// glibc's fortified headers route an open without a mode here when the flags are not a
// compile-time constant. A program built that way would otherwise bypass the check in open.
int __open_2(const char* path, int flags) {
  if (isDevicePath(path)) return openDevice(flags);
  ORVEX_NEXT(__open_2);
  return real(path, flags);
}

int __open64_2(const char* path, int flags) {
  if (isDevicePath(path)) return openDevice(flags);
  ORVEX_NEXT(__open64_2);
  return real(path, flags);
}

int __openat_2(int dir, const char* path, int flags) {
  if (isDevicePath(path)) return openDevice(flags);
  ORVEX_NEXT(__openat_2);
  return real(dir, path, flags);
}

int __openat64_2(int dir, const char* path, int flags) {
  if (isDevicePath(path)) return openDevice(flags);
  ORVEX_NEXT(__openat64_2);
  return real(dir, path, flags);
}

FILE* fopen(const char* path, const char* mode) {
  // nullptr covers both another file and a failure to build the memory file; the real fopen then
  // decides.
  if (FILE* f = sysfsFile(path, mode)) return f;
  ORVEX_NEXT(fopen);
  return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  if (FILE* f = sysfsFile(path, mode)) return f;
  ORVEX_NEXT(fopen64);
  return real(path, mode);
}

int close(int fd) {
  if (isDeviceFd(fd)) return shim().io->close(fd);
  ORVEX_NEXT(close);
  return real(fd);
}

int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  // Fetched as a pointer whatever the request is, and passed on unchanged.
  void* arg = va_arg(args, void*);
  va_end(args);
  if (isDeviceFd(fd)) return shim().io->ioctl(fd, request, arg);
  ORVEX_NEXT(ioctl);
  return real(fd, request, arg);
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) noexcept {
  // Anonymous mappings usually come with descriptor -1, which isDeviceFd turns down without a
  // lookup.
  if (isDeviceFd(fd)) return shim().io->mmap(address, length, protection, flags, fd, offset);
  ORVEX_NEXT(mmap);
  return real(address, length, protection, flags, fd, offset);
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd, off64_t offset) noexcept {
  if (isDeviceFd(fd)) return shim().io->mmap(address, length, protection, flags, fd, offset);
  ORVEX_NEXT(mmap64);
  return real(address, length, protection, flags, fd, offset);
}

int munmap(void* address, size_t length) noexcept {
  // The seam knows its own mappings and hands the others on.
  if (gOpened.load(std::memory_order_acquire)) return shim().io->munmap(address, length);
  // Before the first device open there can be no emulated mapping to look for.
  ORVEX_NEXT(munmap);
  return real(address, length);
}

int poll(pollfd* fds, nfds_t count, int timeoutMs) {
  // One device descriptor is enough to send the whole array to the emulator, which polls the
  // ordinary ones along with it.
  if (anyDeviceFd(fds, count)) return shim().io->poll(fds, count, timeoutMs);
  ORVEX_NEXT(poll);
  return real(fds, count, timeoutMs);
}

int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
  if (anyDeviceFd(fds, count)) return shim().io->poll(fds, count, pollMs(timeout));  // the mask is not applied
  ORVEX_NEXT(ppoll);
  return real(fds, count, timeout, mask);
}

int select(int count, fd_set* readFds, fd_set* writeFds, fd_set* exceptFds, timeval* timeout) {
  if (selectHoldsDevice(count, readFds, writeFds, exceptFds)) {
    // Microseconds round up, so 2 s and 500 us become 2001 ms. A null timeout becomes -1, a wait
    // without limit.
    const int ms = timeout == nullptr ? -1 : static_cast<int>(timeout->tv_sec * 1000 + (timeout->tv_usec + 999) / 1000);
    return selectThroughPoll(count, readFds, writeFds, exceptFds, ms);
  }
  ORVEX_NEXT(select);
  return real(count, readFds, writeFds, exceptFds, timeout);
}

int pselect(int count, fd_set* readFds, fd_set* writeFds, fd_set* exceptFds, const timespec* timeout,
            const sigset_t* mask) {
  if (selectHoldsDevice(count, readFds, writeFds, exceptFds))
    return selectThroughPoll(count, readFds, writeFds, exceptFds, pollMs(timeout));
  ORVEX_NEXT(pselect);
  return real(count, readFds, writeFds, exceptFds, timeout, mask);
}

// --- the stat family ---

int stat(const char* path, struct stat* st) noexcept {
  // fillStat returns nothing; the comma makes 0 the result. No file has to exist at the path.
  if (isDevicePath(path)) return fillStat(st), 0;
  ORVEX_NEXT(stat);
  return real(path, st);
}

int stat64(const char* path, struct stat64* st) noexcept {
  if (isDevicePath(path)) return fillStat(st), 0;
  ORVEX_NEXT(stat64);
  return real(path, st);
}

int lstat(const char* path, struct stat* st) noexcept {
  // The node is not presented as a symbolic link, so lstat and stat give the same answer.
  if (isDevicePath(path)) return fillStat(st), 0;
  ORVEX_NEXT(lstat);
  return real(path, st);
}

int lstat64(const char* path, struct stat64* st) noexcept {
  if (isDevicePath(path)) return fillStat(st), 0;
  ORVEX_NEXT(lstat64);
  return real(path, st);
}

int fstat(int fd, struct stat* st) noexcept {
  if (isDeviceFd(fd)) return fillStat(st), 0;
  ORVEX_NEXT(fstat);
  return real(fd, st);
}

int fstat64(int fd, struct stat64* st) noexcept {
  if (isDeviceFd(fd)) return fillStat(st), 0;
  ORVEX_NEXT(fstat64);
  return real(fd, st);
}

int fstatat(int dir, const char* path, struct stat* st, int flags) noexcept {
  if (isDevicePath(path)) return fillStat(st), 0;
  // An empty path with AT_EMPTY_PATH asks about dir itself, which makes this call an fstat.
  if (*path == '\0' && (flags & AT_EMPTY_PATH) && isDeviceFd(dir)) return fillStat(st), 0;
  ORVEX_NEXT(fstatat);
  return real(dir, path, st, flags);
}

int fstatat64(int dir, const char* path, struct stat64* st, int flags) noexcept {
  if (isDevicePath(path)) return fillStat(st), 0;
  if (*path == '\0' && (flags & AT_EMPTY_PATH) && isDeviceFd(dir)) return fillStat(st), 0;
  ORVEX_NEXT(fstatat64);
  return real(dir, path, st, flags);
}

int statx(int dir, const char* path, int flags, unsigned mask, struct statx* st) noexcept {
  // The requested mask is not consulted for the device; fillStatx fills the same fields whatever
  // it asks for.
  if (isDevicePath(path) || (*path == '\0' && (flags & AT_EMPTY_PATH) && isDeviceFd(dir))) return fillStatx(st), 0;
  ORVEX_NEXT(statx);
  return real(dir, path, flags, mask, st);
}

// The entry points of programs built against glibc before 2.33.
int __xstat(int version, const char* path, struct stat* st) {
  if (isDevicePath(path)) return fillStat(st), 0;
  // The type is spelled out, so the lookup does not depend on the headers declaring this old name.
  // version tells libc which struct layout the caller uses and is simply passed on.
  static const auto real = next<int (*)(int, const char*, struct stat*)>("__xstat");
  return real(version, path, st);
}

int __xstat64(int version, const char* path, struct stat64* st) {
  if (isDevicePath(path)) return fillStat(st), 0;
  static const auto real = next<int (*)(int, const char*, struct stat64*)>("__xstat64");
  return real(version, path, st);
}

int __lxstat(int version, const char* path, struct stat* st) {
  if (isDevicePath(path)) return fillStat(st), 0;
  static const auto real = next<int (*)(int, const char*, struct stat*)>("__lxstat");
  return real(version, path, st);
}

int __lxstat64(int version, const char* path, struct stat64* st) {
  if (isDevicePath(path)) return fillStat(st), 0;
  static const auto real = next<int (*)(int, const char*, struct stat64*)>("__lxstat64");
  return real(version, path, st);
}

int __fxstat(int version, int fd, struct stat* st) {
  // Here the second argument is a descriptor, so the test goes through gOpened and the emulator's
  // table instead of the path.
  if (isDeviceFd(fd)) return fillStat(st), 0;
  static const auto real = next<int (*)(int, int, struct stat*)>("__fxstat");
  return real(version, fd, st);
}

int __fxstat64(int version, int fd, struct stat64* st) {
  if (isDeviceFd(fd)) return fillStat(st), 0;
  static const auto real = next<int (*)(int, int, struct stat64*)>("__fxstat64");
  return real(version, fd, st);
}

int access(const char* path, int mode) noexcept {
  // Granted whatever mode asks for, as there may be no real file to check.
  if (isDevicePath(path)) return 0;
  ORVEX_NEXT(access);
  return real(path, mode);
}

int faccessat(int dir, const char* path, int mode, int flags) noexcept {
  // Once the path matches, dir, mode and flags have no influence on the answer.
  if (isDevicePath(path)) return 0;
  ORVEX_NEXT(faccessat);
  return real(dir, path, mode, flags);
}

}  // extern "C"
#pragma GCC visibility pop
