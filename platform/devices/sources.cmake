# SPDX-License-Identifier: LGPL-2.1-or-later
# Capture devices: the virtual camera (JSON descriptions, test patterns, MJPG via libjpeg).
target_sources(orvex_platform_devices PRIVATE
  devices/virtual/Description.cpp
  devices/virtual/Devices.cpp
  devices/virtual/Pattern.cpp
  devices/virtual/VirtualCameraFilter.cpp
  devices/virtual/Crossbar.cpp
)
# V4L2: the I/O seam and the emulated device behind it (built again into the shim).
set(ORVEX_V4L2_EMULATOR_SOURCES
  devices/v4l2/emulator/ControlSet.cpp
  devices/v4l2/emulator/DeviceDescription.cpp
  devices/v4l2/emulator/EmulatedDevice.cpp
  devices/v4l2/emulator/EmulatedIo.cpp
  devices/v4l2/emulator/IndexRing.cpp
  devices/v4l2/emulator/RawCalls.cpp
  devices/v4l2/emulator/TestPattern.cpp
)
target_sources(orvex_platform_devices PRIVATE
  devices/v4l2/DeviceIo.cpp
  devices/v4l2/NodeList.cpp
  devices/v4l2/NodeMonitor.cpp
  devices/v4l2/UdevNode.cpp
  ${ORVEX_V4L2_EMULATOR_SOURCES}
)
# Node listing and hotplug through libudev.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ORVEX_LIBUDEV REQUIRED IMPORTED_TARGET libudev)
target_link_libraries(orvex_platform_devices PRIVATE PkgConfig::ORVEX_LIBUDEV)
include(devices/v4l2/shim/shim.cmake)
# V4L2 capture nodes: provider, source filter, mmap streaming, controls, crossbar.
target_sources(orvex_platform_devices PRIVATE
  devices/AnalogInPin.cpp
  devices/CameraSourceFilter.cpp
  devices/CapturePin.cpp
  devices/CrossbarFilter.cpp
  devices/DeviceRecord.cpp
  devices/SerialNumber.cpp
  devices/SourceEntry.cpp
  devices/FrameCounter.cpp
  devices/v4l2/BufferQueue.cpp
  devices/v4l2/ControlMap.cpp
  devices/v4l2/MappedSample.cpp
  devices/v4l2/NodeInfo.cpp
  devices/v4l2/V4l2CapturePin.cpp
  devices/v4l2/V4l2Crossbar.cpp
  devices/v4l2/V4l2Device.cpp
  devices/v4l2/V4l2Formats.cpp
  devices/v4l2/V4l2Provider.cpp
  devices/v4l2/V4l2SourceFilter.cpp
)
# GenICam cameras through Aravis: provider, source filter, zero-copy stream buffers, features.
target_sources(orvex_platform_devices PRIVATE
  devices/genicam/ArvSystem.cpp
  devices/genicam/BufferSample.cpp
  devices/genicam/CameraInfo.cpp
  devices/genicam/ControlProbe.cpp
  devices/genicam/FeatureMap.cpp
  devices/genicam/GenicamCamera.cpp
  devices/genicam/GenicamCapturePin.cpp
  devices/genicam/GenicamFormats.cpp
  devices/genicam/GenicamProvider.cpp
  devices/genicam/GenicamSourceFilter.cpp
  devices/genicam/GenicamStream.cpp
)
