// SPDX-License-Identifier: LGPL-2.1-or-later
// Reports video4linux nodes arriving and leaving, from udev's monitor, on a thread of its own
// (woken through an eventfd when it stops).
//
// Threads: start and stop are for the owner's thread; the callback runs on the monitor's
// thread and must not call stop() (the destructor of an owner it drops included).
#pragma once

#include "devices/v4l2/NodeList.h"

#include <platform/thread.h>

#include <functional>
#include <string>

namespace platform::v4l2 {

class NodeMonitor {
 public:
  enum class Change { Added, Removed };
  using Callback = std::function<void(Change, const VideoNode&)>;

  NodeMonitor() = default;
  ~NodeMonitor();
  NodeMonitor(const NodeMonitor&) = delete;
  NodeMonitor& operator=(const NodeMonitor&) = delete;

  // Starts reporting changes to `callback`. False with `error` set when udev offers no monitor
  // or the thread cannot start; false when already started.
  bool start(Callback callback, std::string& error);
  // Stops and joins the thread; no callback runs after it returns.
  void stop();
  bool running() const { return thread_.owned(); }

 private:
  Thread thread_;
  int wakeFd_ = -1;
};

}  // namespace platform::v4l2
