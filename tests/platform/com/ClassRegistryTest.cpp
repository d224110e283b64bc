// SPDX-License-Identifier: LGPL-2.1-or-later
// The class registry and CoCreateInstance.
#include "CountedObject.h"
#include "TestGuids.h"

#include <platform/com.h>
#include <platform/devenum.h>
#include <platform/registry.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using orvex_test::Counted;
using orvex_test::uniqueGuid;
using platform::ComPtr;

// A factory that makes Counted objects and counts its calls.
platform::ClassFactory countedFactory(std::atomic<int>* calls = nullptr) {
  // The temporary from makeComObject owns the first reference and QueryInterface adds the
  // caller's. When the temporary goes, a granted query leaves exactly one reference, and a refused
  // one leaves none, so the object is destroyed. The counter is captured as a plain pointer and
  // must outlive the registration.
  return [calls](REFIID riid, void** ppv) {
    // Counted before the object is made, so a creation whose QueryInterface is refused still
    // counts as a call.
    if (calls) ++*calls;
    return platform::makeComObject<Counted>()->QueryInterface(riid, ppv);
  };
}

// Registers a class for the duration of a test.
class ClassRegistryTest : public ::testing::Test {
 protected:
  // S_OK also proves that the class id was new, because replacing an existing registration answers
  // S_FALSE.
  void SetUp() override { ASSERT_EQ(platform::registerClass(clsid_, L"Test Class", countedFactory(&calls_)), S_OK); }
  // The registered factory points at calls_, so it has to leave the registry before the fixture is
  // destroyed. A test that has already unregistered the class only causes an ignored S_FALSE here.
  void TearDown() override { platform::unregisterClass(clsid_); }

  // GoogleTest builds a new fixture object for each test, so each one works on its own class id.
  const CLSID clsid_ = uniqueGuid();
  std::atomic<int> calls_{0};
};

TEST_F(ClassRegistryTest, CreatesRegisteredClass) {
  ComPtr<IPersist> persist;
  ASSERT_EQ(CoCreateInstance(clsid_, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, persist.putVoid()), S_OK);
  ASSERT_TRUE(persist);
  EXPECT_EQ(calls_, 1);
  ComPtr<IUnknown> unknown;
  EXPECT_EQ(CoCreateInstance(clsid_, nullptr, CLSCTX_ALL, IID_IUnknown, unknown.putVoid()), S_OK);
  // The first object is still held by persist, so its address cannot have been reused and
  // different pointers really mean different objects.
  EXPECT_NE(unknown.get(), static_cast<IUnknown*>(persist.get())) << "every call makes a new object";
}

TEST_F(ClassRegistryTest, FailuresLeaveOutNull) {
  // The out-parameter starts as a non-null marker, so finding null afterwards proves that the
  // failing call wrote it. The marker is set again before the later calls for the same reason.
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(CoCreateInstance(uniqueGuid(), nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);

  auto outer = platform::makeComObject<Counted>();
  out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(CoCreateInstance(clsid_, outer->identity(), CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(calls_, 0) << "aggregation is refused before the factory runs";

  out = reinterpret_cast<void*>(0x1);
  // Here the factory does run, but Counted offers no IMoniker, so the refusal comes from the
  // object and not from the registry.
  EXPECT_EQ(CoCreateInstance(clsid_, nullptr, CLSCTX_INPROC_SERVER, IID_IMoniker, &out), E_NOINTERFACE)
      << "the object's QueryInterface answer passes through";
  EXPECT_EQ(out, nullptr);

  EXPECT_EQ(CoCreateInstance(clsid_, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(ClassRegistryTest, BrokenFactoriesDoNotLeakPointers) {
  const CLSID liar = uniqueGuid();
  const CLSID failing = uniqueGuid();
  // Claims success without an object.
  ASSERT_EQ(platform::registerClass(liar, L"Liar", [](REFIID, void**) { return S_OK; }), S_OK);
  // Fails but leaves garbage in the out-parameter.
  ASSERT_EQ(platform::registerClass(failing, L"Failing",
                                    [](REFIID, void** ppv) {
                                      *ppv = reinterpret_cast<void*>(0x1);
                                      return E_FAIL;
                                    }),
            S_OK);
  void* out = reinterpret_cast<void*>(0x1);
  // Only failure is required, not a particular code, since the factory itself reported S_OK.
  EXPECT_TRUE(FAILED(CoCreateInstance(liar, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out)));
  EXPECT_EQ(out, nullptr);
  // The variable is already null from the call before, but this factory writes a non-null value,
  // so null afterwards shows that CoCreateInstance cleared it after the factory failed.
  EXPECT_EQ(CoCreateInstance(failing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), E_FAIL);
  EXPECT_EQ(out, nullptr);
  platform::unregisterClass(liar);
  platform::unregisterClass(failing);
}

// One class id goes through its whole life: registered by SetUp, replaced in place, removed, and
// removed again. The order matters, because the return codes tell a first call from a repeated
// one.
TEST_F(ClassRegistryTest, RegisterReplaceAndUnregister) {
  std::wstring name;
  ASSERT_TRUE(platform::registeredClassName(clsid_, name));
  EXPECT_EQ(name, L"Test Class");
  EXPECT_TRUE(platform::classFactory(clsid_));

  std::atomic<int> secondCalls{0};
  // S_FALSE is still a success code; it says that the id was taken and that both name and factory
  // have been replaced.
  EXPECT_EQ(platform::registerClass(clsid_, L"Renamed", countedFactory(&secondCalls)), S_FALSE);
  ASSERT_TRUE(platform::registeredClassName(clsid_, name));
  EXPECT_EQ(name, L"Renamed");
  ComPtr<IUnknown> object;
  ASSERT_EQ(CoCreateInstance(clsid_, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.putVoid()), S_OK);
  EXPECT_EQ(secondCalls, 1) << "the replacing factory is the one used";
  EXPECT_EQ(calls_, 0);

  EXPECT_EQ(platform::registerClass(uniqueGuid(), L"No factory", nullptr), E_INVALIDARG);

  EXPECT_EQ(platform::unregisterClass(clsid_), S_OK);
  // Removing a class that is not there is no error, which lets cleanup code run without checking
  // first.
  EXPECT_EQ(platform::unregisterClass(clsid_), S_FALSE);
  name = L"untouched";
  EXPECT_FALSE(platform::registeredClassName(clsid_, name));
  EXPECT_FALSE(platform::classFactory(clsid_));
  void* out = nullptr;
  EXPECT_EQ(CoCreateInstance(clsid_, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
}

TEST_F(ClassRegistryTest, FactoryRunsWithoutTheRegistryLock) {
  // A factory that uses the registry itself (a filter making its helper objects) must not
  // deadlock.
  const CLSID outer = uniqueGuid();
  // A local copy lets the lambda capture the id by value instead of capturing the fixture.
  const CLSID clsid = clsid_;
  ASSERT_EQ(platform::registerClass(outer, L"Outer",
                                    [clsid](REFIID riid, void** ppv) {
                                      // This registers, unregisters and then creates another class
                                      // while the outer CoCreateInstance is still on the stack. If
                                      // that call kept a non-recursive lock during the factory,
                                      // the first of these would hang.
                                      const CLSID inner = uniqueGuid();
                                      platform::registerClass(inner, L"Made inside", countedFactory());
                                      platform::unregisterClass(inner);
                                      // The inner creation uses the fixture's factory, which is
                                      // why calls_ ends at 1, and the requested interface id is
                                      // handed on unchanged.
                                      return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, riid, ppv);
                                    }),
            S_OK);
  ComPtr<IPersist> made;
  EXPECT_EQ(CoCreateInstance(outer, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, made.putVoid()), S_OK);
  EXPECT_EQ(calls_, 1);
  platform::unregisterClass(outer);
}

// Nothing in this test registers the class, so both the name and the object must come from the
// platform itself.
TEST(ClassRegistry, SystemDeviceEnumIsBuiltIn) {
  std::wstring name;
  ASSERT_TRUE(platform::registeredClassName(CLSID_SystemDeviceEnum, name));
  EXPECT_EQ(name, L"System Device Enumerator");
  ComPtr<ICreateDevEnum> devices;
  EXPECT_EQ(
      CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, devices.putVoid()),
      S_OK);
  EXPECT_TRUE(devices);
}

// Six threads of 300 rounds make 1800 short-lived registrations, while the threads also keep
// creating objects of one shared class. This exercises lookups against a table that is changing.
TEST(ClassRegistry, ConcurrentRegistrationAndCreation) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 300;
  const CLSID shared = uniqueGuid();
  ASSERT_EQ(platform::registerClass(shared, L"Shared", countedFactory()), S_OK);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        // The id has to differ between threads as well as rounds: a duplicate would make
        // registerClass answer S_FALSE, which the next line counts as a failure.
        const CLSID own = uniqueGuid();
        if (platform::registerClass(own, L"Own", countedFactory()) != S_OK) ++failures;
        ComPtr<IPersist> a;
        ComPtr<IPersist> b;
        if (CoCreateInstance(own, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, a.putVoid()) != S_OK) ++failures;
        if (CoCreateInstance(shared, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, b.putVoid()) != S_OK) ++failures;
        if (platform::unregisterClass(own) != S_OK) ++failures;
      }
    });
  }
  // The threads use shared and failures by reference, so they must be finished before the count is
  // read and the locals go away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  platform::unregisterClass(shared);
}

}  // namespace
