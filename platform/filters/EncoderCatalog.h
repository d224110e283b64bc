// SPDX-License-Identifier: LGPL-2.1-or-later
// The libavcodec encoders the video compressor category offers, and how each is driven.
#pragma once

#include "com/BuiltinClasses.h"

#include <platform/registry.h>

#include <string>
#include <vector>

namespace platform::detail {

// How IAMVideoCompression's quality 0..1 reaches an encoder.
enum class QualityScale {
  QScale = 1,  // fixed quantiser 31 (quality 0) .. 1 (quality 1)
  Crf,         // libx264's constant rate factor 51 (quality 0) .. 0 (quality 1)
  Lossless,    // nothing to set
};

struct EncoderEntry {
  const char* key;      // the short name users pass ("mjpeg")
  const char* encoder;  // libavcodec's encoder name
  DWORD fourcc;         // the output subtype and biCompression
  const wchar_t* friendlyName;
  QualityScale scale;
  double defaultQuality;  // what "the codec's default" means for the scale; unused when lossless
  LONG defaultKeyFrameRate;
};

// Every encoder the compressors know, available here or not.
const std::vector<EncoderEntry>& knownEncoders();
// The known encoders that this process's libavcodec offers, in the table's order.
std::vector<const EncoderEntry*> availableEncoders();
// By key or by libavcodec name; null when unknown or not available.
const EncoderEntry* findEncoder(const std::string& name);

// The entries of CLSID_VideoCompressorCategory: one per available encoder, display name
// "@device:cm:{CATEGORY}\<fourcc text>", CLSID_AVICo, "FourCC" and "Encoder" properties.
std::vector<CategoryEntry> compressorEntries();

// CLSID_AVICo (MJPEG when created without an entry).
BuiltinClass aviCompressorClass();

}  // namespace platform::detail
