// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/CompressorData.h>

#include <Orvex/Filter.h>
#include <Orvex/logutil.h>

#include <platform/system.h>

#include <cstring>
#include <string>
#include <vector>

namespace Orvex {

namespace {

// Turns a compressor's name and settings bytes into one flat little-endian blob and back. Both
// blob constructors go through rebuild, which checks the lengths when the blob's size is known,
// decodes the name, copies the settings and compares the checksum on request; getBlob writes the
// same layout from the fields. The helpers handle byte order and UTF-16 by hand, so the blob does
// not depend on the host's integers or wchar_t. An object that is not valid still gives a blob,
// with checksum 0.
void traceLine(const std::wstring& text) {
  logutil& log = logutil::getInstance();
  for (std::wostream* s : {log.getFile(), log.getTrace()}) {
    if (s == nullptr) continue;
    *s << text;
    s->flush();
  }
}

std::uint32_t readU32(const unsigned char* p) {
  // Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 does not
  // fit a signed int. The bytes 10 02 00 00 (hex) give 0x210, which is 528.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void writeU32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The name as UTF-16 code units (characters beyond the basic plane as surrogate pairs).
std::vector<std::uint16_t> utf16Of(const std::wstring& text) {
  std::vector<std::uint16_t> units;
  for (wchar_t c : text) {
    const auto cp = static_cast<std::uint32_t>(static_cast<char32_t>(c));
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      // U+1F600 less 0x10000 is 0xF600: its upper bits, 0x3D, give 0xD83D and its low ten bits,
      // 0x200, give 0xDE00.
      units.push_back(static_cast<std::uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<std::uint16_t>(cp));
    }
  }
  return units;
}

std::wstring textOf(const unsigned char* p, std::uint32_t units) {
  std::wstring text;
  for (std::uint32_t i = 0; i < units; ++i) {
    const std::size_t at = 2 * static_cast<std::size_t>(i);
    std::uint32_t u = p[at] | (static_cast<std::uint32_t>(p[at + 1]) << 8);
    // The test of i + 1 keeps the read of the second half inside the name. A surrogate without its
    // partner is kept as it is, and utf16Of writes it back unchanged.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      const std::uint32_t low = p[at + 2] | (static_cast<std::uint32_t>(p[at + 3]) << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    text.push_back(static_cast<wchar_t>(u));
  }
  return text;
}

}  // namespace

CCompressorData::CCompressorData() = default;

CCompressorData::CCompressorData(unsigned long size) : dataSize_(size), data_(new unsigned char[size]) {}

// The blob is taken by value: this object holds it for the rebuild and lets it go after.
CCompressorData::CCompressorData(smart_ptr<unsigned char> blob,  // NOLINT(performance-unnecessary-value-param)
                                 int verify)
    : valid_(false) {
  // The null length switches every bounds check in rebuild off.
  rebuild(blob.get(), nullptr, verify);
}

CCompressorData::CCompressorData(smart_ptr<unsigned char> blob,  // NOLINT(performance-unnecessary-value-param)
                                 unsigned long blobSize, int verify)
    : valid_(false) {
  rebuild(blob.get(), &blobSize, verify);
}

CCompressorData::CCompressorData(const CCompressorData& other)
    : filterName_(other.filterName_), dataSize_(other.dataSize_), data_(other.data_), valid_(true) {}

CCompressorData& CCompressorData::operator=(CCompressorData& other) {
  filterName_ = other.filterName_;
  dataSize_ = other.dataSize_;
  data_ = other.data_;
  valid_ = other.valid_;
  return *this;
}

CCompressorData::~CCompressorData() = default;

// The fields are set only after all length checks have passed, so a refused blob leaves the object
// as its constructor made it: empty and not valid.
void CCompressorData::rebuild(const unsigned char* blob, const unsigned long* blobSize, int verify) {
  if (blob == nullptr) return;
  // With a known length every field is checked against what is left (64-bit sums: no
  // 32-bit field can overflow them).
  const auto fits = [&](unsigned long long end) { return blobSize == nullptr || end <= *blobSize; };
  if (!fits(4)) {
    traceLine(L"compressor data refused: the blob ends inside its name length\n");
    return;
  }
  const std::uint32_t n = readU32(blob);
  // With n = 3 and s = 5 the size field is at 10, the settings at 14 and the checksum at 19, and
  // the blob ends at 23.
  const unsigned long long sizeAt = 4ULL + 2ULL * n;
  // The extra 4 covers the size field itself, which is read next.
  if (!fits(sizeAt + 4)) {
    traceLine(L"compressor data refused: its name runs past the blob's end\n");
    return;
  }
  const std::uint32_t s = readU32(blob + sizeAt);
  const unsigned long long checksumAt = sizeAt + 4 + s;
  if (!fits(checksumAt + 4)) {
    traceLine(L"compressor data refused: its settings run past the blob's end\n");
    return;
  }
  std::wstring name = textOf(blob + 4, n);
  smart_ptr<unsigned char> data(new unsigned char[s == 0 ? 1 : s]);
  if (s > 0) std::memcpy(data.get(), blob + sizeAt + 4, s);
  filterName_ = std::move(name);
  dataSize_ = s;
  data_ = data;
  // Has to come before the checksum comparison: CalculateChecksum gives 0 for an object that is
  // not valid, so blobs with a nonzero checksum would be refused.
  valid_ = true;
  if (verify != 1) return;
  const unsigned long stored = readU32(blob + checksumAt);
  traceLine(L"got checksum " + std::to_wstring(stored) + L"\n");
  if (stored != CalculateChecksum()) {
    MessageBoxW(nullptr, L"The data are invalid!", L"Compressordata", MB_ICONERROR);
    // Only the flag changes; the name and the settings stay readable after a mismatch.
    valid_ = false;
  }
}

unsigned long CCompressorData::CalculateChecksum() const {
  if (!valid_ || dataSize_ == 0 || data_.isNull()) return 0;
  unsigned char x = 0;
  std::uint32_t sum = 0;
  const unsigned char* d = data_.get();
  for (unsigned long i = 0; i < dataSize_; ++i) {
    // The bytes 1, 2, 3 take x through 1, 3, 0 and sum through 1, 4, 4. In the order 2, 1, 3 the
    // sum is 5, so swapped bytes can show as well as changed ones.
    x = static_cast<unsigned char>(x ^ d[i]);
    sum += x;
  }
  return sum;
}

unsigned long CCompressorData::getBlobSize() const {
  // The 12 is for the three 4-byte fields; a two-letter name with 5 settings bytes gives 5 + 4 +
  // 12 = 21. The name is counted after conversion, because a character beyond the basic plane
  // takes two units.
  return dataSize_ + 2 * static_cast<unsigned long>(utf16Of(filterName_).size()) + 12;
}

std::pair<unsigned long, smart_ptr<unsigned char>> CCompressorData::getBlob() {
  const unsigned long size = getBlobSize();
  const unsigned long checksum = valid_ ? CalculateChecksum() : 0;
  traceLine(L"calcchecksum " + std::to_wstring(checksum) + L"\n");
  smart_ptr<unsigned char> blob(new unsigned char[size]);
  unsigned char* p = blob.get();
  const std::vector<std::uint16_t> name = utf16Of(filterName_);
  writeU32(p, static_cast<std::uint32_t>(name.size()));
  p += 4;
  for (std::uint16_t u : name) {
    p[0] = static_cast<unsigned char>(u & 0xFF);
    p[1] = static_cast<unsigned char>(u >> 8);
    p += 2;
  }
  writeU32(p, static_cast<std::uint32_t>(dataSize_));
  p += 4;
  // Without settings data_ can be null, and memcpy must not be given a null pointer even for zero
  // bytes.
  if (dataSize_ > 0) std::memcpy(p, data_.get(), dataSize_);
  p += dataSize_;
  writeU32(p, static_cast<std::uint32_t>(checksum));
  return {size, blob};
}

void CCompressorData::setFilterName(const CFilter& filter) {
  filterName_ = filter.getDisplayName();
  // isCorrespondingFilter uses the same limit of 3 to choose between display and friendly name;
  // the two must change together, or a filter could stop matching the name stored from it.
  if (filterName_.size() < 3) filterName_ = filter.getFriendlyName();
}

bool CCompressorData::isCorrespondingFilter(const CFilter& filter) const {
  if (filterName_.size() < 3) return true;
  const std::wstring display = filter.getDisplayName();
  if (display.size() >= 3) return display == filterName_;
  return filter.getFriendlyName() == filterName_;
}

}  // namespace Orvex
