# SPDX-License-Identifier: LGPL-2.1-or-later
# Stock filters.
target_sources(orvex_platform_filters PRIVATE
  filters/NullRenderer.cpp
  filters/SampleGrabber.cpp
)
# Colour space converter (libyuv, found in platform/CMakeLists.txt).
target_sources(orvex_platform_filters PRIVATE filters/ColourConverter.cpp)
# Ring-buffer sample grabber.
target_sources(orvex_platform_filters PRIVATE filters/MediaSampleGrabber.cpp)
# Bayer converter: raw 8-bit Bayer frames of industrial cameras to RGB (own bilinear kernel).
target_sources(orvex_platform_filters PRIVATE filters/BayerConversion.cpp filters/BayerConverter.cpp)
