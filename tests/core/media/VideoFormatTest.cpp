// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/VideoFormat.h>

#include "MediaTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <set>
#include <vector>

namespace {

using Orvex::CMediaTypeImpl;
using Orvex::CVideoFormat;
using namespace media_test;

// Data1 holds the characters lowest byte first: 0x59, 0x38, 0x30, 0x30 spell "Y800". The other
// fields are the fixed tail shared by subtypes made from four-character codes. SubtypeNames relies
// on this one having no table entry of its own, so its name must come from the code.
constexpr GUID kY800 = {0x30303859, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Serves VIDEOINFOHEADER and VIDEOINFOHEADER2 alike, since both have every field set here under
// the same name. What is not set stays zero, so biCompression is BI_RGB, biClrUsed is 0 and
// biSizeImage is 0 until setSize fills it in.
template <class Header>
Header makeHeader(LONG width, LONG height, WORD bits, REFERENCE_TIME timePerFrame) {
  Header h{};
  h.rcSource = RECT{0, 0, width, height};
  // Kept different from rcSource so that a helper returning the wrong rectangle is caught. For 320
  // x -240 it is {1, 2, 317, -244}.
  h.rcTarget = RECT{1, 2, width - 3, height - 4};
  h.dwBitRate = 999;
  h.dwBitErrorRate = 7;
  h.AvgTimePerFrame = timePerFrame;
  h.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  h.bmiHeader.biWidth = width;
  h.bmiHeader.biHeight = height;
  h.bmiHeader.biPlanes = 1;
  h.bmiHeader.biBitCount = bits;
  return h;
}

// A format whose block is exactly `header` followed by `trailing` (so the sanitizer sees any
// read past it), under format type `format`, with capability index 7.
template <class Header>
CVideoFormat formatWith(const GUID& format, const Header& header, const std::vector<BYTE>& trailing = {},
                        const GUID& subtype = MEDIASUBTYPE_RGB24) {
  AM_MEDIA_TYPE mt = rawType(MEDIATYPE_Video, subtype, format);
  // The size is set first and the block allocated to exactly that size; any slack after the
  // trailing bytes would hide an overrun.
  mt.cbFormat = static_cast<ULONG>(sizeof(Header) + trailing.size());
  mt.pbFormat = allocBlock(mt.cbFormat);
  std::memcpy(mt.pbFormat, &header, sizeof(Header));
  // An empty vector may give a null data(), which memcpy must not be handed even for zero bytes.
  if (!trailing.empty()) std::memcpy(mt.pbFormat + sizeof(Header), trailing.data(), trailing.size());
  CVideoFormat result(mt, 7);
  // Callers read result and its block after this release, so the format has to own a copy; sharing
  // mt's block would leave it dangling.
  CMediaTypeImpl::freeMediaType(mt);
  return result;
}

// T must be trivially copyable. Taking the argument by reference keeps an array's extent, so two
// RGBQUAD entries give 8 bytes and not the size of a pointer.
template <class T>
std::vector<BYTE> bytesOf(const T& value) {
  std::vector<BYTE> out(sizeof(T));
  std::memcpy(out.data(), &value, sizeof(T));
  return out;
}

// The builder leaves both the frame time and the bit rate at 0, and setFrameRate changes only the
// time. The bit rate therefore stays 0 until a later setSize computes it.
CVideoFormat rgb24(unsigned width, unsigned height, REFERENCE_TIME timePerFrame = 0) {
  CVideoFormat f;
  CVideoFormat::createVideoFormat(MEDIASUBTYPE_RGB24, width, height, f);
  f.setFrameRate(timePerFrame);
  return f;
}

bool isZero(const void* p, std::size_t n) {
  const auto* b = static_cast<const BYTE*>(p);
  return std::all_of(b, b + n, [](BYTE x) { return x == 0; });
}

// Every helper on a format with no usable header gives its neutral result and writes
// nothing into the block or the caller's VIDEOINFO.
void expectNeutral(CVideoFormat& f, long expectedBits) {
  SIZE size = f.getSize();
  EXPECT_EQ(size.cx, 0);
  EXPECT_EQ(size.cy, 0);
  RECT rect = f.getDestRect();
  EXPECT_TRUE(isZero(&rect, sizeof rect));
  EXPECT_EQ(f.getVideoInfoHeader(), nullptr);
  EXPECT_EQ(f.getVideoInfoHeader2(), nullptr);
  EXPECT_EQ(f.getFrameRate(), 0);
  // The one result that varies between callers: without a header the bit count falls back to the
  // subtype. It is -1 for a default format and 24 for a bare RGB24 one.
  EXPECT_EQ(f.getBitsPerPixel(), expectedBits);
  BITMAPINFOHEADER& none = f.getBMIHeader();
  EXPECT_TRUE(isZero(&none, sizeof none));
  none.biWidth = 55;  // lost: the next caller sees zeros again
  EXPECT_EQ(f.getBMIHeader().biWidth, 0);

  // Both setters below must do nothing, so the block and the sample size are recorded first. A
  // null pbFormat can come with a non-zero cbFormat, as at the end of UnknownAndMalformedBlocks,
  // so the pointer decides whether there are bytes to copy.
  const std::vector<BYTE> before =
      f.pbFormat ? std::vector<BYTE>(f.pbFormat, f.pbFormat + f.cbFormat) : std::vector<BYTE>();
  const ULONG sampleSize = f.lSampleSize;
  f.setSize(320, 240);
  f.setFrameRate(333333);
  EXPECT_EQ(f.lSampleSize, sampleSize);
  if (f.pbFormat != nullptr && f.cbFormat != 0) {
    EXPECT_TRUE(std::equal(before.begin(), before.end(), f.pbFormat));
  }

  VIDEOINFO vi;
  // A non-zero fill makes any write visible, including one that merely clears the structure; with
  // a zeroed vi such a write would go unnoticed.
  std::memset(&vi, 0xAB, sizeof vi);
  VIDEOINFO untouched = vi;
  f.getVideoInfo(vi);
  EXPECT_EQ(std::memcmp(&vi, &untouched, sizeof vi), 0);
}

TEST(VideoFormat, DefaultFormat) {
  CVideoFormat f;
  EXPECT_FALSE(f.isValid());
  EXPECT_EQ(f.getCapabilityIndex(), -1);
  EXPECT_EQ(f.getSubTypeString(), "Unknown");
  expectNeutral(f, -1);
}

// Both the major type and the subtype have to be set. A format block is not required: the bare
// format in SubtypeOnlyFormat has none and is still valid.
TEST(VideoFormat, ValidNeedsMajorTypeAndSubtype) {
  EXPECT_TRUE(CVideoFormat(rawType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24), 0).isValid());
  EXPECT_FALSE(CVideoFormat(rawType(MEDIATYPE_Video, GUID_NULL), 0).isValid());
  EXPECT_FALSE(CVideoFormat(rawType(GUID_NULL, MEDIASUBTYPE_RGB24), 0).isValid());
}

TEST(VideoFormat, CapabilityIndexIsCarriedByCopiesAndKeptByBuilders) {
  CVideoFormat f(rawType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24), 3);
  EXPECT_EQ(f.getCapabilityIndex(), 3);
  CVideoFormat copy(f);
  EXPECT_EQ(copy.getCapabilityIndex(), 3);
  CVideoFormat assigned;
  assigned = f;
  EXPECT_EQ(assigned.getCapabilityIndex(), 3);
  // Going through a reference makes the next line a self-assignment. An assignment that reset its
  // target before reading the source would lose the index here.
  CVideoFormat& alias = assigned;
  assigned = alias;
  EXPECT_EQ(assigned.getCapabilityIndex(), 3);

  // The builders write into a format that already carries index 3. They replace the media type and
  // leave the index alone, so a caller can rebuild a format without losing track of which
  // capability it came from.
  CVideoFormat::createVideoFormat(MEDIASUBTYPE_RGB32, f);
  EXPECT_EQ(f.getCapabilityIndex(), 3);
  CVideoFormat::createVideoFormat(MEDIASUBTYPE_RGB32, 64, 48, f);
  EXPECT_EQ(f.getCapabilityIndex(), 3);
  CVideoFormat::createVideoFormatY8(64, 48, f);
  EXPECT_EQ(f.getCapabilityIndex(), 3);
  // Only the GUID_NULL builder resets it, by assigning a default format.
  EXPECT_EQ(&CVideoFormat::createVideoFormat(GUID_NULL, 640, 480, f), &f);
  EXPECT_FALSE(f.isValid());
  EXPECT_EQ(f.getCapabilityIndex(), -1);
  EXPECT_EQ(f.pbFormat, nullptr);
}

// width x height x bits passes 2^32 while the byte count does not: the size is exact.
TEST(VideoFormat, LargeFrameSizeIsExactWhenTheBytesFit32Bits) {
  // 20000 x 20000 x 24 is 9,600,000,000 bits, or 1,200,000,000 bytes. Done in 32 bits the product
  // would wrap to 1,010,065,408 and give 126,258,176 bytes, so the multiplication has to be wider
  // than the result.
  CVideoFormat f;
  CVideoFormat::createVideoFormat(MEDIASUBTYPE_RGB24, 20000, 20000, f);
  ASSERT_NE(f.getVideoInfoHeader(), nullptr);
  EXPECT_EQ(f.lSampleSize, 1'200'000'000u);
  EXPECT_EQ(f.getVideoInfoHeader()->bmiHeader.biSizeImage, 1'200'000'000u);
}

TEST(VideoFormat, SubtypeOnlyFormat) {
  bool destroyed = false;
  CVideoFormat f;
  // Starts from a complete format so that the subtype-only builder has a block, a format type and
  // a sample size to clear away, not just empty fields to leave as they are.
  CVideoFormat::createVideoFormat(MEDIASUBTYPE_RGB24, 640, 480, f);
  {
    auto unk = platform::makeComObject<CountingUnknown>(&destroyed);
    // pUnk is a raw pointer, so it needs its own AddRef. When unk leaves the scope, the reference
    // held by pUnk is the last one, and destroyed can turn true only if the builder releases it.
    f.pUnk = unk.get();
    f.pUnk->AddRef();  // the reference the builder must drop
  }
  EXPECT_EQ(&CVideoFormat::createVideoFormat(MEDIASUBTYPE_RGB24, f), &f);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(f.majortype, MEDIATYPE_Video);
  EXPECT_EQ(f.subtype, MEDIASUBTYPE_RGB24);
  EXPECT_EQ(f.formattype, GUID_NULL);
  EXPECT_EQ(f.bFixedSizeSamples, TRUE);
  EXPECT_EQ(f.bTemporalCompression, FALSE);
  EXPECT_EQ(f.lSampleSize, 0u);
  EXPECT_EQ(f.pUnk, nullptr);
  EXPECT_EQ(f.cbFormat, 0u);
  EXPECT_EQ(f.pbFormat, nullptr);
  EXPECT_TRUE(f.isValid());
  expectNeutral(f, 24);
}

TEST(VideoFormat, BitsPerPixelFromSubtypeWithoutHeader) {
  // Without a header only some RGB subtypes have a known depth. YUY2 and RGB4 give -1 although
  // both have names in SubtypeNames, so a caller must expect -1 from a valid format too.
  const std::pair<GUID, long> cases[] = {
      {MEDIASUBTYPE_RGB32, 32}, {MEDIASUBTYPE_RGB24, 24}, {MEDIASUBTYPE_RGB565, 16}, {MEDIASUBTYPE_RGB555, 16},
      {MEDIASUBTYPE_RGB8, 8},   {MEDIASUBTYPE_YUY2, -1},  {MEDIASUBTYPE_RGB4, -1},
  };
  for (const auto& [subtype, bits] : cases) {
    CVideoFormat f;
    CVideoFormat::createVideoFormat(subtype, f);
    EXPECT_EQ(f.getBitsPerPixel(), bits) << f.getSubTypeString();
  }
  // Not valid: -1 even where the subtype is known.
  EXPECT_EQ(CVideoFormat(rawType(GUID_NULL, MEDIASUBTYPE_RGB24), 0).getBitsPerPixel(), -1);
}

TEST(VideoFormat, HelpersFollowTheFormatType) {
  struct Case {
    // A reference member is enough here because the FORMAT_ constants outlive the array.
    const GUID& format;
    bool second;         // VIDEOINFOHEADER2 family
    bool frameDuration;  // getFrameRate / setFrameRate apply
  };
  const Case cases[] = {
      {FORMAT_VideoInfo, false, true},
      {FORMAT_MPEGVideo, false, false},
      {FORMAT_VideoInfo2, true, true},
      {FORMAT_MPEG2Video, true, false},
  };
  for (const Case& c : cases) {
    // The negative height must come back with its sign, and 12 bits cannot be confused with the 24
    // that the RGB24 subtype would suggest.
    CVideoFormat f = c.second ? formatWith(c.format, makeHeader<VIDEOINFOHEADER2>(320, -240, 12, 400000))
                              : formatWith(c.format, makeHeader<VIDEOINFOHEADER>(320, -240, 12, 400000));
    SCOPED_TRACE(c.second ? "VIDEOINFOHEADER2 family" : "VIDEOINFOHEADER family");
    EXPECT_EQ(f.getVideoInfoHeader() != nullptr, !c.second);
    EXPECT_EQ(f.getVideoInfoHeader2() != nullptr, c.second);
    const std::size_t bmiOffset =
        c.second ? offsetof(VIDEOINFOHEADER2, bmiHeader) : offsetof(VIDEOINFOHEADER, bmiHeader);
    // Compares addresses, not contents: the returned reference must point into this format's own
    // block, at the offset that belongs to its header family.
    EXPECT_EQ(reinterpret_cast<BYTE*>(&f.getBMIHeader()), f.pbFormat + bmiOffset);
    EXPECT_EQ(f.getSize().cx, 320);
    EXPECT_EQ(f.getSize().cy, -240);
    EXPECT_EQ(f.getBitsPerPixel(), 12);  // the header wins over the RGB24 subtype
    RECT rect = f.getDestRect();
    EXPECT_EQ(rect.left, 1);
    EXPECT_EQ(rect.top, 2);
    EXPECT_EQ(rect.right, 317);
    EXPECT_EQ(rect.bottom, -244);

    // The MPEG format types have the frame time in their header as well, but the accessors ignore
    // it: reading gives 0 and setting leaves the stored 400000 in place.
    EXPECT_EQ(f.getFrameRate(), c.frameDuration ? 400000 : 0);
    f.setFrameRate(333333);
    REFERENCE_TIME stored = 0;
    // The offset within VIDEOINFOHEADER serves both families, because the two headers begin with
    // the same fields up to and including AvgTimePerFrame. Copying the bytes out bypasses the
    // accessors under test.
    std::memcpy(&stored, f.pbFormat + offsetof(VIDEOINFOHEADER, AvgTimePerFrame), sizeof stored);
    EXPECT_EQ(stored, c.frameDuration ? 333333 : 400000);
    DWORD bitRate = 0;
    std::memcpy(&bitRate, f.pbFormat + offsetof(VIDEOINFOHEADER, dwBitRate), sizeof bitRate);
    EXPECT_EQ(bitRate, 999u);  // setFrameRate leaves the bit rate alone

    // The header is the block itself: a write through getBMIHeader shows in getSize.
    f.getBMIHeader().biWidth = 100;
    EXPECT_EQ(f.getSize().cx, 100);
  }
}

TEST(VideoFormat, SetSizeArithmetic) {
  CVideoFormat f = rgb24(320, 240, 333333);
  f.setSize(640, -480);
  const VIDEOINFOHEADER* vih = f.getVideoInfoHeader();
  ASSERT_NE(vih, nullptr);
  EXPECT_EQ(vih->bmiHeader.biWidth, 640);
  EXPECT_EQ(vih->bmiHeader.biHeight, -480);
  // The image size uses the absolute height: 640 x 480 x 3 bytes is 921600, while biHeight keeps
  // its minus sign.
  EXPECT_EQ(vih->bmiHeader.biSizeImage, 921600u);
  EXPECT_EQ(f.lSampleSize, 921600u);
  // Frame times are in units of 100 ns, so the rate is 10,000,000 / 333333 = 30 with the fraction
  // dropped, and 30 x 921600 x 8 = 221184000.
  EXPECT_EQ(vih->dwBitRate, 221184000u);  // 30 frames a second after integer division
  EXPECT_EQ(vih->AvgTimePerFrame, 333333);
  EXPECT_EQ(f.getSize().cx, 640);
  EXPECT_EQ(f.getSize().cy, -480);

  // No frame duration: no division, and no stale rate left behind.
  CVideoFormat still = formatWith(FORMAT_VideoInfo, makeHeader<VIDEOINFOHEADER>(8, 8, 24, 0));
  still.setSize(-10, 10);
  // The header started with a bit rate of 999. With a frame time of 0 there is nothing to divide
  // by, so setSize must store 0 and not leave the old value. The width counts without its sign, so
  // the size is 10 x 10 x 3 = 300.
  EXPECT_EQ(still.getVideoInfoHeader()->dwBitRate, 0u);
  EXPECT_EQ(still.getVideoInfoHeader()->bmiHeader.biSizeImage, 300u);
  EXPECT_EQ(still.getSize().cx, -10);

  // Whole bytes per pixel: 12 bits count as one byte, not one and a half.
  CVideoFormat planar =
      formatWith(FORMAT_VideoInfo2, makeHeader<VIDEOINFOHEADER2>(8, 8, 12, 400000), {}, MEDIASUBTYPE_YV12);
  planar.setSize(640, 480);
  // 12 / 8 is 1 in integer arithmetic, so the size is 640 x 480 x 1 = 307200. The frame time of
  // 400000 gives the 25 frames a second used below.
  EXPECT_EQ(planar.getVideoInfoHeader2()->bmiHeader.biSizeImage, 307200u);
  EXPECT_EQ(planar.lSampleSize, 307200u);
  EXPECT_EQ(planar.getVideoInfoHeader2()->dwBitRate, 25u * 307200u * 8u);

  // The bit rate is 32-bit arithmetic: 1000 fps x 4096x4096x4 x 8 wraps modulo 2^32.
  CVideoFormat fast = formatWith(FORMAT_VideoInfo, makeHeader<VIDEOINFOHEADER>(8, 8, 32, 10000));
  // One frame is 2^26 bytes, and 2^26 x 8 x 1000 is exactly 125 x 2^32, so the stored rate comes
  // out as 0. The 999 from makeHeader must be gone.
  fast.setSize(4096, 4096);
  EXPECT_EQ(fast.getVideoInfoHeader()->dwBitRate, static_cast<DWORD>(1000ull * (4096ull * 4096 * 4) * 8));
}

TEST(VideoFormat, EqualityIgnoresEverythingButTypesAndSize) {
  CVideoFormat a = rgb24(640, 480, 333333);
  CVideoFormat b = rgb24(640, 480, 666666);
  EXPECT_TRUE(a == b);
  // Neither format sorts before the other, in agreement with ==. Sorting and std::set depend on
  // this: a frame time that counted in only one of the two operators would make them contradict
  // each other.
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
  // Format type and capability index do not count either.
  CVideoFormat second = formatWith(FORMAT_VideoInfo2, makeHeader<VIDEOINFOHEADER2>(640, 480, 24, 0));
  EXPECT_TRUE(a == second);
  EXPECT_FALSE(a == rgb24(640, 481));
  EXPECT_FALSE(a == rgb24(641, 480));
  CVideoFormat other;
  CVideoFormat::createVideoFormat(MEDIASUBTYPE_RGB32, 640, 480, other);
  EXPECT_FALSE(a == other);
  // The copy keeps the same subtype and block, so only the major type can make the two differ.
  CVideoFormat audio(a);
  audio.majortype = MEDIATYPE_Audio;
  EXPECT_FALSE(a == audio);
}

TEST(VideoFormat, SortOrder) {
  auto make = [](const GUID& subtype, unsigned w, unsigned h) {
    CVideoFormat f;
    CVideoFormat::createVideoFormat(subtype, w, h, f);
    return f;
  };
  std::vector<CVideoFormat> formats = {
      make(MEDIASUBTYPE_RGB32, 160, 120),  make(MEDIASUBTYPE_RGB24, 640, 480), make(MEDIASUBTYPE_RGB24, 640, 240),
      make(MEDIASUBTYPE_YUY2, 1920, 1080), make(MEDIASUBTYPE_RGB24, 320, 480),
  };
  std::sort(formats.begin(), formats.end());
  // The subtype decides first, then the width, then the height. YUY2 leads despite having the
  // largest picture because its Data1, 0x32595559, is below the RGB24 value 0xE436EB7D; RGB32, at
  // 0xE436EB7E, comes last despite having the smallest.
  const std::pair<const char*, SIZE> expected[] = {
      {"YUY2", {1920, 1080}}, {"RGB24", {320, 480}}, {"RGB24", {640, 240}},
      {"RGB24", {640, 480}},  {"RGB32", {160, 120}},
  };
  ASSERT_EQ(formats.size(), std::size(expected));
  for (std::size_t i = 0; i < formats.size(); ++i) {
    EXPECT_EQ(formats[i].getSubTypeString(), expected[i].first) << i;
    EXPECT_EQ(formats[i].getSize().cx, expected[i].second.cx) << i;
    EXPECT_EQ(formats[i].getSize().cy, expected[i].second.cy) << i;
  }

  // Heights compare signed: a top-down picture sorts before its bottom-up twin.
  CVideoFormat topDown = rgb24(640, 480);
  // setSize stores the sign, and -480 is less than 480. Comparing absolute heights would make the
  // two formats equivalent, and a set would drop one of them.
  topDown.setSize(640, -480);
  EXPECT_TRUE(topDown < rgb24(640, 480));

  // Subtypes compare field by field, unsigned, Data4 from its first byte.
  auto withSubtype = [](GUID g) { return CVideoFormat(rawType(MEDIATYPE_Video, g), 0); };
  GUID low = MEDIASUBTYPE_RGB24;
  GUID high = low;
  // As a signed byte 0x80 would be -128 and sort before 0x01, so this pair fails if Data4 is
  // compared through a signed type.
  high.Data4[7] = 0x80;
  low.Data4[7] = 0x01;
  EXPECT_TRUE(withSubtype(low) < withSubtype(high));
  EXPECT_FALSE(withSubtype(high) < withSubtype(low));
  GUID data2High = low;
  // 0x8000 is above the 0x524F in low only as an unsigned 16-bit value; read as signed it would be
  // negative and sort first.
  data2High.Data2 = 0x8000;
  data2High.Data4[0] = 0x00;  // would sort it first if Data4 were looked at before Data2
  EXPECT_TRUE(withSubtype(low) < withSubtype(data2High));
  GUID data1Small = low;
  data1Small.Data1 = 0x7FFFFFFF;  // below E436EB7D only when compared unsigned
  EXPECT_TRUE(withSubtype(data1Small) < withSubtype(low));

  // In a set the first of two equivalent formats stays.
  std::set<CVideoFormat> set;
  set.insert(CVideoFormat(rgb24(640, 480, 333333), 1));
  set.insert(CVideoFormat(rgb24(640, 480, 666666), 2));
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set.begin()->getCapabilityIndex(), 1);
}

TEST(VideoFormat, BuildersFillTheWholeFormat) {
  struct Case {
    GUID subtype;
    WORD bits;
    DWORD compression;
    // 88 is the bare VIDEOINFOHEADER: two 16-byte rectangles, two 4-byte rates, the 8-byte frame
    // time and the 40-byte bitmap header. The bit-field formats add three 4-byte masks, which
    // makes 100, and count those masks in biClrUsed.
    ULONG cbFormat;
    DWORD clrUsed;
  };
  const Case cases[] = {
      {MEDIASUBTYPE_RGB32, 32, BI_RGB, 88, 0},
      {MEDIASUBTYPE_RGB24, 24, BI_RGB, 88, 0},
      {MEDIASUBTYPE_RGB565, 16, BI_BITFIELDS, 100, 3},
      {MEDIASUBTYPE_RGB555, 16, BI_BITFIELDS, 100, 3},
      {MEDIASUBTYPE_RGB8, 8, BI_RGB, 88, 0},
      {MEDIASUBTYPE_UYVY, 16, BI_RGB, 88, 0},
      {kY800, 8, BI_RGB, 88, 0},
      {MEDIASUBTYPE_YUY2, 0, BI_RGB, 88, 0},
  };
  for (const Case& c : cases) {
    CVideoFormat f;
    CVideoFormat::createVideoFormat(MEDIASUBTYPE_RGB8, 8, 8, f);  // contents to release first
    EXPECT_EQ(&CVideoFormat::createVideoFormat(c.subtype, 640, 480, f), &f);
    SCOPED_TRACE(f.getSubTypeString());
    // YUY2 has a bit count of 0 from this builder, so its expected size is 0 too. UYVY, at 16
    // bits, gets 614400. Code that builds a YUY2 format this way cannot take a buffer size from
    // lSampleSize.
    const DWORD size = 640u * 480u * c.bits / 8u;
    EXPECT_EQ(f.majortype, MEDIATYPE_Video);
    EXPECT_EQ(f.subtype, c.subtype);
    EXPECT_EQ(f.formattype, FORMAT_VideoInfo);
    EXPECT_EQ(f.bFixedSizeSamples, TRUE);
    EXPECT_EQ(f.bTemporalCompression, FALSE);
    EXPECT_EQ(f.lSampleSize, size);
    EXPECT_EQ(f.pUnk, nullptr);
    ASSERT_EQ(f.cbFormat, c.cbFormat);
    const VIDEOINFOHEADER* vih = f.getVideoInfoHeader();
    ASSERT_NE(vih, nullptr);
    for (const RECT& r : {vih->rcSource, vih->rcTarget}) {
      EXPECT_EQ(r.left, 0);
      EXPECT_EQ(r.top, 0);
      EXPECT_EQ(r.right, 640);
      EXPECT_EQ(r.bottom, 480);
    }
    // The builder knows no frame time, so it leaves the bit rate and the time at 0 instead of
    // computing a rate.
    EXPECT_EQ(vih->dwBitRate, 0u);
    EXPECT_EQ(vih->dwBitErrorRate, 0u);
    EXPECT_EQ(vih->AvgTimePerFrame, 0);
    const BITMAPINFOHEADER& bmi = vih->bmiHeader;
    EXPECT_EQ(bmi.biSize, 40u);
    EXPECT_EQ(bmi.biWidth, 640);
    EXPECT_EQ(bmi.biHeight, 480);
    EXPECT_EQ(bmi.biPlanes, 1);
    EXPECT_EQ(bmi.biBitCount, c.bits);
    EXPECT_EQ(bmi.biCompression, c.compression);
    EXPECT_EQ(bmi.biSizeImage, size);
    EXPECT_EQ(bmi.biXPelsPerMeter, 0);
    EXPECT_EQ(bmi.biYPelsPerMeter, 0);
    EXPECT_EQ(bmi.biClrUsed, c.clrUsed);
    EXPECT_EQ(bmi.biClrImportant, c.clrUsed);
  }
  CVideoFormat rgb = rgb24(640, 480);
  EXPECT_EQ(rgb.lSampleSize, 921600u);
}

TEST(VideoFormat, BitfieldMasksComeBackReversed) {
  const std::pair<GUID, std::array<DWORD, 3>> cases[] = {
      {MEDIASUBTYPE_RGB565, {0xF800, 0x07E0, 0x001F}},
      {MEDIASUBTYPE_RGB555, {0x7C00, 0x03E0, 0x001F}},
  };
  for (const auto& [subtype, viMasks] : cases) {
    CVideoFormat f;
    CVideoFormat::createVideoFormat(subtype, 320, 240, f);
    DWORD inBlock[3];
    // The masks follow the header directly, at offset 88 of the 100-byte block. They lie there
    // blue first, and getVideoInfo turns them round: RGB555 is stored as 001F, 03E0, 7C00 and
    // comes back as 7C00, 03E0, 001F. Code that reads the block directly has to allow for that
    // order.
    std::memcpy(inBlock, f.pbFormat + sizeof(VIDEOINFOHEADER), sizeof inBlock);
    EXPECT_EQ(inBlock[0], viMasks[2]);
    EXPECT_EQ(inBlock[1], viMasks[1]);
    EXPECT_EQ(inBlock[2], viMasks[0]);

    VIDEOINFO vi{};
    f.getVideoInfo(vi);
    EXPECT_EQ(vi.dwBitMasks[0], viMasks[0]);
    EXPECT_EQ(vi.dwBitMasks[1], viMasks[1]);
    EXPECT_EQ(vi.dwBitMasks[2], viMasks[2]);
    EXPECT_EQ(vi.bmiHeader.biCompression, BI_BITFIELDS);
    EXPECT_EQ(vi.bmiHeader.biSizeImage, 153600u);
    EXPECT_EQ(vi.rcTarget.right, 320);
  }
}

TEST(VideoFormat, GreyFormatWithPalette) {
  CVideoFormat f;
  EXPECT_EQ(&CVideoFormat::createVideoFormatY8(640, 480, f), &f);
  EXPECT_EQ(f.getSubTypeString(), "RGB8");
  EXPECT_EQ(f.getBitsPerPixel(), 8);
  EXPECT_EQ(f.formattype, FORMAT_VideoInfo);
  // 88 bytes of header plus 256 palette entries of 4 bytes. The general builder gives RGB8 no
  // palette and a block of only 88 bytes, so the two ways of making an 8-bit format are not
  // interchangeable.
  ASSERT_EQ(f.cbFormat, 1112u);
  EXPECT_EQ(f.lSampleSize, 307200u);
  const VIDEOINFOHEADER* vih = f.getVideoInfoHeader();
  EXPECT_EQ(vih->bmiHeader.biSizeImage, 307200u);
  EXPECT_EQ(vih->bmiHeader.biClrUsed, 256u);
  EXPECT_EQ(vih->bmiHeader.biClrImportant, 0u);
  EXPECT_EQ(vih->bmiHeader.biCompression, BI_RGB);
  EXPECT_EQ(vih->rcSource.right, 640);
  EXPECT_EQ(vih->rcTarget.bottom, 480);

  VIDEOINFO vi{};
  f.getVideoInfo(vi);
  // Entry i has blue, green and red all equal to i, so a pixel value is its own grey level. The
  // first, second, middle and last entries are checked.
  for (int i : {0, 1, 128, 255}) {
    EXPECT_EQ(vi.bmiColors[i].rgbBlue, i);
    EXPECT_EQ(vi.bmiColors[i].rgbGreen, i);
    EXPECT_EQ(vi.bmiColors[i].rgbRed, i);
    EXPECT_EQ(vi.bmiColors[i].rgbReserved, 0);
  }
}

TEST(VideoFormat, VideoInfoFromTheSecondHeader) {
  VIDEOINFOHEADER2 h = makeHeader<VIDEOINFOHEADER2>(64, 48, 8, 123456);
  h.bmiHeader.biClrUsed = 2;
  // RGBQUAD lists blue, green, red and then the reserved byte, so the red of the second entry is
  // 6.
  const RGBQUAD palette[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
  CVideoFormat f = formatWith(FORMAT_MPEG2Video, h, bytesOf(palette));
  VIDEOINFO vi;
  std::memset(&vi, 0xEE, sizeof vi);
  f.getVideoInfo(vi);
  EXPECT_EQ(vi.rcTarget.right, 61);
  EXPECT_EQ(vi.dwBitRate, 999u);
  EXPECT_EQ(vi.dwBitErrorRate, 7u);
  // getVideoInfo copies the frame time for FORMAT_MPEG2Video as well, although getFrameRate gives
  // 0 for that format type.
  EXPECT_EQ(vi.AvgTimePerFrame, 123456);
  EXPECT_EQ(std::memcmp(&vi.bmiHeader, &h.bmiHeader, sizeof h.bmiHeader), 0);
  EXPECT_EQ(vi.bmiColors[1].rgbRed, 6);
  EXPECT_EQ(vi.bmiColors[2].rgbRed, 0xEE);  // only biClrUsed entries
}

TEST(VideoFormat, VideoInfoStaysInsideTheBlock) {
  // biClrUsed claims 256 entries, the block holds 4: 4 are copied, the rest of vi stays.
  VIDEOINFOHEADER h = makeHeader<VIDEOINFOHEADER>(16, 16, 8, 0);
  h.bmiHeader.biClrUsed = 256;
  // 16 trailing bytes make four entries of 4 bytes. The number copied is limited by what the block
  // holds and not by the claim in biClrUsed.
  CVideoFormat shortPalette = formatWith(FORMAT_VideoInfo, h, std::vector<BYTE>(16, 0x11));
  VIDEOINFO vi;
  std::memset(&vi, 0xEE, sizeof vi);
  shortPalette.getVideoInfo(vi);
  EXPECT_EQ(vi.bmiColors[3].rgbBlue, 0x11);
  EXPECT_EQ(vi.bmiColors[4].rgbBlue, 0xEE);

  // More than 256 claimed and present: only 256 fit into vi.
  h.bmiHeader.biClrUsed = 300;
  // The block really holds 300 entries, so the limit from the block alone would write 44 entries
  // past the end of bmiColors; the capacity of vi has to limit the count as well.
  CVideoFormat longPalette = formatWith(FORMAT_VideoInfo, h, std::vector<BYTE>(300 * 4, 0x22));
  longPalette.getVideoInfo(vi);
  EXPECT_EQ(vi.bmiColors[255].rgbBlue, 0x22);

  // Bit fields without room for three masks: the masks are skipped, the header is not.
  h.bmiHeader.biCompression = BI_BITFIELDS;
  h.bmiHeader.biBitCount = 16;
  // Three masks need 12 bytes and only 8 follow the header.
  CVideoFormat shortMasks = formatWith(FORMAT_VideoInfo, h, std::vector<BYTE>(8, 0x33));
  // The masks share storage with the start of the palette in VIDEOINFO, which still holds 0x22
  // from the previous call, so the fill has to be renewed. It also shows that the 300 colours
  // still claimed by biClrUsed are not copied for a bit-field format.
  std::memset(&vi, 0xEE, sizeof vi);
  shortMasks.getVideoInfo(vi);
  EXPECT_EQ(vi.bmiHeader.biBitCount, 16);
  EXPECT_EQ(vi.dwBitMasks[0], 0xEEEEEEEEu);
  EXPECT_EQ(vi.dwBitMasks[2], 0xEEEEEEEEu);
}

// A format type the helpers do not know, or a block too short for the header its format type
// names, behaves alike: neutral results and no access outside the block.
TEST(VideoFormat, UnknownAndMalformedBlocks) {
  struct Case {
    const char* what;
    const GUID& format;
    ULONG cbFormat;
  };
  // The required length depends on the header that the format type names: 88 bytes for
  // VIDEOINFOHEADER and 112 for VIDEOINFOHEADER2. A block of 88 bytes is therefore enough for
  // FORMAT_VideoInfo but 24 short for FORMAT_VideoInfo2. An unknown format type gets no header
  // however long its block is.
  const Case cases[] = {
      {"unknown format type with a full header", FORMAT_None, sizeof(VIDEOINFOHEADER2)},
      {"GUID_NULL format type", GUID_NULL, sizeof(VIDEOINFOHEADER)},
      {"VideoInfo one byte short", FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER) - 1},
      {"MPEGVideo with a bitmap header only", FORMAT_MPEGVideo, sizeof(BITMAPINFOHEADER)},
      {"VideoInfo2 one byte short", FORMAT_VideoInfo2, sizeof(VIDEOINFOHEADER2) - 1},
      {"VideoInfo2 with a VIDEOINFOHEADER's length", FORMAT_VideoInfo2, sizeof(VIDEOINFOHEADER)},
      {"MPEG2Video without a block", FORMAT_MPEG2Video, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AM_MEDIA_TYPE mt = rawType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, c.format);
    mt.cbFormat = c.cbFormat;
    // Non-zero bytes, so that a read of them would not pass for a neutral result.
    mt.pbFormat = c.cbFormat != 0 ? allocBlock(c.cbFormat, 0x5A) : nullptr;
    CVideoFormat f(mt, 0);
    CMediaTypeImpl::freeMediaType(mt);
    expectNeutral(f, 24);
  }

  // A size but no block.
  CVideoFormat f;
  CVideoFormat::createVideoFormat(MEDIASUBTYPE_RGB24, f);
  f.formattype = FORMAT_VideoInfo;
  // The subtype-only builder left pbFormat null, so a check of the length alone would pass here
  // and then read through the null pointer.
  f.cbFormat = sizeof(VIDEOINFOHEADER);
  expectNeutral(f, 24);
}

TEST(VideoFormat, SubtypeNames) {
  // The code is packed with its first character in the lowest byte: 0x32315659 holds 0x59, 0x56,
  // 0x31, 0x32, which reads "YV12".
  auto fcc = [](DWORD code) { return GUID{code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}}; };
  auto rgb = [](DWORD data1) { return GUID{data1, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}}; };
  // The GUIDs are written out as numbers, so a wrong library constant cannot agree with itself.
  // The table is consulted before the four-character code: 0x617A7072 spells "rpza" but must give
  // "QTRpza". For codes outside the table the characters stop at the first zero byte, so
  // 0x00003859 gives "Y8" and 0 gives an empty name. A single differing field in the GUID's tail
  // is enough for "Unknown".
  const std::pair<GUID, const char*> table[] = {
      {fcc(0x32315659), "YV12"},
      {fcc(0x39555659), "YVU9"},
      {fcc(0x31313459), "Y411"},
      {fcc(0x50313459), "Y41P"},
      {fcc(0x32595559), "YUY2"},
      {fcc(0x55595659), "YVYU"},
      {fcc(0x59565955), "UYVY"},
      {fcc(0x31313259), "Y211"},
      {fcc(0x524A4C43), "CLJR"},
      {fcc(0x39304649), "IF09"},
      {fcc(0x414C5043), "CPLA"},
      {fcc(0x47504A4D), "MJPG"},
      {fcc(0x4A4D5654), "TVMJ"},
      {fcc(0x454B4157), "WAKE"},
      {fcc(0x43434643), "CFCC"},
      {fcc(0x47504A49), "IJPG"},
      {fcc(0x6D756C50), "Plum"},
      {rgb(0xE436EB78), "RGB1"},
      {rgb(0xE436EB79), "RGB4"},
      {rgb(0xE436EB7A), "RGB8"},
      {rgb(0xE436EB7B), "RGB565"},
      {rgb(0xE436EB7C), "RGB555"},
      {rgb(0xE436EB7D), "RGB24"},
      {rgb(0xE436EB7E), "RGB32"},
      {GUID{0x773C9AC0, 0x3274, 0x11D0, {0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01}}, "ARGB32"},
      {rgb(0xE436EB7F), "Overlay"},
      {rgb(0xE436EB89), "QTMovie"},
      {fcc(0x617A7072), "QTRpza"},
      {fcc(0x20636D73), "QTSmc"},
      {fcc(0x20656C72), "QTRle"},
      {fcc(0x6765706A), "QTJpeg"},
      {fcc(0x64737664), "dvsd"},
      {fcc(0x64687664), "dvhd"},
      {fcc(0x6C737664), "dvsl"},
      {rgb(0xE436EB80), "MPEG1Packet"},
      {rgb(0xE436EB81), "MPEG1Payload"},
      {GUID{0x5A9B6A40, 0x1A22, 0x11D1, {0xBA, 0xD9, 0x00, 0x60, 0x97, 0x44, 0x11, 0x1A}}, "VPVideo"},
      {GUID{0x5A9B6A41, 0x1A22, 0x11D1, {0xBA, 0xD9, 0x00, 0x60, 0x97, 0x44, 0x11, 0x1A}}, "VPVBI"},
      // Not in the table: the four-character code itself, up to a zero byte.
      {kY800, "Y800"},
      {fcc(0x00003859), "Y8"},
      {fcc(0x00000000), ""},
      // Neither in the table nor of the four-character-code form.
      {GUID{0x30303859, 0x0000, 0x0011, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}}, "Unknown"},
      {GUID{0x30303859, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x72}}, "Unknown"},
      {rgb(0xE436EB88), "Unknown"},
      {GUID_NULL, "Unknown"},
  };
  for (const auto& [subtype, name] : table) {
    CVideoFormat f;
    CVideoFormat::createVideoFormat(subtype, f);
    EXPECT_EQ(f.getSubTypeString(), name);
  }
}

}  // namespace
