// SPDX-License-Identifier: LGPL-2.1-or-later
// The version record our build embeds in every shared library (cmake/version_record.c.in),
// read back from the file's ELF section ".orvex_version".
#pragma once

#include <platform/version.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class VersionRecord {
 public:
  static constexpr std::size_t kHeaderSize = 12;  // magic "ORVXVER\0" and the 32-bit size
  static constexpr std::size_t kFixedInfoSize = sizeof(VS_FIXEDFILEINFO);
  static constexpr std::size_t kTextOffset = kHeaderSize + kFixedInfoSize;
  // Far above any real record; a larger section is damage, not data to read.
  static constexpr std::size_t kMaxSectionSize = std::size_t{64} * 1024;

  // The record of a little-endian ELF file (32- or 64-bit); nothing for any other file, a
  // file without the section or a damaged record. Reads nothing outside the file.
  static std::optional<std::vector<std::uint8_t>> readFromFile(const std::string& path);

  // A record is sound when it starts with the magic, its size leaves room for the fixed
  // information and a text, the signature is 0xFEEF04BD and the text ends within it.
  static bool isSound(const std::uint8_t* bytes, std::size_t available);
};

static_assert(sizeof(VS_FIXEDFILEINFO) == 52, "VS_FIXEDFILEINFO is 13 32-bit fields");

}  // namespace platform
