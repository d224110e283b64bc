// libFuzzer program: media types and video formats.
#include "FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return orvex_fuzz::readVideoFormat(data, size);
}
