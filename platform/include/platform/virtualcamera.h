// SPDX-License-Identifier: LGPL-2.1-or-later
// The built-in virtual camera: capture devices described in JSON, listed in
// CLSID_VideoInputDeviceCategory as "@device:vcam:<id>", each a live source filter with test
// patterns. The description format is in docs/platform/virtual-camera.md.
//
// The devices come from the file named by the per-user value "virtualCameras" under
// "Software\Pentavo", else by ORVEX_VIRTUAL_CAMERAS, else one default device ("Orvex Virtual
// Camera"); they are read on first use. Tests and applications add and remove devices here.
// All functions are thread-safe.
#pragma once

#include <platform/export.h>
#include <platform/media.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

ORVEX_PUBLIC_BEGIN

ORVEX_DEFINE_GUID(CLSID_VirtualCamera, 0x7A3E0100, 0x5643, 0x4D41, 0x9E, 0x00, 0x00, 0x00, 0x56, 0x43, 0x41, 0xD0);

namespace platform::vcam {

// Adds the devices of a description (JSON text). `source` names the text in diagnostics
// ("file:line: reason" on category "vcam"). A malformed device is reported and skipped; the
// others are added. Returns the ids of the devices added, in description order.
std::vector<std::wstring> addDevices(std::string_view json, std::string_view source = "<text>");
// Adds the devices of a description file; a file that cannot be read is reported.
std::vector<std::wstring> addDevicesFromFile(const std::string& path);
// Removes a device from the list (filters made from it keep streaming). False when unknown.
bool removeDevice(const std::wstring& id);
// Removes every device.
void removeAllDevices();
// Drops every device and reads the configuration again (setting, environment, default).
void reloadConfiguration();
// The ids of the present devices, in the order they were added.
std::vector<std::wstring> deviceIds();

// Makes a device vanish: its sources stop with EC_DEVICE_LOST and it leaves the enumeration.
// False when unknown.
bool vanish(const std::wstring& id);
// One frame for each pin of the device that streams in external-trigger mode. False when
// unknown or gone.
bool trigger(const std::wstring& id);

// The frame counter drawn into each frame: 32 cells along the top 8 rows of the image, one
// bit each (most significant first), white for 1 and black for 0, each cell width/32 pixels
// wide. Reads it back from an 8-bit luma image (row 0 the top, `stride` bytes a row); false
// when the image is too small or a cell is neither clearly dark nor clearly bright.
bool readCounterFromLuma(const std::uint8_t* luma, int width, int height, int stride, std::uint32_t& counter);
// Reads the counter from a frame of an uncompressed type the camera delivers (RGB24,
// RGB32, YUY2, UYVY, Y800); false for other types or a short buffer.
bool readCounter(const AM_MEDIA_TYPE& mt, const BYTE* data, long length, std::uint32_t& counter);

}  // namespace platform::vcam

ORVEX_PUBLIC_END
