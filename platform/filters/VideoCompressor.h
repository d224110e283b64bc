// SPDX-License-Identifier: LGPL-2.1-or-later
// The compressor wrapper (CLSID_AVICo): a filter with one video input (YUY2, UYVY, I420,
// NV12, RGB24, RGB32) and one output of the encoder's FOURCC, bound to one libavcodec
// encoder. Key frames carry the sync-point flag. The encoder opens when streaming starts
// (with the settings then) and is drained at end of stream, so a codec that holds frames
// back loses none. Settings: IAMVideoCompression and IAMVfwCompressDialogs::GetState /
// SetState (platform/compression.h); there is no settings dialog yet (ShowDialog asks
// answer S_FALSE, showing one fails with E_NOTIMPL).
#pragma once

#include "filters/EncoderCatalog.h"

namespace platform::detail {

// A new compressor for `entry`, asked for `riid`.
HRESULT createVideoCompressor(const EncoderEntry& entry, REFIID riid, void** ppv);

}  // namespace platform::detail
