// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/v4l2/V4l2Crossbar.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace platform::v4l2 {

namespace {

// Builds a crossbar from a node's inputs and switches between them with ioctls. The list made here
// stops at the first index the driver refuses, so a position in it equals the V4L2 input number.
// Route and routedFrom rely on that and pass the number through without a table.
std::vector<LONG> listInputs(const V4l2Device& device) {
  std::vector<LONG> out;
  const bool usb = device.busInfo().rfind("usb", 0) == 0;
  for (std::uint32_t i = 0; i < 64; ++i) {
    v4l2_input in{};
    in.index = i;
    if (device.control(VIDIOC_ENUMINPUT, &in) != 0) break;
    out.push_back(V4l2Crossbar::connectorOf(in, usb));
  }
  return out;
}

}  // namespace

LONG V4l2Crossbar::connectorOf(const v4l2_input& input, bool usb) {
  if (input.type == V4L2_INPUT_TYPE_TUNER) return PhysConn_Video_Tuner;
  // The name may fill its array without a terminator, so the length is bounded.
  std::string name(reinterpret_cast<const char*>(input.name),
                   strnlen(reinterpret_cast<const char*>(input.name), sizeof input.name));
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '-' || c == ' '; }), name.end());
  // "S-Video" has become "svideo" by now; underscores are kept, hence the second spelling.
  if (name.find("svideo") != std::string::npos || name.find("s_video") != std::string::npos)
    return PhysConn_Video_SVideo;
  if (name.find("composite") != std::string::npos || name.find("cvbs") != std::string::npos)
    return PhysConn_Video_Composite;
  // A camera: the sensor behind a USB device or a parallel port.
  return usb ? PhysConn_Video_USB : PhysConn_Video_ParallelDigital;
}

// The base is initialised before device_, so listInputs reads the device before it is moved from.
V4l2Crossbar::V4l2Crossbar(std::shared_ptr<V4l2Device> device)
    : CrossbarFilter(CLSID_V4l2Crossbar, {PhysConn_Video_VideoDecoder}, listInputs(*device)),
      device_(std::move(device)) {}

HRESULT V4l2Crossbar::Route(LONG output, LONG input) {
  HRESULT hr = CanRoute(output, input);
  // S_FALSE stops here too, before the driver is touched.
  if (hr != S_OK) return hr;
  int index = static_cast<int>(input);
  if (int e = device_->control(VIDIOC_S_INPUT, &index)) return hresultFromErrno(e);
  return S_OK;
}

HRESULT V4l2Crossbar::routedFrom(LONG, LONG& input) {
  int index = 0;
  if (int e = device_->control(VIDIOC_G_INPUT, &index)) return hresultFromErrno(e);
  // Written only on success; a failed query leaves the caller's value alone.
  input = index;
  return S_OK;
}

}  // namespace platform::v4l2
