// SPDX-License-Identifier: LGPL-2.1-or-later
#include "imaqlink/imaqlink.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <numeric>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

// Exercises the three imaqlink functions: a row copy into a padded destination, the same copy from
// a frame record, and the blanking of a device name's number in place. Destinations are mostly
// filled with a sentinel first, so one comparison shows both what was written and what had to stay
// untouched. The copy table runs through both copying functions, with FrameRecord wrapping the
// source for the second. The closing tests call the library through dlsym with byte-sized
// booleans, then run a client compiled as C.
extern "C" int imaqlink_c_client(void);

namespace {

// Larger than any source byte in these tests, so a leftover sentinel cannot be mistaken for copied
// data.
constexpr unsigned char kSentinel = 0xEE;
// Lies outside the range of a byte, which is why the expected tables hold int and bytes() widens
// the results before comparing.
constexpr int S = -1;  // expected: byte keeps the sentinel

// Host-built records with exactly the bytes the layout names, at an odd
// address so that every pointer field is misaligned. Unnamed bytes hold
// garbage that must not matter.
class FrameRecord {
 public:
  // The frame record has two flag bytes at offset 0 and a pointer to the buffer record at offset
  // 8; the buffer record has the pixel pointer at offset 12. Both vectors begin with one spare
  // byte, which makes the record addresses odd.
  FrameRecord(const void* pixels, unsigned char flag0 = 1, unsigned char flag1 = 0)
      : frame_(1 + 8 + sizeof(void*), 0xCC), buffer_(1 + 12 + sizeof(void*), 0xCC) {
    frame_[1] = flag0;
    frame_[2] = flag1;
    // This address points into the object's own heap block. A copied FrameRecord would still refer
    // to the first one's buffer, so build each record where it is used.
    const void* bufferRecord = buffer_.data() + 1;
    // memcpy is needed because the pointer field is misaligned.
    std::memcpy(frame_.data() + 1 + 8, &bufferRecord, sizeof bufferRecord);
    std::memcpy(buffer_.data() + 1 + 12, &pixels, sizeof pixels);
  }
  void setBufferRecord(const void* p) { std::memcpy(frame_.data() + 1 + 8, &p, sizeof p); }
  const void* get() const { return frame_.data() + 1; }

 private:
  std::vector<unsigned char> frame_;
  std::vector<unsigned char> buffer_;
};

std::vector<int> bytes(const std::vector<unsigned char>& v) { return {v.begin(), v.end()}; }

// Turns the table's marker into the real byte: {0, S, 1, S} becomes {0, 0xEE, 1, 0xEE}.
std::vector<int> withSentinels(std::vector<int> expected) {
  for (int& b : expected)
    if (b == S) b = kSentinel;
  return expected;
}

// Each byte equals its own offset, so the expected tables can be read as source positions.
std::vector<unsigned char> counting(std::size_t n) {
  std::vector<unsigned char> v(n);
  std::iota(v.begin(), v.end(), static_cast<unsigned char>(0));
  return v;
}

// --- row copy, through both entry points -----------------------------------

struct CopyCase {
  const char* name;
  // lineWidth counts destination pixels, not bytes: 24 bits times 4 pixels gives a pitch of 96 / 8
  // = 12 bytes. Source rows are packed without that padding.
  unsigned width, height, bitsPerPixel, lineWidth;
  bool flip;
  std::size_t sourceBytes;  // exactly the frame's size, so over-reads trip ASan
  // Its length also sets the size of the destination buffer.
  std::vector<int> expected;
};

enum class Entry { CopyBuffer, GrabToIMAQ };

// Readable parameter values; CTest names the parameterized tests after them.
void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(Entry e, std::ostream* os) { *os << (e == Entry::CopyBuffer ? "CopyBuffer" : "GrabToIMAQ"); }

// Source rows advance by whole rowBytes. In the flipped 12-bit case the copy starts at 5 and steps
// back by 4, so the rows are 5 to 8 and then 1 to 4. With height 0 a flipped start would fall
// before the source, so nothing may be read or written.
const CopyCase kCopyCases[] = {
    {"w4h2_8bpp_pitch8", 4, 2, 8, 8, false, 8, {0, 1, 2, 3, S, S, S, S, 4, 5, 6, 7, S, S, S, S}},
    {"w4h2_8bpp_pitch8_flip", 4, 2, 8, 8, true, 8, {4, 5, 6, 7, S, S, S, S, 0, 1, 2, 3, S, S, S, S}},
    {"w3h2_24bpp_pitch12", 3, 2, 24, 4, false, 18, {0, 1,  2,  3,  4,  5,  6,  7,  8,  S, S, S,
                                                    9, 10, 11, 12, 13, 14, 15, 16, 17, S, S, S}},
    {"w3h2_24bpp_pitch12_flip", 3, 2, 24, 4, true, 18, {9, 10, 11, 12, 13, 14, 15, 16, 17, S, S, S,
                                                        0, 1,  2,  3,  4,  5,  6,  7,  8,  S, S, S}},
    // 12 bpp: rowBytes 36/8 = 4, total 72/8 = 9, pitch 48/8 = 6. The flipped
    // start is 9 - 4 = 5, not rowBytes * (height - 1) = 4.
    {"w3h2_12bpp_pitch6", 3, 2, 12, 4, false, 9, {0, 1, 2, 3, S, S, 4, 5, 6, 7, S, S}},
    {"w3h2_12bpp_pitch6_flip", 3, 2, 12, 4, true, 9, {5, 6, 7, 8, S, S, 1, 2, 3, 4, S, S}},
    {"w2h3_tight_flip", 2, 3, 8, 2, true, 6, {4, 5, 2, 3, 0, 1}},
    {"w8h2_1bpp", 8, 2, 1, 16, false, 2, {0, S, 1, S}},
    {"height0", 4, 0, 8, 4, false, 4, {S, S, S, S}},
    {"height0_flip", 4, 0, 8, 4, true, 4, {S, S, S, S}},
    {"width0_flip", 0, 2, 8, 2, true, 1, {S, S, S, S}},
};

class RowCopy : public ::testing::TestWithParam<std::tuple<CopyCase, Entry>> {};

TEST_P(RowCopy, CopiesRowsAndLeavesPaddingUntouched) {
  const auto& [c, entry] = GetParam();
  const auto source = counting(c.sourceBytes);
  std::vector<unsigned char> destination(c.expected.size(), kSentinel);
  if (entry == Entry::CopyBuffer) {
    ZV_LabViewExt_CopyBuffer(source.data(), c.width, c.height, c.bitsPerPixel, c.lineWidth, destination.data(), c.flip);
  } else {
    // The record has to stay alive through the call, as get() returns a pointer into it.
    const FrameRecord record(source.data());
    ZV_IMAQ_GrabToIMAQ(record.get(), c.width, c.height, c.bitsPerPixel, c.lineWidth, destination.data(), c.flip);
  }
  EXPECT_EQ(bytes(destination), withSentinels(c.expected));
}

// Every copy case is paired with both functions: 11 cases give 22 tests.
INSTANTIATE_TEST_SUITE_P(imaqlink, RowCopy,
                         ::testing::Combine(::testing::ValuesIn(kCopyCases),
                                            ::testing::Values(Entry::CopyBuffer, Entry::GrabToIMAQ)));

// bitsPerPixel * lineWidth = 8 * 0x20000001 wraps to 8 in 32 bits, which would
// put row 1 at destination + 1. Only two bytes of the reservation are touched.
TEST(imaqlink, LargeFramePitchDoesNotWrap) {
  constexpr std::uint64_t kPitch = 0x20000001;
  // The second row is one byte at offset kPitch; the extra 4096 bytes keep it inside the mapping.
  const std::size_t size = kPitch + 4096;
  // MAP_NORESERVE claims address space without reserving swap, and memory is used only for the
  // pages touched, so half a gigabyte costs very little.
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) GTEST_SKIP() << "cannot reserve 512 MiB of address space";
  auto* destination = static_cast<unsigned char*>(map);
  // A wrapped pitch would put the second row's 0x22 here. The mapping starts out as zeros, so the
  // sentinel is set by hand.
  destination[1] = kSentinel;
  const unsigned char source[2] = {0x11, 0x22};
  ZV_LabViewExt_CopyBuffer(source, 1, 2, 8, static_cast<unsigned>(kPitch), destination, false);
  EXPECT_EQ(destination[0], 0x11);
  EXPECT_EQ(destination[1], kSentinel);
  EXPECT_EQ(destination[kPitch], 0x22);
  munmap(map, size);
}

// A row of no bytes: nothing to copy, whatever the height. Walking 2^32 - 1 empty rows
// takes seconds, so the copy runs on its own thread and a hang shows as a timeout.
TEST(imaqlink, EmptyRowsReturnAtOnce) {
  const unsigned char source[1] = {0x11};
  unsigned char destination[1] = {kSentinel};
  // Three ways to a row of no bytes: no pixels, no bits, and 1 * 7 / 8, which truncates to 0.
  for (auto [width, bits] : {std::pair{0u, 8u}, {4096u, 0u}, {1u, 7u}}) {
    SCOPED_TRACE(testing::Message() << width << " pixels of " << bits << " bits");
    // width and bits are captured by value through initializers, as structured bindings could not
    // be captured directly before C++20. source and destination are captured by reference, so the
    // thread must finish before they go away.
    auto copy = std::async(std::launch::async, [&, width = width, bits = bits] {
      ZV_LabViewExt_CopyBuffer(source, width, 0xFFFFFFFFu, bits, 1, destination, false);
    });
    EXPECT_EQ(copy.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    // After a timeout the copy is still using the local arrays, so the test waits for it to end.
    // This also makes the read of destination below free of a race.
    copy.wait();
    EXPECT_EQ(destination[0], kSentinel);
  }
}

// --- frame record ------------------------------------------------------------

struct FlagCase {
  const char* name;
  unsigned char flag0, flag1;
  bool copies;
};

void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class PresentFlag : public ::testing::TestWithParam<FlagCase> {};

// Bytes 2..7 of the record hold 0xCC, so reading more than two flag bytes
// shows up as a copy from an absent frame; reading one misses a flag set only
// in its second byte.
TEST_P(PresentFlag, OnlyTheTwoFlagBytesDecide) {
  const FlagCase& c = GetParam();
  const unsigned char source[4] = {1, 2, 3, 4};
  std::vector<unsigned char> destination(4, kSentinel);
  const FrameRecord record(source, c.flag0, c.flag1);
  ZV_IMAQ_GrabToIMAQ(record.get(), 4, 1, 8, 4, destination.data(), false);
  // The high_byte case has flags 0 and 1 and must copy; absent has 0 and 0 and must leave all four
  // sentinels.
  const std::vector<int> expected = c.copies ? std::vector<int>{1, 2, 3, 4} : withSentinels({S, S, S, S});
  EXPECT_EQ(bytes(destination), expected);
}

INSTANTIATE_TEST_SUITE_P(imaqlink, PresentFlag,
                         ::testing::Values(FlagCase{"absent", 0, 0, false}, FlagCase{"low_byte", 1, 0, true},
                                           FlagCase{"high_byte", 0, 1, true}, FlagCase{"all_ones", 0xFF, 0xFF, true}));

// Each call has exactly one null on the path from the arguments to the pixels, with everything
// else valid, so a missing check cannot hide behind another.
TEST(imaqlink, NullArgumentsWriteNothing) {
  const unsigned char source[4] = {1, 2, 3, 4};
  std::vector<unsigned char> destination(4, kSentinel);
  const auto untouched = destination;

  ZV_LabViewExt_CopyBuffer(nullptr, 4, 1, 8, 4, destination.data(), false);
  EXPECT_EQ(destination, untouched) << "null source";
  // With no destination there is nothing to compare; the check is that the call returns. The same
  // goes for the null destination and the null name below.
  ZV_LabViewExt_CopyBuffer(source, 4, 1, 8, 4, nullptr, true);

  ZV_IMAQ_GrabToIMAQ(nullptr, 4, 1, 8, 4, destination.data(), false);
  EXPECT_EQ(destination, untouched) << "null frame record";

  FrameRecord noBufferRecord(source);
  noBufferRecord.setBufferRecord(nullptr);
  ZV_IMAQ_GrabToIMAQ(noBufferRecord.get(), 4, 1, 8, 4, destination.data(), false);
  EXPECT_EQ(destination, untouched) << "null buffer-record pointer";

  // The flag is set and the buffer record exists, so the call gets as far as the last pointer
  // before finding null.
  const FrameRecord noPixels(nullptr);
  ZV_IMAQ_GrabToIMAQ(noPixels.get(), 4, 1, 8, 4, destination.data(), false);
  EXPECT_EQ(destination, untouched) << "null pixel pointer";

  const FrameRecord valid(source);
  ZV_IMAQ_GrabToIMAQ(valid.get(), 4, 1, 8, 4, nullptr, false);

  char name[] = "Cam 1";
  // A null list is not the same as an empty one: the table below expects an empty list to act as
  // an empty base name.
  ZV_IMAQ_GetDevBaseName(name, nullptr);
  EXPECT_STREQ(name, "Cam 1");
  ZV_IMAQ_GetDevBaseName(nullptr, "Cam");
}

// --- base name ---------------------------------------------------------------

struct BaseNameCase {
  const char* name;
  // Base names separated by tabs. An entry matches when the name is that entry, one space, and
  // then nothing but digits to the end.
  const char* list;
  // Same length as name, since each digit is replaced by a space: "Cam 12" becomes "Cam" and three
  // spaces.
  const char* expected;
};

void PrintTo(const BaseNameCase& c, std::ostream* os) {
  std::string list;
  // Tabs are printed as \t so that the separators stay visible in test names.
  for (const char* p = c.list; *p != '\0'; ++p) list += *p == '\t' ? std::string("\\t") : std::string(1, *p);
  *os << '\'' << c.name << "' in '" << list << '\'';
}

class DevBaseName : public ::testing::TestWithParam<BaseNameCase> {};

TEST_P(DevBaseName, RewritesInPlace) {
  const BaseNameCase& c = GetParam();
  char buffer[32];
  // The filler exposes a write beyond the terminator, which a zeroed buffer would hide.
  std::memset(buffer, 'X', sizeof buffer);
  const std::size_t length = std::strlen(c.name);
  // The byte after the terminator is checked too, so index length + 1 must also lie within the
  // buffer.
  ASSERT_LT(length + 1, sizeof buffer);
  std::memcpy(buffer, c.name, length + 1);

  ZV_IMAQ_GetDevBaseName(buffer, c.list);

  // Built from the known length, so a terminator written too early shows as a mismatch instead of
  // shortening the text.
  EXPECT_EQ(std::string(buffer, length), c.expected);
  EXPECT_EQ(buffer[length], '\0');
  EXPECT_EQ(buffer[length + 1], 'X') << "wrote past the terminator";
}

// clang-format off
const BaseNameCase kBaseNameCases[] = {
    {"Cam 12",         "Foo\tCam",        "Cam   "},
    {"Cam 7",          "Cam",             "Cam  "},
    {"Cam 0123456789", "Cam",             "Cam           "},
    {"Cam 1a",         "Cam",             "Cam 1a"},
    {"Cam ",           "Cam",             "Cam "},
    {"Cam",            "Cam",             "Cam"},
    {"Cam5",           "Cam",             "Cam5"},
    {"Cam12",          "Cam",             "Cam12"},
    {"Cam  5",         "Cam",             "Cam  5"},
    {"Cam 1:",         "Cam",             "Cam 1:"},  // ':' and '/' border the digits
    {"Cam /",          "Cam",             "Cam /"},
    {"cam 1",          "Cam",             "cam 1"},
    {"Camera 1",       "Cam",             "Camera 1"},
    {"Cam 1",          "Camera",          "Cam 1"},
    // Earlier candidates that fail do not stop the search.
    {"Cam 12",         "Cam 1\tCa\tCam",  "Cam   "},
    {"Cam 1 2",        "Cam\tCam 1",      "Cam 1  "},
    {"Dev 3",          "Cam\tDev\tDev",   "Dev  "},
    // Empty base names: after a trailing tab, before a leading one, or the
    // whole list.
    {" 42",            "Foo\t",           "   "},
    {"Foo 4",          "Foo\t",           "Foo  "},
    {" 5",             "\tFoo",           "  "},
    {" 5",             "",                "  "},
    {"Foo 4",          "",                "Foo 4"},
    {"",               "",                ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(imaqlink, DevBaseName, ::testing::ValuesIn(kBaseNameCases));

// --- linkage -----------------------------------------------------------------

// The host resolves the functions by undecorated name and passes its boolean
// as a byte that may be any nonzero value.
TEST(imaqlink, SymbolsResolveByUndecoratedName) {
  // The test program already links these functions, and the address comparisons below hold only if
  // this path names the library it is linked to.
  void* lib = dlopen(IMAQLINK_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  // Stops here on failure, as the lookups below need a valid handle.
  ASSERT_NE(lib, nullptr) << dlerror();

  using CopyByte =
      void (*)(const unsigned char*, unsigned, unsigned, unsigned, unsigned, unsigned char*, unsigned char);
  using GrabByte = void (*)(const void*, unsigned, unsigned, unsigned, unsigned, unsigned char*, unsigned char);
  void* copy = dlsym(lib, "ZV_LabViewExt_CopyBuffer");
  void* grab = dlsym(lib, "ZV_IMAQ_GrabToIMAQ");
  void* base = dlsym(lib, "ZV_IMAQ_GetDevBaseName");
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(grab, nullptr);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(copy, reinterpret_cast<void*>(&ZV_LabViewExt_CopyBuffer));
  EXPECT_EQ(grab, reinterpret_cast<void*>(&ZV_IMAQ_GrabToIMAQ));
  EXPECT_EQ(base, reinterpret_cast<void*>(&ZV_IMAQ_GetDevBaseName));

  const unsigned char source[4] = {1, 2, 3, 4};
  const FrameRecord record(source);
  // Includes 0x02 and 0x80, which a test of only the lowest bit would take for false.
  for (const unsigned char flipByte : {0x00, 0x01, 0x02, 0x80, 0xFF}) {
    // Two rows of two bytes: flipping swaps the rows and keeps the order within each.
    const std::vector<int> expected = flipByte != 0 ? std::vector<int>{3, 4, 1, 2} : std::vector<int>{1, 2, 3, 4};
    std::vector<unsigned char> destination(4, kSentinel);
    reinterpret_cast<CopyByte>(copy)(source, 2, 2, 8, 2, destination.data(), flipByte);
    EXPECT_EQ(bytes(destination), expected) << "CopyBuffer flip byte " << int{flipByte};
    // Refilled so that a second call that writes nothing cannot pass on the first call's result.
    destination.assign(4, kSentinel);
    reinterpret_cast<GrabByte>(grab)(record.get(), 2, 2, 8, 2, destination.data(), flipByte);
    EXPECT_EQ(bytes(destination), expected) << "GrabToIMAQ flip byte " << int{flipByte};
  }

  char name[] = "Cam 3";
  reinterpret_cast<void (*)(char*, const char*)>(base)(name, "Cam");
  EXPECT_STREQ(name, "Cam  ");
  // Closed last, because the looked-up pointers must not be used afterwards.
  dlclose(lib);
}

// The client returns 1 only if the flipped copy gave 3, 4, 1, 2, a later grab from a null record
// left that as it was, and "Cam 7" was blanked.
TEST(imaqlink, HeaderWorksFromC) { EXPECT_EQ(imaqlink_c_client(), 1); }

}  // namespace
