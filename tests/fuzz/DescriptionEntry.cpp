// SPDX-License-Identifier: LGPL-2.1-or-later
#include "FuzzEntries.h"

#include <platform/capture.h>
#include <platform/com.h>
#include <platform/comobject.h>
#include <platform/diagnostics.h>
#include <platform/virtualcamera.h>

#include <string_view>

namespace orvex_fuzz {

namespace {

// Reads every capability entry and the current format of the first output pin.
void walkFormats(IBaseFilter* filter) {
  platform::ComPtr<IEnumPins> pins;
  if (filter->EnumPins(pins.put()) != S_OK) return;
  platform::ComPtr<IPin> pin;
  if (pins->Next(1, pin.put(), nullptr) != S_OK) return;
  auto config = pin.as<IAMStreamConfig>();
  if (!config) return;
  int count = 0, size = 0;
  if (config->GetNumberOfCapabilities(&count, &size) != S_OK) return;
  for (int i = 0; i < count && i < 64; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    if (config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)) == S_OK) {
      config->SetFormat(mt);  // the capability's own default must be accepted back
      DeleteMediaType(mt);
    }
  }
  AM_MEDIA_TYPE* current = nullptr;
  if (config->GetFormat(&current) == S_OK) DeleteMediaType(current);
}

}  // namespace

int describeDevices(const std::uint8_t* data, std::size_t size) {
  // The reports are expected; keep them off the output.
  const platform::diag::Sink previous = platform::diag::setCaptureSink([](std::wstring_view) {});
  platform::vcam::removeAllDevices();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto ids = platform::vcam::addDevices(text, "fuzz.json");
  // CLSID_VirtualCamera makes the first present device; remove each in turn to reach all.
  for (std::size_t i = 0; i < ids.size() && i < 8; ++i) {
    platform::ComPtr<IBaseFilter> filter;
    if (CoCreateInstance(CLSID_VirtualCamera, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.putVoid()) == S_OK)
      walkFormats(filter.get());
    platform::vcam::removeDevice(ids[i]);
  }
  platform::vcam::removeAllDevices();
  platform::diag::setCaptureSink(previous);
  return 0;
}

}  // namespace orvex_fuzz
