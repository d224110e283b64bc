// SPDX-License-Identifier: LGPL-2.1-or-later
// CompressorSettings: what a compressor is told before it opens its encoder (key-frame rate,
// quality, the encoder's own options), and their byte-string form (platform/compression.h).
#pragma once

#include "filters/EncoderCatalog.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct AVCodecContext;

namespace platform::detail {

class CompressorSettings {
 public:
  explicit CompressorSettings(const EncoderEntry& entry) : entry_(&entry) {}

  const EncoderEntry& entry() const noexcept { return *entry_; }
  LONG keyFrameRate() const noexcept { return keyFrameRate_; }
  void setKeyFrameRate(LONG rate) noexcept { keyFrameRate_ = rate > 0 ? rate : 0; }
  // Negative: the codec's default.
  double quality() const noexcept { return quality_; }
  void setQuality(double quality) noexcept { quality_ = quality < 0 ? -1.0 : quality; }

  // Sets up a context allocated for the encoder (before avcodec_open2): key frames, quality,
  // no B-frames (AVI keeps no reordering), then the stored options. An option the encoder
  // refuses fails with E_INVALIDARG.
  HRESULT applyTo(AVCodecContext* context) const;

  // The byte string of the current settings; E_OUTOFMEMORY, or E_FAIL when the encoder is
  // not there to read its option table.
  HRESULT serialize(std::vector<BYTE>& out) const;
  // Replaces the settings with those of a byte string: E_INVALIDARG (nothing changed) when it
  // is malformed, belongs to another encoder, or names an option or value the encoder does
  // not take.
  HRESULT parse(const BYTE* data, std::size_t size);

 private:
  const EncoderEntry* entry_;
  LONG keyFrameRate_ = 0;
  double quality_ = -1.0;
  std::vector<std::pair<std::string, std::string>> options_;  // the encoder's private options
};

}  // namespace platform::detail
