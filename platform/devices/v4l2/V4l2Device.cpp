// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/v4l2/V4l2Device.h"

#include "system/ErrnoText.h"

#include <platform/diagnostics.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace platform::v4l2 {

namespace {
// Opens a capture node, holds its descriptor for the object's lifetime and turns errno values into
// result codes. open() wraps the descriptor in a device first, then asks for the capabilities
// through control() and rejects nodes that do not stream video. control() hands back a plain errno
// and marks the device gone on the errors lostErrno names; callers convert the errno with
// hresultFromErrno.
constexpr std::uint32_t kErrorBusy = 170;  // the system's ERROR_BUSY

// A driver may fill the whole array without a terminating zero, so the scan stops at `size`.
std::string fixedText(const __u8* text, std::size_t size) {
  const auto* begin = reinterpret_cast<const char*>(text);
  return std::string(begin, strnlen(begin, size));
}
}  // namespace

bool capturesVideo(const v4l2_capability& cap) noexcept {
  // With several nodes on one device, `capabilities` covers them all, while device_caps describes
  // just this one.
  const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
  return (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0 && (caps & V4L2_CAP_STREAMING) != 0;
}

bool lostErrno(int error) noexcept { return error == ENODEV || error == ENXIO || error == EIO; }

HRESULT hresultFromErrno(int error) noexcept {
  if (lostErrno(error)) return HRESULT_DEVICE_NOT_CONNECTED;
  switch (error) {
    case EINVAL:
    case ERANGE:
      return E_INVALIDARG;
    case EACCES:
    case EPERM:
      return E_ACCESSDENIED;
    case EBUSY:
      return HRESULT_FROM_WIN32(kErrorBusy);
    case ENOMEM:
      return E_OUTOFMEMORY;
    case ENOTTY:
      return E_NOTIMPL;
    default:
      return E_FAIL;
  }
}

V4l2Device::V4l2Device(std::shared_ptr<DeviceIo> io, std::string path, int fd)
    : io_(std::move(io)), path_(std::move(path)), fd_(fd) {}

V4l2Device::~V4l2Device() { io_->close(fd_); }

std::shared_ptr<V4l2Device> V4l2Device::open(std::shared_ptr<DeviceIo> io, const std::string& path, HRESULT& hr) {
  hr = S_OK;
  if (!io) io = currentIo();
  const int fd = io->open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, since building the log text may change errno.
    const int error = errno;
    diag::write(diag::Level::Debug, "v4l2", [&] { return path + ": cannot open: " + errnoText(error); });
    hr = hresultFromErrno(error);
    // Without this a missing node would come out as E_FAIL, the default of hresultFromErrno.
    if (error == ENOENT) hr = HRESULT_DEVICE_NOT_CONNECTED;
    return nullptr;
  }
  // From here the object owns the descriptor, so the early returns below close it through the
  // destructor.
  std::shared_ptr<V4l2Device> device(new V4l2Device(std::move(io), path, fd));
  const int error = device->control(VIDIOC_QUERYCAP, &device->cap_);
  if (error != 0) {
    diag::write(diag::Level::Debug, "v4l2", [&] { return path + ": VIDIOC_QUERYCAP failed: " + errnoText(error); });
    // ENOTTY means the file does not know the request: it is no V4L2 node, rather than a missing
    // feature.
    hr = error == ENOTTY ? E_NOINTERFACE : hresultFromErrno(error);
    return nullptr;
  }
  if (!capturesVideo(device->cap_)) {
    hr = E_NOINTERFACE;
    return nullptr;
  }
  return device;
}

int V4l2Device::control(unsigned long request, void* arg) const {
  for (;;) {
    if (io_->ioctl(fd_, request, arg) == 0) return 0;
    const int error = errno;
    if (error == EINTR) continue;
    if (lostErrno(error)) markGone();
    return error;
  }
}

std::uint32_t V4l2Device::nodeCaps() const noexcept {
  return (cap_.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap_.device_caps : cap_.capabilities;
}

// A node that offers both forms is driven as single-planar.
bool V4l2Device::multiPlanar() const noexcept {
  const std::uint32_t caps = nodeCaps();
  return (caps & V4L2_CAP_VIDEO_CAPTURE) == 0 && (caps & V4L2_CAP_VIDEO_CAPTURE_MPLANE) != 0;
}

std::uint32_t V4l2Device::bufferType() const noexcept {
  return multiPlanar() ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE : V4L2_BUF_TYPE_VIDEO_CAPTURE;
}

std::string V4l2Device::card() const { return fixedText(cap_.card, sizeof cap_.card); }
std::string V4l2Device::busInfo() const { return fixedText(cap_.bus_info, sizeof cap_.bus_info); }

}  // namespace platform::v4l2
