// SPDX-License-Identifier: LGPL-2.1-or-later
// Allocation failures inside the engine base: the public call answers E_OUTOFMEMORY instead
// of letting std::bad_alloc out, and a failed call leaves nothing half done.
#include "AllocationFailure.h"
#include "GraphHarness.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace orvex_test;

// Runs `call` with allocation n of this thread failing, for n = 0, 1, ... until a run needs
// no more allocations than it was let have. `check` sees every result with whether the
// failure was used. Answers how many runs met a failure that came back as E_OUTOFMEMORY.
int failEachAllocation(const std::function<HRESULT()>& call, const std::function<void(HRESULT, bool)>& check) {
  int outOfMemory = 0;
  for (int n = 0; n < 500; ++n) {
    SCOPED_TRACE(n);
    test_alloc::allocationsBeforeFailure = n;
    HRESULT hr = E_FAIL;
    try {
      hr = call();
    } catch (...) {
      test_alloc::allocationsBeforeFailure = -1;
      ADD_FAILURE() << "an exception left the call";
      return outOfMemory;
    }
    const bool failed = test_alloc::allocationsBeforeFailure == -1;
    test_alloc::allocationsBeforeFailure = -1;
    check(hr, failed);
    if (failed && hr == E_OUTOFMEMORY) ++outOfMemory;
    if (!failed) return outOfMemory;
  }
  ADD_FAILURE() << "the call never got through";
  return outOfMemory;
}

TEST(AllocationFailure, EnumeratorsAnswerOutOfMemory) {
  auto source = TestSource::make();
  ComPtr<IEnumMediaTypes> types;
  ComPtr<IEnumPins> pins;
  ComPtr<IEnumMediaTypes> clone;
  ASSERT_EQ(source->output()->EnumMediaTypes(types.put()), S_OK);
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    std::function<ULONG()> count;  // items of what the successful call made
    ULONG expected;
  };
  const auto countTypes = [](IEnumMediaTypes* e) {
    AM_MEDIA_TYPE* got[4] = {};
    ULONG fetched = 0;
    e->Next(4, got, &fetched);
    for (ULONG i = 0; i < fetched; ++i) DeleteMediaType(got[i]);
    return fetched;
  };
  const Case cases[] = {
      {"EnumMediaTypes", [&] { return source->output()->EnumMediaTypes(types.put()); },
       [&] { return countTypes(types.get()); }, 2},
      {"EnumPins", [&] { return source->EnumPins(pins.put()); },
       [&] {
         IPin* got[2] = {};
         ULONG fetched = 0;
         pins->Next(2, got, &fetched);
         for (ULONG i = 0; i < fetched; ++i) got[i]->Release();
         return fetched;
       },
       1},
      {"Clone",
       [&] {
         types->Reset();  // the clone starts where the original stands
         return types->Clone(clone.put());
       },
       [&] { return countTypes(clone.get()); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int outOfMemory =
        failEachAllocation(c.call, [](HRESULT hr, bool failed) { EXPECT_EQ(hr, failed ? E_OUTOFMEMORY : S_OK); });
    EXPECT_GE(outOfMemory, 1);
    EXPECT_EQ(c.count(), c.expected);
  }
}

TEST(AllocationFailure, AFailedConnectLeavesBothPinsFree) {
  auto source = TestSource::make();
  auto sink = TestSink::make();
  const int outOfMemory =
      failEachAllocation([&] { return source->output()->Connect(sink->input(), nullptr); },
                         [&](HRESULT hr, bool failed) {
                           ComPtr<IPin> peer;
                           const HRESULT connected = sink->input()->ConnectedTo(peer.put());
                           if (hr == S_OK) {
                             EXPECT_EQ(connected, S_OK);
                             EXPECT_EQ(source->output()->Disconnect(), S_OK);
                             EXPECT_EQ(sink->input()->Disconnect(), S_OK);
                           } else {
                             EXPECT_TRUE(failed);
                             EXPECT_EQ(hr, E_OUTOFMEMORY);
                             EXPECT_EQ(connected, VFW_E_NOT_CONNECTED);
                             ComPtr<IPin> ours;
                             EXPECT_EQ(source->output()->ConnectedTo(ours.put()), VFW_E_NOT_CONNECTED);
                           }
                         });
  EXPECT_GE(outOfMemory, 1);
  EXPECT_EQ(source->output()->Connect(sink->input(), nullptr), S_OK);
  disconnectAll(source.get());
}

}  // namespace
