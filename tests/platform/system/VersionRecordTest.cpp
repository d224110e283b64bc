// SPDX-License-Identifier: LGPL-2.1-or-later
// Version records read back from ELF files: our library, files without one, damaged files.
#include "system/VersionRecord.h"

#include "TestSupport.h"

#include <platform/system.h>
#include <platform/version.h>

#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <vector>

namespace {

using orvex_test::readFile;
using orvex_test::TempDir;
using orvex_test::writeFile;

// Reads version records out of ELF files, through the Windows-style version calls and through the
// reader beneath them. The first tests use the built platform library, whole and then cut short,
// and files that hold no record. The later ones assemble small 32-bit and 64-bit ELF images in
// memory with makeRecord and buildElf, damage one field at a time and expect no result. Both ways
// in take a path, so each image is written to a temporary file first. Paths are widened byte by
// byte, which is right for ASCII only.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// ok becomes true only after every step has passed. A file whose size was reported but whose copy
// or query then failed therefore shows as a nonzero size with ok false, and the truncation test
// counts that as an error.
struct ReadBack {
  DWORD size = 0;
  bool ok = false;
  VS_FIXEDFILEINFO fixed{};
  std::wstring text;
};

// The whole path a caller takes: size, copy, both queries.
ReadBack readVersion(const std::string& path) {
  ReadBack r;
  // Starts at 1 so that the check for 0 proves the call wrote to it.
  DWORD handle = 1;
  r.size = GetFileVersionInfoSizeW(widen(path).c_str(), &handle);
  EXPECT_EQ(handle, 0u);
  if (r.size == 0) return r;
  std::vector<BYTE> block(r.size);
  if (!GetFileVersionInfoW(widen(path).c_str(), 0, r.size, block.data())) return r;
  LPVOID fixed = nullptr;
  UINT length = 0;
  // The length must be checked first, because the copy below reads a whole VS_FIXEDFILEINFO
  // through the returned pointer.
  if (!VerQueryValueW(block.data(), L"\\", &fixed, &length) || length != sizeof(VS_FIXEDFILEINFO)) return r;
  // Both values are copied out because, as in the Windows API, a query returns pointers into the
  // block, and the block dies with this function.
  std::memcpy(&r.fixed, fixed, sizeof r.fixed);
  LPVOID text = nullptr;
  if (!VerQueryValueW(block.data(), L"\\Text", &text, &length)) return r;
  r.text.assign(static_cast<const wchar_t*>(text), length - 1);
  r.ok = true;
  return r;
}

// "0.1.0.0" as the two version words.
std::pair<DWORD, DWORD> versionWords(const std::string& version) {
  std::istringstream in(version);
  DWORD part[4] = {};
  char dot = 0;
  in >> part[0] >> dot >> part[1] >> dot >> part[2] >> dot >> part[3];
  return {part[0] << 16 | part[1], part[2] << 16 | part[3]};
}

TEST(VersionRecord, PlatformLibraryCarriesTheProjectVersion) {
  const ReadBack r = readVersion(ORVEX_PLATFORM_LIB_FILE);
  ASSERT_TRUE(r.ok) << "size " << r.size;
  const auto [ms, ls] = versionWords(ORVEX_TEST_VERSION);
  EXPECT_EQ(r.fixed.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(r.fixed.dwFileVersionMS, ms);
  EXPECT_EQ(r.fixed.dwFileVersionLS, ls);
  EXPECT_EQ(r.fixed.dwProductVersionMS, ms);
  EXPECT_EQ(r.fixed.dwProductVersionLS, ls);
  EXPECT_EQ(r.text, L"orvex_platform " + widen(ORVEX_TEST_VERSION));
}

TEST(VersionRecord, CopyAndQueryRefuseWhatTheyCannotServe) {
  const std::wstring path = widen(ORVEX_PLATFORM_LIB_FILE);
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> block(size);
  // One byte too few is the closest miss; the next call, with the exact size, has to succeed on
  // the same buffer.
  EXPECT_FALSE(GetFileVersionInfoW(path.c_str(), 0, size - 1, block.data())) << "a short buffer gets nothing";
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
  LPVOID value = nullptr;
  UINT length = 0;
  EXPECT_FALSE(VerQueryValueW(block.data(), L"\\StringFileInfo", &value, &length));
  // Byte 12 comes right after the 8-byte magic and the 4-byte size that open a record (see
  // makeRecord). XOR with 0xFF changes the byte whatever its value was.
  block[12] ^= 0xFF;  // the signature
  EXPECT_FALSE(VerQueryValueW(block.data(), L"\\", &value, &length));
  // This is what a caller holds when it has sized the buffer but never filled it.
  std::vector<BYTE> zeros(size, 0);
  EXPECT_FALSE(VerQueryValueW(zeros.data(), L"\\", &value, &length));
}

TEST(VersionRecord, FilesWithoutARecordGiveZero) {
  TempDir dir;
  writeFile(dir.path() / "notes.txt", "just some text, long enough to hold an ELF header's worth of bytes\n");
  writeFile(dir.path() / "empty", "");
  // The literal is in two pieces because a hex escape runs on through all hex digits and would
  // swallow the E.
  writeFile(dir.path() / "elf-magic-only",
            "\x7F"
            "ELF");
  for (const std::string& path : {(dir.path() / "notes.txt").string(), (dir.path() / "empty").string(),
                                  (dir.path() / "elf-magic-only").string(), (dir.path() / "missing").string(),
                                  dir.str(), std::string("/proc/self/exe") /* the test itself: no section */}) {
    EXPECT_EQ(GetFileVersionInfoSizeW(widen(path).c_str(), nullptr), 0u) << path;
  }
}

TEST(VersionRecord, TruncatedCopiesOfTheLibraryNeverMisread) {
  const auto size = static_cast<std::size_t>(std::filesystem::file_size(ORVEX_PLATFORM_LIB_FILE));
  // A file this large keeps all the lengths below above zero and shorter than the library itself.
  ASSERT_GT(size, 4096u);
  const ReadBack whole = readVersion(ORVEX_PLATFORM_LIB_FILE);
  ASSERT_TRUE(whole.ok);
  TempDir dir;
  const std::string cut = (dir.path() / "cut.so").string();
  std::vector<std::size_t> lengths = {1, 16, 52, 63, 64, 65, 200, size - 1, size - 64};
  // Adds 63 evenly spaced cuts; a library of 64000 bytes would be cut at 1000, 2000 and so on up
  // to 63000.
  for (std::size_t i = 1; i < 64; ++i) lengths.push_back(size * i / 64);
  // Longest first: the library is copied once and the copy cut shorter each time.
  std::sort(lengths.begin(), lengths.end(), std::greater<>());
  std::filesystem::copy_file(ORVEX_PLATFORM_LIB_FILE, cut, std::filesystem::copy_options::overwrite_existing);
  for (std::size_t length : lengths) {
    // Shrinking keeps the leading bytes, while growing would append zeros. Only the descending
    // order makes each cut a true prefix of the library.
    std::filesystem::resize_file(cut, length);
    const ReadBack r = readVersion(cut);
    // Zero is a right answer for a cut that lost the record or the headers leading to it. Once a
    // size is reported, though, the rest of the path has to succeed.
    if (r.size == 0) continue;
    // Whatever is read must be the record itself.
    EXPECT_TRUE(r.ok) << "cut at " << length;
    EXPECT_EQ(std::memcmp(&r.fixed, &whole.fixed, sizeof r.fixed), 0) << "cut at " << length;
    EXPECT_EQ(r.text, whole.text) << "cut at " << length;
  }
}

// A minimal ELF file: null section, ".orvex_version" holding `record`, ".shstrtab".
struct SyntheticElf {
  std::string bytes;
  // The header of section i starts at shoff + i * shentsize; the tests use this to find the field
  // they damage.
  std::size_t shoff = 0;
  std::size_t shentsize = 0;
  std::size_t recordOffset = 0;
};

// Builds a record as 8 bytes of magic, a 4-byte size, 52 bytes of fixed info, the text and its
// NUL. The size counts the whole record, itself and the magic included: "padded" gives 12 + 52 + 6
// + 1 = 71. Numbers are copied in the host's byte order, so they agree with the little-endian mark
// in buildElf on a little-endian host only.
std::string makeRecord(const std::string& text, std::uint32_t signature = 0xFEEF04BDu) {
  // The explicit length keeps the NUL that ends the magic; without it the string would stop after
  // seven characters.
  std::string r("ORVXVER\0", 8);
  const auto size = static_cast<std::uint32_t>(12 + 52 + text.size() + 1);
  r.append(reinterpret_cast<const char*>(&size), 4);
  std::uint32_t fixed[13] = {signature, 0x10000, 0x20003, 0x40005, 0x20003, 0x40005, 0x3F, 0, 0, 2, 0, 0, 0};
  r.append(reinterpret_cast<const char*>(fixed), sizeof fixed);
  r += text;
  r.push_back('\0');
  return r;
}

// Lays out the ELF header, the record, the section names, padding and last the section headers.
// One body serves both classes because the Elf32 and Elf64 structures use the same field names;
// elfClass has to match the types given.
template <typename Ehdr, typename Shdr>
SyntheticElf buildElf(unsigned char elfClass, const std::string& record) {
  // The offsets into this table are used as sh_name below: ".orvex_version" starts at 1 and its
  // NUL is at 15, so ".shstrtab" starts at 16 and the closing NUL makes 26 bytes.
  const std::string names("\0.orvex_version\0.shstrtab\0", 26);
  SyntheticElf elf;
  elf.recordOffset = sizeof(Ehdr);
  const std::size_t namesOffset = elf.recordOffset + record.size();
  // Rounds up to a multiple of 8 for the section headers. With a 64-byte header and a 71-byte
  // record the names end at 161, so the headers start at 168.
  elf.shoff = (namesOffset + names.size() + 7) & ~std::size_t{7};
  elf.shentsize = sizeof(Shdr);

  Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = elfClass;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_DYN;
  eh.e_version = EV_CURRENT;
  eh.e_ehsize = sizeof(Ehdr);
  eh.e_shoff = elf.shoff;
  eh.e_shentsize = sizeof(Shdr);
  eh.e_shnum = 3;
  // Tells a reader that section 2 holds the names; without it the record's section could not be
  // found by name.
  eh.e_shstrndx = 2;

  // Entry 0 stays zeroed, as ELF reserves the first section header for the null section.
  Shdr sections[3] = {};
  sections[1].sh_name = 1;
  sections[1].sh_type = SHT_PROGBITS;
  sections[1].sh_offset = elf.recordOffset;
  sections[1].sh_size = record.size();
  sections[2].sh_name = 16;
  sections[2].sh_type = SHT_STRTAB;
  sections[2].sh_offset = namesOffset;
  sections[2].sh_size = names.size();

  elf.bytes.assign(reinterpret_cast<const char*>(&eh), sizeof eh);
  elf.bytes += record;
  elf.bytes += names;
  // Fills the gap up to shoff with zeros, so that the headers appended next land where e_shoff
  // says. shoff is never below the current length, so nothing is cut off.
  elf.bytes.resize(elf.shoff, '\0');
  elf.bytes.append(reinterpret_cast<const char*>(sections), sizeof sections);
  return elf;
}

// Overwrites sizeof(T) bytes in place, so T must be as wide as the field, and offset + sizeof(T)
// must stay within the string. Callers name T where a literal would deduce the wrong width. memcpy
// is used because the offset need not be aligned for T.
template <typename T>
void patch(std::string& bytes, std::size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Runs each test once per ELF class; the parameter is 32 or 64. The helpers turn a field into a
// byte offset for the current class, so a test can damage either kind of image with the same code.
class SyntheticElfTest : public ::testing::TestWithParam<int> {
 protected:
  bool is64() const { return GetParam() == 64; }
  SyntheticElf build(const std::string& record) const {
    return is64() ? buildElf<Elf64_Ehdr, Elf64_Shdr>(ELFCLASS64, record)
                  : buildElf<Elf32_Ehdr, Elf32_Shdr>(ELFCLASS32, record);
  }
  // Offsets of header fields and of a section header's fields in this class.
  std::size_t shoffField() const { return is64() ? offsetof(Elf64_Ehdr, e_shoff) : offsetof(Elf32_Ehdr, e_shoff); }
  std::size_t shnumField() const { return is64() ? offsetof(Elf64_Ehdr, e_shnum) : offsetof(Elf32_Ehdr, e_shnum); }
  std::size_t shstrndxField() const {
    return is64() ? offsetof(Elf64_Ehdr, e_shstrndx) : offsetof(Elf32_Ehdr, e_shstrndx);
  }
  // For a 64-bit image with shoff 168, the size field of section 1 is at 168 + 64 + 32 = 264. The
  // index must be below 3, the number of headers buildElf writes.
  std::size_t sectionField(const SyntheticElf& elf, int index, std::size_t field64, std::size_t field32) const {
    return elf.shoff + static_cast<std::size_t>(index) * elf.shentsize + (is64() ? field64 : field32);
  }
  std::size_t sizeField(const SyntheticElf& elf, int index) const {
    return sectionField(elf, index, offsetof(Elf64_Shdr, sh_size), offsetof(Elf32_Shdr, sh_size));
  }
  std::size_t offsetField(const SyntheticElf& elf, int index) const {
    return sectionField(elf, index, offsetof(Elf64_Shdr, sh_offset), offsetof(Elf32_Shdr, sh_offset));
  }
  // Writes a value of the class's word size.
  void patchWord(std::string& bytes, std::size_t at, std::uint64_t value) const {
    // The width matters: eight bytes written into a 32-bit image would also overwrite the next
    // field. For that class the value is cut to its low half, so ~0 >> 1 arrives as 0xFFFFFFFF.
    if (is64()) {
      patch<std::uint64_t>(bytes, at, value);
    } else {
      patch<std::uint32_t>(bytes, at, static_cast<std::uint32_t>(value));
    }
  }

  // Uses the same path on each call, so the file holds the latest image only.
  std::optional<std::vector<std::uint8_t>> read(const std::string& bytes) {
    writeFile(path_, bytes);
    return platform::VersionRecord::readFromFile(path_.string());
  }

  // Has to be declared before path_, whose initialiser uses it.
  TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "synthetic.so";
};

TEST_P(SyntheticElfTest, ReadsTheRecord) {
  const std::string record = makeRecord("synthetic 2.3.4.5");
  const auto found = read(build(record).bytes);
  ASSERT_TRUE(found);
  EXPECT_EQ(std::string(found->begin(), found->end()), record);

  // The same image again through the public calls, which must agree with the direct reader.
  writeFile(path_, build(record).bytes);
  const ReadBack r = readVersion(path_.string());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.fixed.dwFileVersionMS, 0x20003u);
  EXPECT_EQ(r.text, L"synthetic 2.3.4.5");
}

TEST_P(SyntheticElfTest, PaddedSectionGivesTheRecordOnly) {
  const std::string record = makeRecord("padded");
  // The section is 20 bytes longer than the record, 91 against 71, so the result's length must
  // come from the size stored in the record and not from the section header.
  const auto found = read(build(record + std::string(20, '\0')).bytes);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), record.size());
}

TEST_P(SyntheticElfTest, DamageOfAnyKindGivesNothing) {
  const std::string record = makeRecord("damaged");
  // Stays undamaged, because the cases below take their offsets from it.
  const SyntheticElf good = build(record);
  const std::uint32_t recordSize = static_cast<std::uint32_t>(record.size());
  struct Damage {
    const char* what;
    std::function<void(std::string&)> apply;
  };
  // Each case breaks one thing in an otherwise valid image, so a failure points at one missing
  // check. The wrapping size matters because offset + size overflows: 64 + 0xFFFFFFFFFFFFFFFF
  // comes out as 63, which would pass a plain comparison with the file's length. A record size of
  // recordSize + 1 overshoots its section by a single byte.
  const std::vector<Damage> damages = {
      {"big-endian", [](std::string& b) { b[EI_DATA] = ELFDATA2MSB; }},
      {"unknown class", [](std::string& b) { b[EI_CLASS] = 7; }},
      {"section headers beyond the file", [&](std::string& b) { patchWord(b, shoffField(), b.size() - 8); }},
      {"section headers at a huge offset", [&](std::string& b) { patchWord(b, shoffField(), ~std::uint64_t{0} >> 1); }},
      {"no section headers", [&](std::string& b) { patchWord(b, shoffField(), 0); }},
      {"string table index out of range", [&](std::string& b) { patch<std::uint16_t>(b, shstrndxField(), 9); }},
      {"huge section count", [&](std::string& b) { patch<std::uint16_t>(b, shnumField(), 0xFFFF); }},
      {"record section past the end", [&](std::string& b) { patchWord(b, offsetField(good, 1), b.size() - 4); }},
      {"record section larger than the cap", [&](std::string& b) { patchWord(b, sizeField(good, 1), 1u << 20); }},
      {"record section size wraps", [&](std::string& b) { patchWord(b, sizeField(good, 1), ~std::uint64_t{0}); }},
      {"string table past the end", [&](std::string& b) { patchWord(b, sizeField(good, 2), b.size()); }},
      {"record size beyond the section", [&](std::string& b) { patch(b, good.recordOffset + 8, recordSize + 1); }},
      {"record size too small", [&](std::string& b) { patch<std::uint32_t>(b, good.recordOffset + 8, 20); }},
      {"bad magic", [&](std::string& b) { b[good.recordOffset] = 'X'; }},
      {"bad signature", [&](std::string& b) { patch<std::uint32_t>(b, good.recordOffset + 12, 0x12345678); }},
      {"text without NUL", [&](std::string& b) { b[good.recordOffset + recordSize - 1] = 'x'; }},
  };
  for (const Damage& d : damages) {
    // A fresh copy for each case keeps the damages from adding up.
    std::string bytes = good.bytes;
    d.apply(bytes);
    EXPECT_FALSE(read(bytes)) << d.what;
    writeFile(path_, bytes);
    EXPECT_EQ(GetFileVersionInfoSizeW(widen(path_.string()).c_str(), nullptr), 0u) << d.what;
  }
}

// The suffix names the runs Elf32 and Elf64; gtest accepts only letters, digits and underscores
// there.
INSTANTIATE_TEST_SUITE_P(ElfClasses, SyntheticElfTest, ::testing::Values(32, 64),
                         [](const ::testing::TestParamInfo<int>& elf) { return "Elf" + std::to_string(elf.param); });

}  // namespace
