// SPDX-License-Identifier: LGPL-2.1-or-later
// The null renderer: takes any type, drops samples at once whatever their time, and reports
// end of stream.
#include "GraphHarness.h"

#include <platform/com.h>
#include <platform/grabber.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace orvex_test;

// EXPECT is used because ASSERT returns without a value and cannot stand in a function that
// returns one. A failed creation is recorded and the caller goes on with what it was given.
ComPtr<IBaseFilter> makeNullRenderer() {
  ComPtr<IBaseFilter> f;
  EXPECT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.putVoid()), S_OK);
  return f;
}

TEST(NullRenderer, TakesAnyType) {
  ComPtr<IBaseFilter> renderer = makeNullRenderer();
  ComPtr<IPin> in = findPin(renderer.get(), PINDIR_INPUT);
  ASSERT_TRUE(in);
  EXPECT_FALSE(findPin(renderer.get(), PINDIR_OUTPUT)) << "one input pin only";
  // The list mixes complete video types with partial ones, down to audio with a GUID_NULL subtype,
  // so acceptance cannot hang on the subtype or format block.
  for (const platform::OwnedMediaType& mt :
       {videoType(MEDIASUBTYPE_RGB32), videoType(MEDIASUBTYPE_YUY2), partialType(MEDIATYPE_Audio, GUID_NULL),
        partialType(MEDIATYPE_Stream, MEDIASUBTYPE_Avi, FORMAT_None)}) {
    EXPECT_EQ(in->QueryAccept(&mt.get()), S_OK);
  }
  auto source = TestSource::make();
  ASSERT_EQ(source->output()->Connect(in.get(), &videoType(MEDIASUBTYPE_RGB24).get()), S_OK);
  disconnectAll(renderer.get());
}

TEST(NullRenderer, DropsSamplesWithoutWaitingAndReportsTheEnd) {
  constexpr int kFrames = 5;
  SourceOptions options;
  options.kind = platform::SourceKind::Live;
  options.frames = kFrames;
  options.fill = [](IMediaSample* s, int frame) {
    // REFERENCE_TIME counts 100 ns units, so 600,000,000 is 60 s, and adding the frame number
    // gives each frame its own start.
    REFERENCE_TIME start = 600'000'000 + frame;  // a minute ahead: a presenting renderer would wait
    s->SetTime(&start, nullptr);
    return S_OK;
  };
  auto source = TestSource::make(std::move(options));
  ComPtr<IBaseFilter> renderer = makeNullRenderer();
  Chain chain({ComPtr<IBaseFilter>(source.get()), renderer});
  ASSERT_EQ(chain.connectResult(), S_OK);
  ComPtr<IMemInputPin> mem = findPin(renderer.get(), PINDIR_INPUT).as<IMemInputPin>();
  ASSERT_TRUE(mem);
  // S_FALSE is the answer that Receive does not block, which fits a sink that never waits for a
  // presentation time.
  EXPECT_EQ(mem->ReceiveCanBlock(), S_FALSE);
  ASSERT_EQ(chain.run(), S_OK);
  Event complete{};
  ASSERT_TRUE(chain.graph().waitFor(EC_COMPLETE, kPatience, &complete));
  EXPECT_EQ(complete.param1, S_OK);
  // EC_COMPLETE carries the reporting filter in its second parameter, so this shows that the
  // renderer itself signalled the end.
  EXPECT_EQ(complete.param2, reinterpret_cast<LONG_PTR>(renderer.get()));
  EXPECT_EQ(source->pin().filled(), kFrames);
  EXPECT_EQ(chain.graph().count(EC_COMPLETE), 1);
}

}  // namespace
