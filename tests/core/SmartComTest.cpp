// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/smart_com.h>

#include <platform/comobject.h>
#include <platform/storage.h>

#include <gtest/gtest.h>

namespace {

// A platform object whose reference count the test can read.
class Counted : public platform::ComObject<IPersist> {
 public:
  HRESULT GetClassID(CLSID* id) override {
    *id = GUID_NULL;
    return S_OK;
  }
  // Release returns the count that remains, so taking a reference and giving it back reads the
  // count without changing it.
  ULONG refs() {
    AddRef();
    return Release();
  }
};

TEST(SmartCom, NullHolderMakesNoCalls) {
  smart_com<IPersist> empty;
  EXPECT_TRUE(empty.isNull());
  smart_com<IPersist> fromNull(static_cast<IPersist*>(nullptr));
  smart_com<IPersist> copy(fromNull);
  EXPECT_FALSE(copy);
}

TEST(SmartCom, ConstructionAndCopyAddReferencesAndDestructionReleases) {
  auto object = platform::makeComObject<Counted>();
  ASSERT_EQ(object->refs(), 1u);
  {
    smart_com<IPersist> a(object.get());
    EXPECT_EQ(object->refs(), 2u);
    smart_com<IPersist> b(a);
    EXPECT_EQ(object->refs(), 3u);
    smart_com<IPersist> c;
    c = b;
    // Four references: the test's own holder, a, b and c.
    EXPECT_EQ(object->refs(), 4u);
    const auto& same = c;  // through a reference, as self-assignment happens in real code
    c = same;
    // Assigning a holder to itself must neither lose nor add a reference.
    EXPECT_EQ(object->refs(), 4u);
    c = smart_com<IPersist>();
    EXPECT_EQ(object->refs(), 3u);
  }
  EXPECT_EQ(object->refs(), 1u);
}

TEST(SmartCom, OutParameterAdoptsWithoutExtraReference) {
  auto object = platform::makeComObject<Counted>();
  smart_com<IPersist> holder;
  ASSERT_EQ(object->QueryInterface(IID_IPersist, holder.putVoid()), S_OK);
  // QueryInterface has already added the reference that the holder takes over; another AddRef in
  // the holder would make this 3.
  EXPECT_EQ(object->refs(), 2u);
  smart_com<IUnknown> unknown = holder.query<IUnknown>();
  EXPECT_EQ(object->refs(), 3u);
  // An interface the object does not support gives a null holder.
  EXPECT_TRUE(holder.query<IMoniker>().isNull());
  // put() on a holder that still holds something releases it first.
  ASSERT_EQ(object->QueryInterface(IID_IPersist, holder.putVoid()), S_OK);
  // Still the test's holder, this holder and unknown. Had the old reference not been released, the
  // count would be 4.
  EXPECT_EQ(object->refs(), 3u);
}

}  // namespace
