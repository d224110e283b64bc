// SPDX-License-Identifier: LGPL-2.1-or-later
// What a GenICam camera can deliver, in the platform's terms: its PixelFormat entries as
// media subtypes and one capability entry per format over the Width/Height ranges (steps from
// their increments), frame intervals from AcquisitionFrameRate. The capability entries are
// those of the V4L2 source (v4l2::Capability); `pixelFormat` holds the Aravis code.
#pragma once

#include "devices/genicam/GenicamCamera.h"
#include "devices/v4l2/V4l2Formats.h"

#include <platform/bayer.h>
#include <platform/media.h>

#include <cstdint>
#include <vector>

namespace platform::genicam {

using Capability = v4l2::Capability;

// The subtype of an Aravis pixel format; GUID_NULL for one the source does not offer.
GUID subtypeOfPixelFormat(std::uint32_t pixelFormat) noexcept;
bool isBayer(const GUID& subtype) noexcept;
WORD bitCountOf(const GUID& subtype) noexcept;
std::int64_t frameBytesOf(const GUID& subtype, LONG width, LONG height) noexcept;

// Every capability entry of the camera, in its PixelFormat order; formats without a
// subtype are left out (reported on category "genicam").
std::vector<Capability> enumerateCapabilities(const GenicamCamera& camera);

}  // namespace platform::genicam
