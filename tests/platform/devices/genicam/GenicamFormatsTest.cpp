// SPDX-License-Identifier: LGPL-2.1-or-later
// The pixel formats the GenICam source names, without a camera: every Aravis code it maps,
// its subtype and size, checked against Aravis's own description of the code (its bits per
// pixel and the GStreamer format it names), and codes it does not offer.
#include "devices/genicam/GenicamFormats.h"

#include <arv.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using namespace platform;
using namespace platform::genicam;

struct Mapped {
  const char* name;  // the GenICam name
  std::uint32_t code;
  GUID subtype;
  WORD bits;
  std::int64_t bytes640x480;
  const char* gstFormat;  // how Aravis names the byte order
};

const Mapped kMapped[] = {
    {"Mono8", ARV_PIXEL_FORMAT_MONO_8, MEDIASUBTYPE_Y800, 8, 307200, "format=(string)GRAY8"},
    {"Mono16", ARV_PIXEL_FORMAT_MONO_16, MEDIASUBTYPE_Y16, 16, 614400, "format=(string)GRAY16_LE"},
    {"RGB8", ARV_PIXEL_FORMAT_RGB_8_PACKED, MEDIASUBTYPE_RGB24, 24, 921600, "format=(string)RGB"},
    // U Y0 V Y1
    {"YUV422_8_UYVY", ARV_PIXEL_FORMAT_YUV_422_PACKED, MEDIASUBTYPE_UYVY, 16, 614400, "format=(string)UYVY"},
    // Y0 U Y1 V
    {"YUV422_8", ARV_PIXEL_FORMAT_YUV_422_YUYV_PACKED, MEDIASUBTYPE_YUY2, 16, 614400, "format=(string)YUY2"},
    {"BayerBG8", ARV_PIXEL_FORMAT_BAYER_BG_8, MEDIASUBTYPE_BayerBGGR8, 8, 307200, "format=(string)bggr"},
    {"BayerGB8", ARV_PIXEL_FORMAT_BAYER_GB_8, MEDIASUBTYPE_BayerGBRG8, 8, 307200, "format=(string)gbrg"},
    {"BayerGR8", ARV_PIXEL_FORMAT_BAYER_GR_8, MEDIASUBTYPE_BayerGRBG8, 8, 307200, "format=(string)grbg"},
    {"BayerRG8", ARV_PIXEL_FORMAT_BAYER_RG_8, MEDIASUBTYPE_BayerRGGB8, 8, 307200, "format=(string)rggb"},
};

TEST(GenicamFormats, EveryMappedPixelFormatHasItsSubtypeSizeAndByteOrder) {
  for (const Mapped& m : kMapped) {
    SCOPED_TRACE(m.name);
    const GUID subtype = subtypeOfPixelFormat(m.code);
    EXPECT_EQ(subtype, m.subtype);
    EXPECT_EQ(bitCountOf(subtype), m.bits);
    // The code carries its own bits per pixel.
    EXPECT_EQ(bitCountOf(subtype), ARV_PIXEL_FORMAT_BIT_PER_PIXEL(m.code));
    EXPECT_EQ(frameBytesOf(subtype, 640, 480), m.bytes640x480);
    EXPECT_EQ(isBayer(subtype), std::string(m.name).rfind("Bayer", 0) == 0);
    const char* caps = arv_pixel_format_to_gst_caps_string(m.code);
    ASSERT_NE(caps, nullptr);
    EXPECT_NE(std::string(caps).find(m.gstFormat), std::string::npos) << caps;
  }
}

TEST(GenicamFormats, TheLargestFrameDoesNotOverflow) {
  // 32768 x 32768 is the largest size offered; 3 bytes a pixel passes 32 bits.
  EXPECT_EQ(frameBytesOf(MEDIASUBTYPE_RGB24, 1 << 15, 1 << 15), std::int64_t{3} << 30);
  EXPECT_EQ(frameBytesOf(MEDIASUBTYPE_YUY2, 1 << 15, 1 << 15), std::int64_t{2} << 30);
}

TEST(GenicamFormats, FormatsWithoutASubtypeAreNotOffered) {
  const std::uint32_t unknown[] = {0,
                                   0xffffffffu,
                                   ARV_PIXEL_FORMAT_MONO_10,
                                   ARV_PIXEL_FORMAT_MONO_12_PACKED,
                                   ARV_PIXEL_FORMAT_BGR_8_PACKED,
                                   ARV_PIXEL_FORMAT_RGBA_8_PACKED,
                                   ARV_PIXEL_FORMAT_YUV_411_PACKED,
                                   ARV_PIXEL_FORMAT_YUV_444_PACKED,
                                   ARV_PIXEL_FORMAT_BAYER_RG_12_PACKED,
                                   ARV_PIXEL_FORMAT_CUSTOM_YUV_422_YUYV_PACKED};
  for (std::uint32_t code : unknown) EXPECT_EQ(subtypeOfPixelFormat(code), GUID_NULL) << std::hex << code;
  EXPECT_FALSE(isBayer(GUID_NULL));
}

}  // namespace
