// SPDX-License-Identifier: LGPL-2.1-or-later
#include "system/VersionRecord.h"

#include "system/Utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>

namespace platform {

namespace {

// Finds the version record in an ELF file and serves it through the three Windows version calls.
// readFromFile() walks from the ELF header to the section table, looks the section up by name and
// returns its first record once isSound() accepts it. GetFileVersionInfoSizeW and
// GetFileVersionInfoW each read the file anew, and the latter lays out record, padding and wide
// text in the caller's block. VerQueryValueW then returns pointers into that block, so writer and
// reader must agree on wideTextOffset().
constexpr char kMagic[8] = {'O', 'R', 'V', 'X', 'V', 'E', 'R', '\0'};
constexpr char kSectionName[] = ".orvex_version";  // compared with its NUL
constexpr std::uint32_t kSignature = 0xFEEF04BDu;
constexpr std::uint32_t kShtNobits = 8;
constexpr std::uint16_t kShnXindex = 0xFFFF;
constexpr std::uint64_t kMaxSections = 1u << 20;

// Builds the value from the highest byte down, independent of alignment and host byte order: the
// bytes 34 12 with width 2 give 0x1234. width may be at most 8.
std::uint64_t readLe(const std::uint8_t* p, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = width; i > 0; --i) v = v << 8 | p[i - 1];
  return v;
}

// A regular file read only at offsets checked against its size.
class BoundedFile {
 public:
  // Failure is not reported here. size_ stays 0, so the first read of the ELF identification is
  // refused.
  explicit BoundedFile(const std::string& path) {
    // O_NONBLOCK: opening a FIFO must not hang; anything but a regular file is refused below.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~BoundedFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  BoundedFile(const BoundedFile&) = delete;
  BoundedFile& operator=(const BoundedFile&) = delete;

  std::uint64_t size() const { return size_; }

  bool read(std::uint64_t offset, void* buffer, std::size_t length) const {
    // Subtracting instead of adding offset and length avoids overflow with values taken from the
    // file. With size 100 and offset 90, a length of 20 exceeds the remaining 10 and is refused.
    if (offset > size_ || length > size_ - offset) return false;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (length > 0) {
      // pread may deliver less than requested, so the loop advances until the whole length is
      // there.
      const ssize_t n = ::pread(fd_, out, length, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // the file shrank under us
      out += n;
      offset += static_cast<std::uint64_t>(n);
      length -= static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// The section fields used here, widened so that both ELF classes share one form.
struct SectionHeader {
  std::uint32_t name = 0;
  std::uint32_t type = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t link = 0;
};

// Field offsets of the two ELF classes.
struct ElfLayout {
  // Width of the file offsets and section sizes. The other fields read have the same width in both
  // classes.
  std::size_t word;  // 4 or 8
  std::size_t shoff, shentsize, shnum, shstrndx;
  std::size_t headerSize;
  std::size_t shName, shType, shOffset, shSize, shLink, sectionHeaderSize;
};
constexpr ElfLayout kElf32 = {4, 0x20, 0x2E, 0x30, 0x32, 52, 0, 4, 16, 20, 24, 40};
constexpr ElfLayout kElf64 = {8, 0x28, 0x3A, 0x3C, 0x3E, 64, 0, 4, 24, 32, 40, 64};

bool readSectionHeader(const BoundedFile& file, const ElfLayout& elf, std::uint64_t at, SectionHeader& header) {
  // Large enough for the 64-bit section header; the 32-bit one fills only 40 bytes.
  std::uint8_t raw[64];
  if (!file.read(at, raw, elf.sectionHeaderSize)) return false;
  header.name = static_cast<std::uint32_t>(readLe(raw + elf.shName, 4));
  header.type = static_cast<std::uint32_t>(readLe(raw + elf.shType, 4));
  header.offset = readLe(raw + elf.shOffset, elf.word);
  header.size = readLe(raw + elf.shSize, elf.word);
  header.link = static_cast<std::uint32_t>(readLe(raw + elf.shLink, 4));
  return true;
}

bool inFile(const BoundedFile& file, std::uint64_t offset, std::uint64_t size) {
  return offset <= file.size() && size <= file.size() - offset;
}

}  // namespace

bool VersionRecord::isSound(const std::uint8_t* bytes, std::size_t available) {
  // The shortest record is 12 + 52 + 1 = 65 bytes, the last being the NUL of an empty text. This
  // check comes first because the ones below read fixed offsets within that length.
  if (bytes == nullptr || available < kTextOffset + 1) return false;
  if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return false;
  const auto size = static_cast<std::size_t>(readLe(bytes + 8, 4));
  if (size < kTextOffset + 1 || size > available) return false;
  if (readLe(bytes + kHeaderSize, 4) != kSignature) return false;
  // The search ends at the record's own size, not at available: with size 70 the NUL must lie in
  // bytes 64 to 69.
  return std::memchr(bytes + kTextOffset, '\0', size - kTextOffset) != nullptr;
}

std::optional<std::vector<std::uint8_t>> VersionRecord::readFromFile(const std::string& path) {
  const BoundedFile file(path);
  std::uint8_t ident[16];
  if (!file.read(0, ident, sizeof ident)) return std::nullopt;
  if (std::memcmp(ident,
                  "\x7F"
                  "ELF",
                  4) != 0 ||
      ident[5] != 1 /* little-endian */)
    return std::nullopt;
  if (ident[4] != 1 && ident[4] != 2) return std::nullopt;
  const ElfLayout& elf = ident[4] == 1 ? kElf32 : kElf64;

  std::uint8_t header[64];
  if (!file.read(0, header, elf.headerSize)) return std::nullopt;
  const std::uint64_t shoff = readLe(header + elf.shoff, elf.word);
  const std::uint64_t shentsize = readLe(header + elf.shentsize, 2);
  std::uint64_t shnum = readLe(header + elf.shnum, 2);
  std::uint64_t shstrndx = readLe(header + elf.shstrndx, 2);
  // Entries may be larger than the known header, so shentsize is the step between them while only
  // the known part is read.
  if (shoff == 0 || shentsize < elf.sectionHeaderSize) return std::nullopt;

  // Files with many sections keep the real count and string-table index in section 0.
  SectionHeader first;
  if (!readSectionHeader(file, elf, shoff, first)) return std::nullopt;
  if (shnum == 0) shnum = first.size;
  if (shstrndx == kShnXindex) shstrndx = first.link;
  // The cap bounds the loop below, whatever count the file claims.
  if (shnum == 0 || shnum > kMaxSections || shstrndx >= shnum) return std::nullopt;
  // Dividing keeps the product from overflowing. Once this holds, shoff + i * shentsize stays
  // within the file for each i below shnum.
  if (shoff > file.size() || shnum > (file.size() - shoff) / shentsize) return std::nullopt;

  SectionHeader names;
  if (!readSectionHeader(file, elf, shoff + shstrndx * shentsize, names)) return std::nullopt;
  // A NOBITS section occupies no bytes in the file, so its offset and size describe nothing that
  // can be read.
  if (names.type == kShtNobits || !inFile(file, names.offset, names.size)) return std::nullopt;

  for (std::uint64_t i = 0; i < shnum; ++i) {
    SectionHeader section;
    if (!readSectionHeader(file, elf, shoff + i * shentsize, section)) return std::nullopt;
    // A name with fewer than 15 bytes left in the string table cannot match, and reading it would
    // run past the table.
    if (section.name >= names.size || names.size - section.name < sizeof kSectionName) continue;
    char name[sizeof kSectionName];
    if (!file.read(names.offset + section.name, name, sizeof name)) return std::nullopt;
    if (std::memcmp(name, kSectionName, sizeof name) != 0) continue;

    // The first section of this name decides: if it is unusable the search ends without trying a
    // later one.
    if (section.type == kShtNobits || section.size > kMaxSectionSize || !inFile(file, section.offset, section.size)) {
      return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(section.size));
    if (!file.read(section.offset, bytes.data(), bytes.size())) return std::nullopt;
    if (!isSound(bytes.data(), bytes.size())) return std::nullopt;
    // The section may be padded, or hold more records when objects were merged: the first
    // record is the module's.
    bytes.resize(static_cast<std::size_t>(readLe(bytes.data() + 8, 4)));
    return bytes;
  }
  return std::nullopt;
}

}  // namespace platform

namespace {

using platform::VersionRecord;

// The block GetFileVersionInfoW fills: the record as the file holds it, then its text as wide
// characters, which is what VerQueryValueW(L"\\Text") hands out. The size in the record
// tells where the wide text starts (rounded up to 4 bytes for alignment).
std::size_t wideTextOffset(std::size_t recordSize) { return (recordSize + 3) & ~std::size_t{3}; }

// The text is read up to its NUL, so the record must have passed isSound().
std::wstring recordText(const std::vector<std::uint8_t>& record) {
  return platform::text::fromUtf8(reinterpret_cast<const char*>(record.data() + VersionRecord::kTextOffset));
}

// A 70-byte record with a text of 5 ASCII characters puts the wide text at 72 and needs 72 + 6 * 4
// = 96 bytes.
std::size_t blockSize(const std::vector<std::uint8_t>& record) {
  return wideTextOffset(record.size()) + (recordText(record).size() + 1) * sizeof(wchar_t);
}

}  // namespace

// Returns 0 for any failure, and clears the handle even then.
DWORD GetFileVersionInfoSizeW(LPCWSTR path, DWORD* handle) {
  if (handle != nullptr) *handle = 0;
  if (path == nullptr) return 0;
  const auto record = VersionRecord::readFromFile(platform::text::toUtf8(path));
  return record ? static_cast<DWORD>(blockSize(*record)) : 0;
}

BOOL GetFileVersionInfoW(LPCWSTR path, DWORD /*handle*/, DWORD size, LPVOID data) {
  if (path == nullptr || data == nullptr) return FALSE;
  const auto record = VersionRecord::readFromFile(platform::text::toUtf8(path));
  // A cut block would leave VerQueryValueW reading past its end, so a short buffer gets nothing.
  if (!record || size < blockSize(*record)) return FALSE;
  auto* out = static_cast<std::uint8_t*>(data);
  std::memcpy(out, record->data(), record->size());
  const std::size_t textAt = wideTextOffset(record->size());
  // Clears the gap of up to 3 bytes before the wide text.
  std::memset(out + record->size(), 0, textAt - record->size());
  const std::wstring text = recordText(*record);
  std::memcpy(out + textAt, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length) {
  if (block == nullptr || subBlock == nullptr || buffer == nullptr || length == nullptr) return FALSE;
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  // The block's own size field bounds every read below.
  if (!VersionRecord::isSound(bytes, VersionRecord::kMaxSectionSize)) return FALSE;
  std::uint32_t size = 0;
  std::memcpy(&size, bytes + 8, sizeof size);
  auto* start = const_cast<std::uint8_t*>(bytes);
  if (std::wcscmp(subBlock, L"\\") == 0) {
    *buffer = start + VersionRecord::kHeaderSize;
    *length = static_cast<UINT>(VersionRecord::kFixedInfoSize);
    return TRUE;
  }
  if (std::wcscmp(subBlock, L"\\Text") == 0) {
    // This finds the text because readFromFile() cut the record to its size field, so both sides
    // round the same number.
    auto* text = reinterpret_cast<wchar_t*>(start + wideTextOffset(size));
    *buffer = text;
    *length = static_cast<UINT>(std::wcslen(text) + 1);  // characters with the NUL, as Windows counts
    return TRUE;
  }
  // Other sub-blocks are refused, with buffer and length left untouched.
  return FALSE;
}
