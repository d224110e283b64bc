// SPDX-License-Identifier: LGPL-2.1-or-later
// Initialisation, the task allocator, BSTR and VARIANT.
#include "CountedObject.h"

#include <platform/com.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <utility>

namespace {

using orvex_test::Counted;

// The first-call state belongs to the thread, not the process: the second fresh thread must see
// S_OK again although another thread initialised before it.
TEST(ComInit, FirstCallOnEachThreadIsOkLaterCallsFalse) {
  auto firstTwo = [] {
    HRESULT first = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    HRESULT second = CoInitialize(nullptr);
    // A repeated call that answered S_FALSE still counts, so two initialisations need two of
    // these.
    CoUninitialize();
    CoUninitialize();
    return std::pair{first, second};
  };
  for (int i = 0; i < 2; ++i) {  // each fresh thread starts over
    std::pair<HRESULT, HRESULT> results;
    // Joining at once means that the results are complete before they are read, and that the two
    // threads never overlap.
    std::thread([&] { results = firstTwo(); }).join();
    EXPECT_EQ(results.first, S_OK);
    EXPECT_EQ(results.second, S_FALSE);
  }
}

TEST(TaskMemory, AllocReallocFree) {
  void* empty = CoTaskMemAlloc(0);
  EXPECT_NE(empty, nullptr) << "a zero-size block must still be a valid pointer";
  CoTaskMemFree(empty);
  // Freeing null must do nothing.
  CoTaskMemFree(nullptr);

  auto* block = static_cast<unsigned char*>(CoTaskMemAlloc(16));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 16; ++i) block[i] = static_cast<unsigned char>(i);
  // Growing from 16 to 4096 bytes may move the block, so the old pointer is overwritten and must
  // not be used again.
  block = static_cast<unsigned char*>(CoTaskMemRealloc(block, 4096));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], i) << "realloc must keep the contents";
  // The block is gone after this call, so there is no CoTaskMemFree for it; one would free it
  // twice.
  EXPECT_EQ(CoTaskMemRealloc(block, 0), nullptr) << "realloc to zero frees the block";

  // With no old block, realloc acts as a plain allocation.
  void* fresh = CoTaskMemRealloc(nullptr, 8);
  EXPECT_NE(fresh, nullptr);
  CoTaskMemFree(fresh);
}

// The expected byte counts are written with sizeof(OLECHAR), so the test holds for any character
// width: six characters are 12 bytes at two bytes each and 24 at four.
TEST(Bstr, LengthPrefixAndTerminator) {
  BSTR text = SysAllocString(L"camera");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 6u);
  EXPECT_EQ(SysStringByteLen(text), 6 * sizeof(OLECHAR));
  std::uint32_t prefix;
  // Copying the bytes reads the prefix without casting the character pointer to an integer
  // pointer.
  std::memcpy(&prefix, reinterpret_cast<const char*>(text) - sizeof(prefix), sizeof(prefix));
  EXPECT_EQ(prefix, 6 * sizeof(OLECHAR)) << "the byte count sits just before the characters";
  EXPECT_EQ(text[6], L'\0');
  SysFreeString(text);

  // An empty string is a real allocation with length 0 and a terminator, distinct from a null
  // BSTR, and it must be freed too.
  BSTR empty = SysAllocString(L"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  EXPECT_EQ(empty[0], L'\0');
  SysFreeString(empty);
}

TEST(Bstr, EmbeddedNulsAndExplicitLengths) {
  // The array has no terminator of its own, so the one found at text[5] must have been added by
  // the allocation.
  const OLECHAR source[] = {L'a', L'\0', L'b', L'\0', L'c'};
  BSTR text = SysAllocStringLen(source, 5);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 5u);
  // A comparison that stops at the first nul would only check the leading 'a'; wmemcmp covers all
  // five characters.
  EXPECT_EQ(std::wmemcmp(text, source, 5), 0);
  EXPECT_EQ(text[5], L'\0');
  SysFreeString(text);

  // Only the first three characters are taken, and the terminator stands where the source has 'd'.
  BSTR part = SysAllocStringLen(L"abcdef", 3);
  EXPECT_EQ(std::wstring(part, SysStringLen(part)), L"abc");
  EXPECT_EQ(part[3], L'\0');
  SysFreeString(part);

  BSTR zeroed = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(SysStringLen(zeroed), 4u);
  // The loop runs to index 4 inclusive to cover the terminator after the four zeroed characters.
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(zeroed[i], L'\0');
  SysFreeString(zeroed);
}

TEST(Bstr, NullIsAcceptedEverywhere) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST(Variant, ClearFreesTextAndReleasesReference) {
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(VariantClear(&v), S_OK);

  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(L"owned");  // AddressSanitizer reports it if Clear leaks it
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);

  std::atomic<int> destroyed{0};
  auto object = platform::makeComObject<Counted>(&destroyed);
  v.vt = VT_UNKNOWN;
  v.punkVal = object.get();
  // The variant needs a reference of its own, because VariantClear will release one. With the
  // smart pointer's that makes 2, and 1 after the clear.
  object->AddRef();
  ASSERT_EQ(object->refs(), 2u);
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(object->refs(), 1u);
  EXPECT_EQ(v.vt, VT_EMPTY);

  v.vt = VT_UNKNOWN;
  v.punkVal = nullptr;
  EXPECT_EQ(VariantClear(&v), S_OK) << "a null interface is nothing to release";
  EXPECT_EQ(destroyed, 0);
}

TEST(Variant, ClearRefusesUnknownType) {
  VARIANT v;
  VariantInit(&v);
  v.vt = 0x7FF;
  v.lVal = 42;
  EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
  EXPECT_EQ(v.vt, 0x7FF) << "an unknown value is left alone";
  EXPECT_EQ(VariantClear(nullptr), E_POINTER);
}

// Text must be duplicated, while an interface pointer is shared with one more reference. The
// sources and destinations are reused between the parts, so each part clears what it owns.
TEST(Variant, CopyIsDeep) {
  VARIANT src;
  VariantInit(&src);
  // The nul in the middle shows whether the copy goes by the stored length: it must give 3
  // characters, where stopping at a nul would give 1.
  const OLECHAR chars[] = {L'x', L'\0', L'y'};
  src.vt = VT_BSTR;
  src.bstrVal = SysAllocStringLen(chars, 3);

  VARIANT dest;
  VariantInit(&dest);
  dest.vt = VT_BSTR;
  dest.bstrVal = SysAllocString(L"replaced");  // must be freed by the copy
  ASSERT_EQ(VariantCopy(&dest, &src), S_OK);
  EXPECT_EQ(dest.vt, VT_BSTR);
  EXPECT_NE(dest.bstrVal, src.bstrVal);
  ASSERT_EQ(SysStringLen(dest.bstrVal), 3u);
  EXPECT_EQ(std::wmemcmp(dest.bstrVal, chars, 3), 0);
  // Clearing the source first makes the next check read memory that only the copy can own.
  VariantClear(&src);
  EXPECT_EQ(dest.bstrVal[2], L'y') << "the copy outlives its source";
  VariantClear(&dest);

  auto object = platform::makeComObject<Counted>();
  src.vt = VT_UNKNOWN;
  src.punkVal = object.get();
  object->AddRef();
  ASSERT_EQ(VariantCopy(&dest, &src), S_OK);
  EXPECT_EQ(dest.punkVal, object.get());
  // One reference each for the smart pointer, src and dest.
  EXPECT_EQ(object->refs(), 3u);
  VariantClear(&dest);
  VariantClear(&src);
  EXPECT_EQ(object->refs(), 1u);

  src.vt = VT_I4;
  src.lVal = -7;
  ASSERT_EQ(VariantCopy(&dest, &src), S_OK);
  EXPECT_EQ(dest.vt, VT_I4);
  EXPECT_EQ(dest.lVal, -7);
}

TEST(Variant, CopyOfSameObjectKeepsItAlive) {
  // dest holds the only counted reference; copying the same pointer over it must not free it.
  std::atomic<int> destroyed{0};
  auto* object = new Counted(&destroyed);  // its first reference goes to dest
  VARIANT dest;
  VariantInit(&dest);
  dest.vt = VT_UNKNOWN;
  dest.punkVal = object;
  // This is a plain struct copy that adds no reference, so src must not be cleared; that would
  // release the object a second time.
  VARIANT src = dest;  // a borrowed view of the same pointer
  // The count has to go from 1 to 2 and back to 1. Releasing the old value before taking the new
  // reference would reach 0 and destroy the object in the middle of the copy.
  ASSERT_EQ(VariantCopy(&dest, &src), S_OK);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(object->refs(), 1u);
  VariantClear(&dest);
  EXPECT_EQ(destroyed, 1);
}

TEST(Variant, CopyRefusesBadArguments) {
  VARIANT src;
  VariantInit(&src);
  src.vt = 0x7FF;
  VARIANT dest;
  VariantInit(&dest);
  dest.vt = VT_I4;
  dest.lVal = 5;
  // The source type has to be refused before dest is cleared, otherwise the 5 stored there would
  // be lost.
  EXPECT_EQ(VariantCopy(&dest, &src), DISP_E_BADVARTYPE);
  EXPECT_EQ(dest.vt, VT_I4) << "a failed copy leaves dest as it was";
  EXPECT_EQ(dest.lVal, 5);
  EXPECT_EQ(VariantCopy(nullptr, &dest), E_POINTER);
  EXPECT_EQ(VariantCopy(&dest, nullptr), E_POINTER);
}

}  // namespace
