// SPDX-License-Identifier: LGPL-2.1-or-later
// libFuzzer program: media types and video formats.
#include "FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return orvex_fuzz::readVideoFormat(data, size);
}
