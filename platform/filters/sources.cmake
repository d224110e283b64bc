# SPDX-License-Identifier: LGPL-2.1-or-later
# Stock filters.
target_sources(orvex_platform_filters PRIVATE
  filters/NullRenderer.cpp
  filters/SampleGrabber.cpp
)
# Colour space converter (libyuv, found in platform/CMakeLists.txt).
target_sources(orvex_platform_filters PRIVATE filters/ColourConverter.cpp filters/FrameTypes.cpp)
# Ring-buffer sample grabber.
target_sources(orvex_platform_filters PRIVATE filters/MediaSampleGrabber.cpp)
# AVI multiplexer (libavformat) and file writer.
target_sources(orvex_platform_filters PRIVATE filters/AviMultiplexer.cpp filters/FileWriter.cpp)
# Media file source (libavformat, linked in platform/CMakeLists.txt).
target_sources(orvex_platform_filters PRIVATE
  filters/FileSourceFilter.cpp
  filters/FileSourcePin.cpp
  filters/MediaDemuxer.cpp
)
# Overlay blender: draws a DIB section of the drawing surface into frames.
target_sources(orvex_platform_filters PRIVATE filters/OverlayBlender.cpp filters/OverlayComposer.cpp)
# Video renderer (Xlib + MIT-SHM, found in platform/CMakeLists.txt) and overlay mixer.
target_sources(orvex_platform_filters PRIVATE
  filters/FrameScaler.cpp
  filters/OverlayMixer.cpp
  filters/ShmImage.cpp
  filters/VideoRenderer.cpp
  filters/VideoWindow.cpp
  filters/X11Display.cpp
)
# Video compressors (libavcodec, found in platform/CMakeLists.txt); MJPEG decoding with
# libjpeg-turbo.
target_sources(orvex_platform_filters PRIVATE
  filters/CodecFilter.cpp
  filters/CompressorSettings.cpp
  filters/EncoderCatalog.cpp
  filters/EncoderInput.cpp
  filters/JpegDecoder.cpp
  filters/VideoCompressor.cpp
  filters/VideoDecompressor.cpp
)
# Bayer converter: raw 8-bit Bayer frames of industrial cameras to RGB (own bilinear kernel).
target_sources(orvex_platform_filters PRIVATE filters/BayerConversion.cpp filters/BayerConverter.cpp)
