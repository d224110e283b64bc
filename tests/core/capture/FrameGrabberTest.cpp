// SPDX-License-Identifier: LGPL-2.1-or-later
// CFrameGrabber on real graphs: virtual camera -> frame grabber -> null renderer.
#include "CaptureSupport.h"

#include <platform/grabber.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace capture_test;
using namespace Orvex;
using namespace std::chrono_literals;

// What one callback saw. The defaults are the failing answers, so a read that did not happen
// cannot pass for a good one in the checks.
struct Frame {
  std::thread::id thread;
  bool counterRead = false;
  std::uint32_t counter = 0;
  HRESULT timeResult = E_FAIL;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
};

// What a registered function saw; shared with the streaming thread under its mutex.
class Recorder {
 public:
  // `stamps` is borrowed: the caller keeps it alive for as long as frames can arrive.
  explicit Recorder(CTimeStampCB* stamps = nullptr) : stamps_(stamps) {}

  // The grabber takes a plain function and a context pointer, so this static function turns the
  // context back into the object. The context must be a Recorder that lives until the graph is
  // stopped or the function is removed.
  static void record(void* context, smart_com<IMediaSample>& sample) { static_cast<Recorder*>(context)->add(sample); }

  // Needed before frame counters can be read, as the position of the counter depends on the
  // picture format. Frames recorded without a valid type keep `counterRead` false.
  void setType(const CVideoFormat& type) {
    std::lock_guard<std::mutex> lock(mutex_);
    type_ = type;
  }
  // Gives up after 10 seconds and returns false, so a stalled stream fails the test and does not
  // hang it. The predicate is checked before sleeping, so frames that came earlier count too.
  bool waitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return frames_.size() >= count; });
  }
  // Returns a copy made under the lock, because the streaming thread may still be appending.
  std::vector<Frame> frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  std::size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
  }

 private:
  void add(smart_com<IMediaSample>& sample) {
    // Runs before GetTime, so the recorded times are the ones CTimeStampCB left on the sample.
    if (stamps_ != nullptr) stamps_->SampleCB(nullptr, sample.get());
    Frame f;
    f.thread = std::this_thread::get_id();
    f.timeResult = sample->GetTime(&f.start, &f.end);
    BYTE* data = nullptr;
    // Covers `type_` as well as `frames_`, since the test thread sets the type through setType.
    std::lock_guard<std::mutex> lock(mutex_);
    if (type_.isValid() && SUCCEEDED(sample->GetPointer(&data)))
      f.counterRead = platform::vcam::readCounter(type_, data, sample->GetActualDataLength(), f.counter);
    frames_.push_back(f);
    changed_.notify_all();
  }

  CTimeStampCB* const stamps_;
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Frame> frames_;
  CVideoFormat type_;
};

// Does nothing; the tests pass it to removeCB as a function that was not registered.
void ignore(void*, smart_com<IMediaSample>&) {}

// A virtual camera, a frame grabber and a null renderer in one graph.
class GrabberGraph : public ::testing::Test {
 protected:
  // `camera_` is opened from the info of `device_`, so the virtual device must be registered
  // first; the order of the members below ensures that.
  explicit GrabberGraph(const std::string& pacing = "fast")
      : device_({}, "Capture Test Camera", pacing),
        camera_(device_.info()),
        renderer_(CLSID_NullRenderer, L"Null Renderer") {}

  // Has to run before connectAll, since the graph makes connections between filters it contains.
  void addAll(CFrameGrabber& grabber) {
    graph_.addFilter(camera_);
    graph_.addFilter(grabber);
    graph_.addFilter(renderer_);
  }
  // Joins the links from upstream to downstream: camera to grabber, then grabber to renderer.
  void connectAll(CFrameGrabber& grabber) {
    smart_ptr<CPin> capture = camera_.getCategoryPin(PIN_CATEGORY_CAPTURE);
    smart_ptr<CPin> in = grabber.getInputPin(0);
    graph_.connect(*capture, *in);
    smart_ptr<CPin> out = grabber.getOutputPin(0);
    smart_ptr<CPin> render = renderer_.getInputPin(0);
    graph_.connect(*out, *render);
  }
  // Camera -> grabber restricted to RGB24 -> renderer, `recorder` registered, graph running.
  void startRecordingRgb24(CFrameGrabber& grabber, Recorder& recorder) {
    CVideoFormat rgb;
    CVideoFormat::createVideoFormat(MEDIASUBTYPE_RGB24, rgb);
    // Must come before the connection, because the stored format limits what the grabber's input
    // accepts.
    grabber.setMediaType(rgb);
    addAll(grabber);
    connectAll(grabber);
    // Asked only after connecting: the format set above names just the subtype, while the
    // connection's format has the picture size needed to find the counter.
    recorder.setType(grabber.getMediaType());
    // Registered before the graph starts, so that the first frame is recorded and counter 0 lands
    // at index 0.
    grabber.addCB(&recorder, &Recorder::record);
    graph_.startGraph();
  }
  static CVideoFormat rgb24(unsigned width, unsigned height) {
    CVideoFormat f;
    CVideoFormat::createVideoFormat(MEDIASUBTYPE_RGB24, width, height, f);
    return f;
  }

  // Declared before `camera_`, which needs the registered device at construction.
  VirtualDevice device_;
  CFilterGraph graph_;
  CVideoCaptureDevice camera_;
  CFilter renderer_;
};

TEST_F(GrabberGraph, EveryFrameReachesTheCallbackInOrderOnTheStreamingThread) {
  CFrameGrabber grabber;
  Recorder recorder;
  startRecordingRgb24(grabber, recorder);
  ASSERT_TRUE(recorder.waitFor(40));
  // Frames may go on arriving between the end of the wait and this call, which is why the checks
  // below ask for at least 40 and not exactly 40.
  graph_.stopGraph();

  const auto frames = recorder.frames();
  ASSERT_GE(frames.size(), 40u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(frames[i].thread, std::this_thread::get_id());
    // All frames come from one thread, and the line above shows that it is not the test's own.
    EXPECT_EQ(frames[i].thread, frames[0].thread);
    ASSERT_TRUE(frames[i].counterRead);
    // The camera numbers its frames from 0, so equality with the index rules out a gap, a repeat
    // and a late start in one check.
    EXPECT_EQ(frames[i].counter, static_cast<std::uint32_t>(i));  // none lost, none repeated
    EXPECT_EQ(frames[i].timeResult, S_OK);
    EXPECT_LT(frames[i].start, frames[i].end);
    if (i > 0) {
      EXPECT_GT(frames[i].start, frames[i - 1].start);
    }
  }
}

// The camera paced in real time at its default 30 frames a second.
class RealTimeGrabberGraph : public GrabberGraph {
 protected:
  RealTimeGrabberGraph() : GrabberGraph("realtime") {}
};

TEST_F(RealTimeGrabberGraph, ThirtyFramesASecondArriveConsecutiveAndOneFrameDurationApart) {
  constexpr REFERENCE_TIME kFrameDuration = 333333;  // 1/30 s in 100 ns units
  CFrameGrabber grabber;
  Recorder recorder;
  startRecordingRgb24(grabber, recorder);
  ASSERT_TRUE(recorder.waitFor(15));
  graph_.stopGraph();

  const auto frames = recorder.frames();
  ASSERT_GE(frames.size(), 15u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(frames[i].counterRead);
    EXPECT_EQ(frames[i].counter, static_cast<std::uint32_t>(i));
    EXPECT_EQ(frames[i].timeResult, S_OK);
    // These checks use the stamps on the samples, not the moment of arrival, so they can demand
    // exact values. Fifteen frames take about half a second.
    EXPECT_EQ(frames[i].end - frames[i].start, kFrameDuration);
    if (i > 0) {
      EXPECT_EQ(frames[i].start - frames[i - 1].start, kFrameDuration);
    }
  }
}

TEST_F(GrabberGraph, RemoveAndReplaceTheRegisteredFunctionWhileStreaming) {
  CFrameGrabber grabber;
  addAll(grabber);
  connectAll(grabber);
  Recorder first;
  Recorder second;
  grabber.addCB(&first, &Recorder::record);
  graph_.startGraph();
  ASSERT_TRUE(first.waitFor(5));

  grabber.removeCB(&ignore);  // not the registered function: the pair is cleared all the same
  // Taken after the removal, so it already includes frames that came in up to then.
  const std::size_t atRemoval = first.count();
  // Long enough for further frames at the fast pace; if the removal had no effect, the count would
  // rise by more than one.
  std::this_thread::sleep_for(100ms);
  EXPECT_LE(first.count(), atRemoval + 1);  // at most the sample already in the call

  grabber.addCB(&second, &Recorder::record);
  ASSERT_TRUE(second.waitFor(5));
  grabber.addCB(&first, &Recorder::record);  // a second addCB replaces the pair
  // Read after the swap, so only a call already under way can still add to it.
  const std::size_t secondAtSwap = second.count();
  // `first` kept its earlier frames. Going 10 beyond the count at removal takes new calls, because
  // at most one of them can be the leftover from the removal.
  ASSERT_TRUE(first.waitFor(atRemoval + 10));
  graph_.stopGraph();
  EXPECT_LE(second.count(), secondAtSwap + 1);
}

// Each function checks that it was called with its own context, while the caller swaps and
// clears the pair as fast as it can.
struct PairCheck {
  // Atomic because the streaming thread counts while the test thread polls.
  std::atomic<int> calls{0};
  std::atomic<int> wrongContext{0};
};
// Globals, because the functions below must know the expected address without going through the
// context they are checking.
PairCheck firstPair;
PairCheck secondPair;

void checkFirst(void* context, smart_com<IMediaSample>&) {
  ++firstPair.calls;
  // A call that pairs this function with the other context, or with none, would be counted here.
  if (context != &firstPair) ++firstPair.wrongContext;
}
void checkSecond(void* context, smart_com<IMediaSample>&) {
  ++secondPair.calls;
  if (context != &secondPair) ++secondPair.wrongContext;
}

TEST_F(GrabberGraph, ChangingThePairWhileStreamingNeverMixesFunctionAndContext) {
  CFrameGrabber grabber;
  addAll(grabber);
  connectAll(grabber);
  grabber.addCB(&firstPair, &checkFirst);
  graph_.startGraph();
  // Waits up to 10 seconds (1000 times 10 ms) for the first call, so that the changes below really
  // happen while samples flow.
  for (int i = 0; i < 1000 && firstPair.calls == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GT(firstPair.calls, 0);
  // Changes for a few thousand samples; the bound only catches a stalled stream.
  for (long i = 0; i < 20'000'000 && firstPair.calls + secondPair.calls < 5000; ++i) {
    // Each round covers both ways of changing: the removal goes through an empty pair, while the
    // step from the second function back to the first replaces a full pair directly.
    grabber.addCB(&firstPair, &checkFirst);
    grabber.removeCB(&checkFirst);
    grabber.addCB(&secondPair, &checkSecond);
  }
  graph_.stopGraph();
  EXPECT_GE(firstPair.calls + secondPair.calls, 5000);
  EXPECT_EQ(firstPair.wrongContext, 0);
  EXPECT_EQ(secondPair.wrongContext, 0);
}

// Registration belongs to the filter and not to the wrapper used for it. Three wrappers of one
// filter each change it, all of them end with the block, and the graph alone keeps the filter
// alive for the run.
TEST_F(GrabberGraph, TheCallbackOutlivesEveryGrabberWrapper) {
  Recorder recorder;
  {
    CFrameGrabber grabber;
    CFrameGrabber copy(grabber);
    addAll(copy);
    connectAll(copy);
    copy.addCB(&recorder, &Recorder::record);  // seen through the other copy as well
    // Starts out with a grabber of its own and then refers to the shared one, so the removal below
    // clears what `copy` registered.
    CFrameGrabber assigned;
    assigned = grabber;
    assigned.removeCB(&ignore);
    // Has to follow the removal; this is the registration the run below depends on.
    grabber.addCB(&recorder, &Recorder::record);
  }
  graph_.startGraph();
  EXPECT_TRUE(recorder.waitFor(10));
  graph_.stopGraph();
}

TEST_F(GrabberGraph, MediaTypeUnconnected) {
  CFrameGrabber grabber;
  const std::string text = expectError([&] { grabber.getMediaType(); }, 42,
                                       "CFrameGrabber::getFormat() : Framegrabber unconnected and no CVideoFormat set");
  // No COM call failed here, so the error must have no COM text attached.
  EXPECT_FALSE(carriesComText(text));

  const CVideoFormat wanted = rgb24(64, 48);
  grabber.setMediaType(wanted);
  EXPECT_TRUE(grabber.getMediaType() == wanted);
  CFrameGrabber copy(grabber);  // copies share the stored format
  EXPECT_TRUE(copy.getMediaType() == wanted);
}

TEST_F(GrabberGraph, MediaTypeConnectedIsTheConnectionsAndIsKept) {
  CFrameGrabber grabber;
  CVideoFormat partial;
  CVideoFormat::createVideoFormat(MEDIASUBTYPE_RGB24, partial);  // no size, no format block
  grabber.setMediaType(partial);
  addAll(grabber);
  connectAll(grabber);

  // The stored format had no size, so 64 by 48 can only come from the connection.
  const CVideoFormat connected = grabber.getMediaType();
  EXPECT_EQ(connected.formattype, FORMAT_VideoInfo);
  EXPECT_EQ(connected.getSize().cx, 64);
  EXPECT_EQ(connected.getSize().cy, 48);

  graph_.disconnect(*grabber.getInputPin(0));
  ASSERT_FALSE(grabber.getInputPin(0)->isConnected());
  // The input is no longer connected, so the size now has to come from the stored format, which
  // had none when it was set.
  const CVideoFormat kept = grabber.getMediaType();
  EXPECT_EQ(kept.getSize().cx, 64);
  EXPECT_EQ(kept.getSize().cy, 48);
}

// Being connected is not enough: with no format set beforehand, getMediaType must fail with number
// 42 and carry E_POINTER.
TEST_F(GrabberGraph, MediaTypeConnectedWithoutStoredFormatCarriesTheRefusal) {
  CFrameGrabber grabber;
  addAll(grabber);
  connectAll(grabber);
  const std::string text = expectError([&] { grabber.getMediaType(); }, 42,
                                       "CFrameGrabber::getFormat() : retrieving the connection media type failed");
  EXPECT_TRUE(carries(text, E_POINTER)) << text;
}

TEST_F(GrabberGraph, SetMediaTypeRestrictsTheConnection) {
  CFrameGrabber grabber;
  CVideoFormat yuy2;
  CVideoFormat::createVideoFormat(MEDIASUBTYPE_YUY2, yuy2);
  grabber.setMediaType(yuy2);
  addAll(grabber);
  smart_ptr<CPin> capture = camera_.getCategoryPin(PIN_CATEGORY_CAPTURE);
  smart_ptr<CPin> in = grabber.getInputPin(0);
  // The test call answers false for a refused connection and does not throw, so no error handling
  // is needed.
  EXPECT_FALSE(graph_.test_connectDirect(*capture, *in));  // the camera gives RGB24 only
}

// CTimeStampCB fed from the grabber's function: across a stop and a start the camera's
// stream times begin again at 0; after restart() they continue instead.
TEST_F(GrabberGraph, TimeStampsAreReBasedAcrossStopAndStart) {
  CFrameGrabber grabber;
  addAll(grabber);
  connectAll(grabber);
  // Created with one reference, which the Release further down gives back. It has to live through
  // both runs, as both recorders use it.
  auto* stamps = new CTimeStampCB();
  Recorder first(stamps);
  grabber.addCB(&first, &Recorder::record);
  graph_.startGraph();
  ASSERT_TRUE(first.waitFor(5));
  graph_.stopGraph();

  // Called between the runs, while the graph is stopped and no sample is being stamped.
  stamps->restart();
  // A second recorder keeps the frames of the two runs apart, while the shared `stamps` carries
  // the time from one to the other.
  Recorder second(stamps);
  grabber.addCB(&second, &Recorder::record);
  graph_.startGraph();
  ASSERT_TRUE(second.waitFor(5));
  graph_.stopGraph();
  // Clears the pair whatever function is passed. Only after this may `stamps` be released, since
  // the registered recorder still points to it.
  grabber.removeCB(nullptr);
  stamps->Release();

  const auto before = first.frames();
  const auto after = second.frames();
  ASSERT_GE(before.size(), 5u);
  ASSERT_GE(after.size(), 5u);
  EXPECT_EQ(before.front().start, 0);  // no restart before the first run: unchanged
  // The new run takes over the start time of the last frame and goes on from there: after
  // first-run stamps 0, d, 2d, 3d and 4d, the second run reads 4d, 5d and so on.
  EXPECT_EQ(after.front().start, before.back().start);
  EXPECT_EQ(after.front().end - after.front().start, before.back().end - before.back().start);
  for (std::size_t i = 1; i < after.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(after[i].start, after[i - 1].start);
    EXPECT_EQ(after[i].start - after[i - 1].start, before[1].start - before[0].start);  // raw spacing kept
  }
}

}  // namespace
