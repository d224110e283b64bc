// SPDX-License-Identifier: LGPL-2.1-or-later
// QueryInterface over an interface chain and reference counting from several threads.
#include "CountedObject.h"
#include "TestGuids.h"

#include <platform/comobject.h>
#include <platform/devenum.h>
#include <platform/registry.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using orvex_test::Counted;
using platform::ComPtr;

// The entry goes straight to createEntryMoniker and is not registered by this helper, so there is
// nothing to remove afterwards. EXPECT is used because ASSERT cannot return from a non-void
// function; a caller should check the pointer.
ComPtr<IMoniker> makeMoniker() {
  ComPtr<IMoniker> moniker;
  auto entry = platform::makeCategoryEntry(orvex_test::uniqueGuid(), orvex_test::uniqueGuid(), L"Chain");
  EXPECT_EQ(platform::createEntryMoniker(orvex_test::uniqueGuid(), entry, moniker.put()), S_OK);
  return moniker;
}

TEST(ComObject, MonikerAnswersItsWholeChainWithOneIdentity) {
  ComPtr<IMoniker> moniker = makeMoniker();
  ASSERT_TRUE(moniker);

  ComPtr<IUnknown> unknown;
  ASSERT_EQ(moniker->QueryInterface(IID_IUnknown, unknown.putVoid()), S_OK);
  ComPtr<IPersist> persist;
  ASSERT_EQ(moniker->QueryInterface(IID_IPersist, persist.putVoid()), S_OK);
  ComPtr<IMoniker> again;
  // The way back up, from the base interface to the derived one, must lead to the same object.
  ASSERT_EQ(persist->QueryInterface(IID_IMoniker, again.putVoid()), S_OK);
  EXPECT_EQ(again.get(), moniker.get());

  // Identity: IUnknown asked through any interface is the same pointer.
  ComPtr<IUnknown> viaPersist;
  ASSERT_EQ(persist->QueryInterface(IID_IUnknown, viaPersist.putVoid()), S_OK);
  EXPECT_EQ(viaPersist.get(), unknown.get());
  // The plain C++ conversion has to give the same address as QueryInterface, so callers may
  // compare either.
  EXPECT_EQ(static_cast<IUnknown*>(moniker.get()), unknown.get());

  // Starting from zero makes the later comparison with GUID_NULL fail if nothing was written.
  CLSID clsid{};
  EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_NE(clsid, GUID_NULL);
}

TEST(ComObject, UnknownInterfaceIsRefusedWithNullOut) {
  ComPtr<IMoniker> moniker = makeMoniker();
  // The first three are interfaces that other platform objects offer, the last is an id nobody
  // knows; both kinds must get the same refusal.
  const IID refused[] = {IID_IPropertyBag, IID_IEnumMoniker, IID_ICreateDevEnum, orvex_test::uniqueGuid()};
  for (const IID& iid : refused) {
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(moniker->QueryInterface(iid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(moniker->QueryInterface(IID_IMoniker, nullptr), E_POINTER);
}

TEST(ComObject, QueryInterfaceAddsOneReference) {
  auto object = platform::makeComObject<Counted>();
  ASSERT_EQ(object->refs(), 1u);
  {
    // The inner scope ends the queried pointer's life, so the count can be seen going from 1 to 2
    // and back to 1.
    ComPtr<IPersist> persist;
    ASSERT_EQ(object->QueryInterface(IID_IPersist, persist.putVoid()), S_OK);
    EXPECT_EQ(object->refs(), 2u);
    void* none = nullptr;
    object->QueryInterface(IID_IMoniker, &none);
    EXPECT_EQ(object->refs(), 2u) << "a refused query must not add a reference";
  }
  EXPECT_EQ(object->refs(), 1u);
}

// Eight threads of 20000 rounds each take and drop two references per round, one by constructing
// held and one by the query. A lost update would show as a wrong final count, an early destruction
// or a missing one.
TEST(ComObject, ReferenceCountIsAtomicAcrossThreads) {
  std::atomic<int> destroyed{0};
  auto* object = new Counted(&destroyed);
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    object->AddRef();  // each thread owns one reference and drops it at the end
    threads.emplace_back([object] {
      for (int i = 0; i < kRounds; ++i) {
        ComPtr<IPersist> held(object);
        ComPtr<IUnknown> queried;
        held->QueryInterface(IID_IUnknown, queried.putVoid());
      }
      object->Release();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(destroyed, 0);
  // The thread references are all dropped by now, which leaves the one that came with the new
  // object.
  EXPECT_EQ(object->refs(), 1u);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(destroyed, 1) << "the last Release destroys the object exactly once";
}

}  // namespace
