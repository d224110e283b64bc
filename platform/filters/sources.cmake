# SPDX-License-Identifier: LGPL-2.1-or-later
# Stock filters.
target_sources(orvex_platform_filters PRIVATE
  filters/NullRenderer.cpp
  filters/SampleGrabber.cpp
)
# Colour space converter (libyuv, found in platform/CMakeLists.txt).
target_sources(orvex_platform_filters PRIVATE filters/ColourConverter.cpp)
# Media file source (libavformat demuxes; libavcodec names the codecs).
find_package(PkgConfig REQUIRED)
pkg_check_modules(ORVEX_FILESOURCE_AV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
target_sources(orvex_platform_filters PRIVATE
  filters/FileSourceFilter.cpp
  filters/FileSourcePin.cpp
  filters/MediaDemuxer.cpp
)
target_link_libraries(orvex_platform_filters PRIVATE PkgConfig::ORVEX_FILESOURCE_AV)
