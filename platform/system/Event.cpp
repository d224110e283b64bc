// SPDX-License-Identifier: LGPL-2.1-or-later
// Events and mutexes over eventfd, so that any set of them is waited on with one poll.
//
// An event's eventfd is readable while the event is signalled. A manual-reset event is only
// looked at by a wait; an auto-reset event is taken by reading it, and since one read drains
// the counter, exactly one waiter takes it however many were woken. A mutex is an eventfd
// holding one token while nobody owns it: taking the mutex reads the token, releasing writes
// it back, so a mutex can be waited on together with events.
#include <platform/events.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

enum class Kind { ManualEvent = 1, AutoEvent, Mutex };

pid_t currentThread() {
  static thread_local const pid_t id = static_cast<pid_t>(::syscall(SYS_gettid));
  return id;
}

int makeEventFd(unsigned initial) { return ::eventfd(initial, EFD_NONBLOCK | EFD_CLOEXEC); }

bool takeToken(int fd) {
  std::uint64_t value = 0;
  ssize_t n;
  do {
    n = ::read(fd, &value, sizeof value);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof value);
}

void putToken(int fd) {
  const std::uint64_t one = 1;
  ssize_t n;
  do {
    n = ::write(fd, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
}

// The shared part of a mutex: all handles of one name point here.
struct MutexCore {
  int fd = -1;                  // holds the token while the mutex is free
  std::atomic<pid_t> owner{0};  // kernel thread id of the owner, 0 when free
  int depth = 0;                // touched by the owner only
  ~MutexCore() {
    if (fd >= 0) ::close(fd);
  }
};

struct Object {
  Kind kind;
  int fd = -1;  // events only
  std::shared_ptr<MutexCore> mutex;

  explicit Object(Kind k) : kind(k) {}
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  ~Object() {
    if (fd >= 0) ::close(fd);
  }
  int pollFd() const { return kind == Kind::Mutex ? mutex->fd : fd; }
  bool ownedByCaller() const { return kind == Kind::Mutex && mutex->owner.load() == currentThread(); }

  // Takes the object if it can be taken now. `readable` is what the last poll said.
  bool tryAcquire(bool readable) {
    switch (kind) {
      case Kind::ManualEvent:
        return readable;
      case Kind::AutoEvent:
        return readable && takeToken(fd);
      case Kind::Mutex:
        if (ownedByCaller()) {
          ++mutex->depth;
          return true;
        }
        if (!readable || !takeToken(mutex->fd)) return false;
        mutex->owner.store(currentThread());
        mutex->depth = 1;
        return true;
    }
    return false;
  }

  // Gives back what tryAcquire took (a wait-all that could not take everything).
  void undoAcquire() {
    switch (kind) {
      case Kind::ManualEvent:
        break;
      case Kind::AutoEvent:
        putToken(fd);
        break;
      case Kind::Mutex:
        release();
        break;
    }
  }

  bool release() {
    if (!ownedByCaller()) return false;
    if (--mutex->depth == 0) {
      mutex->owner.store(0);
      putToken(mutex->fd);
    }
    return true;
  }
};

// Handles are the addresses of their objects; the table says which ones are open. It is never
// destroyed, so handles stay usable from other static destructors.
struct HandleTable {
  std::mutex lock;
  std::unordered_map<HANDLE, std::shared_ptr<Object>> objects;
  std::unordered_map<std::wstring, std::weak_ptr<MutexCore>> named;
  std::mutex waitAllLock;  // one wait-all takes its objects at a time
};

HandleTable& table() {
  static HandleTable* const instance = new HandleTable;
  return *instance;
}

HANDLE publish(std::shared_ptr<Object> object) {
  HANDLE handle = object.get();
  HandleTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  t.objects.emplace(handle, std::move(object));
  return handle;
}

std::shared_ptr<Object> lookup(HANDLE handle) {
  HandleTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.objects.find(handle);
  return it == t.objects.end() ? nullptr : it->second;
}

// Milliseconds left until `deadline` for poll (-1: no limit).
int pollTimeout(bool infinite, std::chrono::steady_clock::time_point deadline) {
  if (infinite) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

constexpr std::size_t kMaxObjects = MAXIMUM_WAIT_OBJECTS;

}  // namespace

HANDLE CreateEventW(void* /*attributes*/, BOOL manualReset, BOOL initialState, LPCWSTR /*name*/) {
  auto object = std::make_shared<Object>(manualReset ? Kind::ManualEvent : Kind::AutoEvent);
  object->fd = makeEventFd(initialState ? 1 : 0);
  if (object->fd < 0) return nullptr;
  return publish(std::move(object));
}

BOOL SetEvent(HANDLE event) {
  auto object = lookup(event);
  if (!object || object->kind == Kind::Mutex) return FALSE;
  putToken(object->fd);
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto object = lookup(event);
  if (!object || object->kind == Kind::Mutex) return FALSE;
  takeToken(object->fd);  // nothing to read means it was not signalled
  return TRUE;
}

HANDLE CreateMutexW(void* /*attributes*/, BOOL initialOwner, LPCWSTR name) {
  const std::wstring key = name != nullptr ? std::wstring(name) : std::wstring();
  auto object = std::make_shared<Object>(Kind::Mutex);
  HandleTable& t = table();
  {
    std::lock_guard<std::mutex> guard(t.lock);
    if (!key.empty()) {
      auto it = t.named.find(key);
      if (it != t.named.end()) {
        object->mutex = it->second.lock();
        if (!object->mutex) t.named.erase(it);
      }
    }
    if (!object->mutex) {
      auto core = std::make_shared<MutexCore>();
      core->fd = makeEventFd(1);
      if (core->fd < 0) return nullptr;
      // As on Windows, only the creator of a named mutex can be its initial owner.
      if (initialOwner && takeToken(core->fd)) {
        core->owner.store(currentThread());
        core->depth = 1;
      }
      if (!key.empty()) t.named[key] = core;
      object->mutex = std::move(core);
    }
  }
  return publish(std::move(object));
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto object = lookup(mutex);
  if (!object || object->kind != Kind::Mutex) return FALSE;
  return object->release() ? TRUE : FALSE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &object, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > kMaxObjects || handles == nullptr) return WAIT_FAILED;
  std::shared_ptr<Object> objects[kMaxObjects];
  pollfd fds[kMaxObjects];
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = lookup(handles[i]);
    if (!objects[i]) return WAIT_FAILED;
    // Waiting for all of one object twice could never be satisfied.
    for (DWORD j = 0; waitAll && j < i; ++j) {
      if (objects[j]->pollFd() == objects[i]->pollFd()) return WAIT_FAILED;
    }
  }
  const bool infinite = milliseconds == INFINITE;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(infinite ? 0 : milliseconds);

  // Which objects could be taken now, from one zero-time poll of all of them.
  bool ready[kMaxObjects];
  auto lookNow = [&]() -> bool {
    for (DWORD i = 0; i < count; ++i) fds[i] = pollfd{objects[i]->pollFd(), POLLIN, 0};
    int rc;
    do {
      rc = ::poll(fds, count, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return false;
    for (DWORD i = 0; i < count; ++i) ready[i] = objects[i]->ownedByCaller() || (fds[i].revents & POLLIN) != 0;
    return true;
  };

  for (;;) {
    if (!lookNow()) return WAIT_FAILED;
    if (!waitAll) {
      for (DWORD i = 0; i < count; ++i) {
        if (ready[i] && objects[i]->tryAcquire(true)) return WAIT_OBJECT_0 + i;
      }
    } else {
      bool all = true;
      for (DWORD i = 0; i < count && all; ++i) all = ready[i];
      if (all) {
        std::lock_guard<std::mutex> guard(table().waitAllLock);
        DWORD taken = 0;
        while (taken < count && objects[taken]->tryAcquire(true)) ++taken;
        if (taken == count) return WAIT_OBJECT_0;
        while (taken > 0) objects[--taken]->undoAcquire();
      }
    }

    const int timeout = pollTimeout(infinite, deadline);
    if (timeout == 0) return WAIT_TIMEOUT;
    // Sleep until one of the objects that were not ready changes; for wait-any that is all
    // of them, for wait-all only the missing ones (the ready ones would wake us at once).
    pollfd waitFds[kMaxObjects];
    nfds_t n = 0;
    for (DWORD i = 0; i < count; ++i) {
      if (!waitAll || !ready[i]) waitFds[n++] = pollfd{objects[i]->pollFd(), POLLIN, 0};
    }
    if (n == 0) continue;  // all were ready but taken by another thread first: look again
    int rc = ::poll(waitFds, n, timeout);
    if (rc < 0 && errno != EINTR) return WAIT_FAILED;
  }
}

BOOL CloseHandle(HANDLE object) {
  std::shared_ptr<Object> closing;  // destroyed outside the lock
  HandleTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.objects.find(object);
  if (it == t.objects.end()) return FALSE;
  closing = std::move(it->second);
  t.objects.erase(it);
  return TRUE;
}
