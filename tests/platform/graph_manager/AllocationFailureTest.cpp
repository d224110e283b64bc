// SPDX-License-Identifier: LGPL-2.1-or-later
// The allocation functions of this program are replaced (AllocationFailure.cpp).
// Allocation failures inside graph-manager and object-model calls come back as E_OUTOFMEMORY:
// no exception leaves a call, and a failed call leaves nothing half done.
#include "AllocationFailure.h"
#include "GraphFixture.h"

#include <platform/com.h>
#include <platform/rot.h>

#include <functional>

namespace {

using namespace gm_test;
using platform::ComPtr;

// Runs `call` with its n-th allocation failing, n = 0, 1, ..., until it gets through
// without a failure. Every answer meanwhile must be E_OUTOFMEMORY; `afterFailure` checks
// what a failed call left behind. Returns the successful answer.
HRESULT failEachAllocation(const std::function<HRESULT()>& call, const std::function<void()>& afterFailure = {}) {
  constexpr int kLimit = 10000;
  int failures = 0;
  for (int n = 0; n < kLimit; ++n) {
    test_alloc::allocationsBeforeFailure = n;
    const HRESULT hr = call();
    const bool failedOne = test_alloc::allocationsBeforeFailure == -1;  // the failure was used up
    test_alloc::allocationsBeforeFailure = -1;
    if (!failedOne) {
      EXPECT_GT(failures, 0) << "the call allocates nothing";
      return hr;
    }
    ++failures;
    EXPECT_EQ(hr, E_OUTOFMEMORY) << "allocation " << n;
    if (hr != E_OUTOFMEMORY) return hr;
    if (afterFailure) afterFailure();
  }
  ADD_FAILURE() << "still failing after " << kLimit << " allocations";
  return E_FAIL;
}

using AllocationFailureTest = GraphTest;

TEST_F(AllocationFailureTest, AddFilterLeavesNeitherMemberNorNameBehind) {
  auto filter = make<PlainFilter>();
  const HRESULT hr =
      failEachAllocation([&] { return graph->AddFilter(filter.get(), L"Capture camera"); },
                         [&] {
                           ComPtr<IBaseFilter> found;
                           EXPECT_EQ(graph->FindFilterByName(L"Capture camera", found.put()), VFW_E_NOT_FOUND);
                           FILTER_INFO info{};
                           ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
                           EXPECT_EQ(info.pGraph, nullptr);
                           if (info.pGraph != nullptr) info.pGraph->Release();
                         });
  // A name held by a failed call would have made this "Capture camera 0001".
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(names(), std::vector<std::wstring>{L"Capture camera"});
}

TEST_F(AllocationFailureTest, PublicCallsAnswerOutOfMemory) {
  add(make<PlainFilter>(), L"A");
  add(make<PlainFilter>(), L"B");
  ComPtr<IRunningObjectTable> rot;
  ASSERT_EQ(GetRunningObjectTable(0, rot.put()), S_OK);
  ComPtr<IEnumFilters> all;
  ASSERT_EQ(graph->EnumFilters(all.put()), S_OK);
  ComPtr<IMoniker> item;
  ASSERT_EQ(CreateItemMoniker(L"!", L"allocation failure test", item.put()), S_OK);

  struct Case {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT success;
  };
  const Case cases[] = {
      {"EnumFilters",
       [&] {
         ComPtr<IEnumFilters> listed;
         return graph->EnumFilters(listed.put());
       },
       S_OK},
      {"IEnumFilters::Clone",
       [&] {
         ComPtr<IEnumFilters> clone;
         return all->Clone(clone.put());
       },
       S_OK},
      {"CreateItemMoniker",
       [&] {
         ComPtr<IMoniker> m;
         return CreateItemMoniker(L"!", L"a name long enough not to fit a short string", m.put());
       },
       S_OK},
      {"IRunningObjectTable::Register and Revoke",
       [&] {
         DWORD cookie = 0;
         HRESULT hr = rot->Register(0, graph.get(), item.get(), &cookie);
         if (SUCCEEDED(hr)) rot->Revoke(cookie);
         return hr;
       },
       S_OK},
      {"CoCreateInstance(CLSID_FilterGraph)",
       [&] {
         ComPtr<IGraphBuilder> other;
         return CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, other.putVoid());
       },
       S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(failEachAllocation(c.call), c.success);
  }
}

}  // namespace
