// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filters/X11Display.h"

#include <platform/diagnostics.h>

#include "system/ErrnoText.h"

#include <X11/extensions/XShm.h>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_LEAKS__)
#define ORVEX_HAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define ORVEX_HAS_LSAN 1
#endif
#endif
#ifdef ORVEX_HAS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace platform::detail {

namespace {

using ErrorHandler = int (*)(Display*, XErrorEvent*);
using IoErrorHandler = int (*)(Display*);

// The open connections and the handlers ours replaced; XSetErrorHandler and
// XSetIOErrorHandler are called only under this lock.
struct HandlerTable {
  std::mutex mutex;
  std::vector<X11Display*> open;
  ErrorHandler previous = nullptr;
  IoErrorHandler previousIo = nullptr;
};

HandlerTable& table() {
  static HandlerTable* t = new HandlerTable;  // never destroyed: a handler may run at exit
  return *t;
}

// How long open() waits for a TCP display's host to answer before it gives up.
constexpr int kConnectPatienceMs = 2000;

// The host and port of a DISPLAY that names a TCP display ("host:N", "tcp/host:N",
// "[v6]:N"); false for a local one (":N", "unix:N", "unix/...", a path) and for DECnet.
bool tcpDisplay(const std::string& name, std::string& host, std::string& port) {
  std::string rest = name;
  const std::size_t slash = rest.find('/');
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return false;
  if (slash != std::string::npos && slash < colon) {
    const std::string protocol = rest.substr(0, slash);
    if (protocol != "tcp" && protocol != "inet" && protocol != "inet6") return false;
    rest = rest.substr(slash + 1);
  }
  const std::size_t last = rest.rfind(':');
  host = rest.substr(0, last);
  if (host.empty() || host == "unix" || host.front() == '/' || host.back() == ':') return false;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string number = rest.substr(last + 1, rest.find('.', last) - last - 1);
  if (number.empty() || number.size() > 4 || number.find_first_not_of("0123456789") != std::string::npos) return false;
  port = std::to_string(6000 + std::stoi(number));
  return true;
}

// Empty when something accepts a TCP connection at host:port within kConnectPatienceMs;
// otherwise why not. The connection is closed at once.
std::string tcpAnswers(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int e = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); e != 0)
    return "cannot resolve " + host + ": " + gai_strerror(e);
  std::string why = "no address";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectPatienceMs);
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int s = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) {
      why = "socket: " + errnoText(errno);
      continue;
    }
    int error = connect(s, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    if (error == EINPROGRESS) {
      pollfd p{s, POLLOUT, 0};
      int ready = 0;
      do {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        ready = poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      } while (ready < 0 && errno == EINTR);
      socklen_t length = sizeof error;
      if (ready == 1) {
        getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length);
      } else {
        error = ETIMEDOUT;
      }
    }
    close(s);
    if (error == 0) {
      freeaddrinfo(found);
      return {};
    }
    why =
        error == ETIMEDOUT ? "no answer within " + std::to_string(kConnectPatienceMs / 1000) + " s" : errnoText(error);
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  freeaddrinfo(found);
  return "port " + port + " of " + host + ": " + why;
}

}  // namespace

int recordError(Display* display, XErrorEvent* error) {
  ErrorHandler previous = nullptr;
  {
    HandlerTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (X11Display* d : t.open) {
      if (d->display_ != display) continue;
      int expected = Success;
      d->error_.compare_exchange_strong(expected, error->error_code);
      return 0;
    }
    previous = t.previous;
  }
  if (previous != nullptr) return previous(display, error);
  diag::write(diag::Level::Warning, "video", [&] {
    return "X error " + std::to_string(error->error_code) + " (request " + std::to_string(error->request_code) +
           ") on a connection that is not the renderer's, ignored";
  });
  return 0;
}

int recordIoError(Display* display) {
  IoErrorHandler previous = nullptr;
  {
    HandlerTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (X11Display* d : t.open) {
      // Ours: returning lets Xlib go on to the connection's exit handler (markDead).
      if (d->display_ == display) return 0;
    }
    previous = t.previousIo;
  }
  // Another connection's loss is handled as it was before us; Xlib's default ends the process.
  return previous != nullptr ? previous(display) : 0;
}

void X11Display::markDead(Display* /*display*/, void* self) {
  auto* d = static_cast<X11Display*>(self);
  if (d->dead_.exchange(true, std::memory_order_acq_rel)) return;
  diag::write(diag::Level::Error, "video", "the connection to the X server was lost");
}

std::unique_ptr<X11Display> X11Display::open(std::string& why) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    why = "DISPLAY is not set";
    return nullptr;
  }
  // Xlib's connect to a host that drops packets waits for the kernel's TCP timeout (minutes).
  std::string host;
  std::string port;
  if (tcpDisplay(name, host, port)) {
    if (std::string unreachable = tcpAnswers(host, port); !unreachable.empty()) {
      why = std::string("cannot open display \"") + name + "\": " + unreachable;
      return nullptr;
    }
  }
  Display* display = XOpenDisplay(name);
  if (display == nullptr) {
    why = std::string("cannot open display \"") + name + "\"";
    return nullptr;
  }
  return std::unique_ptr<X11Display>(new X11Display(display));
}

X11Display::X11Display(Display* display) : display_(display), screen_(DefaultScreen(display)) {
  {
    HandlerTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.open.empty()) {
      ErrorHandler previous = XSetErrorHandler(recordError);
      t.previous = previous == recordError ? nullptr : previous;
      IoErrorHandler previousIo = XSetIOErrorHandler(recordIoError);
      t.previousIo = previousIo == recordIoError ? nullptr : previousIo;
    }
    t.open.push_back(this);
  }
  // Replaces the exit() that ends Xlib's handling of a broken connection, for this one only.
  XSetIOErrorExitHandler(display_, markDead, this);
  int major = 0;
  int minor = 0;
  Bool pixmaps = False;
  shm_ = XShmQueryVersion(display_, &major, &minor, &pixmaps) == True;
}

void X11Display::keepAllocated(const void* block) noexcept {
#ifdef ORVEX_HAS_LSAN
  if (block != nullptr) __lsan_ignore_object(block);
#else
  (void)block;
#endif
}

X11Display::~X11Display() {
  if (dead()) {
    // Xlib keeps the display locked by the thread that found the connection broken, so
    // XCloseDisplay (or any call) from another thread never returns (tried against a killed
    // server with libX11 1.8.4). The Display structure is therefore left allocated on
    // purpose, a few kilobytes per lost server; only its socket is closed. No thread uses
    // the connection any more: the renderer's event thread has ended before this.
    close(ConnectionNumber(display_));
  } else {
    XCloseDisplay(display_);
  }
  HandlerTable& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.open.erase(std::remove(t.open.begin(), t.open.end(), this), t.open.end());
  if (t.open.empty()) {
    // Ours goes only when it is still the one installed: a program's later handler stays.
    ErrorHandler current = XSetErrorHandler(t.previous);
    if (current != recordError) XSetErrorHandler(current);
    t.previous = nullptr;
    IoErrorHandler currentIo = XSetIOErrorHandler(t.previousIo);
    if (currentIo != recordIoError) XSetIOErrorHandler(currentIo);
    t.previousIo = nullptr;
  }
}

int X11Display::syncAndTakeError() {
  if (dead()) return Success;
  XSync(display_, False);
  return error_.exchange(Success);
}

}  // namespace platform::detail
