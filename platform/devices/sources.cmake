# SPDX-License-Identifier: LGPL-2.1-or-later
# Capture devices: the virtual camera (JSON descriptions, test patterns, MJPG via libjpeg).
target_sources(orvex_platform_devices PRIVATE
  devices/virtual/Description.cpp
  devices/virtual/Devices.cpp
  devices/virtual/Pattern.cpp
  devices/virtual/VirtualCameraFilter.cpp
  devices/virtual/Crossbar.cpp
)
