// SPDX-License-Identifier: LGPL-2.1-or-later
// Streaming through the bases: a source through an in-place filter into a renderer, live
// and stored sources, every way out of the streaming loop, stopping while something blocks,
// many start/stop cycles, copy and in-place transforms, flushing, stream control and
// presentation at sample time.
#include "GraphHarness.h"

#include <platform/base/TransformFilter.h>
#include <platform/com.h>

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>

namespace {

using namespace orvex_test;
using platform::InPlaceAccess;
using platform::OwnedMediaType;
using platform::SourceKind;

// The order of the list matters: Chain connects each entry's output pin to the next entry's input
// pin, so callers pass source first and renderer last.
std::vector<ComPtr<IBaseFilter>> filters(std::initializer_list<IBaseFilter*> list) {
  std::vector<ComPtr<IBaseFilter>> v;
  for (IBaseFilter* f : list) v.emplace_back(f);
  return v;
}

// The default of -1 means a source without an end: fillSample tests the limit only when frames is
// zero or more, so such a stream runs until it is stopped.
SourceOptions live(int frames = -1) {
  SourceOptions o;
  o.kind = SourceKind::Live;
  o.frames = frames;
  return o;
}

// Graph events carry interface pointers as LONG_PTR. Converting from IBaseFilter* here makes the
// value comparable with the one a filter posts for itself.
LONG_PTR asParam(IBaseFilter* f) { return reinterpret_cast<LONG_PTR>(f); }

TEST(Streaming, FiniteSourceThroughAnInPlaceFilterArrivesInOrderAndCompletes) {
  constexpr int kFrames = 30;
  auto source = TestSource::make(live(kFrames));
  auto inPlace = TestInPlace::make();
  auto sink = TestSink::make();
  Chain chain(filters({source.get(), inPlace.get(), sink.get()}));
  ASSERT_EQ(chain.connectResult(), S_OK);
  // The code comes from the live source. Chain::pause keeps a success code other than S_OK instead
  // of hiding it, so one filter that cannot cue decides the result for the chain.
  EXPECT_EQ(chain.pause(), VFW_S_CANT_CUE);
  ASSERT_EQ(chain.run(), S_OK);

  Event complete{};
  // Waiting for the end first makes the lists read below final: the renderer reports completion
  // after its last sample, so nothing is appended while they are compared.
  ASSERT_TRUE(chain.graph().waitFor(EC_COMPLETE, kPatience, &complete));
  EXPECT_EQ(complete.param1, S_OK);
  EXPECT_EQ(complete.param2, asParam(sink.get())) << "the renderer names itself";

  const std::vector<Received> got = sink->received();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kFrames));
  // The source appends one entry per fill, repeating a pointer when the pool hands the same buffer
  // out again, so entry i belongs to frame i even with far fewer buffers than frames.
  const std::vector<BYTE*> filled = source->pin().filledBuffers();
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].frame, i);
    EXPECT_EQ(got[i].buffer, filled[i]) << "zero copy: the buffer the source filled";
    // The source writes 0 to byte 4 and the in-place filter adds 1. A marker of 1 therefore also
    // shows that the filter handled the frame exactly once; a second pass would give 2.
    EXPECT_EQ(got[i].marker, 1) << "the in-place filter worked on that very buffer";
    ASSERT_TRUE(got[i].timed) << "a running source with a clock stamps its samples";
    // Times count in units of 100 ns, so 333333 is about 33.3 ms, one frame at 30 frames per
    // second.
    EXPECT_EQ(got[i].end - got[i].start, 333333) << "end = start + frame duration";
    if (i > 0) {
      EXPECT_GE(got[i].start, got[i - 1].start);
    }
  }
  EXPECT_EQ(chain.graph().count(EC_COMPLETE), 1);
  EXPECT_EQ(chain.graph().count(EC_ERRORABORT), 0);
}

TEST(Streaming, LiveSourceCannotCueAndDeliversOnlyWhileRunning) {
  auto source = TestSource::make(live());
  auto sink = TestSink::make();
  Chain chain(filters({source.get(), sink.get()}));
  ASSERT_EQ(chain.pause(), VFW_S_CANT_CUE);
  FILTER_STATE state;
  // A timeout of 0 asks without waiting. VFW_S_CANT_CUE is a success code, so the state is filled
  // in and can be checked as well.
  EXPECT_EQ(source->GetState(0, &state), VFW_S_CANT_CUE);
  EXPECT_EQ(state, State_Paused);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(source->pin().filled(), 0) << "nothing is captured before Run";

  ASSERT_EQ(chain.run(), S_OK);
  ASSERT_TRUE(sink->waitForCount(5));
  // Pauses the source alone. The renderer keeps running and would still take samples, so a count
  // that stands still can only come from the source.
  EXPECT_EQ(source->Pause(), VFW_S_CANT_CUE);
  const int paused = sink->receivedCount();
  std::this_thread::sleep_for(100ms);
  // A frame already on its way may still arrive; a source that kept delivering would add many.
  EXPECT_LE(sink->receivedCount(), paused + 1) << "paused again: delivery stops";
  EXPECT_EQ(chain.stop(), S_OK);
}

TEST(Streaming, StoredSourceDeliversFromPauseAndCompletesOnRun) {
  SourceOptions o;
  // Frames 0 to 4 are delivered; the sixth call to fillSample returns S_FALSE and ends the stream
  // while the chain is still paused.
  o.frames = 5;
  auto source = TestSource::make(std::move(o));
  auto sink = TestSink::make();
  Chain chain(filters({source.get(), sink.get()}));
  ASSERT_EQ(chain.pause(), S_OK);
  ASSERT_TRUE(sink->waitForCount(5));
  for (const Received& r : sink->received()) {
    EXPECT_FALSE(r.timed) << "no stream time before Run";
  }
  // The absence of an event can only be checked after giving it time to appear. The end of the
  // stream is due right after the fifth sample, so a renderer that reported it early would do so
  // within this pause.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(chain.graph().count(EC_COMPLETE), 0) << "a paused renderer reports the end on Run";
  ASSERT_EQ(chain.run(), S_OK);
  EXPECT_TRUE(chain.graph().waitFor(EC_COMPLETE));
  EXPECT_EQ(chain.graph().count(EC_COMPLETE), 1);
}

// One way for the streaming loop to end. A null function leaves that side with its default
// behaviour, so each case makes just one side end the stream. Both functions count from 0: a test
// of n < 2 lets two calls succeed and answers the third with the exit code.
struct ExitCase {
  const char* name;
  std::function<HRESULT(int frame)> fill;    // the source's answer for `frame`
  std::function<HRESULT(int count)> render;  // the renderer's answer for its n-th sample
  LONG event;                                // expected event, 0 for none
  HRESULT code;                              // its param1
};

TEST(Streaming, EveryWayOutOfTheLoopIsReportedOnce) {
  const ExitCase cases[] = {
      {"end of stream", [](int f) { return f < 3 ? S_OK : S_FALSE; }, nullptr, EC_COMPLETE, S_OK},
      {"fill fails", [](int f) { return f < 2 ? S_OK : E_FAIL; }, nullptr, EC_ERRORABORT, E_FAIL},
      {"device lost", [](int f) { return f < 2 ? S_OK : HRESULT_DEVICE_NOT_CONNECTED; }, nullptr, EC_DEVICE_LOST, 0},
      {"delivery fails", nullptr, [](int n) { return n < 2 ? S_OK : E_UNEXPECTED; }, EC_ERRORABORT, E_UNEXPECTED},
      {"downstream declines", nullptr, [](int n) { return n < 2 ? S_OK : S_FALSE; }, 0, S_OK},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.name);
    SourceOptions so = live();
    if (c.fill) {
      // A custom fill replaces the default one in fillSample entirely, so it has to write the
      // frame number itself before it gives the answer of the case.
      so.fill = [fill = c.fill](IMediaSample* s, int frame) {
        BYTE* p = nullptr;
        s->GetPointer(&p);
        std::memcpy(p, &frame, sizeof frame);
        return fill(frame);
      };
    }
    // These are captured by reference and used on the streaming thread. Declared before the chain,
    // they are destroyed after it, and the chain's destructor stops the filters first.
    std::atomic<int> rendered{0};
    std::promise<void> declined;
    std::atomic<bool> declinedOnce{false};
    SinkOptions si;
    if (c.render) {
      si.onRender = [&, render = c.render](IMediaSample*) {
        HRESULT hr = render(rendered++);
        // A promise can be set only once and throws on a second attempt. The counter is not reset
        // for the second run below, so the renderer declines again there, and the flag keeps that
        // from reaching the promise.
        if (hr == S_FALSE && !declinedOnce.exchange(true)) declined.set_value();
        return hr;
      };
    }
    auto source = TestSource::make(std::move(so));
    auto sink = TestSink::make(std::move(si));
    Chain chain(filters({source.get(), sink.get()}));
    ASSERT_EQ(chain.run(), S_OK);
    if (c.event != 0) {
      Event e{};
      ASSERT_TRUE(chain.graph().waitFor(c.event, kPatience, &e));
      if (c.event == EC_DEVICE_LOST) {
        // For a lost device param1 is the object that identifies the device, not an error code,
        // and param2 is 0 for removed as opposed to available again.
        EXPECT_EQ(e.param1, reinterpret_cast<LONG_PTR>(source->identity()));
        EXPECT_EQ(e.param2, 0);
      } else if (c.event == EC_COMPLETE) {
        EXPECT_EQ(e.param2, asParam(sink.get()));
      } else {
        EXPECT_EQ(e.param1, c.code);
      }
    } else {
      // Declining with S_FALSE posts no event, so there is nothing in the graph to wait for; the
      // promise set by the renderer marks the moment instead.
      ASSERT_EQ(declined.get_future().wait_for(kPatience), std::future_status::ready);
    }
    std::this_thread::sleep_for(50ms);  // anything posted twice would be here by now
    const int filled = source->pin().filled();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(source->pin().filled(), filled) << "the loop has ended";
    const std::vector<Event> events = chain.graph().events();
    // Counts events of every kind, not just the expected one, so an error posted next to a
    // completion fails the case too.
    ASSERT_EQ(events.size(), c.event != 0 ? 1u : 0u);

    // The filters stay usable: they stop, and stream again.
    EXPECT_EQ(chain.stop(), S_OK);
    // The fill count runs on across restarts, so progress is measured from here. One more fill is
    // enough: the failing renderers answer the first sample of the new run with the exit code
    // again, but that sample was filled and counted before it was delivered.
    const int before = source->pin().filled();
    ASSERT_EQ(chain.run(), S_OK);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (source->pin().filled() <= before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_GT(source->pin().filled(), before) << "a new run streams again";
  }
}

TEST(Streaming, StopWhileACallbackBlocksReturnsOnlyAfterTheCallback) {
  std::promise<void> entered;
  std::promise<void> release;
  // The callback blocks on this future until the test sets the promise, which places the stop
  // reliably in the middle of a callback.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> callbackReturned{false};
  std::atomic<int> calls{0};
  SinkOptions si;
  si.onRender = [&](IMediaSample*) {
    // Only the first call blocks. Later samples pass straight through, and the entered promise is
    // not set twice.
    if (calls++ == 0) {
      entered.set_value();
      released.wait();
      callbackReturned = true;
    }
    return S_OK;
  };
  auto source = TestSource::make(live());
  auto sink = TestSink::make(std::move(si));
  Chain chain(filters({source.get(), sink.get()}));
  ASSERT_EQ(chain.run(), S_OK);
  entered.get_future().wait();

  auto stopping = std::async(std::launch::async, [&] {
    HRESULT hr = chain.stop();
    // The flag is read on the stopping thread right after stop() returns. If Stop came back while
    // the callback was still blocked, this would read false.
    return std::make_pair(hr, callbackReturned.load());
  });
  EXPECT_EQ(stopping.wait_for(50ms), std::future_status::timeout) << "Stop waits for the callback";
  release.set_value();
  ASSERT_EQ(stopping.wait_for(kPatience), std::future_status::ready) << "and then returns";
  auto [hr, returnedFirst] = stopping.get();
  EXPECT_EQ(hr, S_OK);
  EXPECT_TRUE(returnedFirst);
  EXPECT_EQ(chain.graph().count(EC_ERRORABORT), 0) << "stopping is silent";
}

TEST(Streaming, StopFromInsideACallbackDoesNotWaitForItself) {
  ComPtr<TestSource> source = TestSource::make(live());
  std::atomic<int> calls{0};
  std::promise<HRESULT> stoppedFromCallback;
  SinkOptions si;
  IBaseFilter* sourceFilter = source.get();
  si.onRender = [&](IMediaSample*) {
    // The renderer is called on the source's streaming thread, so a Stop that waited for that
    // thread to end would wait for itself. Comparing with exactly 3 sets the promise once,
    // although the counter keeps rising in the second run.
    if (++calls == 3) stoppedFromCallback.set_value(sourceFilter->Stop());  // on the source's own thread
    return S_OK;
  };
  auto sink = TestSink::make(std::move(si));
  Chain chain(filters({source.get(), sink.get()}));
  ASSERT_EQ(chain.run(), S_OK);
  auto result = stoppedFromCallback.get_future();
  ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
  // S_OK, or VFW_S_STATE_INTERMEDIATE when the frames came while the other thread was still
  // finishing Run: that thread then carries the stop out before it returns.
  const HRESULT stopped = result.get();
  EXPECT_TRUE(stopped == S_OK || stopped == VFW_S_STATE_INTERMEDIATE) << std::hex << stopped;
  FILTER_STATE state;
  // The infinite timeout waits out a transition still in progress, so this holds for both accepted
  // results of Stop.
  EXPECT_EQ(source->GetState(INFINITE, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);

  // Restarting joins the thread that stopped itself, and streams on a new one.
  ASSERT_EQ(sink->Stop(), S_OK);
  // The sink's count is not cleared by a stop or a new run, so the wait below has to be relative
  // to the value reached so far.
  const int before = sink->receivedCount();
  ASSERT_EQ(chain.run(), S_OK);
  EXPECT_TRUE(sink->waitForCount(before + 3));
  EXPECT_EQ(chain.stop(), S_OK);
}

TEST(Streaming, StopWakesASourceWaitingForAFreeBuffer) {
  SinkOptions si;
  // Each kept sample holds a reference, and a sample goes back to its pool only when the last one
  // is released. After three deliveries no buffer is left for the source.
  si.keepSamples = true;  // the pool of 3 runs dry
  auto source = TestSource::make(live());
  auto sink = TestSink::make(std::move(si));
  Chain chain(filters({source.get(), sink.get()}));
  ASSERT_EQ(chain.run(), S_OK);
  ASSERT_TRUE(sink->waitForCount(3));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sink->receivedCount(), 3) << "the source waits in GetBuffer now";

  auto stopping = std::async(std::launch::async, [&] { return chain.stop(); });
  ASSERT_EQ(stopping.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(stopping.get(), S_OK);
  EXPECT_TRUE(chain.graph().events().empty()) << "a decommitted pool during Stop is silence";
  // Released only now: the stop above had to succeed with all three buffers still held by the
  // sink.
  sink->dropKeptSamples();
}

TEST(Streaming, StopWakesASourceWaitingForItsDevice) {
  auto source = TestSource::make(live());
  auto sink = TestSink::make();
  Chain chain(filters({source.get(), sink.get()}));
  ASSERT_EQ(chain.run(), S_OK);
  ASSERT_TRUE(sink->waitForCount(2));
  // Arms a single fill. The loop after it waits until the streaming thread is really inside that
  // fill; a stop sent earlier could end the stream without testing the wake-up.
  source->pin().blockNextFill();
  while (!source->pin().waitingInFill()) std::this_thread::yield();

  auto stopping = std::async(std::launch::async, [&] { return chain.stop(); });
  ASSERT_EQ(stopping.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(stopping.get(), S_OK);
  EXPECT_EQ(source->pin().unblockCalls(), 1);
  EXPECT_TRUE(chain.graph().events().empty()) << "the aborted read during Stop is silence";
  EXPECT_EQ(source->pin().startCalls(), 1);
  EXPECT_EQ(source->pin().stopCalls(), 1);
}

TEST(Streaming, StartAndStopAThousandTimes) {
  auto source = TestSource::make(live());
  auto inPlace = TestInPlace::make();
  auto sink = TestSink::make();
  Chain chain(filters({source.get(), inPlace.get(), sink.get()}));
  ASSERT_EQ(chain.connectResult(), S_OK);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(chain.pause(), VFW_S_CANT_CUE);
    ASSERT_EQ(chain.run(), S_OK);
    // Ten of the thousand cycles wait for a fresh sample, to prove that data still flows. The
    // others stop at once, which catches the streaming thread at varying points of its start.
    if (i % 100 == 0) {
      ASSERT_TRUE(sink->waitForCount(sink->receivedCount() + 1)) << i;
    }
    ASSERT_EQ(chain.stop(), S_OK);
  }
  // Each cycle goes through both Pause and Run, yet counts one start: streaming begins once per
  // cycle, not once per state change.
  EXPECT_EQ(source->pin().startCalls(), 1000);
  EXPECT_EQ(source->pin().stopCalls(), 1000);
  EXPECT_TRUE(chain.graph().events().empty());
}

ORVEX_DEFINE_GUID(CLSID_TestCopy, 0x5E57F17E, 0x0004, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04);

// RGB32 in, RGB32 out of the same size, every frame number doubled.
class Doubler : public platform::TransformFilter {
 public:
  Doubler() : TransformFilter(CLSID_TestCopy) {}

 protected:
  HRESULT checkInputType(const AM_MEDIA_TYPE& in) override {
    return in.subtype == MEDIASUBTYPE_RGB32 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The transform changes content and not format, so the only output type it accepts is one equal
  // to the input type.
  HRESULT checkTransform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) override {
    return platform::mediaTypesEqual(in, out) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Offers a single type, a copy of the one the input pin is connected with; S_FALSE ends the
  // enumeration. There is nothing to copy before the input is connected, which is why the output
  // has to be connected second.
  HRESULT getOutputType(ULONG position, OwnedMediaType& out) override {
    if (position > 0) return S_FALSE;
    return out.assign(inputPin()->mediaType());
  }
  // Reads from one sample and writes to another. S_FALSE drops the frame without ending the
  // stream: frame 3 is skipped, and frame 6 leaves as 12.
  HRESULT transform(IMediaSample* in, IMediaSample* out) override {
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    int frame = 0;
    std::memcpy(&frame, src, sizeof frame);
    if (frame % 2 == 1) return S_FALSE;  // odd frames are dropped
    frame *= 2;
    std::memcpy(dst, &frame, sizeof frame);
    // The output buffer comes from a reused pool and may hold old bytes, so the marker is cleared
    // for the sink, which reads it.
    dst[4] = 0;
    return S_OK;
  }
};

TEST(Streaming, TransformFilterDeliversSeparateSamplesWithTheInputTimes) {
  auto source = TestSource::make(live(10));
  auto doubler = platform::makeComObject<Doubler>();
  auto sink = TestSink::make();
  EXPECT_EQ(findPin(doubler.get(), PINDIR_OUTPUT)->Connect(sink->input(), nullptr), VFW_E_NOT_CONNECTED)
      << "the output connects after the input";
  Chain chain(filters({source.get(), doubler.get(), sink.get()}));
  ASSERT_EQ(chain.connectResult(), S_OK);
  ASSERT_EQ(chain.run(), S_OK);
  ASSERT_TRUE(chain.graph().waitFor(EC_COMPLETE)) << "end of stream went through the transform";
  const std::vector<Received> got = sink->received();
  const std::vector<BYTE*> filled = source->pin().filledBuffers();
  // Of frames 0 to 9 the even ones 0, 2, 4, 6 and 8 survive and are doubled to 0, 4, 8, 12 and 16,
  // which is 4 * i for the five samples.
  ASSERT_EQ(got.size(), 5u);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].frame, static_cast<int>(4 * i));
    EXPECT_TRUE(got[i].timed);
    EXPECT_EQ(std::count(filled.begin(), filled.end(), got[i].buffer), 0) << "a sample of the transform's own pool";
  }
}

TEST(Streaming, InPlaceCopiesOnlyWhenItMustWriteToReadOnlySamples) {
  struct Case {
    InPlaceAccess access;
    bool upstreamReadOnly;
    bool zeroCopy;
  };
  // Only the third case needs a copy: the filter wants to write, but upstream declared its samples
  // read-only. Either condition alone still passes the original buffer through.
  const Case cases[] = {{InPlaceAccess::ReadWrite, false, true},
                        {InPlaceAccess::ReadOnly, true, true},
                        {InPlaceAccess::ReadWrite, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.access) * 10 + c.upstreamReadOnly);
    SourceOptions so = live(4);
    so.readOnly = c.upstreamReadOnly;
    auto source = TestSource::make(std::move(so));
    auto inPlace = TestInPlace::make(c.access);
    auto sink = TestSink::make();
    Chain chain(filters({source.get(), inPlace.get(), sink.get()}));
    ASSERT_EQ(chain.connectResult(), S_OK);
    ASSERT_EQ(chain.run(), S_OK);
    ASSERT_TRUE(chain.graph().waitFor(EC_COMPLETE));
    const std::vector<Received> got = sink->received();
    const std::vector<BYTE*> filled = source->pin().filledBuffers();
    // Holds the buffers the filter was given to work on. Where a copy was made these are the
    // buffers of the copy, so the two comparisons below tell copying and passing through apart.
    const std::vector<BYTE*> seen = inPlace->seen();
    ASSERT_EQ(got.size(), 4u);
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].frame, static_cast<int>(i));
      EXPECT_EQ(got[i].buffer, seen[i]) << "downstream gets what the filter worked on";
      EXPECT_EQ(got[i].buffer == filled[i], c.zeroCopy);
    }
  }
}

TEST(Streaming, InPlaceWithoutDownstreamEndsTheBranch) {
  auto source = TestSource::make(live(3));
  auto inPlace = TestInPlace::make();
  Chain chain(filters({source.get(), inPlace.get()}));
  ASSERT_EQ(chain.run(), S_OK);
  Event e{};
  ASSERT_TRUE(chain.graph().waitFor(EC_COMPLETE, kPatience, &e));
  // With no pin downstream there is no renderer to report the end, so the in-place filter posts
  // the completion and names itself.
  EXPECT_EQ(e.param2, asParam(inPlace.get()));
  EXPECT_EQ(inPlace->seen().size(), 3u);
}

TEST(Streaming, FlushAndSegmentsTravelDownstream) {
  auto source = TestSource::make(live());
  auto inPlace = TestInPlace::make();
  auto sink = TestSink::make();
  Chain chain(filters({source.get(), inPlace.get(), sink.get()}));
  // A paused live source delivers nothing, so the pins see only the calls made by hand below,
  // while the pool is already committed and GetBuffer can hand out a sample.
  ASSERT_EQ(chain.pause(), VFW_S_CANT_CUE);
  IPin* in = inPlace->input();
  // The test plays the upstream filter: it calls the input of the in-place filter and checks the
  // sink behind it, which shows that each call was passed on.
  ASSERT_EQ(in->BeginFlush(), S_OK);
  EXPECT_TRUE(sink->inputPin()->isFlushing());
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(source->pin().allocator()->GetBuffer(sample.put(), nullptr, nullptr, 0), S_OK);
  ComPtr<IMemInputPin> mem;
  ASSERT_EQ(in->QueryInterface(IID_IMemInputPin, mem.putVoid()), S_OK);
  EXPECT_EQ(mem->Receive(sample.get()), S_FALSE) << "samples are refused while flushing";
  ASSERT_EQ(in->EndFlush(), S_OK);
  EXPECT_FALSE(sink->inputPin()->isFlushing());

  ASSERT_EQ(in->NewSegment(100, 900, 2.0), S_OK);
  EXPECT_EQ(sink->inputPin()->segmentStart(), 100);
  EXPECT_EQ(sink->inputPin()->segmentStop(), 900);
  EXPECT_EQ(sink->inputPin()->segmentRate(), 2.0);

  ASSERT_EQ(in->EndOfStream(), S_OK);
  EXPECT_TRUE(sink->inputPin()->atEndOfStream());
  EXPECT_EQ(mem->Receive(sample.get()), VFW_E_SAMPLE_REJECTED_EOS);
  ASSERT_EQ(chain.stop(), S_OK);
  // The same sample is now refused for a different reason: once the filters are stopped, the state
  // error is reported and no longer the end of stream.
  EXPECT_EQ(mem->Receive(sample.get()), VFW_E_WRONG_STATE);
}

TEST(Streaming, StreamControlStopsAndStartsTheStream) {
  auto source = TestSource::make(live());
  auto sink = TestSink::make();
  Chain chain(filters({source.get(), sink.get()}));
  ComPtr<IAMStreamControl> control;
  ASSERT_EQ(source->output()->QueryInterface(IID_IAMStreamControl, control.putVoid()), S_OK);
  AM_STREAM_INFO info{};
  ASSERT_EQ(control->GetInfo(&info), S_OK);
  EXPECT_EQ(info.dwFlags, 0u);

  ASSERT_EQ(chain.run(), S_OK);
  ASSERT_TRUE(sink->waitForCount(3));
  // A null time means at once, FALSE asks for no extra sample after the stop, and 7 is a cookie
  // that GetInfo hands back.
  ASSERT_EQ(control->StopAt(nullptr, FALSE, 7), S_OK);
  // Frames already under way may still arrive after StopAt, so the delivered count is taken three
  // fills later and compared after three more. With 40 fills at the stop, it is read at 43 and
  // checked at 46.
  const int filledAtStop = source->pin().filled();
  while (source->pin().filled() < filledAtStop + 3) std::this_thread::yield();
  const int delivered = sink->receivedCount();
  while (source->pin().filled() < filledAtStop + 6) std::this_thread::yield();
  EXPECT_EQ(sink->receivedCount(), delivered) << "captured but discarded";
  ASSERT_EQ(control->GetInfo(&info), S_OK);
  EXPECT_TRUE(info.dwFlags & AM_STREAM_INFO_DISCARDING);
  EXPECT_TRUE(info.dwFlags & AM_STREAM_INFO_STOP_DEFINED);
  EXPECT_EQ(info.dwStopCookie, 7u);

  ASSERT_EQ(control->StartAt(nullptr, 9), S_OK);
  EXPECT_TRUE(sink->waitForCount(delivered + 3)) << "started again";
  ASSERT_EQ(control->GetInfo(&info), S_OK);
  EXPECT_FALSE(info.dwFlags & AM_STREAM_INFO_DISCARDING);

  // A stop at a time: the stream stops once the clock passes it, and says so.
  REFERENCE_TIME now = 0;
  chain.clock()->GetTime(&now);
  const REFERENCE_TIME at = now + 200'000;  // 20 ms
  ASSERT_EQ(control->StopAt(&at, FALSE, 11), S_OK);
  Event stopped{};
  ASSERT_TRUE(chain.graph().waitFor(EC_STREAM_CONTROL_STOPPED, kPatience, &stopped));
  EXPECT_EQ(stopped.param1, reinterpret_cast<LONG_PTR>(source->output()));
  EXPECT_EQ(stopped.param2, 11);
  EXPECT_EQ(chain.graph().count(EC_STREAM_CONTROL_STOPPED), 1) << "the stop \"now\" was not announced";
  for (const Received& r : sink->received()) {
    // Sample times count from the start of the run. Adding the source's start time gives clock
    // time, the scale on which the stop was set.
    EXPECT_LT(source->startTime() + r.start, at) << "delivered after the stop";
  }
  EXPECT_EQ(chain.stop(), S_OK);
}

TEST(Streaming, PresentingRendererWaitsForTheSampleTime) {
  std::vector<REFERENCE_TIME> late;
  std::mutex lateMutex;
  // Declared ahead of the options because the render callback uses it by reference. It is assigned
  // further down, before the chain runs and the first sample can arrive.
  ComPtr<TestSink> sink;
  SinkOptions si;
  si.presentation = platform::Presentation::AtSampleTime;
  si.onRender = [&](IMediaSample* s) {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    REFERENCE_TIME now = 0;
    s->GetTime(&start, &end);
    ComPtr<IReferenceClock> clock;
    sink->GetSyncSource(clock.put());
    clock->GetTime(&now);
    std::lock_guard<std::mutex> lock(lateMutex);
    // Lateness is clock time minus the due time, start of run plus sample start. With a run
    // started at 1'000'000, frame 2 is due at 1'600'000; rendering it at 1'601'500 gives 1'500,
    // and a negative value means too early.
    late.push_back(now - (sink->startTime() + start));
    return S_OK;
  };
  // Samples stamped 30 ms apart, as a 33 fps file would be.
  SourceOptions so = live(5);
  so.fill = [](IMediaSample* s, int frame) {
    REFERENCE_TIME start = frame * 300'000;
    REFERENCE_TIME end = start + 300'000;
    s->SetTime(&start, &end);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    std::memcpy(p, &frame, sizeof frame);
    return S_OK;
  };
  auto source = TestSource::make(std::move(so));
  sink = TestSink::make(std::move(si));
  ComPtr<IMemInputPin> mem;
  sink->input()->QueryInterface(IID_IMemInputPin, mem.putVoid());
  // S_OK here means that Receive may block, as it must in a renderer that holds a sample until its
  // time.
  EXPECT_EQ(mem->ReceiveCanBlock(), S_OK);
  Chain chain(filters({source.get(), sink.get()}));
  ASSERT_EQ(chain.run(), S_OK);
  ASSERT_TRUE(chain.graph().waitFor(EC_COMPLETE));
  std::lock_guard<std::mutex> lock(lateMutex);
  ASSERT_EQ(late.size(), 5u);
  for (REFERENCE_TIME l : late) {
    // Only the lower bound is checked. How late a sample is depends on the load of the machine, so
    // an upper bound would fail at random.
    EXPECT_GE(l, 0) << "rendered before its time";
  }
}

TEST(Streaming, StopReleasesARendererWaitingForAFarSample) {
  SinkOptions si;
  si.presentation = platform::Presentation::AtSampleTime;
  SourceOptions so = live();
  so.fill = [](IMediaSample* s, int) {
    REFERENCE_TIME start = 600'000'000;  // a minute from now
    s->SetTime(&start, nullptr);
    return S_OK;
  };
  auto source = TestSource::make(std::move(so));
  auto sink = TestSink::make(std::move(si));
  Chain chain(filters({source.get(), sink.get()}));
  ASSERT_EQ(chain.run(), S_OK);
  while (source->pin().filled() < 1) std::this_thread::yield();
  auto stopping = std::async(std::launch::async, [&] { return chain.stop(); });
  ASSERT_EQ(stopping.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(stopping.get(), S_OK);
  // The waiting sample is given up when the stop wakes the renderer; it is not rendered ahead of
  // its time.
  EXPECT_EQ(sink->receivedCount(), 0);
}

}  // namespace
