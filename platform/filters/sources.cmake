# SPDX-License-Identifier: LGPL-2.1-or-later
# Stock filters.
target_sources(orvex_platform_filters PRIVATE
  filters/NullRenderer.cpp
  filters/SampleGrabber.cpp
)
# Colour space converter (libyuv, found in platform/CMakeLists.txt).
target_sources(orvex_platform_filters PRIVATE filters/ColourConverter.cpp)
# Video renderer (Xlib + MIT-SHM, found in platform/CMakeLists.txt) and overlay mixer.
target_sources(orvex_platform_filters PRIVATE
  filters/FrameScaler.cpp
  filters/OverlayMixer.cpp
  filters/ShmImage.cpp
  filters/VideoRenderer.cpp
  filters/VideoWindow.cpp
  filters/X11Display.cpp
)
