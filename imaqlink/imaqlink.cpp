// SPDX-License-Identifier: LGPL-2.1-or-later
// Flat C entry points for a LabVIEW host; see include/imaqlink/imaqlink.h for
// the record layout and the copy rules.
#include "imaqlink/imaqlink.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Offsets inside the host's frame and buffer records.
constexpr std::size_t kPresentFlagOffset = 0;
constexpr std::size_t kBufferRecordOffset = 8;
constexpr std::size_t kPixelPointerOffset = 12;

// The host owns the records and gives no alignment guarantee (offset 12 is
// misaligned for an 8-byte pointer), so fields are read byte-wise.
const void* readPointer(const void* record, std::size_t offset) {
  const void* value;
  std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof value);
  return value;
}

// The host passes its boolean as one byte that may hold any nonzero value;
// looking at the byte itself avoids relying on it being exactly 1.
bool isSet(const bool& flag) {
  unsigned char byte;
  std::memcpy(&byte, &flag, 1);
  return byte != 0;
}

void copyRows(const unsigned char* source, unsigned width, unsigned height, unsigned bitsPerPixel, unsigned lineWidth,
              unsigned char* destination, bool flip) {
  // 64-bit products: in 32 bits width * height * bitsPerPixel wraps for frames
  // of 512 MiB and more, and a wrapped size copies to and from the wrong place.
  const std::uint64_t rowBytes = std::uint64_t{width} * bitsPerPixel / 8;
  const std::uint64_t total = std::uint64_t{width} * height * bitsPerPixel / 8;
  const std::uint64_t pitch = std::uint64_t{bitsPerPixel} * lineWidth / 8;
  // Rows of no bytes copy nothing; walking up to 2^32 - 1 of them would only take time.
  if (rowBytes == 0) return;
  // Offsets rather than stepping pointers, so no pointer is formed before the
  // start of the flipped source. total >= height * rowBytes, so no offset
  // below goes negative.
  for (std::uint64_t row = 0; row < height; ++row) {
    const std::uint64_t from = flip ? total - (row + 1) * rowBytes : row * rowBytes;
    std::memcpy(destination + row * pitch, source + from, static_cast<std::size_t>(rowBytes));
  }
}

}  // namespace

extern "C" {

void ZV_LabViewExt_CopyBuffer(const unsigned char* source, unsigned width, unsigned height, unsigned bitsPerPixel,
                              unsigned lineWidth, unsigned char* destination, bool flip) noexcept {
  if (source == nullptr || destination == nullptr) return;
  copyRows(source, width, height, bitsPerPixel, lineWidth, destination, isSet(flip));
}

void ZV_IMAQ_GrabToIMAQ(const void* frameRecord, unsigned width, unsigned height, unsigned bitsPerPixel,
                        unsigned lineWidth, unsigned char* destination, bool flip) noexcept {
  if (frameRecord == nullptr || destination == nullptr) return;
  std::uint16_t present;
  std::memcpy(&present, static_cast<const unsigned char*>(frameRecord) + kPresentFlagOffset, sizeof present);
  if (present == 0) return;
  const void* bufferRecord = readPointer(frameRecord, kBufferRecordOffset);
  if (bufferRecord == nullptr) return;
  const auto* pixels = static_cast<const unsigned char*>(readPointer(bufferRecord, kPixelPointerOffset));
  if (pixels == nullptr) return;
  copyRows(pixels, width, height, bitsPerPixel, lineWidth, destination, isSet(flip));
}

void ZV_IMAQ_GetDevBaseName(char* deviceName, const char* baseNames) noexcept {
  if (deviceName == nullptr || baseNames == nullptr) return;
  const std::size_t nameLength = std::strlen(deviceName);
  const char* base = baseNames;
  for (;;) {
    const char* tab = std::strchr(base, '\t');
    const std::size_t baseLength = tab != nullptr ? static_cast<std::size_t>(tab - base) : std::strlen(base);
    if (nameLength >= baseLength + 2 && std::memcmp(deviceName, base, baseLength) == 0 &&
        deviceName[baseLength] == ' ') {
      bool digitsOnly = true;
      for (std::size_t i = baseLength + 1; i < nameLength; ++i) {
        // Plain ASCII range: isdigit would follow the host's locale.
        if (deviceName[i] < '0' || deviceName[i] > '9') {
          digitsOnly = false;
          break;
        }
      }
      if (digitsOnly) {
        std::memset(deviceName + baseLength, ' ', nameLength - baseLength);
        return;
      }
    }
    if (tab == nullptr) return;
    base = tab + 1;
  }
}

}  // extern "C"
