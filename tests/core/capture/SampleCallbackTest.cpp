// SPDX-License-Identifier: LGPL-2.1-or-later
// CFrameReadyCallback and CTimeStampCB on a scripted sample: reference counting, interface
// lookup, forwarding and the time-stamp rules.
#include "CaptureSupport.h"

#include <platform/comobject.h>

#include <optional>
#include <vector>

namespace {

using namespace Orvex;

// Answers GetTime/GetMediaTime as scripted and records what SetTime/SetMediaTime receive
// (an absent end for a null pointer).
class ScriptedSample final : public platform::ComObject<IMediaSample> {
 public:
  // A fresh sample answers "no time set" for both kinds of time, so a test scripts just the times
  // it is about and the callback finds nothing else to shift.
  struct Times {
    HRESULT result = VFW_E_SAMPLE_TIME_NOT_SET;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
  };
  struct Written {
    REFERENCE_TIME start;
    std::optional<REFERENCE_TIME> end;
  };
  Times stream;
  Times media;
  std::vector<Written> streamWrites;
  std::vector<Written> mediaWrites;

  HRESULT GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override { return get(stream, s, e); }
  HRESULT SetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override { return set(streamWrites, s, e); }
  HRESULT GetMediaTime(LONGLONG* s, LONGLONG* e) override { return get(media, s, e); }
  HRESULT SetMediaTime(LONGLONG* s, LONGLONG* e) override { return set(mediaWrites, s, e); }

  HRESULT GetPointer(BYTE**) override { return E_NOTIMPL; }
  LONG GetSize() override { return 0; }
  HRESULT IsSyncPoint() override { return S_FALSE; }
  HRESULT SetSyncPoint(BOOL) override { return S_OK; }
  HRESULT IsPreroll() override { return S_FALSE; }
  HRESULT SetPreroll(BOOL) override { return S_OK; }
  LONG GetActualDataLength() override { return 0; }
  HRESULT SetActualDataLength(LONG) override { return S_OK; }
  HRESULT GetMediaType(AM_MEDIA_TYPE**) override { return S_FALSE; }
  HRESULT SetMediaType(AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT IsDiscontinuity() override { return S_FALSE; }
  HRESULT SetDiscontinuity(BOOL) override { return S_OK; }

 private:
  static HRESULT get(const Times& t, REFERENCE_TIME* s, REFERENCE_TIME* e) {
    // Whatever other result is scripted fills both ends, even VFW_S_NO_STOP_TIME. The end of a
    // start-only sample therefore holds a number, and a callback that passed it on would be
    // noticed.
    if (t.result != VFW_E_SAMPLE_TIME_NOT_SET) {
      *s = t.start;
      *e = t.end;
    }
    return t.result;
  }
  static HRESULT set(std::vector<Written>& log, REFERENCE_TIME* s, REFERENCE_TIME* e) {
    // The start is read without a null check, so the caller must supply one. A null end is logged
    // as an absent one, which keeps "no end written" apart from an end of 0.
    log.push_back({*s, e ? std::optional<REFERENCE_TIME>(*e) : std::nullopt});
    return E_FAIL;  // ignored by the callback
  }
};

platform::ComPtr<ScriptedSample> sampleWithStream(REFERENCE_TIME start, REFERENCE_TIME end, HRESULT result = S_OK) {
  auto s = platform::makeComObject<ScriptedSample>();
  s->stream = {result, start, end};
  return s;
}

// One call of SampleCB on a sample with these stream times; the start and end written.
ScriptedSample::Written stamp(CTimeStampCB& cb, REFERENCE_TIME start, REFERENCE_TIME end) {
  auto s = sampleWithStream(start, end);
  EXPECT_EQ(cb.SampleCB(nullptr, s.get()), S_OK);
  EXPECT_EQ(s->streamWrites.size(), 1u);
  // EXPECT_EQ does not stop the test, and back() on an empty vector is undefined, so a missing
  // write yields a start of -1, a value that none of the tests expect.
  return s->streamWrites.empty() ? ScriptedSample::Written{-1, std::nullopt} : s->streamWrites.back();
}

// Before the restart the times pass through unchanged. The first sample after it, 50000, is put on
// the last start written, 3000, which makes the offset 47000; 51000 then becomes 4000. That is why
// 3000 appears twice in the expected list.
TEST(TimeStampCB, RestartContinuesFromTheLastStart) {
  // The object counts its own references and starts at one, so it lives on the heap and the
  // closing Release destroys it.
  auto* cb = new CTimeStampCB();
  std::vector<REFERENCE_TIME> out;
  for (REFERENCE_TIME raw : {1000, 2000, 3000}) out.push_back(stamp(*cb, raw, raw + 1000).start);
  cb->restart();
  for (REFERENCE_TIME raw : {50000, 51000}) {
    const auto w = stamp(*cb, raw, raw + 1000);
    out.push_back(w.start);
    EXPECT_EQ(w.end, w.start + 1000);  // the end moves with its start
  }
  EXPECT_EQ(out, (std::vector<REFERENCE_TIME>{1000, 2000, 3000, 3000, 4000}));
  cb->Release();
}

// With no earlier start to continue from, the first sample lands on 0. Its own start becomes the
// offset: 7000 - 7000 = 0 and 7400 - 7000 = 400.
TEST(TimeStampCB, RestartBeforeTheFirstSampleStartsAtZero) {
  auto* cb = new CTimeStampCB();
  cb->restart();
  const auto w = stamp(*cb, 7000, 7400);
  EXPECT_EQ(w.start, 0);
  EXPECT_EQ(w.end, 400);
  cb->Release();
}

TEST(TimeStampCB, StartOnlySamplesGetOnlyAStart) {
  auto* cb = new CTimeStampCB();
  cb->restart();
  // Takes the pending stream restart: 100 goes to 0, so the offset is 100 and the 500 below
  // becomes 400. This sample has no media times, so the media restart stays pending.
  stamp(*cb, 100, 200);
  auto s = sampleWithStream(500, 501, VFW_S_NO_STOP_TIME);
  s->media = {VFW_S_NO_STOP_TIME, 40, 41};
  cb->SampleCB(nullptr, s.get());
  ASSERT_EQ(s->streamWrites.size(), 1u);
  EXPECT_EQ(s->streamWrites[0].start, 400);
  EXPECT_FALSE(s->streamWrites[0].end.has_value());
  // The pending media restart moves 40 to 0. The scripted end of 41 must not come through, since
  // the result says there is no stop time.
  ASSERT_EQ(s->mediaWrites.size(), 1u);
  EXPECT_EQ(s->mediaWrites[0].start, 0);  // media times have their own restart flag
  EXPECT_FALSE(s->mediaWrites[0].end.has_value());
  cb->Release();
}

TEST(TimeStampCB, MediaTimesShiftWithoutStreamTimes) {
  auto* cb = new CTimeStampCB();
  auto first = platform::makeComObject<ScriptedSample>();
  // Leaves 10 as the last media start. After the restart, 900 is moved onto it with an offset of
  // 890, and the end follows: 901 - 890 = 11.
  first->media = {S_OK, 10, 11};
  cb->SampleCB(nullptr, first.get());
  cb->restart();
  auto second = platform::makeComObject<ScriptedSample>();  // no stream times at all
  second->media = {S_OK, 900, 901};
  EXPECT_EQ(cb->SampleCB(nullptr, second.get()), S_OK);
  EXPECT_TRUE(second->streamWrites.empty());
  ASSERT_EQ(second->mediaWrites.size(), 1u);
  EXPECT_EQ(second->mediaWrites[0].start, 10);
  EXPECT_EQ(second->mediaWrites[0].end, 11);

  // The stream restart flag is still pending: the next sample with a stream time takes it.
  EXPECT_EQ(stamp(*cb, 8000, 8100).start, 0);
  cb->Release();
}

TEST(TimeStampCB, CopiesCarryTheOffsets) {
  auto* cb = new CTimeStampCB();
  stamp(*cb, 1000, 1100);
  cb->restart();
  stamp(*cb, 9000, 9100);  // offset now 8000
  auto* copy = new CTimeStampCB(*cb);
  // The copy was never restarted itself, so 10000 - 8000 = 2000 shows that it took over the
  // offset. Without it the start would stay 10000.
  EXPECT_EQ(stamp(*copy, 10000, 10100).start, 2000);
  // A copy has a count of its own that begins at one, whatever the source's count is, so a single
  // Release ends it.
  EXPECT_EQ(copy->Release(), 0u);
  cb->Release();
}

TEST(FrameReadyCallback, ForwardsTheSampleAndContext) {
  struct Seen {
    void* context = nullptr;
    IMediaSample* sample = nullptr;
    int calls = 0;
  } seen;
  // The lambda captures nothing and reaches `seen` through the context pointer alone, so a wrong
  // context would show in the checks below.
  auto* cb = new CFrameReadyCallback(&seen, [](void* context, smart_com<IMediaSample>& sample) {
    auto* s = static_cast<Seen*>(context);
    s->context = context;
    // A plain pointer kept for comparison. It takes no reference and so does not disturb the count
    // checked at the end.
    s->sample = sample.get();
    ++s->calls;
  });
  auto sample = platform::makeComObject<ScriptedSample>();
  EXPECT_EQ(cb->SampleCB(nullptr, sample.get()), S_OK);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.context, &seen);
  EXPECT_EQ(seen.sample, sample.get());
  // The call's own reference is gone again: ours is the only one left.
  EXPECT_EQ(sample->AddRef(), 2u);
  // Takes back the reference that the AddRef above added just to read the count: one of ours plus
  // that one made 2.
  sample->Release();
  cb->Release();
}

// Interface lookup and counting are the same in both callback classes.
template <class T>
class CallbackObject : public ::testing::Test {
 protected:
  // Declared without a general definition, so a class added to CallbackTypes needs its own
  // specialization of make() or the tests will not link.
  static T* make();
};
template <>
CFrameReadyCallback* CallbackObject<CFrameReadyCallback>::make() {
  return new CFrameReadyCallback(nullptr, [](void*, smart_com<IMediaSample>&) {});
}
template <>
CTimeStampCB* CallbackObject<CTimeStampCB>::make() {
  return new CTimeStampCB();
}
using CallbackTypes = ::testing::Types<CFrameReadyCallback, CTimeStampCB>;
TYPED_TEST_SUITE(CallbackObject, CallbackTypes);

TYPED_TEST(CallbackObject, QueryInterfaceAndCounting) {
  TypeParam* cb = TestFixture::make();
  // A null result pointer is reported as such even for an interface the object has, and it takes
  // no reference; the total of 4 further down depends on that.
  EXPECT_EQ(cb->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  void* p = nullptr;
  EXPECT_EQ(cb->QueryInterface(IID_IMediaSampleGrabberCB, &p), S_OK);
  EXPECT_EQ(p, static_cast<IMediaSampleGrabberCB*>(cb));
  EXPECT_EQ(cb->QueryInterface(IID_IUnknown, &p), S_OK);
  // Asking for IUnknown gives the same address as asking for the callback interface, so pointers
  // from either lookup can be compared for identity.
  EXPECT_EQ(p, static_cast<IMediaSampleGrabberCB*>(cb));

  // Any non-null address serves as the marker. It shows that a refused lookup leaves the caller's
  // pointer as it was instead of clearing it.
  void* untouched = &p;
  EXPECT_EQ(cb->QueryInterface(IID_ISampleGrabberCB, &untouched), E_NOINTERFACE);
  EXPECT_EQ(untouched, &p);

  EXPECT_EQ(cb->AddRef(), 4u);  // 1 from the constructor, 2 from the lookups
  EXPECT_EQ(cb->Release(), 3u);
  EXPECT_EQ(cb->Release(), 2u);
  EXPECT_EQ(cb->Release(), 1u);
  EXPECT_EQ(cb->Release(), 0u);  // deleted here (ASan reports a leak otherwise)
}

TEST(MediaSampleGrabberCB, InterfaceIdentifier) {
  const GUID expected{0x53304648, 0x53CC, 0x424F, {0xB6, 0x03, 0x30, 0xC9, 0xBF, 0x4D, 0x6D, 0x77}};
  EXPECT_EQ(IID_IMediaSampleGrabberCB, expected);
  // Compares addresses, not values: the interface's iid has to refer to the one global identifier,
  // and an equal copy would fail here.
  EXPECT_EQ(&IMediaSampleGrabberCB::iid, &IID_IMediaSampleGrabberCB);
}

}  // namespace
