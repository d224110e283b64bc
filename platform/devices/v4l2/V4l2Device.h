// SPDX-License-Identifier: LGPL-2.1-or-later
// One open V4L2 node: the descriptor, the seam it was opened through, and what the node said
// about itself. Shared by a source filter, its crossbar and the buffers of a stream.
#pragma once

#include "devices/v4l2/DeviceIo.h"

#include <platform/hresult.h>

#include <linux/videodev2.h>

#include <atomic>
#include <memory>
#include <string>

namespace platform::v4l2 {

class V4l2Device {
 public:
  // Opens `path` (non-blocking) and reads its capabilities. Null with `hr` set when the node
  // cannot be opened, is no V4L2 node or captures no video.
  static std::shared_ptr<V4l2Device> open(std::shared_ptr<DeviceIo> io, const std::string& path, HRESULT& hr);
  ~V4l2Device();
  V4l2Device(const V4l2Device&) = delete;
  V4l2Device& operator=(const V4l2Device&) = delete;

  // The ioctl, retried after EINTR: 0 or the errno. ENODEV, ENXIO and EIO mark the node gone.
  int control(unsigned long request, void* arg) const;
  int fd() const noexcept { return fd_; }
  DeviceIo& io() const noexcept { return *io_; }
  const std::string& path() const noexcept { return path_; }
  const v4l2_capability& capability() const noexcept { return cap_; }
  // The capabilities of this node (device_caps when the driver gives them).
  std::uint32_t nodeCaps() const noexcept;
  bool multiPlanar() const noexcept;
  // V4L2_BUF_TYPE_VIDEO_CAPTURE or its multi-planar form.
  std::uint32_t bufferType() const noexcept;
  std::string card() const;
  std::string busInfo() const;

  bool gone() const noexcept { return gone_.load(std::memory_order_acquire); }
  void markGone() const noexcept { gone_.store(true, std::memory_order_release); }

 private:
  V4l2Device(std::shared_ptr<DeviceIo> io, std::string path, int fd);

  const std::shared_ptr<DeviceIo> io_;
  const std::string path_;
  const int fd_;
  v4l2_capability cap_{};
  mutable std::atomic<bool> gone_{false};
};

// Whether a node with these capabilities is a video capture node.
bool capturesVideo(const v4l2_capability& cap) noexcept;
// The result code for an errno of the device: HRESULT_DEVICE_NOT_CONNECTED for a vanished
// device, E_INVALIDARG, E_ACCESSDENIED, HRESULT_FROM_WIN32(ERROR_BUSY) for a busy one, E_FAIL.
HRESULT hresultFromErrno(int error) noexcept;
// A node that vanished (ENODEV, ENXIO, EIO).
bool lostErrno(int error) noexcept;

}  // namespace platform::v4l2
