// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/v4l2/V4l2Crossbar.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace platform::v4l2 {

namespace {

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

HRESULT CrossbarVideoOut::checkMediaType(const AM_MEDIA_TYPE& mt) {
  return mt.majortype == MEDIATYPE_AnalogVideo ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CrossbarVideoOut::getMediaType(ULONG position, OwnedMediaType& mt) {
  if (position > 0) return S_FALSE;
  AM_MEDIA_TYPE t{};
  t.majortype = MEDIATYPE_AnalogVideo;
  t.subtype = MEDIASUBTYPE_AnalogVideo_NTSC_M;
  t.bFixedSizeSamples = TRUE;
  t.lSampleSize = 1;
  t.formattype = FORMAT_None;
  return mt.assign(t);
}

HRESULT CrossbarVideoOut::decideBufferSize(ALLOCATOR_PROPERTIES& props) {
  props.cBuffers = 1;
  props.cbBuffer = 1;
  if (props.cbAlign <= 0) props.cbAlign = 1;
  return S_OK;
}

LONG V4l2Crossbar::connectorOf(const v4l2_input& input, bool usb) {
  if (input.type == V4L2_INPUT_TYPE_TUNER) return PhysConn_Video_Tuner;
  std::string name(reinterpret_cast<const char*>(input.name),
                   strnlen(reinterpret_cast<const char*>(input.name), sizeof input.name));
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '-' || c == ' '; }), name.end());
  if (name.find("svideo") != std::string::npos || name.find("s_video") != std::string::npos)
    return PhysConn_Video_SVideo;
  if (name.find("composite") != std::string::npos || name.find("cvbs") != std::string::npos)
    return PhysConn_Video_Composite;
  // A camera: the sensor behind a USB device or a parallel port.
  return usb ? PhysConn_Video_USB : PhysConn_Video_ParallelDigital;
}

V4l2Crossbar::V4l2Crossbar(std::shared_ptr<V4l2Device> device)
    : ComExtend(CLSID_V4l2Crossbar, SourceKind::Live),
      device_(std::move(device)),
      inputs_(listInputs(*device_)),
      videoOut_(this) {
  addPin(&videoOut_);
}

HRESULT V4l2Crossbar::get_PinCounts(LONG* outputs, LONG* inputs) {
  if (outputs == nullptr || inputs == nullptr) return E_POINTER;
  *outputs = 1;
  *inputs = static_cast<LONG>(inputs_.size());
  return S_OK;
}

HRESULT V4l2Crossbar::CanRoute(LONG output, LONG input) {
  if (output != 0 || input < 0 || static_cast<std::size_t>(input) >= inputs_.size()) return E_INVALIDARG;
  return S_OK;
}

HRESULT V4l2Crossbar::Route(LONG output, LONG input) {
  HRESULT hr = CanRoute(output, input);
  if (hr != S_OK) return hr;
  int index = static_cast<int>(input);
  if (int e = device_->control(VIDIOC_S_INPUT, &index)) return hresultFromErrno(e);
  return S_OK;
}

HRESULT V4l2Crossbar::get_IsRoutedTo(LONG output, LONG* input) {
  if (input == nullptr) return E_POINTER;
  if (output != 0) return E_INVALIDARG;
  int index = 0;
  if (int e = device_->control(VIDIOC_G_INPUT, &index)) return hresultFromErrno(e);
  *input = index;
  return S_OK;
}

HRESULT V4l2Crossbar::get_CrossbarPinInfo(BOOL isInput, LONG index, LONG* related, LONG* type) {
  if (related == nullptr || type == nullptr) return E_POINTER;
  if (isInput) {
    if (index < 0 || static_cast<std::size_t>(index) >= inputs_.size()) return E_INVALIDARG;
    *type = inputs_[static_cast<std::size_t>(index)];
  } else {
    if (index != 0) return E_INVALIDARG;
    *type = PhysConn_Video_VideoDecoder;
  }
  *related = -1;  // no audio
  return S_OK;
}

}  // namespace platform::v4l2
