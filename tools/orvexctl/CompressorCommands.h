// SPDX-License-Identifier: LGPL-2.1-or-later
// orvexctl compressors / codec-settings, and the compressor of 'record --codec'.
#pragma once

#include <Orvex/CompressorFilter.h>
#include <Orvex/FilterInfo.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace orvexctl {

// compressors: each entry of the video compressor category with its short name, FOURCC,
// whether its settings can be saved (a codec adapter gives it a codec parameter) and its
// friendly name. 0, or 1 when the category cannot be read.
int runCompressors(std::ostream& out, std::ostream& err);

// codec-settings save NAME FILE [--quality Q] [--keyframes N]
// codec-settings load NAME FILE
// save: the settings of compressor NAME (short name, FOURCC or friendly name), changed by the
// options, as a checksummed compressor-data blob. load: checks a saved file (checksum, that
// it belongs to NAME) and applies it to a new compressor, then prints the settings it took.
// 0, 1 when the compressor or the file fails, 2 for a usage error.
int runCodecSettings(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The descriptor of compressor NAME; throws std::runtime_error naming the known ones.
Orvex::CFilterInfo findCompressor(const std::string& name);

// Sets quality (0..1) and key-frame rate through IAMVideoCompression; std::runtime_error when
// the compressor refuses.
void applyCompression(const Orvex::CFilter& compressor, std::optional<double> quality, std::optional<long> keyFrames);

// Applies a settings file (as 'codec-settings save' writes it) to `compressor`;
// std::runtime_error saying why when it cannot be read, fails its checksum, belongs to
// another compressor or is refused.
void loadSettings(Orvex::CCompressorFilter& compressor, const std::string& file);

}  // namespace orvexctl
