// SPDX-License-Identifier: LGPL-2.1-or-later
// Connecting pins: which type wins (complete, partial with wildcards, none), the errors
// (already connected, direction, state, incompatible, malformed, null pointers), the
// allocator agreement, disconnecting and format changes.
#include "GraphHarness.h"

#include <platform/base/MemoryAllocator.h>
#include <platform/com.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace orvex_test;
using platform::OwnedMediaType;

// The result refers to storage that the next call on the same thread frees and overwrites, so
// compare it at once or copy it. An unconnected pin gives GUID_NULL, which is what the failing
// negotiation cases expect.
const GUID& subtypeOf(IPin* pin) {
  static thread_local AM_MEDIA_TYPE mt;
  FreeMediaType(mt);
  if (FAILED(pin->ConnectionMediaType(&mt))) mt = AM_MEDIA_TYPE{};
  return mt.subtype;
}

// One row of the negotiation table. What a pin lists and what it accepts are separate, so a case
// can offer a type that its own pin refuses, or accept one that nobody lists.
struct NegotiationCase {
  const char* name;
  std::vector<GUID> sourceOffers;   // the output's own list, in order
  std::vector<GUID> sourceAccepts;  // what the output takes
  std::vector<GUID> sinkOffers;     // the input's list, in order
  std::vector<GUID> sinkAccepts;    // what the input takes (empty: anything)
  OwnedMediaType requested;         // GUID_NULL major: no type given
  HRESULT expected;
  GUID chosen;
};

// Makes a complete video type for each subtype and keeps the order, which decides the outcome of a
// negotiation.
std::vector<OwnedMediaType> types(const std::vector<GUID>& subtypes) {
  std::vector<OwnedMediaType> list;
  for (const GUID& s : subtypes) list.push_back(videoType(s));
  return list;
}

const GUID RGB32 = MEDIASUBTYPE_RGB32;
const GUID RGB24 = MEDIASUBTYPE_RGB24;
const GUID YUY2 = MEDIASUBTYPE_YUY2;
const GUID UYVY = MEDIASUBTYPE_UYVY;

// The expected order of search is this: a complete requested type is tried alone, with no
// fallback. Otherwise the input's list is walked before the output's, and a partial type filters
// the candidates, with GUID_NULL matching anything. So with {YUY2, RGB32} at the input and {RGB32,
// RGB24} at the output, YUY2 wins, because the input comes first and the output accepts it.
std::vector<NegotiationCase> negotiationCases() {
  // A default-constructed type has null GUIDs, which the test turns into a null pointer for
  // Connect.
  const OwnedMediaType none;
  return {
      {"the output's first type the input takes", {RGB32, RGB24}, {RGB32, RGB24}, {}, {RGB24}, none, S_OK, RGB24},
      {"the input's types come first", {RGB32, RGB24}, {RGB32, YUY2}, {YUY2, RGB32}, {}, none, S_OK, YUY2},
      {"an input type the output refuses is skipped", {RGB24}, {RGB24}, {UYVY, RGB24}, {}, none, S_OK, RGB24},
      {"partial: video, any subtype",
       {RGB32, RGB24},
       {RGB32, RGB24},
       {},
       {RGB24},
       partialType(MEDIATYPE_Video, GUID_NULL),
       S_OK,
       RGB24},
      {"partial: any major, one subtype",
       {RGB32, RGB24},
       {RGB32, RGB24},
       {},
       {},
       partialType(GUID_NULL, RGB24),
       S_OK,
       RGB24},
      {"partial: video in a VIDEOINFOHEADER, any subtype",
       {RGB32, RGB24},
       {RGB32, RGB24},
       {},
       {RGB24},
       partialType(MEDIATYPE_Video, GUID_NULL, FORMAT_VideoInfo),
       S_OK,
       RGB24},
      {"all GUIDs set is a complete type, which needs its format block",
       {RGB32, RGB24},
       {RGB32, RGB24},
       {},
       {},
       partialType(MEDIATYPE_Video, RGB24, FORMAT_VideoInfo),
       VFW_E_INVALIDMEDIATYPE,
       GUID_NULL},
      {"partial that matches nothing",
       {RGB32, RGB24},
       {RGB32, RGB24},
       {},
       {},
       partialType(MEDIATYPE_Audio, GUID_NULL),
       VFW_E_NO_ACCEPTABLE_TYPES,
       GUID_NULL},
      {"partial matching only a type the input refuses",
       {RGB32, RGB24},
       {RGB32, RGB24},
       {},
       {RGB24},
       partialType(GUID_NULL, RGB32),
       VFW_E_NO_ACCEPTABLE_TYPES,
       GUID_NULL},
      {"no common type", {RGB32}, {RGB32}, {YUY2}, {YUY2}, none, VFW_E_NO_ACCEPTABLE_TYPES, GUID_NULL},
      {"a complete type alone, even one nobody lists", {RGB32}, {RGB32, YUY2}, {}, {}, videoType(YUY2), S_OK, YUY2},
      {"a complete type the input refuses: no fallback",
       {RGB32, RGB24},
       {RGB32, RGB24},
       {},
       {RGB24},
       videoType(RGB32),
       VFW_E_TYPE_NOT_ACCEPTED,
       GUID_NULL},
      {"a complete type the output refuses",
       {RGB32},
       {RGB32},
       {},
       {},
       videoType(UYVY),
       VFW_E_TYPE_NOT_ACCEPTED,
       GUID_NULL},
  };
}

TEST(Connection, NegotiationChoosesTheRightType) {
  for (NegotiationCase& c : negotiationCases()) {
    SCOPED_TRACE(c.name);
    SourceOptions so;
    so.offered = types(c.sourceOffers);
    so.accepted = c.sourceAccepts;
    SinkOptions si;
    si.offered = types(c.sinkOffers);
    si.accepted = c.sinkAccepts;
    auto source = TestSource::make(std::move(so));
    auto sink = TestSink::make(std::move(si));
    // Both GUIDs have to be null to mean "no type given". A partial type with only one of them
    // null must still reach Connect as it is.
    const AM_MEDIA_TYPE* requested =
        c.requested->majortype == GUID_NULL && c.requested->subtype == GUID_NULL ? nullptr : &c.requested.get();
    EXPECT_EQ(source->output()->Connect(sink->input(), requested), c.expected);
    // Both ends must agree on the type after a success, and both must be without one after a
    // failure.
    EXPECT_EQ(subtypeOf(source->output()), c.chosen);
    EXPECT_EQ(subtypeOf(sink->input()), c.chosen);
    if (SUCCEEDED(c.expected)) {
      ComPtr<IPin> peer;
      ASSERT_EQ(sink->input()->ConnectedTo(peer.put()), S_OK);
      EXPECT_EQ(peer.get(), source->output());
    } else {
      ComPtr<IPin> peer;
      EXPECT_EQ(sink->input()->ConnectedTo(peer.put()), VFW_E_NOT_CONNECTED) << "a failed connect leaves nothing";
    }
    disconnectAll(source.get());
  }
}

TEST(Connection, MalformedTypesNeverReachFilterCode) {
  auto source = TestSource::make();
  auto sink = TestSink::make();
  OwnedMediaType shortVih = videoType(RGB32);
  shortVih->cbFormat = 87;  // VIDEOINFOHEADER needs 88
  OwnedMediaType shortVih2 = videoType(RGB32);
  VIDEOINFOHEADER2 vih2{};
  shortVih2.setFormat(FORMAT_VideoInfo2, &vih2, 111);  // VIDEOINFOHEADER2 needs 112
  OwnedMediaType noBlock = videoType(RGB32);
  // The block is freed before the pointer is cleared, since nothing else refers to it. The size of
  // 88 stays, so the type claims a format that it does not have.
  CoTaskMemFree(noBlock->pbFormat);
  noBlock->pbFormat = nullptr;  // cbFormat says 88

  for (OwnedMediaType* bad : {&shortVih, &shortVih2, &noBlock}) {
    // The same defect has a different answer at each entry: Connect names the type invalid,
    // ReceiveConnection says it is not accepted, and QueryAccept simply says no.
    EXPECT_EQ(source->output()->Connect(sink->input(), &bad->get()), VFW_E_INVALIDMEDIATYPE);
    EXPECT_EQ(sink->input()->ReceiveConnection(source->output(), &bad->get()), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(sink->input()->QueryAccept(&bad->get()), S_FALSE);
    EXPECT_EQ(source->output()->QueryAccept(&bad->get()), S_FALSE);
  }
  noBlock->cbFormat = 0;  // nothing left to free
  // The sink records the types its checkMediaType was given, so an empty list proves that the base
  // class turned the bad ones away before the filter saw them.
  EXPECT_TRUE(sink->checkedTypes().empty()) << "checkMediaType saw a malformed type";

  // A malformed type in an enumeration is skipped, the next one is used.
  SinkOptions si;
  // The input's list is searched first, so the malformed RGB32 entry is met before the valid RGB24
  // one. Ending up with RGB24 shows that the search went on instead of failing.
  si.offered.push_back(OwnedMediaType(shortVih));
  si.offered.push_back(videoType(RGB24));
  auto picky = TestSink::make(std::move(si));
  ASSERT_EQ(source->output()->Connect(picky->input(), nullptr), S_OK);
  EXPECT_EQ(subtypeOf(picky->input()), RGB24);
  for (const OwnedMediaType& seen : picky->checkedTypes()) {
    EXPECT_TRUE(platform::isWellFormedMediaType(seen.get()));
  }
  disconnectAll(source.get());
}

TEST(Connection, RefusalsOfWrongRequests) {
  auto source = TestSource::make();
  auto other = TestSource::make();
  auto sink = TestSink::make();
  auto second = TestSink::make();
  IPin* out = source->output();
  IPin* in = sink->input();

  EXPECT_EQ(out->Connect(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(in->ReceiveConnection(nullptr, &videoType(RGB32).get()), E_POINTER);
  EXPECT_EQ(in->ReceiveConnection(out, nullptr), E_POINTER);
  // Two outputs cannot be joined, and the line after it shows that an input may not start a
  // connection.
  EXPECT_EQ(out->Connect(other->output(), nullptr), VFW_E_INVALID_DIRECTION);
  EXPECT_EQ(in->Connect(out, nullptr), VFW_E_INVALID_DIRECTION);
  EXPECT_EQ(out->ReceiveConnection(other->output(), &videoType(RGB32).get()), VFW_E_INVALID_DIRECTION);
  EXPECT_EQ(in->ReceiveConnection(second->input(), &videoType(RGB32).get()), VFW_E_INVALID_DIRECTION);

  ASSERT_EQ(source->Pause(), S_OK);
  EXPECT_EQ(out->Connect(in, nullptr), VFW_E_NOT_STOPPED);
  // The source is stopped again so that the next refusal can only come from the paused sink.
  ASSERT_EQ(source->Stop(), S_OK);
  ASSERT_EQ(sink->Pause(), S_OK);
  EXPECT_EQ(out->Connect(in, &videoType(RGB32).get()), VFW_E_NOT_STOPPED) << "the receiving filter refuses";
  ASSERT_EQ(sink->Stop(), S_OK);

  ASSERT_EQ(out->Connect(in, nullptr), S_OK);
  EXPECT_EQ(out->Connect(second->input(), nullptr), VFW_E_ALREADY_CONNECTED);
  // Another source meets an input that is taken. The answer is the same with and without a type,
  // so a search through many types must not turn it into a general "no acceptable types".
  EXPECT_EQ(other->output()->Connect(in, nullptr), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(other->output()->Connect(in, &videoType(RGB32).get()), VFW_E_ALREADY_CONNECTED);

  ASSERT_EQ(sink->Run(0), S_OK);
  // Even a connected pin may not be disconnected while its filter runs; the filter has to be
  // stopped first.
  EXPECT_EQ(in->Disconnect(), VFW_E_NOT_STOPPED);
  ASSERT_EQ(sink->Stop(), S_OK);
  disconnectAll(source.get());
}

TEST(Connection, UnconnectedPinsAnswerNotConnected) {
  auto source = TestSource::make();
  IPin* out = source->output();
  IPin* peer = reinterpret_cast<IPin*>(0x1);
  EXPECT_EQ(out->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(peer, nullptr);
  AM_MEDIA_TYPE mt;
  // Filling the struct with 0xFF makes the checks below prove that the failed call cleared it. A
  // caller may thus free the type without looking at the result.
  std::memset(&mt, 0xFF, sizeof mt);
  EXPECT_EQ(out->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(mt.majortype, GUID_NULL);
  EXPECT_EQ(mt.pbFormat, nullptr);
  // Disconnecting a free pin is no error, only S_FALSE.
  EXPECT_EQ(out->Disconnect(), S_FALSE);
  // All seven calls are made while the list is built, before the first comparison, so a failed
  // check does not name the method.
  for (HRESULT hr :
       {out->ConnectedTo(nullptr), out->ConnectionMediaType(nullptr), out->QueryPinInfo(nullptr),
        out->QueryDirection(nullptr), out->QueryId(nullptr), out->QueryAccept(nullptr), out->EnumMediaTypes(nullptr)}) {
    EXPECT_EQ(hr, E_POINTER);
  }
}

TEST(Connection, EnumMediaTypesListsThePinsTypes) {
  auto source = TestSource::make();
  ComPtr<IEnumMediaTypes> e;
  ASSERT_EQ(source->output()->EnumMediaTypes(e.put()), S_OK);
  AM_MEDIA_TYPE* got[3] = {};
  ULONG fetched = 0;
  // Three are asked for and two exist, so Next answers S_FALSE and reports the true number in
  // `fetched`. Only that many entries may be read and freed.
  ASSERT_EQ(e->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(got[0]->subtype, RGB32);
  EXPECT_EQ(got[1]->subtype, RGB24);
  EXPECT_EQ(got[1]->cbFormat, sizeof(VIDEOINFOHEADER));
  for (ULONG i = 0; i < fetched; ++i) DeleteMediaType(got[i]);
  EXPECT_EQ(source->output()->QueryAccept(&videoType(RGB24).get()), S_OK);
  EXPECT_EQ(source->output()->QueryAccept(&videoType(YUY2).get()), S_FALSE);
}

ORVEX_DEFINE_GUID(CLSID_RequirementSink, 0x5E57F17E, 0x0003, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03);

// A sink whose input states allocator requirements and may keep its allocator to itself.
class RequirementSink : public platform::BaseFilter {
 public:
  // The pin is a member, so it lives exactly as long as the filter that it points back to.
  RequirementSink(ALLOCATOR_PROPERTIES needs, bool offers)
      : BaseFilter(CLSID_RequirementSink), pin_(this, needs, offers) {
    addPin(&pin_);
  }
  struct Pin : platform::BaseInputPin {
    Pin(BaseFilter* f, ALLOCATOR_PROPERTIES n, bool o) : BaseInputPin(f, L"In"), needs(n), offers(o) {}
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override {
      *props = needs;
      return S_OK;
    }
    // Refusing here forces the output to bring its own allocator, and the null result keeps the
    // caller from using a stale pointer.
    HRESULT GetAllocator(IMemAllocator** allocator) override {
      if (offers) return BaseInputPin::GetAllocator(allocator);
      *allocator = nullptr;
      return VFW_E_NO_ALLOCATOR;
    }
    // Every type is accepted, so the connection settles on the source's first type, on which the
    // expected sample size rests.
    HRESULT checkMediaType(const AM_MEDIA_TYPE&) override { return S_OK; }
    HRESULT receive(IMediaSample*) override { return S_OK; }
    ALLOCATOR_PROPERTIES needs;
    bool offers;
  } pin_;
};

TEST(Connection, AllocatorAgreementHonoursTheInputAndTheSampleSize) {
  // That is 12288 bytes, the least that a buffer must hold.
  const LONG sample = 64 * 48 * 4;  // RGB32 64x48, the first type of the source
  struct Case {
    const char* name;
    ALLOCATOR_PROPERTIES inputWants;
    bool inputOffers;
    LONG buffers;
    LONG size;
    LONG align;
  };
  // Count and size end up as the larger of what each side needs: {1, 100} against 3 buffers of
  // 12288 bytes gives 3 and 12288, while a wish for 24576 bytes is kept. An alignment of 0 counts
  // as 1.
  const Case cases[] = {
      {"no requirements: the source's count, one sample", {0, 0, 0, 0}, true, 3, sample, 1},
      {"more buffers than the source wants", {6, 0, 0, 0}, true, 6, sample, 1},
      {"a too small size is raised to a sample", {1, 100, 0, 0}, true, 3, sample, 1},
      {"a bigger size and an alignment are kept", {2, sample * 2, 32, 0}, true, 3, sample * 2, 32},
      {"an input without an allocator gets the output's own", {0, 0, 0, 0}, false, 3, sample, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = TestSource::make();
    auto sink = platform::makeComObject<RequirementSink>(c.inputWants, c.inputOffers);
    ASSERT_EQ(source->output()->Connect(&sink->pin_, nullptr), S_OK);
    // A borrowed pointer: the connection holds the allocator, so it is not used after
    // disconnectAll.
    IMemAllocator* used = source->pin().allocator();
    ASSERT_NE(used, nullptr);
    EXPECT_EQ(sink->pin_.allocator(), used) << "the input is told which allocator";
    EXPECT_FALSE(sink->pin_.isReadOnly());
    if (c.inputOffers) {
      ComPtr<IMemAllocator> offered;
      // The qualified call goes past the override straight to the base class, which has to hand
      // out the same allocator as it did during the connection.
      ASSERT_EQ(sink->pin_.BaseInputPin::GetAllocator(offered.put()), S_OK);
      EXPECT_EQ(used, offered.get()) << "the input's offer is taken";
    }
    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(used->GetProperties(&props), S_OK);
    EXPECT_EQ(props.cBuffers, c.buffers);
    EXPECT_EQ(props.cbBuffer, c.size);
    EXPECT_EQ(props.cbAlign, c.align);
    // Pausing commits the agreed pool, stopping decommits it.
    ASSERT_EQ(sink->Pause(), S_OK);
    // The sink is paused before the source and stopped after it, so the receiving side is ready
    // whenever the source may deliver.
    ASSERT_EQ(source->Pause(), S_OK);
    ASSERT_EQ(source->Stop(), S_OK);
    ASSERT_EQ(sink->Stop(), S_OK);
    ComPtr<IMediaSample> none;
    // No flag is needed to avoid a wait, because a decommitted pool fails at once.
    EXPECT_EQ(used->GetBuffer(none.put(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    disconnectAll(source.get());
  }
}

TEST(Connection, DisconnectFreesBothEnds) {
  auto source = TestSource::make();
  auto sink = TestSink::make();
  ASSERT_EQ(source->output()->Connect(sink->input(), nullptr), S_OK);
  EXPECT_EQ(source->output()->Disconnect(), S_OK);
  EXPECT_FALSE(source->pin().isConnected());
  // The output gives up the agreed allocator together with the connection.
  EXPECT_EQ(source->pin().allocator(), nullptr);
  EXPECT_TRUE(sink->inputPin()->isConnected()) << "each end is disconnected on its own";
  EXPECT_EQ(sink->input()->Disconnect(), S_OK);
  // The second call finds nothing to undo and says so with S_FALSE.
  EXPECT_EQ(sink->input()->Disconnect(), S_FALSE);
  ASSERT_EQ(source->output()->Connect(sink->input(), nullptr), S_OK) << "and can connect again";
  disconnectAll(source.get());
}

TEST(Connection, FormatChangeReconnectsWhenDownstreamAccepts) {
  SinkOptions si;
  si.accepted = {RGB32, RGB24};
  auto source = TestSource::make();
  auto sink = TestSink::make(std::move(si));
  ASSERT_EQ(source->output()->Connect(sink->input(), nullptr), S_OK);
  // Starting from RGB32 makes sure that the RGB24 seen later is the result of the change.
  ASSERT_EQ(subtypeOf(sink->input()), RGB32);

  ASSERT_EQ(source->pin().changeMediaType(videoType(RGB24, 32, 16).get()), S_OK);
  EXPECT_EQ(subtypeOf(source->output()), RGB24);
  EXPECT_EQ(subtypeOf(sink->input()), RGB24);
  ALLOCATOR_PROPERTIES props{};
  source->pin().allocator()->GetProperties(&props);
  // 32 * 16 * 3 is 1536 bytes, far less than the 12288 of the first type, so the allocator must
  // have been agreed anew and not just kept.
  EXPECT_EQ(props.cbBuffer, 32 * 16 * 3) << "the pool follows the new size";

  SourceOptions wide;
  // The source itself accepts YUY2, so the first refusal below has to come from the sink, which
  // takes only RGB32.
  wide.accepted = {RGB32, RGB24, YUY2};
  auto source2 = TestSource::make(std::move(wide));
  auto sink2 = TestSink::make([] {
    SinkOptions o;
    o.accepted = {RGB32};
    return o;
  }());
  ASSERT_EQ(source2->output()->Connect(sink2->input(), nullptr), S_OK);
  EXPECT_EQ(source2->pin().changeMediaType(videoType(YUY2).get()), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(subtypeOf(sink2->input()), RGB32) << "a refused change keeps the connection";
  EXPECT_EQ(source2->pin().changeMediaType(videoType(UYVY).get()), VFW_E_TYPE_NOT_ACCEPTED) << "the pin's own refusal";
  // A change needs a complete type; the wildcards that Connect allows are not searched here.
  EXPECT_EQ(source2->pin().changeMediaType(partialType(MEDIATYPE_Video, RGB32).get()), VFW_E_INVALIDMEDIATYPE);

  ASSERT_EQ(sink2->Run(0), S_OK);
  ASSERT_EQ(source2->Run(0), S_OK);
  // Both pins would take this type, so the running state is the only reason for the refusal.
  EXPECT_EQ(source2->pin().changeMediaType(videoType(RGB32, 8, 8).get()), VFW_E_NOT_STOPPED);
  source2->Stop();
  sink2->Stop();
  disconnectAll(source.get());
  disconnectAll(source2.get());
}

}  // namespace
