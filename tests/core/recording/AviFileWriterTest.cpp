// SPDX-License-Identifier: LGPL-2.1-or-later
// CAviFileWriter on real graphs: virtual camera -> frame grabber -> AVI multiplexer -> file
// writer, and what ffprobe and ffmpeg read back from the files.
#include "../capture/CaptureSupport.h"
#include "RecordingSupport.h"

#include <Orvex/Orvex.h>

#include <platform/base/PushSourceFilter.h>
#include <platform/base/PushSourcePin.h>
#include <platform/base/TransformInPlaceFilter.h>
#include <platform/recording.h>

#include <platform/diagnostics.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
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
    graph_.addFilter(counterFilter_);
    graph_.connectDirect(*grabber_.getOutputPin(0), *counterFilter_.getInputPin(0));
    smart_ptr<CPin> out = counterFilter_.getOutputPin(0);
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

  // Frames the multiplexer accepted (with no `between`: every frame it was given).
  std::size_t accepted() const { return counter_->accepted(); }

  // The device and what the callbacks record outlive the graph and its threads.
  std::unique_ptr<VirtualDevice> device_;
  Seen seen_;
  Events events_;
  std::unique_ptr<CVideoCaptureDevice> camera_;
  CFilterGraph graph_;
  CFrameGrabber grabber_;
  platform::ComPtr<AcceptCounter> counter_ = platform::makeComObject<AcceptCounter>();
  CFilter counterFilter_{smart_com<IBaseFilter>(counter_.get()), L"counter"};
  CAviFileWriter writer_;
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
      // The stop flushes the graph: a frame in flight to the multiplexer then is refused. Every
      // frame it accepted is in the file.
      const std::vector<Packet> packets = readPackets(path);
      ASSERT_EQ(packets.size(), inner.accepted());
      ASSERT_LE(sent.size() - packets.size(), 1u);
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
  r.graph_.startGraph();
  EXPECT_TRUE(r.seen_.waitFor(20));
  // The name cannot change under a running writer.
  const std::string text = expectError([&] { r.writer_.setFilename(L"/tmp/elsewhere.avi"); }, 0,
                                       "void\tCFilewriterFilter::setFilename( std::string tmp )");
  EXPECT_TRUE(carries(text, VFW_E_NOT_STOPPED)) << text;
  r.graph_.stopGraph();
  EXPECT_EQ(r.writer_.getFilename(), std::wstring(path.begin(), path.end()));
  const std::string raw = run("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt yuyv422 -");
  const std::size_t frameBytes = 320 * 240 * 2;
  ASSERT_EQ(raw.size() % frameBytes, 0u);
  const std::size_t frames = raw.size() / frameBytes;
  ASSERT_EQ(frames, r.accepted());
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

// Twelve MPEG-4 ("XVID") frames of filler bytes, a key frame every other one, then end of
// stream: a codec that is not intra-only, so the key-frame flags are the samples' own.
ORVEX_DEFINE_GUID(CLSID_KeyFrameSource, 0x7A3E0B02, 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x12);
ORVEX_DEFINE_GUID(MEDIASUBTYPE_TestXVID, 0x44495658, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
class KeyFramePin final : public platform::PushSourcePin {
 public:
  explicit KeyFramePin(platform::PushSourceFilter* filter) : PushSourcePin(filter, L"Out") {}

 protected:
  HRESULT getMediaType(ULONG position, platform::OwnedMediaType& mt) override {
    if (position > 0) return S_FALSE;
    VIDEOINFOHEADER vih{};
    vih.AvgTimePerFrame = 400000;  // 25 a second
    vih.bmiHeader = {sizeof(BITMAPINFOHEADER), 64, 48, 1, 12, MEDIASUBTYPE_TestXVID.Data1, 4096, 0, 0, 0, 0};
    mt->majortype = MEDIATYPE_Video;
    mt->subtype = MEDIASUBTYPE_TestXVID;
    mt->lSampleSize = 4096;
    return mt.setFormat(FORMAT_VideoInfo, &vih, sizeof vih);
  }
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override {
    return mt.subtype == MEDIASUBTYPE_TestXVID ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT fillSample(IMediaSample* sample) override {
    if (n_ == 12) return S_FALSE;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::memset(data, n_, 100);
    sample->SetActualDataLength(100);
    sample->SetSyncPoint(n_ % 2 == 0 ? TRUE : FALSE);
    REFERENCE_TIME start = n_ * 400000LL;
    REFERENCE_TIME end = start + 400000;
    ++n_;
    return sample->SetTime(&start, &end);
  }

 private:
  int n_ = 0;  // streaming thread only
};
class KeyFrameSource final : public platform::PushSourceFilter {
 public:
  KeyFrameSource() : PushSourceFilter(CLSID_KeyFrameSource, platform::SourceKind::Live), pin_(this) {
    addSourcePin(&pin_);
  }

 private:
  KeyFramePin pin_;
};

// Key frames in the index are the samples' sync points. (ffmpeg reports every packet of an
// intra-only codec as a key frame, so the test reads the idx1 flags of the file itself.)
TEST_F(Recording, KeyFramesFollowTheSyncPointFlag) {
  const std::string path = dir_.file("keys.avi");
  Events events;
  CFilterGraph graph;
  CFilter source(smart_com<IBaseFilter>(platform::makeComObject<KeyFrameSource>().get()), L"source");
  CAviFileWriter writer;
  graph.addFilter(source);
  graph.addFilter(writer);
  graph.connectDirect(*source.getOutputPin(0), *writer.getInputPin(0));
  writer.connect();
  writer.setFilename(std::wstring(path.begin(), path.end()));
  graph.getMediaEvent()->registerCallback(&Events::record, &events);
  graph.startGraph();
  // The end of stream reaches the file writer after the trailer: the file is complete.
  EXPECT_TRUE(events.waitFor(EC_COMPLETE));
  graph.stopGraph();
  EXPECT_EQ(probeStream(path).at("codec_tag_string"), "XVID");
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t idx1 = file.rfind("idx1");
  ASSERT_NE(idx1, std::string::npos);
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(file[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(file[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(file[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(file[at + 3])) << 24;
  };
  const std::uint32_t entries = u32(idx1 + 4) / 16;
  ASSERT_EQ(entries, 12u);
  ASSERT_LE(idx1 + 8 + entries * 16, file.size());
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint32_t flags = u32(idx1 + 8 + i * 16 + 4);
    EXPECT_EQ((flags & 0x10) != 0, i % 2 == 0) << "entry " << i;  // AVIIF_KEYFRAME
  }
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

  std::optional<CFilterGraph> graph(std::in_place);
  graph->addFilter(writer);
  // The graph holds both members; the file writer is the one that is not the multiplexer.
  smart_ptr<std::vector<CFilter>> members = graph->getFilterList();
  ASSERT_EQ(members->size(), 2u);
  CFilter fileWriter = (*members)[0].getCLSID() == CLSID_FileWriter ? (*members)[0] : (*members)[1];
  EXPECT_EQ(fileWriter.getCLSID(), CLSID_FileWriter);
  writer.connect();
  writer.pause();  // unconnected inputs: the file writer opens the file, nothing is written
  EXPECT_EQ(writer.getState(1000, IFilterItf::eStateQueryDefault), State_Paused);
  EXPECT_EQ(fileWriter.getState(1000, IFilterItf::eStateQueryDefault), State_Paused);
  writer.run();  // the multiplexer only
  EXPECT_EQ(writer.getState(1000, IFilterItf::eStateQueryDefault), State_Running);
  EXPECT_EQ(fileWriter.getState(1000, IFilterItf::eStateQueryDefault), State_Paused);
  writer.stop();  // pauses the multiplexer, leaves the file writer
  EXPECT_EQ(writer.getState(1000, IFilterItf::eStateQueryDefault), State_Paused);
  EXPECT_EQ(fileWriter.getState(1000, IFilterItf::eStateQueryDefault), State_Paused);
  // The graph changed none of these states itself. Going away it still stops its members, so
  // that it leaves them unconnected: two connected filters hold each other and would leak.
  graph.reset();
  EXPECT_EQ(fileWriter.getState(1000, IFilterItf::eStateQueryDefault), State_Stopped);
  EXPECT_EQ(writer.getState(1000, IFilterItf::eStateQueryDefault), State_Stopped);
  EXPECT_FALSE(fileWriter.getInputPin(0)->isConnected());
  std::remove("/tmp/shared-name.avi");
}

// Written over in place (no AM_FILE_OVERWRITE), an older, longer file loses what lay beyond
// the new recording; the mode takes only its one flag.
TEST_F(Recording, AnOlderLongerFileIsCutToTheNewRecording) {
  const std::string path = dir_.file("old.avi");
  // Sparse: far longer than any recording here, and cheap.
  constexpr std::uintmax_t kOldSize = std::uintmax_t{256} << 20;
  {
    std::ofstream old(path, std::ios::binary);
    old << "old";
  }
  std::filesystem::resize_file(path, kOldSize);
  Recorder r;
  r.build(capability("YUY2", 64, 48, 30), MEDIASUBTYPE_YUY2, std::wstring(path.begin(), path.end()));
  smart_com<IFileSinkFilter2> sink;
  smart_ptr<std::vector<CFilter>> members = r.graph_.getFilterList();
  for (CFilter& f : *members)
    if (f.getCLSID() == CLSID_FileWriter) f.get()->QueryInterface(IID_IFileSinkFilter2, sink.putVoid());
  ASSERT_FALSE(sink.isNull());
  DWORD mode = 7;
  EXPECT_EQ(sink->GetMode(&mode), S_OK);
  EXPECT_EQ(mode, 0u);
  EXPECT_EQ(sink->SetMode(0x2), E_INVALIDARG);
  r.record(10);
  // The camera paces fast: how many frames it delivers before the stop is not known, but the
  // file ends where its RIFF chunk says, with nothing of the old one after it.
  std::ifstream in(path, std::ios::binary);
  std::array<unsigned char, 8> riff{};
  in.read(reinterpret_cast<char*>(riff.data()), riff.size());
  ASSERT_EQ(std::string(riff.begin(), riff.begin() + 4), "RIFF");
  const std::uintmax_t riffEnd = 8 + (std::uintmax_t{riff[4]} | std::uintmax_t{riff[5]} << 8 |
                                      std::uintmax_t{riff[6]} << 16 | std::uintmax_t{riff[7]} << 24);
  EXPECT_EQ(std::filesystem::file_size(path), riffEnd);
  EXPECT_LT(riffEnd, kOldSize);
  const auto packets = readPackets(path);
  EXPECT_EQ(packets.size(), r.accepted());
  EXPECT_EQ(probeStream(path).at("nb_frames"), std::to_string(packets.size()));
}

// Two cameras into the two inputs: two streams in one file, each frame of each readable, in
// arrival order and ordered by time (INTERLEAVE_FULL).
TEST_F(Recording, TwoInputsGiveTwoStreams) {
  for (const InterleavingMode mode : {INTERLEAVE_NONE, INTERLEAVE_FULL}) {
    SCOPED_TRACE(mode);
    const std::string path = dir_.file("two" + std::to_string(mode) + ".avi");
    VirtualDevice first(R"(,"capabilities":[)" + capability("YUY2", 64, 48, 30) + "]", "Left", "realtime");
    VirtualDevice second(R"(,"capabilities":[)" + capability("RGB24", 32, 24, 15) + "]", "Right", "realtime");
    CFilterGraph graph;
    CVideoCaptureDevice left(first.info());
    CVideoCaptureDevice right(second.info());
    CAviFileWriter writer;
    graph.addFilter(left);
    graph.addFilter(right);
    graph.addFilter(writer);
    graph.connectDirect(*left.getCategoryPin(PIN_CATEGORY_CAPTURE), *writer.getInputPin(0));
    graph.connectDirect(*right.getCategoryPin(PIN_CATEGORY_CAPTURE), *writer.getInputPin(1));
    writer.connect();
    writer.setFilename(std::wstring(path.begin(), path.end()));
    writer.setInterleaveMode(mode);
    graph.startGraph();
    std::this_thread::sleep_for(700ms);
    graph.stopGraph();
    const std::string streams =
        run("ffprobe -v error -count_frames -show_entries "
            "stream=index,codec_tag_string,width,nb_read_frames,nb_frames -of csv=p=0 '" +
            path + "'");
    int index0 = -1, index1 = -1, width0 = 0, width1 = 0;
    long read0 = 0, read1 = 0, header0 = 0, header1 = 0;
    char tag0[32] = {}, tag1[32] = {};
    ASSERT_EQ(std::sscanf(streams.c_str(), "%d,%31[^,],%d,%ld,%ld\n%d,%31[^,],%d,%ld,%ld", &index0, tag0, &width0,
                          &header0, &read0, &index1, tag1, &width1, &header1, &read1),
              10)
        << streams;
    EXPECT_EQ(std::string(tag0), "YUY2");
    EXPECT_EQ(width0, 64);
    EXPECT_EQ(width1, 32);
    EXPECT_GE(read0, 10);
    EXPECT_GE(read1, 5);
    EXPECT_EQ(header0, read0);
    EXPECT_EQ(header1, read1);
  }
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
