// SPDX-License-Identifier: LGPL-2.1-or-later
// The memory allocator and its samples: properties and their errors, the fixed pool
// (exhaustion, return on the last Release, Decommit waking waiters), sample properties.
#include <platform/base/MemoryAllocator.h>
#include <platform/com.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using platform::ComPtr;

// The allocator comes back with its properties set but not committed, so callers must call Commit
// before they can take a sample. If creation fails, the null pointer is returned before it could
// be used.
ComPtr<IMemAllocator> makeAllocator(LONG buffers, LONG size, LONG align = 1, LONG prefix = 0) {
  ComPtr<IMemAllocator> a;
  EXPECT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator, a.putVoid()),
            S_OK);
  if (!a) return a;
  ALLOCATOR_PROPERTIES request{buffers, size, align, prefix};
  ALLOCATOR_PROPERTIES actual{};
  EXPECT_EQ(a->SetProperties(&request, &actual), S_OK);
  return a;
}

// With no flags the call waits while the pool is empty; AM_GBF_NOWAIT makes it answer at once. On
// failure the returned pointer is empty and `result` tells why. A caller that ignores the returned
// pointer gives the sample straight back.
ComPtr<IMediaSample> take(IMemAllocator* a, DWORD flags = 0, HRESULT* result = nullptr) {
  ComPtr<IMediaSample> s;
  HRESULT hr = a->GetBuffer(s.put(), nullptr, nullptr, flags);
  if (result) *result = hr;
  return s;
}

TEST(MemoryAllocator, PropertyErrors) {
  ComPtr<IMemAllocator> a = platform::makeComObject<platform::MemoryAllocator>();
  ALLOCATOR_PROPERTIES props{2, 100, 1, 0};
  ALLOCATOR_PROPERTIES actual{};
  EXPECT_EQ(a->SetProperties(nullptr, &actual), E_POINTER);
  EXPECT_EQ(a->SetProperties(&props, nullptr), E_POINTER);
  EXPECT_EQ(a->GetProperties(nullptr), E_POINTER);
  EXPECT_EQ(a->Commit(), VFW_E_SIZENOTSET) << "no buffers set yet";

  struct Case {
    ALLOCATOR_PROPERTIES request;
    HRESULT expected;
  };
  // An alignment must be a power of two, and zero is let through. The last entry has to be a
  // successful one, because the checks after the loop read what it left in `actual`.
  const Case cases[] = {
      {{2, 100, 3, 0}, VFW_E_BADALIGN}, {{2, 100, -8, 0}, VFW_E_BADALIGN}, {{-1, 100, 1, 0}, E_INVALIDARG},
      {{2, -100, 1, 0}, E_INVALIDARG},  {{2, 100, 1, -4}, E_INVALIDARG},   {{2, 100, 0, 0}, S_OK},
      {{4, 1000, 64, 16}, S_OK},
  };
  for (const Case& c : cases) {
    ALLOCATOR_PROPERTIES request = c.request;
    EXPECT_EQ(a->SetProperties(&request, &actual), c.expected)
        << c.request.cBuffers << " " << c.request.cbBuffer << " " << c.request.cbAlign << " " << c.request.cbPrefix;
  }
  EXPECT_EQ(actual.cBuffers, 4);
  EXPECT_EQ(actual.cbBuffer, 1000);
  EXPECT_EQ(actual.cbAlign, 64);
  EXPECT_EQ(actual.cbPrefix, 16);

  ASSERT_EQ(a->Commit(), S_OK);
  // Committing twice is harmless and still answers S_OK.
  EXPECT_EQ(a->Commit(), S_OK);
  EXPECT_EQ(a->SetProperties(&props, &actual), VFW_E_ALREADY_COMMITTED);
  ComPtr<IMediaSample> out = take(a.get());
  ASSERT_TRUE(out);
  // Decommit succeeds with a sample still out, but the pool cannot change its shape until that
  // sample is back. That is why the same SetProperties call fails before out.reset() and succeeds
  // after it.
  ASSERT_EQ(a->Decommit(), S_OK);
  EXPECT_EQ(a->SetProperties(&props, &actual), VFW_E_BUFFERS_OUTSTANDING);
  out.reset();
  EXPECT_EQ(a->SetProperties(&props, &actual), S_OK);
}

TEST(MemoryAllocator, BuffersAreAlignedAfterTheirPrefixAndDistinct) {
  constexpr LONG kSize = 1000;
  constexpr LONG kAlign = 256;
  constexpr LONG kPrefix = 24;
  ComPtr<IMemAllocator> a = makeAllocator(5, kSize, kAlign, kPrefix);
  ASSERT_EQ(a->Commit(), S_OK);
  std::vector<ComPtr<IMediaSample>> all;
  std::set<BYTE*> buffers;
  for (int i = 0; i < 5; ++i) {
    all.push_back(take(a.get()));
    ASSERT_TRUE(all.back());
    BYTE* p = nullptr;
    ASSERT_EQ(all.back()->GetPointer(&p), S_OK);
    // The alignment applies to the buffer itself, not to the prefix, which lies in the 24 bytes
    // just before the returned pointer.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kAlign, 0u);
    EXPECT_EQ(all.back()->GetSize(), kSize);
    std::memset(p - kPrefix, 0xAB, kPrefix + kSize);  // prefix and buffer are ours (ASan checks)
    buffers.insert(p);
  }
  EXPECT_EQ(buffers.size(), 5u);
  for (BYTE* p : buffers) {
    // The set is ordered by address, so upper_bound finds the next buffer in memory. Prefix and
    // buffer take 24 + 1000 = 1024 bytes, exactly four times the alignment of 256, so neighbours
    // may touch without a gap but must not be closer.
    auto next = buffers.upper_bound(p);
    if (next != buffers.end()) {
      EXPECT_GE(*next - p, kSize + kPrefix) << "buffers and prefixes must not overlap";
    }
  }
}

TEST(MemoryAllocator, EmptyPoolBlocksUntilASampleComesBackOnItsLastRelease) {
  ComPtr<IMemAllocator> a = makeAllocator(2, 64);
  HRESULT hr = S_OK;
  // Before Commit the call fails at once, even without AM_GBF_NOWAIT, instead of waiting for a
  // sample.
  take(a.get(), 0, &hr);
  EXPECT_EQ(hr, VFW_E_NOT_COMMITTED);
  ASSERT_EQ(a->Commit(), S_OK);
  ComPtr<IMediaSample> first = take(a.get());
  ComPtr<IMediaSample> second = take(a.get());
  ASSERT_TRUE(first && second);
  // Both samples are out, so a call that may not wait reports a timeout.
  take(a.get(), AM_GBF_NOWAIT, &hr);
  EXPECT_EQ(hr, VFW_E_TIMEOUT);

  BYTE* firstBuffer = nullptr;
  first->GetPointer(&firstBuffer);
  ComPtr<IMediaSample> alsoFirst = first;  // a second holder
  // This thread blocks inside GetBuffer, as the pool of two is used up.
  auto waiter = std::async(std::launch::async, [&] { return take(a.get()); });
  first.reset();
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout) << "one holder left: not back yet";
  alsoFirst.reset();
  // The ten seconds only bound a hang; a sample that comes back wakes the waiter long before that.
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  ComPtr<IMediaSample> got = waiter.get();
  ASSERT_TRUE(got);
  BYTE* p = nullptr;
  got->GetPointer(&p);
  // The second sample is still held, so the one just released is the only one the waiter can get.
  EXPECT_EQ(p, firstBuffer) << "the waiter gets the sample that came back";
}

TEST(MemoryAllocator, DecommitWakesEveryWaiterWithNotCommitted) {
  ComPtr<IMemAllocator> a = makeAllocator(1, 64);
  ASSERT_EQ(a->Commit(), S_OK);
  // Holding the only sample leaves the three threads below nothing to take, so they have to wait.
  ComPtr<IMediaSample> held = take(a.get());
  std::vector<std::future<HRESULT>> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(std::async(std::launch::async, [&] {
      HRESULT hr = S_OK;
      take(a.get(), 0, &hr);
      return hr;
    }));
  }
  // This gives the threads time to start waiting. One that is late finds the allocator decommitted
  // and gets the same answer, so a slow machine cannot fail the test.
  std::this_thread::sleep_for(30ms);
  ASSERT_EQ(a->Decommit(), S_OK);
  for (auto& w : waiters) {
    ASSERT_EQ(w.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(w.get(), VFW_E_NOT_COMMITTED);
  }
  // The outstanding sample is still good, and comes back after the decommit.
  BYTE* p = nullptr;
  // Decommit must not free memory under a sample that is still out: its buffer stays readable and
  // writable until the last Release.
  ASSERT_EQ(held->GetPointer(&p), S_OK);
  p[0] = 1;
  held.reset();
  ASSERT_EQ(a->Commit(), S_OK);
  EXPECT_TRUE(take(a.get()));
}

// The inner block drops the test's own reference to the allocator, so only the outstanding sample
// can keep the pool's memory valid for the memset that follows.
TEST(MemoryAllocator, OutstandingSampleKeepsTheAllocatorAlive) {
  ComPtr<IMediaSample> sample;
  {
    ComPtr<IMemAllocator> a = makeAllocator(1, 32);
    ASSERT_EQ(a->Commit(), S_OK);
    sample = take(a.get());
    a->Decommit();
  }
  BYTE* p = nullptr;
  ASSERT_EQ(sample->GetPointer(&p), S_OK);
  std::memset(p, 0, 32);
  sample.reset();  // the last reference of both (ASan checks the order)
}

TEST(MediaSample, PropertiesAndTheirErrors) {
  ComPtr<IMemAllocator> a = makeAllocator(1, 100);
  ASSERT_EQ(a->Commit(), S_OK);
  ComPtr<IMediaSample> s = take(a.get());
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  EXPECT_EQ(s->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(s->GetMediaTime(&start, &end), VFW_E_MEDIA_TIME_NOT_SET);
  EXPECT_EQ(s->GetPointer(nullptr), E_POINTER);

  REFERENCE_TIME t0 = 1000;
  REFERENCE_TIME t1 = 2000;
  // A start without a stop is allowed. GetTime then answers the success code VFW_S_NO_STOP_TIME,
  // so a caller that tests only for failure must not rely on the stop time.
  ASSERT_EQ(s->SetTime(&t0, nullptr), S_OK);
  EXPECT_EQ(s->GetTime(&start, &end), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(start, 1000);
  ASSERT_EQ(s->SetTime(&t0, &t1), S_OK);
  EXPECT_EQ(s->GetTime(&start, &end), S_OK);
  EXPECT_EQ(end, 2000);
  // Two null pointers take the times away again rather than being an error.
  ASSERT_EQ(s->SetTime(nullptr, nullptr), S_OK);
  EXPECT_EQ(s->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);
  ASSERT_EQ(s->SetMediaTime(&t0, &t1), S_OK);
  EXPECT_EQ(s->GetMediaTime(&start, &end), S_OK);

  EXPECT_EQ(s->GetActualDataLength(), 100);
  // The data length must lie between 0 and the buffer size of 100; a value outside is refused.
  EXPECT_EQ(s->SetActualDataLength(101), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(s->SetActualDataLength(-1), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(s->SetActualDataLength(40), S_OK);
  EXPECT_EQ(s->GetActualDataLength(), 40);

  // Each pair joins a setter with its getter as member function pointers, so the three flags go
  // through the same steps. The getters answer S_OK for set and S_FALSE for clear, both of which
  // are success codes, so SUCCEEDED cannot tell them apart.
  for (auto [set, is] : {std::pair{&IMediaSample::SetSyncPoint, &IMediaSample::IsSyncPoint},
                         std::pair{&IMediaSample::SetPreroll, &IMediaSample::IsPreroll},
                         std::pair{&IMediaSample::SetDiscontinuity, &IMediaSample::IsDiscontinuity}}) {
    EXPECT_EQ(((*s).*is)(), S_FALSE);
    ((*s).*set)(TRUE);
    EXPECT_EQ(((*s).*is)(), S_OK);
  }

  // The invalid start value shows that GetMediaType writes null when the sample carries no type
  // change.
  AM_MEDIA_TYPE* type = reinterpret_cast<AM_MEDIA_TYPE*>(0x1);
  EXPECT_EQ(s->GetMediaType(&type), S_FALSE);
  EXPECT_EQ(type, nullptr);
  AM_MEDIA_TYPE change{};
  change.majortype = MEDIATYPE_Video;
  change.subtype = MEDIASUBTYPE_RGB24;
  ASSERT_EQ(s->SetMediaType(&change), S_OK);
  ASSERT_EQ(s->GetMediaType(&type), S_OK);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->subtype, MEDIASUBTYPE_RGB24);
  // GetMediaType hands out an allocated type that the caller has to free.
  DeleteMediaType(type);
}

TEST(MediaSample, ComesBackFromThePoolWithEverythingCleared) {
  ComPtr<IMemAllocator> a = makeAllocator(1, 100);
  ASSERT_EQ(a->Commit(), S_OK);
  {
    ComPtr<IMediaSample> s = take(a.get());
    REFERENCE_TIME t = 5;
    s->SetTime(&t, &t);
    s->SetMediaTime(&t, &t);
    s->SetSyncPoint(TRUE);
    s->SetPreroll(TRUE);
    s->SetDiscontinuity(TRUE);
    s->SetActualDataLength(3);
    AM_MEDIA_TYPE change{};
    change.majortype = MEDIATYPE_Video;
    s->SetMediaType(&change);
  }
  // The pool holds one sample, so this is the one marked above, and whatever survived its return
  // would show here.
  ComPtr<IMediaSample> s = take(a.get());
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  AM_MEDIA_TYPE* type = nullptr;
  EXPECT_EQ(s->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(s->GetMediaTime(&start, &end), VFW_E_MEDIA_TIME_NOT_SET);
  EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(s->IsPreroll(), S_FALSE);
  EXPECT_EQ(s->IsDiscontinuity(), S_FALSE);
  EXPECT_EQ(s->GetActualDataLength(), 100);
  EXPECT_EQ(s->GetMediaType(&type), S_FALSE);

  // Times given to GetBuffer become the sample's.
  s.reset();
  // The sample had to go back first: with a pool of one and no AM_GBF_NOWAIT, the next GetBuffer
  // would otherwise wait forever.
  REFERENCE_TIME t0 = 10;
  REFERENCE_TIME t1 = 20;
  ASSERT_EQ(a->GetBuffer(s.put(), &t0, &t1, 0), S_OK);
  EXPECT_EQ(s->GetTime(&start, &end), S_OK);
  EXPECT_EQ(start, 10);
  EXPECT_EQ(end, 20);
}

TEST(MemoryAllocator, ManyThreadsShareASmallPool) {
  ComPtr<IMemAllocator> a = makeAllocator(3, 16);
  ASSERT_EQ(a->Commit(), S_OK);
  std::atomic<int> inUse{0};
  std::atomic<int> worst{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        ComPtr<IMediaSample> s = take(a.get());
        ASSERT_TRUE(s);
        // The counter goes up after the sample is taken and down before it is released, so it
        // never exceeds the number of samples really out.
        int now = ++inUse;
        int w = worst.load();
        // Raises `worst` to `now` unless another thread has already recorded as much. A failed
        // exchange reloads `w`, so the loop ends by storing or by finding a value that is large
        // enough.
        while (now > w && !worst.compare_exchange_weak(w, now)) {
        }
        BYTE* p = nullptr;
        s->GetPointer(&p);
        p[0] = static_cast<BYTE>(i);
        --inUse;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(worst.load(), 3) << "never more samples out than the pool holds";
  std::vector<ComPtr<IMediaSample>> all;
  // AM_GBF_NOWAIT turns a lost sample into an empty pointer and a failed check instead of a hang.
  for (int i = 0; i < 3; ++i) all.push_back(take(a.get(), AM_GBF_NOWAIT));
  for (auto& s : all) {
    EXPECT_TRUE(s) << "every sample came back";
  }
}

TEST(MemoryAllocator, DecommitDuringTrafficEndsEveryTakerAndTheRecommittedPoolIsWhole) {
  ComPtr<IMemAllocator> a = makeAllocator(2, 16);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(a->Commit(), S_OK);
    std::vector<std::future<HRESULT>> takers;
    for (int t = 0; t < 4; ++t) {
      // Four takers compete for two samples and loop until GetBuffer fails, so a Decommit can find
      // them waiting, holding a sample or between two calls.
      takers.push_back(std::async(std::launch::async, [&] {
        for (;;) {
          HRESULT hr = S_OK;
          ComPtr<IMediaSample> s = take(a.get(), 0, &hr);
          if (FAILED(hr)) return hr;
          std::this_thread::yield();  // hold it a little, so that others wait for it
        }
      }));
    }
    // A short run lets traffic build up; the Decommit then lands at a different point of it from
    // round to round.
    std::this_thread::sleep_for(1ms);
    ASSERT_EQ(a->Decommit(), S_OK);
    for (auto& taker : takers) {
      ASSERT_EQ(taker.wait_for(10s), std::future_status::ready) << "a GetBuffer sleeps through Decommit";
      EXPECT_EQ(taker.get(), VFW_E_NOT_COMMITTED);
    }
  }
  ASSERT_EQ(a->Commit(), S_OK);
  ComPtr<IMediaSample> first = take(a.get(), AM_GBF_NOWAIT);
  ComPtr<IMediaSample> second = take(a.get(), AM_GBF_NOWAIT);
  EXPECT_TRUE(first && second) << "every sample is free again";
  HRESULT hr = S_OK;
  // A third sample must not exist: twenty rounds of decommit and commit may neither lose samples
  // nor add any.
  EXPECT_FALSE(take(a.get(), AM_GBF_NOWAIT, &hr));
  EXPECT_EQ(hr, VFW_E_TIMEOUT);
}

}  // namespace
