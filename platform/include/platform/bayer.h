// SPDX-License-Identifier: LGPL-2.1-or-later
// Raw 8-bit Bayer video: one byte a pixel, rows top-down, unpadded, each 2x2 block holding
// the colour filter pattern the name gives (first row, then second). The subtypes are the
// FOURCC subtypes of the V4L2 codes. Industrial cameras deliver these; the Bayer converter
// (CLSID_BayerConverter) turns them into RGB.
#pragma once

#include <platform/export.h>
#include <platform/guid.h>
#include <platform/media.h>

ORVEX_PUBLIC_BEGIN

ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_BayerBGGR8, 0x31384142);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_BayerGBRG8, 0x47524247);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_BayerGRBG8, 0x47425247);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_BayerRGGB8, 0x42474752);

// The Bayer converter: the four subtypes above into bottom-up RGB24 or RGB32 of the same
// size, by bilinear interpolation; registered so that the intelligent connect inserts it.
ORVEX_DEFINE_GUID(CLSID_BayerConverter, 0x6B1D3A52, 0x7E0C, 0x4A8D, 0xB3, 0x15, 0x2F, 0x90, 0xC4, 0x6E, 0x81, 0x27);

ORVEX_PUBLIC_END
