// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/MediaTypeImpl.h>

#include "MediaTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>

namespace {

using Orvex::CMediaTypeImpl;
using namespace media_test;

// A media type with a four-byte block and a pUnk, as a filter would hand one out.
class MediaTypeWithContents : public ::testing::Test {
 protected:
  // `unk` starts with the one reference its ComPtr holds, and `source` takes raw pointers without
  // AddRef. In these tests a count above one therefore comes from the library's copies.
  void SetUp() override {
    unk = platform::makeComObject<CountingUnknown>(&destroyed);
    source = rawType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo);
    source.lSampleSize = 1234;
    source.cbFormat = sizeof(bytes);
    source.pbFormat = bytes.data();
    source.pUnk = unk.get();
  }

  // Declared before `unk` because members are destroyed in reverse order: if the fixture drops the
  // last reference, the CountingUnknown destructor still writes to a live flag.
  bool destroyed = false;
  platform::ComPtr<CountingUnknown> unk;
  std::array<BYTE, 4> bytes{1, 2, 3, 4};
  AM_MEDIA_TYPE source{};  // borrows `bytes` and `unk`; owns nothing
};

TEST(MediaTypeImpl, DefaultState) {
  CMediaTypeImpl mt;
  EXPECT_EQ(mt.majortype, GUID_NULL);
  EXPECT_EQ(mt.subtype, GUID_NULL);
  EXPECT_EQ(mt.formattype, GUID_NULL);
  // The one default that is not zero, so clearing the structure would not be enough to reach this
  // state.
  EXPECT_EQ(mt.bFixedSizeSamples, TRUE);
  EXPECT_EQ(mt.bTemporalCompression, FALSE);
  EXPECT_EQ(mt.lSampleSize, 0u);
  EXPECT_EQ(mt.pUnk, nullptr);
  EXPECT_EQ(mt.cbFormat, 0u);
  EXPECT_EQ(mt.pbFormat, nullptr);
  EXPECT_FALSE(mt.isValid());
  EXPECT_TRUE(mt == CMediaTypeImpl());
  // GUID_NULL on one side matches anything on the other.
  EXPECT_TRUE(mt.equal_partially(rawType(MEDIATYPE_Audio, MEDIASUBTYPE_RGB24)));
  EXPECT_TRUE(mt.equal_partially(CMediaTypeImpl(rawType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2))));
}

// The first type has a null subtype and still passes; the second has a subtype and a format type
// but fails for want of a major type.
TEST(MediaTypeImpl, IsValidLooksAtTheMajorTypeOnly) {
  EXPECT_TRUE(CMediaTypeImpl(rawType(MEDIATYPE_Video, GUID_NULL)).isValid());
  EXPECT_FALSE(CMediaTypeImpl(rawType(GUID_NULL, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo)).isValid());
}

// `a` and `b` differ in format type, both flags, sample size and block, yet must compare equal.
// The negative checks then change one GUID at a time, against both the plain structure and the
// wrapper.
TEST(MediaTypeImpl, EqualityComparesMajorTypeAndSubtypeOnly) {
  CMediaTypeImpl a(rawType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo));
  AM_MEDIA_TYPE other = rawType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo2);
  BYTE block[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  other.bFixedSizeSamples = FALSE;
  other.bTemporalCompression = TRUE;
  other.lSampleSize = 77;
  other.cbFormat = sizeof(block);
  other.pbFormat = block;
  CMediaTypeImpl b(other);
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a == other);
  // With AM_MEDIA_TYPE on the left, a member of CMediaTypeImpl can be picked only by the C++20
  // rule that tries == with its operands reversed.
  EXPECT_TRUE(other == a);  // the member, with the operands swapped

  GUID nearlyRgb24 = MEDIASUBTYPE_RGB24;
  // Flips a single bit in the last byte, so a comparison that stopped one byte early would still
  // report a match.
  nearlyRgb24.Data4[7] ^= 1;  // all sixteen bytes count
  EXPECT_FALSE(a == rawType(MEDIATYPE_Video, nearlyRgb24));
  EXPECT_FALSE(a == CMediaTypeImpl(rawType(MEDIATYPE_Video, nearlyRgb24)));
  EXPECT_FALSE(a == rawType(MEDIATYPE_Audio, MEDIASUBTYPE_RGB24));
  EXPECT_FALSE(a == CMediaTypeImpl(rawType(MEDIATYPE_Audio, MEDIASUBTYPE_RGB24)));
}

// Major type and subtype are judged separately, and both must match or have a null on one side.
// Case 4 shows this: the null subtype matches RGB24, but Video against Audio still makes the
// result false.
TEST(MediaTypeImpl, EqualPartiallyTreatsNullAsWildcard) {
  struct Case {
    GUID aMajor, aSub, bMajor, bSub;
    bool expected;
  };
  const Case cases[] = {
      {MEDIATYPE_Video, GUID_NULL, MEDIATYPE_Video, MEDIASUBTYPE_RGB24, true},
      {MEDIATYPE_Video, MEDIASUBTYPE_RGB8, MEDIATYPE_Video, MEDIASUBTYPE_RGB24, false},
      {GUID_NULL, MEDIASUBTYPE_RGB24, MEDIATYPE_Audio, MEDIASUBTYPE_RGB24, true},
      {MEDIATYPE_Video, MEDIASUBTYPE_RGB24, MEDIATYPE_Audio, MEDIASUBTYPE_RGB24, false},
      {MEDIATYPE_Video, MEDIASUBTYPE_RGB24, MEDIATYPE_Audio, GUID_NULL, false},
      {MEDIATYPE_Video, MEDIASUBTYPE_RGB24, MEDIATYPE_Video, MEDIASUBTYPE_RGB24, true},
      {GUID_NULL, GUID_NULL, MEDIATYPE_Video, MEDIASUBTYPE_YUY2, true},
  };
  for (const Case& c : cases) {
    // The index comes from the address of `c`, so the loop must iterate by reference; a copy would
    // not lie inside `cases`.
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    // Format types differ on purpose: they must not take part.
    CMediaTypeImpl a(rawType(c.aMajor, c.aSub, FORMAT_VideoInfo));
    AM_MEDIA_TYPE b = rawType(c.bMajor, c.bSub, FORMAT_VideoInfo2);
    EXPECT_EQ(a.equal_partially(b), c.expected);
    EXPECT_EQ(a.equal_partially(CMediaTypeImpl(b)), c.expected);
    EXPECT_EQ(CMediaTypeImpl(b).equal_partially(a), c.expected);  // symmetric
  }
}

// Follows the count through nested lifetimes: 1 for the fixture, 2 with `first`, 4 with
// `temporary` and `second`, 3 once `temporary` is gone, and 1 after `second` is deleted and
// `first` leaves scope.
TEST_F(MediaTypeWithContents, CopyOwnsItsOwnBlockAndReference) {
  auto check = [&](const CMediaTypeImpl& copy) {
    EXPECT_EQ(copy.majortype, MEDIATYPE_Video);
    EXPECT_EQ(copy.subtype, MEDIASUBTYPE_RGB24);
    EXPECT_EQ(copy.formattype, FORMAT_VideoInfo);
    EXPECT_EQ(copy.lSampleSize, 1234u);
    EXPECT_EQ(copy.pUnk, unk.get());
    // ASSERT_EQ returns from the lambda only. That keeps memcmp below from running on a block of
    // another size, while the test itself carries on.
    ASSERT_EQ(copy.cbFormat, bytes.size());
    EXPECT_NE(copy.pbFormat, bytes.data());
    EXPECT_EQ(std::memcmp(copy.pbFormat, bytes.data(), bytes.size()), 0);
  };
  {
    CMediaTypeImpl first(source);  // from the platform structure
    EXPECT_EQ(refCount(unk.get()), 2u);
    check(first);
    CMediaTypeImpl* second = nullptr;
    {
      CMediaTypeImpl temporary(first);
      // Allocated with new so that it outlives the inner scope that destroys `temporary`.
      second = new CMediaTypeImpl(temporary);  // from a copy that then goes away
      EXPECT_EQ(refCount(unk.get()), 4u);
      EXPECT_NE(temporary.pbFormat, first.pbFormat);
    }
    EXPECT_EQ(refCount(unk.get()), 3u);
    check(*second);  // the sanitizer would report a block shared with `temporary`
    delete second;
  }
  EXPECT_EQ(refCount(unk.get()), 1u);
  // Drops the last reference. The flag can only turn true here if no copy has left an extra one
  // behind.
  unk.reset();
  EXPECT_TRUE(destroyed);
}

// Both targets begin with a 16-byte block and a reference to `oldUnk`, then take over a 4-byte
// block and a reference to `unk`. The old count must fall from 3 to 1 and the new one rise from 1
// to 3.
TEST_F(MediaTypeWithContents, AssignmentReleasesTheOldContents) {
  bool oldDestroyed = false;
  AM_MEDIA_TYPE oldRaw = rawType(MEDIATYPE_Audio, GUID_NULL);
  BYTE oldBytes[16] = {};
  oldRaw.cbFormat = sizeof(oldBytes);
  oldRaw.pbFormat = oldBytes;
  {
    auto oldUnk = platform::makeComObject<CountingUnknown>(&oldDestroyed);
    oldRaw.pUnk = oldUnk.get();
    CMediaTypeImpl target(oldRaw);
    CMediaTypeImpl again(oldRaw);
    EXPECT_EQ(refCount(oldUnk.get()), 3u);

    target = source;                 // AM_MEDIA_TYPE twin
    // The temporary holds its own reference only until the end of this statement, so it does not
    // show in the counts below.
    again = CMediaTypeImpl(source);  // CMediaTypeImpl twin
    EXPECT_EQ(refCount(oldUnk.get()), 1u);
    EXPECT_EQ(refCount(unk.get()), 3u);
    for (const CMediaTypeImpl* mt : {&target, &again}) {
      EXPECT_EQ(mt->majortype, MEDIATYPE_Video);
      ASSERT_EQ(mt->cbFormat, bytes.size());
      EXPECT_EQ(std::memcmp(mt->pbFormat, bytes.data(), bytes.size()), 0);
    }
    EXPECT_NE(target.pbFormat, again.pbFormat);
  }
  EXPECT_TRUE(oldDestroyed);
  EXPECT_EQ(refCount(unk.get()), 1u);
}

// Assignment that released first and copied afterwards would read a block it had just freed. The
// unchanged pointer also shows that the block is not reallocated.
TEST_F(MediaTypeWithContents, SelfAssignmentKeepsBlockAndReference) {
  CMediaTypeImpl mt(source);
  BYTE* block = mt.pbFormat;
  CMediaTypeImpl& alias = mt;
  mt = alias;
  // The cast selects the overload for the platform structure, whose argument is then the base part
  // of `mt` itself.
  mt = static_cast<const AM_MEDIA_TYPE&>(mt);
  EXPECT_EQ(mt.pbFormat, block);
  EXPECT_EQ(mt.cbFormat, bytes.size());
  EXPECT_EQ(std::memcmp(mt.pbFormat, bytes.data(), bytes.size()), 0);
  EXPECT_EQ(mt.pUnk, unk.get());
  EXPECT_EQ(refCount(unk.get()), 2u);
}

// `cbFormat` decides ownership: with a size of zero the pointer is copied as it stands, so `a`,
// `b` and `c` all hold the same address and neither assignment nor destruction may free it.
TEST(MediaTypeImpl, PointerWithoutSizeIsCarriedAndNeverFreed) {
  // A stack buffer: freeing it would be reported by the sanitizer.
  BYTE notOwned[4] = {5, 6, 7, 8};
  AM_MEDIA_TYPE raw = rawType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24);
  raw.cbFormat = 0;
  raw.pbFormat = notOwned;
  {
    CMediaTypeImpl a(raw);
    CMediaTypeImpl b(a);
    CMediaTypeImpl c;
    c = b;
    EXPECT_EQ(a.pbFormat, notOwned);
    EXPECT_EQ(b.pbFormat, notOwned);
    EXPECT_EQ(c.pbFormat, notOwned);
    EXPECT_EQ(c.cbFormat, 0u);
    c = CMediaTypeImpl();  // release step of assignment
    EXPECT_EQ(c.pbFormat, nullptr);
  }
  EXPECT_EQ(notOwned[0], 5);
}

// A size of 88 with no pointer is reset to 0 in the copy, so a reader can rely on a non-zero size
// meaning that a block exists.
TEST(MediaTypeImpl, BlockClaimedWithoutPointerIsDropped) {
  auto unk = platform::makeComObject<CountingUnknown>();
  AM_MEDIA_TYPE raw = rawType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo);
  raw.cbFormat = 88;
  raw.pbFormat = nullptr;
  raw.pUnk = unk.get();
  {
    CMediaTypeImpl mt(raw);
    EXPECT_EQ(mt.cbFormat, 0u);
    EXPECT_EQ(mt.pbFormat, nullptr);
    EXPECT_EQ(refCount(unk.get()), 2u);  // still its own reference
  }
  EXPECT_EQ(refCount(unk.get()), 1u);
}

TEST_F(MediaTypeWithContents, StaticHelpers) {
  // copyMediaType overwrites the destination without releasing it.
  auto other = platform::makeComObject<CountingUnknown>();
  AM_MEDIA_TYPE dest = rawType(MEDIATYPE_Audio, GUID_NULL);
  dest.pUnk = other.get();
  CMediaTypeImpl::copyMediaType(dest, source);
  // `dest` never added a reference for `other`, so a release during the copy would have taken this
  // count to zero and destroyed the object.
  EXPECT_EQ(refCount(other.get()), 1u);
  EXPECT_EQ(refCount(unk.get()), 2u);
  EXPECT_EQ(dest.majortype, MEDIATYPE_Video);
  ASSERT_EQ(dest.cbFormat, bytes.size());
  EXPECT_NE(dest.pbFormat, bytes.data());

  // A copy that went ahead would raise the count to 3 and lose the only pointer to the first
  // block.
  CMediaTypeImpl::copyMediaType(dest, dest);  // onto itself: nothing happens
  EXPECT_EQ(refCount(unk.get()), 2u);

  CMediaTypeImpl::freeMediaType(dest);
  EXPECT_EQ(dest.cbFormat, 0u);
  EXPECT_EQ(dest.pbFormat, nullptr);
  EXPECT_EQ(dest.pUnk, nullptr);
  EXPECT_EQ(dest.majortype, MEDIATYPE_Video);  // only the owned parts are touched
  EXPECT_EQ(refCount(unk.get()), 1u);

  // deleteMediaType takes a structure the task allocator made, as the platform's are.
  auto* allocated = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  // CoTaskMemAlloc does not clear its memory, so the destination holds indeterminate values. This
  // works only because copyMediaType does not release what was there before.
  CMediaTypeImpl::copyMediaType(*allocated, source);
  EXPECT_EQ(refCount(unk.get()), 2u);
  CMediaTypeImpl::deleteMediaType(allocated);
  EXPECT_EQ(refCount(unk.get()), 1u);
  CMediaTypeImpl::deleteMediaType(nullptr);
}

// The expected text form: each line followed by a newline, nothing else.
std::wstring textLines(std::initializer_list<std::wstring> lines) {
  std::wstring text;
  for (const std::wstring& line : lines) text += line + L"\n";
  return text;
}

TEST(MediaTypeImplText, DefaultObject) {
  std::wostringstream out;
  CMediaTypeImpl mt;
  out << mt;
  // How a null pointer is printed depends on the standard library, so the expected text is made
  // with the same kind of stream.
  const std::wstring null = pointerText(nullptr);
  EXPECT_EQ(out.str(), textLines({
                           L"<AM_MEDIA_TYPE>",
                           L"<majortype guid=\"{00000000-0000-0000-0000-000000000000}\"/>",
                           L"<subtype guid=\"{00000000-0000-0000-0000-000000000000}\"/>",
                           L"<bFixedSizeSamples value=\"1\"/>",
                           L"<bTemporalCompression value=\"0\"/>",
                           L"<lSampleSize value=\"0\"/>",
                           L"<formattype guid=\"{00000000-0000-0000-0000-000000000000}\"/>",
                           L"<pUnk value=\"" + null + L"\"/>",
                           L"<cbFormat value=\"0\"/>",
                           L"<pbFormat ptr=\"" + null + L"\"/>",
                           L"</AM_MEDIA_TYPE>",
                       }));
}

TEST(MediaTypeImplText, FieldValuesAndPointersNotContents) {
  auto unk = platform::makeComObject<CountingUnknown>();
  // Printable bytes with a terminator: written as text if pbFormat were taken for a string.
  BYTE block[4] = {'a', 'b', 'c', 0};
  AM_MEDIA_TYPE mt = rawType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo);
  mt.bFixedSizeSamples = FALSE;
  // BOOL is an integer type, and the text must show the stored -1 instead of turning it into 1.
  mt.bTemporalCompression = -1;
  // The largest 32-bit value must come out as 4294967295; written as signed it would read -1.
  mt.lSampleSize = 0xFFFFFFFFu;
  mt.pUnk = unk.get();
  mt.cbFormat = sizeof(block);
  mt.pbFormat = block;
  std::wostringstream out;
  out << L"before|";
  // The result must be the very stream passed in, so that calls can be chained. The text already
  // in it stays in front, with no separator added.
  EXPECT_EQ(&Orvex::operator<<(out, mt), &out);
  // The cast gives the address as `pUnk` stores it, since a pointer to a derived class need not
  // equal the pointer to its base.
  const std::wstring unkText = pointerText(static_cast<IUnknown*>(unk.get()));
  // GUID fields are padded with zeros and use upper-case hex, as in 05589F80. The block appears
  // only as its size, 4, and its address.
  EXPECT_EQ(out.str(), L"before|" + textLines({
                                        L"<AM_MEDIA_TYPE>",
                                        L"<majortype guid=\"{73646976-0000-0010-8000-00AA00389B71}\"/>",
                                        L"<subtype guid=\"{32595559-0000-0010-8000-00AA00389B71}\"/>",
                                        L"<bFixedSizeSamples value=\"0\"/>",
                                        L"<bTemporalCompression value=\"-1\"/>",
                                        L"<lSampleSize value=\"4294967295\"/>",
                                        L"<formattype guid=\"{05589F80-C356-11CE-BF01-00AA0055595A}\"/>",
                                        L"<pUnk value=\"" + unkText + L"\"/>",
                                        L"<cbFormat value=\"4\"/>",
                                        L"<pbFormat ptr=\"" + pointerText(block) + L"\"/>",
                                        L"</AM_MEDIA_TYPE>",
                                    }));
}

}  // namespace
