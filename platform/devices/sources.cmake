# SPDX-License-Identifier: LGPL-2.1-or-later
# Capture devices: the virtual camera (JSON descriptions, test patterns, MJPG via libjpeg).
target_sources(orvex_platform_devices PRIVATE
  devices/virtual/Description.cpp
  devices/virtual/Devices.cpp
  devices/virtual/Pattern.cpp
  devices/virtual/VirtualCameraFilter.cpp
  devices/virtual/Crossbar.cpp
)
# V4L2: the I/O seam and the emulated device behind it.
target_sources(orvex_platform_devices PRIVATE
  devices/v4l2/DeviceIo.cpp
  devices/v4l2/emulator/ControlSet.cpp
  devices/v4l2/emulator/DeviceDescription.cpp
  devices/v4l2/emulator/EmulatedDevice.cpp
  devices/v4l2/emulator/EmulatedIo.cpp
  devices/v4l2/emulator/RawCalls.cpp
  devices/v4l2/emulator/TestPattern.cpp
)
include(devices/v4l2/shim/shim.cmake)
