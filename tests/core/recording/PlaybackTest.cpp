// SPDX-License-Identifier: LGPL-2.1-or-later
// What CAviFileWriter records from the virtual camera plays back through RenderFile frame for
// frame: the same bytes, the same media type (orientation included), one frame a tick.
#include "../capture/CaptureSupport.h"
#include "KeepingRenderer.h"
#include "RecordingSupport.h"

#include <Orvex/Orvex.h>

#include <platform/devenum.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using namespace capture_test;
using namespace recording_test;
using namespace Orvex;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using orvex_test::KeepingRegistration;
using orvex_test::KeepingRenderer;

// Every frame that went past the grabber, whole.
struct Frames {
  // Guards frames: record appends while the test thread sleeps in waitFor. The test reads the
  // vector without the lock only after the graph has stopped and the callback is removed.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Bytes> frames;
  static void record(void* context, smart_com<IMediaSample>& sample) {
    auto* self = static_cast<Frames*>(context);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::lock_guard<std::mutex> lock(self->mutex);
    // Copies the actual data length, not the buffer's capacity, since compressed MJPG frames vary
    // in size and a later comparison is byte for byte.
    self->frames.emplace_back(data, data + sample->GetActualDataLength());
    self->changed.notify_all();
  }
  // Returns false when count frames have not arrived within 20 s. Frames recorded before the call
  // count too, because the predicate is checked before sleeping.
  bool waitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return frames.size() >= count; });
  }
};

// Holds the first event that ends playback, either completion or abort; 0 means none has come yet.
struct Ended {
  std::mutex mutex;
  std::condition_variable changed;
  long code = 0;
  static void record(void* context, long code, long, long) {
    if (code != EC_COMPLETE && code != EC_ERRORABORT) return;
    auto* self = static_cast<Ended*>(context);
    std::lock_guard<std::mutex> lock(self->mutex);
    // The first ending wins, so an EC_COMPLETE after an EC_ERRORABORT cannot hide the failure.
    if (self->code == 0) self->code = code;
    self->changed.notify_all();
  }
  // Gives 0 after 20 s without an ending, which makes the caller's comparison with EC_COMPLETE
  // fail instead of hanging the test.
  long wait() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, 20s, [&] { return code != 0; });
    return code;
  }
};

struct Case {
  const char* subtype;
  const GUID* guid;
  int width;
  int height;
  int rate;
};

TEST(Playback, RenderFilePlaysWhatCAviFileWriterRecordedFrameForFrame) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg not installed (scripts/setup-deps)";
  ScratchDir dir;
  const Case cases[] = {
      {"YUY2", &MEDIASUBTYPE_YUY2, 160, 120, 30},
      {"RGB24", &MEDIASUBTYPE_RGB24, 160, 120, 15},
      {"MJPG", &MEDIASUBTYPE_MJPG, 160, 120, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subtype);
    const std::string path = dir.file(std::string(c.subtype) + ".avi");
    const std::wstring file(path.begin(), path.end());
    // Declared outside the recording block, as are the type and the counter: the graph's callback
    // writes here until the block ends, and playback is compared with it afterwards.
    Frames sent;
    CVideoFormat recordedType;
    const platform::ComPtr<AcceptCounter> counter = platform::makeComObject<AcceptCounter>();
    {
      // For the first case the pieces join to
      // ,"capabilities":[{"subtype":"YUY2","size":[160,120],"frameRates":[30]}].
      VirtualDevice device(R"(,"capabilities":[{"subtype":")" + std::string(c.subtype) + R"(","size":[)" +
                           std::to_string(c.width) + "," + std::to_string(c.height) + R"(],"frameRates":[)" +
                           std::to_string(c.rate) + "]}]");
      CVideoCaptureDevice camera(device.info());
      CFilterGraph graph;
      CFrameGrabber grabber;
      CAviFileWriter writer;
      CFilter counterFilter(smart_com<IBaseFilter>(counter.get()), L"counter");
      CVideoFormat wanted;
      CVideoFormat::createVideoFormat(*c.guid, wanted);
      grabber.setMediaType(wanted);
      graph.addFilter(camera);
      graph.addFilter(grabber);
      graph.addFilter(writer);
      graph.connect(*camera.getCategoryPin(PIN_CATEGORY_CAPTURE), *grabber.getInputPin(0));
      graph.addFilter(counterFilter);
      // The counter sits between grabber and writer, so it tells frames the writer's side accepted
      // from those the grabber merely saw.
      graph.connectDirect(*grabber.getOutputPin(0), *counterFilter.getInputPin(0));
      graph.connectDirect(*counterFilter.getOutputPin(0), *writer.getInputPin(0));
      writer.connect();
      writer.setFilename(file);
      // Read once the pins are connected, when the grabber has a negotiated type to report.
      recordedType = grabber.getMediaType();
      grabber.addCB(&sent, &Frames::record);
      graph.startGraph();
      ASSERT_TRUE(sent.waitFor(20));
      graph.stopGraph();
      grabber.removeCB(&Frames::record);
    }
    const std::size_t stored = readPackets(path).size();
    // The stop flushes the graph: the frame in flight to the multiplexer then is refused; each
    // frame it accepted is in the file.
    ASSERT_EQ(stored, counter->accepted());
    // The subtraction is unsigned: 21 sent and 20 stored gives 1 and passes, while more stored
    // than sent wraps to a huge value and fails. It also keeps sent.frames[i] below within bounds.
    ASSERT_LE(sent.frames.size() - stored, 1u);

    KeepingRegistration keeping;
    // Declared before player and so destroyed after it, even when an ASSERT leaves the test early
    // with the callback still registered.
    Ended ended;
    CFilterGraph player;
    // Registered before the start, so that the end of so short a file cannot be missed.
    player.getMediaEvent()->registerCallback(&Ended::record, &ended);
    player.renderFile(file);
    ASSERT_EQ(keeping.made->size(), 1u);
    player.startGraph();
    EXPECT_EQ(ended.wait(), EC_COMPLETE);
    player.stopGraph();
    player.getMediaEvent()->deregisterCallback(&Ended::record);

    const KeepingRenderer& renderer = *keeping.made->front();
    const platform::OwnedMediaType played = renderer.type();
    const SIZE recorded = recordedType.getSize();
    const BITMAPINFOHEADER* back = platform::bitmapHeaderOf(played.get());
    ASSERT_TRUE(back != nullptr);
    EXPECT_EQ(played->subtype, *c.guid);
    EXPECT_EQ(back->biWidth, recorded.cx);
    EXPECT_EQ(back->biHeight, recorded.cy);  // the rows' order survives the file
    // Durations are in 100 ns units and truncated: 30 frames a second gives 333333, 25 gives
    // 400000.
    EXPECT_EQ(platform::frameDurationOf(played.get()), 10000000 / c.rate);

    const std::vector<orvex_test::Received> got = renderer.samples();
    // Must stop the test on a mismatch, since the loop indexes by got.size(). A last frame that
    // was sent but refused is left uncompared.
    ASSERT_EQ(got.size(), stored);
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(got[i].data == sent.frames[i]) << "frame " << i;
      // Multiplying before dividing keeps rounding from adding up: at 30 frames a second frame 3
      // starts at 1000000, not at 3 * 333333 = 999999.
      EXPECT_EQ(got[i].start, static_cast<REFERENCE_TIME>(i) * 10000000 / c.rate) << "frame " << i;
    }
  }
}

}  // namespace
