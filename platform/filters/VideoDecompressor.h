// SPDX-License-Identifier: LGPL-2.1-or-later
// The decompressors (platform/compression.h): one filter class on libavcodec, converting the
// decoded pictures with libswscale (one path for every pixel format a decoder gives; its
// planar-to-packed YUV path is direct). Decoders that hold pictures back are drained at end
// of stream. The MJPEG decompressor decodes with libjpeg-turbo (JpegDecoder), faster for
// every output, and uses libavcodec only for the frames whose YUY2 that cannot give.
#pragma once

#include "com/BuiltinClasses.h"

namespace platform::detail {

BuiltinClass mjpegDecompressorClass();
BuiltinClass videoDecoderClass();

}  // namespace platform::detail
