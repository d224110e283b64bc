// SPDX-License-Identifier: LGPL-2.1-or-later
// The platform's media-type helpers, and that they and the library's helpers can free each
// other's results.
#include <Orvex/MediaTypeImpl.h>

#include "MediaTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Orvex::CMediaTypeImpl;
using namespace media_test;

class PlatformMediaType : public ::testing::Test {
 protected:
  void SetUp() override {
    unk = platform::makeComObject<CountingUnknown>(&destroyed);
    source = rawType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo);
    source.lSampleSize = 42;
    source.cbFormat = sizeof(bytes);
    source.pbFormat = bytes;
    source.pUnk = unk.get();
  }
  void TearDown() override {
    EXPECT_EQ(refCount(unk.get()), 1u) << "a reference leaked or was dropped twice";
    unk.reset();
    EXPECT_TRUE(destroyed);
  }

  bool destroyed = false;
  platform::ComPtr<CountingUnknown> unk;
  BYTE bytes[6] = {1, 2, 3, 4, 5, 6};
  AM_MEDIA_TYPE source{};  // borrows; owns nothing
};

TEST_F(PlatformMediaType, CopyIsDeepAndFreeReleases) {
  AM_MEDIA_TYPE copy{};
  ASSERT_EQ(CopyMediaType(&copy, &source), S_OK);
  EXPECT_EQ(copy.subtype, MEDIASUBTYPE_YUY2);
  EXPECT_EQ(copy.formattype, FORMAT_VideoInfo);
  EXPECT_EQ(copy.lSampleSize, 42u);
  ASSERT_EQ(copy.cbFormat, sizeof(bytes));
  EXPECT_NE(copy.pbFormat, bytes);
  EXPECT_EQ(std::memcmp(copy.pbFormat, bytes, sizeof(bytes)), 0);
  EXPECT_EQ(refCount(unk.get()), 2u);

  EXPECT_EQ(CopyMediaType(&copy, &copy), S_OK);  // onto itself: unchanged
  EXPECT_EQ(refCount(unk.get()), 2u);

  FreeMediaType(copy);
  EXPECT_EQ(copy.cbFormat, 0u);
  EXPECT_EQ(copy.pbFormat, nullptr);
  EXPECT_EQ(copy.pUnk, nullptr);
  EXPECT_EQ(copy.subtype, MEDIASUBTYPE_YUY2);
  FreeMediaType(copy);  // a second time finds nothing to free
}

TEST_F(PlatformMediaType, PointerWithoutSizeIsCarriedNotFreed) {
  source.cbFormat = 0;  // bytes is on the stack: freeing it would be reported
  AM_MEDIA_TYPE copy{};
  ASSERT_EQ(CopyMediaType(&copy, &source), S_OK);
  EXPECT_EQ(copy.pbFormat, bytes);
  FreeMediaType(copy);
  EXPECT_EQ(copy.pbFormat, bytes);
}

TEST_F(PlatformMediaType, BadArguments) {
  AM_MEDIA_TYPE copy{};
  EXPECT_EQ(CopyMediaType(nullptr, &source), E_POINTER);
  EXPECT_EQ(CopyMediaType(&copy, nullptr), E_POINTER);
  EXPECT_EQ(CreateMediaType(nullptr), nullptr);
  DeleteMediaType(nullptr);

  // A block claimed without a pointer: no block, but a balanced reference.
  source.pbFormat = nullptr;
  EXPECT_EQ(CopyMediaType(&copy, &source), E_POINTER);
  EXPECT_EQ(copy.cbFormat, 0u);
  EXPECT_EQ(copy.pbFormat, nullptr);
  EXPECT_EQ(refCount(unk.get()), 2u);
  FreeMediaType(copy);
  EXPECT_EQ(CreateMediaType(&source), nullptr);
}

TEST_F(PlatformMediaType, CreateAndDelete) {
  AM_MEDIA_TYPE* created = CreateMediaType(&source);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->subtype, MEDIASUBTYPE_YUY2);
  ASSERT_EQ(created->cbFormat, sizeof(bytes));
  EXPECT_EQ(std::memcmp(created->pbFormat, bytes, sizeof(bytes)), 0);
  EXPECT_EQ(refCount(unk.get()), 2u);
  DeleteMediaType(created);
  EXPECT_EQ(refCount(unk.get()), 1u);
}

TEST_F(PlatformMediaType, LibraryAndPlatformHelpersShareTheAllocator) {
  // What the platform hands out, the library frees, and the other way round.
  CMediaTypeImpl::deleteMediaType(CreateMediaType(&source));
  EXPECT_EQ(refCount(unk.get()), 1u);

  auto* allocated = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  CMediaTypeImpl::copyMediaType(*allocated, source);
  DeleteMediaType(allocated);
  EXPECT_EQ(refCount(unk.get()), 1u);

  CMediaTypeImpl owned(source);
  AM_MEDIA_TYPE copy{};
  ASSERT_EQ(CopyMediaType(&copy, &owned), S_OK);
  EXPECT_NE(copy.pbFormat, owned.pbFormat);
  CMediaTypeImpl::freeMediaType(copy);
}

}  // namespace
