// SPDX-License-Identifier: LGPL-2.1-or-later
// libFuzzer program: lines, boxes and text with extreme coordinates in small bitmaps.
#include "FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return orvex_fuzz::drawIntoBitmap(data, size);
}
