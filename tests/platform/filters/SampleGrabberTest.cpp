// SPDX-License-Identifier: LGPL-2.1-or-later
// The sample grabber: callbacks on the streaming thread with the very buffer the source
// filled, the buffered copy, one-shot, the type restriction, and its argument errors.
#include "GraphHarness.h"

#include <platform/com.h>
#include <platform/grabber.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

using namespace orvex_test;

// Exercises the sample grabber through its control interface while real chains stream through it.
// RecordingCallback notes each call on the streaming thread, and the test thread reads the notes
// back under the same mutex. The tests wait for EC_COMPLETE or poll with a deadline before they
// judge the results, since the delivery runs on another thread. Settings such as the callback,
// one-shot and the media type are made before the chain is connected.
struct Call {
  // 0 for SampleCB and 1 for BufferCB, the same numbers that SetCallback takes to choose between
  // them.
  int which;
  double time;
  // Kept for comparing addresses; the contents may be overwritten once the callback has returned.
  BYTE* buffer;
  LONG length;
  std::thread::id thread;
};

class RecordingCallback : public platform::ComObject<ISampleGrabberCB> {
 public:
  HRESULT SampleCB(double time, IMediaSample* sample) override {
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    record(Call{0, time, p, sample->GetActualDataLength(), std::this_thread::get_id()});
    return S_OK;
  }
  HRESULT BufferCB(double time, BYTE* buffer, LONG length) override {
    record(Call{1, time, buffer, length, std::this_thread::get_id()});
    return E_FAIL;  // ignored by the grabber
  }
  // Returns a copy, so the caller can walk it without holding the lock while further calls arrive.
  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  void record(const Call& c) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(c);
  }
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// One grabber seen through two interfaces: filter goes into the chain, control takes the settings.
struct Grabber {
  ComPtr<IBaseFilter> filter;
  ComPtr<ISampleGrabber> control;
  Grabber() {
    EXPECT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.putVoid()),
              S_OK);
    control = filter.as<ISampleGrabber>();
    EXPECT_TRUE(control);
  }
};

ComPtr<IBaseFilter> makeNullRenderer() {
  ComPtr<IBaseFilter> f;
  EXPECT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.putVoid()), S_OK);
  return f;
}

// The one-shot tests pass -1 and rely on the grabber, not on a frame count, to end the stream.
SourceOptions live(int frames) {
  SourceOptions o;
  o.kind = platform::SourceKind::Live;
  o.frames = frames;
  return o;
}

TEST(SampleGrabber, CallbacksSeeTheBufferTheSourceFilledOnTheStreamingThread) {
  for (LONG which : {0, 1}) {
    SCOPED_TRACE(which);
    constexpr int kFrames = 10;
    auto source = TestSource::make(live(kFrames));
    Grabber grabber;
    ComPtr<IBaseFilter> renderer = makeNullRenderer();
    auto callback = platform::makeComObject<RecordingCallback>();
    ASSERT_EQ(grabber.control->SetCallback(callback.get(), which), S_OK);
    Chain chain({ComPtr<IBaseFilter>(source.get()), grabber.filter, renderer});
    ASSERT_EQ(chain.connectResult(), S_OK);
    ASSERT_EQ(chain.run(), S_OK);
    // The end of the stream comes after the last sample, so all ten calls are recorded when the
    // wait returns.
    ASSERT_TRUE(chain.graph().waitFor(EC_COMPLETE));

    const std::vector<Call> calls = callback->calls();
    const std::vector<BYTE*> filled = source->pin().filledBuffers();
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
      EXPECT_EQ(calls[i].which, which);
      // Equal addresses show that the callback got the source's own buffer; a copy would lie
      // elsewhere.
      EXPECT_EQ(calls[i].buffer, filled[i]) << "zero copy";
      // 64 by 48 pixels of 4 bytes make 12288 bytes.
      EXPECT_EQ(calls[i].length, 64 * 48 * 4);
      EXPECT_NE(calls[i].thread, std::this_thread::get_id());
      if (i > 0) {
        EXPECT_GE(calls[i].time, calls[i - 1].time);
      }
    }
    ASSERT_EQ(chain.stop(), S_OK);
    ASSERT_EQ(grabber.control->SetCallback(nullptr, 0), S_OK);
    // Release returns the count that remains: AddRef raises it to 2 and Release brings it back to
    // 1, the test's own reference. A reference still held by the grabber would make it 2.
    callback->AddRef();
    EXPECT_EQ(callback->Release(), 1u) << "the grabber let go of its reference";
  }
}

TEST(SampleGrabber, BufferedSampleIsTheLatest) {
  Grabber grabber;
  LONG size = 0;
  EXPECT_EQ(grabber.control->GetCurrentBuffer(&size, nullptr), E_INVALIDARG) << "buffering is off";
  ASSERT_EQ(grabber.control->SetBufferSamples(TRUE), S_OK);
  EXPECT_EQ(grabber.control->GetCurrentBuffer(&size, nullptr), VFW_E_WRONG_STATE) << "nothing buffered yet";
  EXPECT_EQ(grabber.control->GetCurrentBuffer(nullptr, nullptr), E_POINTER);

  auto source = TestSource::make(live(3));
  Chain chain({ComPtr<IBaseFilter>(source.get()), grabber.filter});  // the grabber ends the branch
  ASSERT_EQ(chain.run(), S_OK);
  ASSERT_TRUE(chain.graph().waitFor(EC_COMPLETE));
  // A null buffer asks for the size alone.
  ASSERT_EQ(grabber.control->GetCurrentBuffer(&size, nullptr), S_OK);
  ASSERT_EQ(size, 64 * 48 * 4);
  // LONG elements let the first pixel be read as one number: 12288 bytes become 3072 elements.
  std::vector<LONG> copy(static_cast<std::size_t>(size) / sizeof(LONG));
  // One byte too few, in a variable of its own so that size keeps the full value for the next
  // call.
  LONG small = size - 1;
  EXPECT_EQ(grabber.control->GetCurrentBuffer(&small, copy.data()), E_OUTOFMEMORY);
  ASSERT_EQ(grabber.control->GetCurrentBuffer(&size, copy.data()), S_OK);
  // The source writes the frame number into the first pixel; three frames are numbered 0 to 2.
  EXPECT_EQ(copy[0], 2) << "the last frame";

  // The pointer value is a marker that the test does not dereference; the result code is what
  // counts.
  IMediaSample* sample = reinterpret_cast<IMediaSample*>(0x1);
  EXPECT_EQ(grabber.control->GetCurrentSample(&sample), E_NOTIMPL);
  // 0 and 1 are the valid choices of method, and 2 is refused even though the callback is null.
  EXPECT_EQ(grabber.control->SetCallback(nullptr, 2), E_INVALIDARG);
}

TEST(SampleGrabber, OneShotTakesOneSampleAndEndsTheStream) {
  auto source = TestSource::make(live(-1));
  Grabber grabber;
  auto callback = platform::makeComObject<RecordingCallback>();
  grabber.control->SetCallback(callback.get(), 0);
  ASSERT_EQ(grabber.control->SetOneShot(TRUE), S_OK);
  Chain chain({ComPtr<IBaseFilter>(source.get()), grabber.filter});
  ASSERT_EQ(chain.run(), S_OK);
  Event complete{};
  ASSERT_TRUE(chain.graph().waitFor(EC_COMPLETE, kPatience, &complete));
  // With nothing connected behind it, the grabber itself reports the end and names itself as the
  // sender.
  EXPECT_EQ(complete.param2, reinterpret_cast<LONG_PTR>(grabber.filter.get()));
  const int filled = source->pin().filled();
  // Gives a source that is still running time to fill more buffers, which would change the count.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(source->pin().filled(), filled) << "the source was told to stop";
  EXPECT_EQ(callback->calls().size(), 1u);

  ASSERT_EQ(chain.stop(), S_OK);
  // Stopping and running again arms the one-shot anew without another SetOneShot call.
  ASSERT_EQ(chain.run(), S_OK);
  // No event is awaited for the second run, so the callback count is polled up to a time limit.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (callback->calls().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(callback->calls().size(), 2u) << "a new run takes one more";
  grabber.control->SetCallback(nullptr, 0);
}

TEST(SampleGrabber, OneShotWithARendererBehindEndsItsStream) {
  auto source = TestSource::make(live(-1));
  Grabber grabber;
  ComPtr<IBaseFilter> renderer = makeNullRenderer();
  grabber.control->SetOneShot(TRUE);
  Chain chain({ComPtr<IBaseFilter>(source.get()), grabber.filter, renderer});
  ASSERT_EQ(chain.run(), S_OK);
  Event complete{};
  ASSERT_TRUE(chain.graph().waitFor(EC_COMPLETE, kPatience, &complete));
  EXPECT_EQ(complete.param2, reinterpret_cast<LONG_PTR>(renderer.get())) << "the renderer reports the end";
  // Leaves time for a second completion event, which would show that the grabber reported the end
  // as well as the renderer.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(chain.graph().count(EC_COMPLETE), 1);
}

TEST(SampleGrabber, MediaTypeRestrictsTheInput) {
  struct Case {
    platform::OwnedMediaType restriction;
    HRESULT result;
    GUID subtype;
  };
  // GUID_NULL in a field matches anything. The source offers RGB32 first, so an open restriction
  // ends with RGB32, while the RGB24 one has to turn down the first offer and take the second.
  Case cases[] = {
      {partialType(GUID_NULL, GUID_NULL), S_OK, MEDIASUBTYPE_RGB32},
      {partialType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24), S_OK, MEDIASUBTYPE_RGB24},
      {partialType(MEDIATYPE_Video, GUID_NULL, FORMAT_VideoInfo), S_OK, MEDIASUBTYPE_RGB32},
      {partialType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2), VFW_E_NO_ACCEPTABLE_TYPES, GUID_NULL},
      {partialType(MEDIATYPE_Audio, GUID_NULL), VFW_E_NO_ACCEPTABLE_TYPES, GUID_NULL},
  };
  for (Case& c : cases) {
    Grabber grabber;
    AM_MEDIA_TYPE mt{};
    EXPECT_EQ(grabber.control->GetConnectedMediaType(&mt), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(grabber.control->GetConnectedMediaType(nullptr), E_POINTER);
    EXPECT_EQ(grabber.control->SetMediaType(nullptr), E_POINTER);
    // Set before Connect, because the restriction acts while the pins negotiate their type.
    ASSERT_EQ(grabber.control->SetMediaType(&c.restriction.get()), S_OK);
    auto source = TestSource::make();  // offers RGB32, then RGB24
    ComPtr<IPin> in = findPin(grabber.filter.get(), PINDIR_INPUT);
    // With a null type the source pin goes through its own offers.
    EXPECT_EQ(source->output()->Connect(in.get(), nullptr), c.result);
    if (SUCCEEDED(c.result)) {
      ASSERT_EQ(grabber.control->GetConnectedMediaType(&mt), S_OK);
      EXPECT_EQ(mt.subtype, c.subtype);
      EXPECT_EQ(mt.cbFormat, sizeof(VIDEOINFOHEADER));
      // GetConnectedMediaType hands out a type whose format block belongs to the caller.
      FreeMediaType(mt);
    }
    // Connected pins hold references to each other, which would keep both filters alive after the
    // loop turn.
    disconnectAll(grabber.filter.get());
  }
}

}  // namespace
