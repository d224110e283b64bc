// SPDX-License-Identifier: LGPL-2.1-or-later
// CAviFileWriter on real graphs: virtual camera -> frame grabber -> AVI multiplexer -> file
// writer, and what ffprobe and ffmpeg read back from the files.
#include "../capture/CaptureSupport.h"
#include "RecordingSupport.h"

#include <Orvex/Orvex.h>

#include <platform/base/TransformInPlaceFilter.h>
#include <platform/recording.h>

#include <platform/diagnostics.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace capture_test;
using namespace recording_test;
using namespace Orvex;
using namespace std::chrono_literals;

// What went past the grabber: each frame's counter and checksum, in order.
class Seen {
 public:
  static void record(void* context, smart_com<IMediaSample>& sample) { static_cast<Seen*>(context)->add(sample); }
  void setType(const CVideoFormat& type) {
    std::lock_guard<std::mutex> lock(mutex_);
    type_ = type;
  }
  bool waitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return adler_.size() >= count; });
  }
  std::vector<std::uint32_t> adler() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return adler_;
  }
  std::vector<std::uint32_t> counters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counters_;
  }

 private:
  void add(smart_com<IMediaSample>& sample) {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const long length = sample->GetActualDataLength();
    std::lock_guard<std::mutex> lock(mutex_);
    adler_.push_back(adler32(data, static_cast<std::size_t>(length)));
    std::uint32_t counter = 0;
    if (type_.isValid() && platform::vcam::readCounter(type_, data, length, counter)) counters_.push_back(counter);
    changed_.notify_all();
  }
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint32_t> adler_;
  std::vector<std::uint32_t> counters_;
  CVideoFormat type_;
};

// Every event the graph posted, by code.
class Events {
 public:
  static void record(void* context, long code, long param1, long /*param2*/) {
    auto* self = static_cast<Events*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->seen_.emplace_back(code, param1);
    self->changed_.notify_all();
  }
  int count(long code) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& e : seen_) n += e.first == code ? 1 : 0;
    return n;
  }
  long param(long code) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& e : seen_)
      if (e.first == code) return e.second;
    return 0;
  }
  bool waitFor(long code) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] {
      for (const auto& e : seen_)
        if (e.first == code) return true;
      return false;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<long, long>> seen_;
};

std::string capability(const std::string& subtype, int width, int height, int rate) {
  return R"({"subtype":")" + subtype + R"(","size":[)" + std::to_string(width) + "," + std::to_string(height) +
         R"(],"frameRates":[)" + std::to_string(rate) + "]}";
}

// A camera with one capability (fast pacing), a grabber that sees every frame, the writer.
class Recorder {
 public:
  // `between` (optional) goes between the grabber and the writer.
  void build(const std::string& cap, const GUID& subtype, const std::wstring& file,
             InterleavingMode mode = INTERLEAVE_NONE, CFilter* between = nullptr) {
    device_ = std::make_unique<VirtualDevice>(R"(,"capabilities":[)" + cap + "]");
    CVideoFormat wanted;
    CVideoFormat::createVideoFormat(subtype, wanted);
    grabber_.setMediaType(wanted);
    camera_ = std::make_unique<CVideoCaptureDevice>(device_->info());
    graph_.addFilter(*camera_);
    graph_.addFilter(grabber_);
    graph_.addFilter(writer_);
    smart_ptr<CPin> capture = camera_->getCategoryPin(PIN_CATEGORY_CAPTURE);
    smart_ptr<CPin> in = grabber_.getInputPin(0);
    graph_.connect(*capture, *in);
    seen_.setType(grabber_.getMediaType());
    grabber_.addCB(&seen_, &Seen::record);
    smart_ptr<CPin> out = grabber_.getOutputPin(0);
    if (between != nullptr) {
      graph_.addFilter(*between);
      smart_ptr<CPin> betweenIn = between->getInputPin(0);
      graph_.connectDirect(*out, *betweenIn);
      out = between->getOutputPin(0);
    }
    smart_ptr<CPin> mux = writer_.getInputPin(0);
    graph_.connectDirect(*out, *mux);
    writer_.connect();
    writer_.setFilename(file);
    writer_.setInterleaveMode(mode);
    graph_.getMediaEvent()->registerCallback(&Events::record, &events_);
  }
  // Runs until `frames` went past the grabber, then stops the graph.
  void record(std::size_t frames) {
    graph_.startGraph();
    EXPECT_TRUE(seen_.waitFor(frames));
    graph_.stopGraph();
  }

  // Declared first, so that the graph and its filters go before the device.
  std::unique_ptr<VirtualDevice> device_;
  std::unique_ptr<CVideoCaptureDevice> camera_;
  CFilterGraph graph_;
  CFrameGrabber grabber_;
  CAviFileWriter writer_;
  Seen seen_;
  Events events_;
};

class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveFfmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg not installed (scripts/setup-deps)";
  }
  ScratchDir dir_;
};

struct Case {
  const char* subtype;
  const GUID* guid;
  int width;
  int height;
  int rate;
  const char* tag;    // ffprobe's codec_tag_string
  const char* codec;  // ffprobe's codec_name
};

TEST_F(Recording, FfprobeReadsTagSizeRateAndEveryFrameBitExact) {
  const Case cases[] = {
      {"YUY2", &MEDIASUBTYPE_YUY2, 320, 240, 30, "YUY2", "rawvideo"},
      {"RGB24", &MEDIASUBTYPE_RGB24, 160, 120, 15, "[0][0][0][0]", "rawvideo"},
      {"MJPG", &MEDIASUBTYPE_MJPG, 320, 240, 25, "MJPG", "mjpeg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subtype);
    const std::string path = dir_.file(std::string(c.subtype) + ".avi");
    {
      Recorder inner;  // a fresh graph per case
      inner.build(capability(c.subtype, c.width, c.height, c.rate), *c.guid, std::wstring(path.begin(), path.end()));
      inner.record(40);
      const std::vector<std::uint32_t> sent = inner.seen_.adler();
      ASSERT_GE(sent.size(), 40u);
      EXPECT_EQ(inner.events_.count(EC_ERRORABORT), 0);

      const auto stream = probeStream(path);
      EXPECT_EQ(stream.at("codec_tag_string"), c.tag);
      EXPECT_EQ(stream.at("codec_name"), c.codec);
      EXPECT_EQ(stream.at("width"), std::to_string(c.width));
      EXPECT_EQ(stream.at("height"), std::to_string(c.height));
      EXPECT_EQ(stream.at("r_frame_rate"), std::to_string(c.rate) + "/1");
      // The stop flushes the graph: a frame in flight to the multiplexer then may not arrive.
      const std::vector<Packet> packets = readPackets(path);
      ASSERT_TRUE(packets.size() == sent.size() || packets.size() + 1 == sent.size()) << packets.size();
      EXPECT_EQ(stream.at("nb_frames"), std::to_string(packets.size()));  // the header's count
      EXPECT_EQ(stream.at("nb_read_frames"), std::to_string(packets.size()));

      // The stored frames are the bytes that went past the grabber, in order, one a tick.
      for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].adler, sent[i]) << "frame " << i;
        EXPECT_EQ(packets[i].pts, static_cast<long long>(i)) << "frame " << i;
      }
      // And they are the camera's frames 0, 1, 2 ... (the pattern's counter).
      const std::vector<std::uint32_t> counters = inner.seen_.counters();
      if (std::string(c.subtype) != "MJPG") {
        ASSERT_EQ(counters.size(), sent.size());
        for (std::size_t i = 0; i < counters.size(); ++i) EXPECT_EQ(counters[i], i);
      }
    }
  }
}

// The decoded picture of an uncompressed recording is the camera's pattern: its counter reads
// back from every frame that ffmpeg decodes.
TEST_F(Recording, DecodedFramesCarryTheCameraCounter) {
  const std::string path = dir_.file("yuy2.avi");
  Recorder r;
  r.build(capability("YUY2", 320, 240, 30), MEDIASUBTYPE_YUY2, std::wstring(path.begin(), path.end()));
  r.record(20);
  const std::string raw = run("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt yuyv422 -");
  const std::size_t frameBytes = 320 * 240 * 2;
  ASSERT_EQ(raw.size() % frameBytes, 0u);
  const std::size_t frames = raw.size() / frameBytes;
  ASSERT_GE(frames + 1, r.seen_.adler().size());
  ASSERT_GE(frames, 19u);
  const CVideoFormat mt = r.grabber_.getMediaType();
  for (std::size_t i = 0; i < frames; ++i) {
    std::uint32_t counter = 0;
    ASSERT_TRUE(platform::vcam::readCounter(mt, reinterpret_cast<const BYTE*>(raw.data() + i * frameBytes),
                                            static_cast<long>(frameBytes), counter));
    EXPECT_EQ(counter, i);
  }
}

// Drops every fourth frame, as a device that misses frames would.
ORVEX_DEFINE_GUID(CLSID_DropEveryFourth, 0x7A3E0B01, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x11);
class DropEveryFourth final : public platform::TransformInPlaceFilter {
 public:
  DropEveryFourth() : TransformInPlaceFilter(CLSID_DropEveryFourth, platform::InPlaceAccess::ReadOnly) {}

 protected:
  HRESULT checkInputType(const AM_MEDIA_TYPE& /*mt*/) override { return S_OK; }
  HRESULT transform(IMediaSample* /*sample*/) override { return (n_++ % 4 == 3) ? S_FALSE : S_OK; }

 private:
  int n_ = 0;  // streaming thread only
};

// A dropped frame leaves a gap: the frames after it keep their places in time.
TEST_F(Recording, DroppedFramesLeaveGapsInTime) {
  const std::string path = dir_.file("gaps.avi");
  smart_com<IBaseFilter> dropper(platform::makeComObject<DropEveryFourth>().get());
  CFilter between(dropper, L"dropper");
  Recorder r;
  r.build(capability("YUY2", 64, 48, 30), MEDIASUBTYPE_YUY2, std::wstring(path.begin(), path.end()), INTERLEAVE_NONE,
          &between);
  r.record(24);
  std::vector<long long> stored;
  for (const Packet& p : readPackets(path))
    if (p.size > 0) stored.push_back(p.pts);
  ASSERT_GE(stored.size(), 17u);
  for (std::size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(stored[i], static_cast<long long>(i + i / 3)) << i;
}

// The chain as the library defines it: two members, file writer first, the multiplexer's
// pins outside; names shared between copies; stop() pauses the multiplexer only.
TEST_F(Recording, ChainMembersNamesAndRunControl) {
  CAviFileWriter writer;
  EXPECT_EQ(writer.getFilename(), L"");
  CAviFileWriter copy(writer);
  copy.setFilename(L"/tmp/shared-name.avi");
  EXPECT_EQ(writer.getFilename(), L"/tmp/shared-name.avi");

  smart_ptr<CPin> in = writer.getInputPin(0);
  PIN_INFO info{};
  ASSERT_EQ(in->get()->QueryPinInfo(&info), S_OK);
  CLSID owner{};
  info.pFilter->GetClassID(&owner);
  info.pFilter->Release();
  EXPECT_EQ(owner, CLSID_AviDest);
  EXPECT_EQ(writer.getOutputPins().size(), 0u);  // the file writer has none

  CFilterGraph graph;
  graph.addFilter(writer);
  writer.connect();
  writer.pause();  // unconnected inputs: the file writer opens the file, nothing is written
  EXPECT_EQ(writer.getState(1000, IFilterItf::eStateQueryDefault), State_Paused);
  writer.run();
  EXPECT_EQ(writer.getState(1000, IFilterItf::eStateQueryDefault), State_Running);
  writer.stop();
  EXPECT_EQ(writer.getState(1000, IFilterItf::eStateQueryDefault), State_Paused);  // the multiplexer
  graph.stopGraph();
  std::remove("/tmp/shared-name.avi");
}

// Bad names are refused with the library's message; a name is kept only while stopped.
TEST_F(Recording, FileNameErrors) {
  CFilewriterFilter fileWriter;
  const std::string text =
      expectError([&] { fileWriter.setFilename(L""); }, 0, "void\tCFilewriterFilter::setFilename( std::string tmp )");
  EXPECT_TRUE(carries(text, E_INVALIDARG)) << text;
  fileWriter.setFilename(L"/tmp/a.avi");
  EXPECT_EQ(fileWriter.getFilename(), L"/tmp/a.avi");
}

// A file that cannot be created fails the start: EC_ERRORABORT with the errno's code, and the
// diagnostic channel names the file and the reason.
TEST_F(Recording, AFileThatCannotBeCreatedFailsTheStart) {
  std::wstring captured;
  std::mutex capturedMutex;
  auto previous = platform::diag::setCaptureSink([&](std::wstring_view text) {
    std::lock_guard<std::mutex> lock(capturedMutex);
    captured += text;
  });
  const std::string path = dir_.file("no/such/dir/x.avi");
  Recorder r;
  r.build(capability("YUY2", 64, 48, 30), MEDIASUBTYPE_YUY2, std::wstring(path.begin(), path.end()));
  EXPECT_THROW(r.graph_.startGraph(), COrvexException);
  EXPECT_TRUE(r.events_.waitFor(EC_ERRORABORT));
  EXPECT_EQ(r.events_.param(EC_ERRORABORT), HRESULT_FROM_WIN32(ENOENT));
  r.graph_.stopGraph();
  platform::diag::setCaptureSink(previous);
  std::lock_guard<std::mutex> lock(capturedMutex);
  EXPECT_NE(captured.find(L"No such file or directory"), std::wstring::npos)
      << std::string(captured.begin(), captured.end());
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
