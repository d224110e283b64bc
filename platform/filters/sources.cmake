# SPDX-License-Identifier: LGPL-2.1-or-later
# Stock filters.
target_sources(orvex_platform_filters PRIVATE
  filters/NullRenderer.cpp
  filters/SampleGrabber.cpp
)
# Colour space converter (libyuv, found in platform/CMakeLists.txt).
target_sources(orvex_platform_filters PRIVATE filters/ColourConverter.cpp)
# AVI multiplexer (libavformat) and file writer.
target_sources(orvex_platform_filters PRIVATE filters/AviMultiplexer.cpp filters/FileWriter.cpp)
# Media file source (libavformat, linked in platform/CMakeLists.txt).
target_sources(orvex_platform_filters PRIVATE
  filters/FileSourceFilter.cpp
  filters/FileSourcePin.cpp
  filters/MediaDemuxer.cpp
)
# Video compressors (libavcodec, found in platform/CMakeLists.txt).
target_sources(orvex_platform_filters PRIVATE
  filters/CompressorSettings.cpp
  filters/EncoderCatalog.cpp
  filters/EncoderInput.cpp
  filters/VideoCompressor.cpp
  filters/VideoDecompressor.cpp
)
