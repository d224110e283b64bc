// SPDX-License-Identifier: LGPL-2.1-or-later
// The monitor's thread waits in poll() on udev's monitor socket and an eventfd that stop()
// writes.
#include "devices/v4l2/NodeMonitor.h"

#include "devices/v4l2/UdevNode.h"
#include "system/WakeFd.h"

#include <platform/hresult.h>

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

namespace platform::v4l2 {

// Turns udev's add and remove events into callback calls on a thread of its own. start() sets up
// the udev monitor and the wake descriptor before the thread exists, so a setup error is returned
// to the caller and never surfaces on the thread. stop() asks the thread to end, joins it and then
// closes the descriptor; the destructor does the same.
NodeMonitor::~NodeMonitor() { stop(); }

bool NodeMonitor::start(Callback callback, std::string& error) {
  if (thread_.owned()) {
    error = "the monitor runs already";
    return false;
  }
  std::shared_ptr<udev> context(udev_new(), udev_unref);
  if (!context) {
    error = "udev: no context";
    return false;
  }
  // Shared, so that the copies in the thread's body keep the context and the monitor alive after
  // start() returns.
  std::shared_ptr<udev_monitor> monitor(udev_monitor_new_from_netlink(context.get(), "udev"), udev_monitor_unref);
  if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "video4linux", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor.get()) < 0) {
    error = "udev: cannot monitor video4linux";
    return false;
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    error = "eventfd: " + std::generic_category().message(errno);
    return false;
  }
  auto body = [context, monitor, wake, callback = std::move(callback)](const Thread::StopToken& stop) {
    pollfd fds[2] = {{udev_monitor_get_fd(monitor.get()), POLLIN, 0}, {wake, POLLIN, 0}};
    while (!stop.stopRequested()) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before the udev socket: once a stop is signalled, a device event that is also
      // waiting is not reported.
      if (fds[1].revents != 0) return;
      if (!(fds[0].revents & POLLIN)) continue;
      std::unique_ptr<udev_device, decltype(&udev_device_unref)> device(udev_monitor_receive_device(monitor.get()),
                                                                        udev_device_unref);
      if (!device) continue;
      const char* action = udev_device_get_action(device.get());
      if (action == nullptr) continue;
      const bool added = std::strcmp(action, "add") == 0;
      const bool removed = std::strcmp(action, "remove") == 0;
      VideoNode node;
      // Other actions, such as "change", are read off the socket and ignored.
      if ((added || removed) && nodeFromUdev(device.get(), node))
        callback(added ? Change::Added : Change::Removed, node);
    }
  };
  const HRESULT hr = thread_.start("v4l2-udev", std::move(body), [wake] { WakeFd::signal(wake); });
  // wakeFd_ is not set yet, so stop() would not close the descriptor; this path has to.
  if (FAILED(hr)) {
    ::close(wake);
    error = "the monitor thread cannot start";
    return false;
  }
  wakeFd_ = wake;
  return true;
}

void NodeMonitor::stop() {
  thread_.requestStop();
  thread_.join();
  // Closed only after the join, since the thread polls this descriptor and the stop request writes
  // to it. The -1 makes a second stop() skip the close.
  if (wakeFd_ >= 0) {
    ::close(wakeFd_);
    wakeFd_ = -1;
  }
}

}  // namespace platform::v4l2
