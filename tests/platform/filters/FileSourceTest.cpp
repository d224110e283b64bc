// SPDX-License-Identifier: LGPL-2.1-or-later
// The media file source through the graph: AVI clips made by ffmpeg are played with
// RenderFile and AddSourceFilter, and every frame is compared with what ffmpeg itself
// decodes or reads from the file; media types, times, key frames, the end, a stop in the
// middle, and the failures of files that are missing, unreadable, not media or cut short.
#include "KeepingRenderer.h"
#include "Registrations.h"

#include <platform/base/BaseRenderer.h>
#include <platform/com.h>
#include <platform/devenum.h>
#include <platform/diagnostics.h>
#include <platform/events.h>
#include <platform/filesource.h>
#include <platform/grabber.h>
#include <platform/graph.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/md5.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using orvex_test::KeepingRegistration;
using orvex_test::KeepingRenderer;
using orvex_test::Received;
using platform::ComPtr;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

constexpr LONG kWaitMs = 20000;  // bound for a run of a few frames

bool haveTools() {
  return std::system("ffmpeg -version >/dev/null 2>&1") == 0 && std::system("ffprobe -version >/dev/null 2>&1") == 0;
}

#define REQUIRE_FFMPEG()                                                                     \
  do {                                                                                       \
    if (!haveTools()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed (Debian: ffmpeg)"; \
  } while (0)

// Output of a shell command; empty on failure.
std::string run(const std::string& command, bool* ok = nullptr) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int rc = ::pclose(pipe);
  if (ok != nullptr) *ok = rc == 0;
  return out;
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string templ = (fs::temp_directory_path() / "orvex-filesource-XXXXXX").string();
    if (::mkdtemp(templ.data()) != nullptr) path_ = templ;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

struct Clip {
  std::string pixfmt;  // what ffmpeg writes (and decodes to, for raw)
  std::string codec;   // rawvideo or mjpeg
  int frames;
  int width = 64;
  int height = 48;
  int rate = 25;
};

// Writes a clip of the test pattern with ffmpeg; false when ffmpeg failed.
bool makeClip(const std::string& path, const Clip& c) {
  std::ostringstream cmd;
  cmd << "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" << c.width << "x" << c.height << ":rate=" << c.rate
      << " -frames:v " << c.frames << " -c:v " << c.codec << " -pix_fmt " << c.pixfmt << " '" << path << "'";
  return std::system(cmd.str().c_str()) == 0;
}

// The frames ffmpeg decodes from `path`, each `frameBytes` long, top row first.
std::vector<Bytes> ffmpegFrames(const std::string& path, const std::string& pixfmt, std::size_t frameBytes) {
  const std::string all = run("ffmpeg -nostdin -v error -i '" + path + "' -f rawvideo -pix_fmt " + pixfmt + " -");
  std::vector<Bytes> frames;
  for (std::size_t at = 0; at + frameBytes <= all.size(); at += frameBytes)
    frames.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                        all.begin() + static_cast<std::ptrdiff_t>(at + frameBytes));
  return frames;
}

struct ProbedPacket {
  long long pts;
  std::size_t size;
  bool key;
  std::string md5;
};

// ffprobe's view of the video packets of `path`.
std::vector<ProbedPacket> ffprobePackets(const std::string& path) {
  const std::string out =
      run("ffprobe -v error -select_streams v:0 -show_entries packet=pts,size,flags,data_hash "
          "-show_data_hash MD5 -of csv=p=0 '" +
          path + "'");
  std::vector<ProbedPacket> packets;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    ProbedPacket p{};
    char flags[16] = {};
    char md5[64] = {};
    if (std::sscanf(line.c_str(), "%lld,%zu,%15[^,],MD5:%63s", &p.pts, &p.size, flags, md5) == 4) {
      p.key = flags[0] == 'K';
      p.md5 = md5;
      packets.push_back(p);
    }
  }
  return packets;
}

// Where each video packet's data starts in `path` (after its chunk header), by ffprobe.
std::vector<long long> chunkPositions(const std::string& path) {
  std::istringstream lines(
      run("ffprobe -v error -select_streams v:0 -show_entries packet=pos -of csv=p=0 '" + path + "'"));
  std::vector<long long> positions;
  long long pos = 0;
  while (lines >> pos) positions.push_back(pos);
  return positions;
}

std::string md5Of(const Bytes& data) {
  std::uint8_t sum[16];
  av_md5_sum(sum, data.data(), static_cast<int>(data.size()));
  char text[33];
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", sum[i]);
  return text;
}

// Rows of a bottom-up bitmap in display order.
Bytes flipRows(const Bytes& frame, std::size_t rows) {
  const std::size_t stride = frame.size() / rows;
  Bytes out(frame.size());
  for (std::size_t r = 0; r < rows; ++r)
    std::memcpy(out.data() + r * stride, frame.data() + (rows - 1 - r) * stride, stride);
  return out;
}

const BITMAPINFOHEADER& headerOf(const platform::OwnedMediaType& mt);

// Slows the renderer of pictures `slowWidth` wide (the other streams' pins read ahead).
std::atomic<int> slowWidth{0};
void slowDown(const KeepingRenderer& renderer) {
  if (const int slow = slowWidth.load(); slow != 0 && headerOf(renderer.type()).biWidth == slow) ::usleep(5000);
}

struct Graph {
  ComPtr<IGraphBuilder> builder;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;
  Graph() {
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, builder.putVoid()),
              S_OK);
    control = builder.as<IMediaControl>();
    events = builder.as<IMediaEvent>();
  }
  ~Graph() {
    if (control) control->Stop();
  }
  // Runs to the end; the completion code (E_ABORT when it did not end in time).
  LONG runToEnd() {
    if (FAILED(control->Run())) return E_FAIL;
    LONG code = 0;
    if (events->WaitForCompletion(kWaitMs, &code) != S_OK) return E_ABORT;
    return code;
  }
  std::vector<LONG> drainCodes() {
    std::vector<LONG> codes;
    LONG code;
    LONG_PTR p1, p2;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      events->FreeEventParams(code, p1, p2);
      codes.push_back(code);
    }
    return codes;
  }
  std::vector<std::wstring> filterNames() {
    std::vector<std::wstring> names;
    ComPtr<IEnumFilters> all;
    builder->EnumFilters(all.put());
    IBaseFilter* f = nullptr;
    while (all && all->Next(1, &f, nullptr) == S_OK) {
      FILTER_INFO info{};
      f->QueryFilterInfo(&info);
      if (info.pGraph) info.pGraph->Release();
      names.emplace_back(info.achName);
      f->Release();
    }
    return names;
  }
};

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

ComPtr<IPin> firstPin(IBaseFilter* filter, PIN_DIRECTION dir) {
  ComPtr<IEnumPins> pins;
  filter->EnumPins(pins.put());
  IPin* p = nullptr;
  while (pins && pins->Next(1, &p, nullptr) == S_OK) {
    ComPtr<IPin> pin = ComPtr<IPin>::adopt(p);
    PIN_DIRECTION d;
    pin->QueryDirection(&d);
    if (d == dir) return pin;
  }
  return nullptr;
}

int pinCount(IBaseFilter* filter) {
  int n = 0;
  ComPtr<IEnumPins> pins;
  filter->EnumPins(pins.put());
  IPin* p = nullptr;
  while (pins && pins->Next(1, &p, nullptr) == S_OK) {
    ++n;
    p->Release();
  }
  return n;
}

platform::OwnedMediaType typeOf(IPin* pin) {
  platform::OwnedMediaType mt;
  ComPtr<IEnumMediaTypes> types;
  AM_MEDIA_TYPE* first = nullptr;
  if (SUCCEEDED(pin->EnumMediaTypes(types.put())) && types->Next(1, &first, nullptr) == S_OK) {
    mt.assign(*first);
    DeleteMediaType(first);
  }
  return mt;
}

const BITMAPINFOHEADER& headerOf(const platform::OwnedMediaType& mt) {
  static const BITMAPINFOHEADER none{};
  const auto* v = mt.formatAs<VIDEOINFOHEADER>();
  return v != nullptr ? v->bmiHeader : none;
}

class FileSource : public ::testing::Test {
 protected:
  ScratchDir dir;
};

// ---- Raw clips, frame for frame -----------------------------------------------------------

struct RawCase {
  const char* pixfmt;
  GUID subtype;
  WORD bits;
  std::size_t frameBytes;  // 64x48
  bool rgb;                // bottom-up unless the file says top-down
};

TEST_F(FileSource, RenderFilePlaysRawClipsFrameForFrameWithTheirMediaType) {
  REQUIRE_FFMPEG();
  const RawCase cases[] = {
      {"yuyv422", MEDIASUBTYPE_YUY2, 16, 64 * 48 * 2, false},
      {"uyvy422", MEDIASUBTYPE_UYVY, 16, 64 * 48 * 2, false},
      {"yuv420p", MEDIASUBTYPE_I420, 12, 64 * 48 * 3 / 2, false},
      {"nv12", MEDIASUBTYPE_NV12, 12, 64 * 48 * 3 / 2, false},
      {"gray", MEDIASUBTYPE_Y800, 8, 64 * 48, false},
      {"bgr24", MEDIASUBTYPE_RGB24, 24, 64 * 48 * 3, true},
      {"bgra", MEDIASUBTYPE_RGB32, 32, 64 * 48 * 4, true},
  };
  constexpr int kFrames = 12;
  for (const RawCase& c : cases) {
    SCOPED_TRACE(c.pixfmt);
    const std::string path = dir.file(std::string("raw-") + c.pixfmt + ".avi");
    ASSERT_TRUE(makeClip(path, {c.pixfmt, "rawvideo", kFrames}));
    const std::vector<Bytes> expected = ffmpegFrames(path, c.pixfmt, c.frameBytes);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(kFrames));

    KeepingRegistration keeping;
    Graph g;
    ASSERT_EQ(g.builder->RenderFile(wide(path).c_str(), nullptr), S_OK);
    ASSERT_EQ(keeping.made->size(), 1u);
    KeepingRenderer& renderer = *keeping.made->front();
    EXPECT_EQ(g.runToEnd(), EC_COMPLETE);

    const platform::OwnedMediaType mt = renderer.type();
    EXPECT_EQ(mt->majortype, MEDIATYPE_Video);
    EXPECT_EQ(mt->subtype, c.subtype);
    EXPECT_EQ(mt->formattype, FORMAT_VideoInfo);
    const BITMAPINFOHEADER& bih = headerOf(mt);
    EXPECT_EQ(bih.biWidth, 64);
    // ffmpeg writes RGB top-down and says so with a negative height.
    EXPECT_EQ(bih.biHeight, c.rgb ? -48 : 48);
    EXPECT_EQ(bih.biBitCount, c.bits);
    EXPECT_EQ(bih.biSizeImage, c.frameBytes);
    EXPECT_EQ(mt.formatAs<VIDEOINFOHEADER>()->AvgTimePerFrame, 400000);  // 25 fps

    const std::vector<Received> got = renderer.samples();
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(got[i].data == expected[i]);
      EXPECT_EQ(got[i].start, static_cast<REFERENCE_TIME>(i) * 400000);
      EXPECT_EQ(got[i].end, static_cast<REFERENCE_TIME>(i + 1) * 400000);
      EXPECT_TRUE(got[i].sync);
      EXPECT_EQ(got[i].discontinuity, i == 0);
    }
  }
}

// A bottom-up RGB file (positive height): the samples keep the file's row order, and the
// type says bottom-up, so the picture turned the right way is what ffmpeg shows.
TEST_F(FileSource, BottomUpRgbKeepsItsRowOrderAndSaysSo) {
  REQUIRE_FFMPEG();
  const std::string path = dir.file("bottom-up.avi");
  ASSERT_TRUE(makeClip(path, {"bgr24", "rawvideo", 3}));
  {
    // Turn the header's height positive: the same bytes now mean bottom-up rows.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string head(4096, '\0');
    f.read(head.data(), static_cast<std::streamsize>(head.size()));
    const std::size_t strf = head.find("strf");
    ASSERT_NE(strf, std::string::npos);
    std::int32_t height = 0;
    std::memcpy(&height, head.data() + strf + 8 + 8, 4);
    ASSERT_EQ(height, -48);
    height = 48;
    f.clear();
    f.seekp(static_cast<std::streamoff>(strf + 16));
    f.write(reinterpret_cast<const char*>(&height), 4);
  }
  const std::vector<Bytes> shown = ffmpegFrames(path, "bgr24", 64 * 48 * 3);
  ASSERT_EQ(shown.size(), 3u);

  KeepingRegistration keeping;
  Graph g;
  ASSERT_EQ(g.builder->RenderFile(wide(path).c_str(), nullptr), S_OK);
  EXPECT_EQ(g.runToEnd(), EC_COMPLETE);
  KeepingRenderer& renderer = *keeping.made->front();
  EXPECT_EQ(headerOf(renderer.type()).biHeight, 48);
  const std::vector<Received> got = renderer.samples();
  ASSERT_EQ(got.size(), 3u);
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(flipRows(got[i].data, 48) == shown[i]) << i;
}

// ---- Compressed clips ---------------------------------------------------------------------

TEST_F(FileSource, MjpegKeepsItsPacketsAndTagAndNeedsADecompressorToRender) {
  REQUIRE_FFMPEG();
  const std::string path = dir.file("mjpeg.avi");
  ASSERT_TRUE(makeClip(path, {"yuvj420p", "mjpeg", 8, 64, 48, 30}));
  const std::vector<ProbedPacket> probed = ffprobePackets(path);
  ASSERT_EQ(probed.size(), 8u);

  {
    // No decompressor is registered: RenderFile says so and leaves nothing behind.
    Graph g;
    EXPECT_EQ(g.builder->RenderFile(wide(path).c_str(), nullptr), VFW_E_NO_DECOMPRESSOR);
    EXPECT_TRUE(g.filterNames().empty());
  }

  Graph g;
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(g.builder->AddSourceFilter(wide(path).c_str(), L"Clip", source.put()), S_OK);
  ComPtr<IPin> out = firstPin(source.get(), PINDIR_OUTPUT);
  ASSERT_TRUE(out);
  const platform::OwnedMediaType mt = typeOf(out.get());
  EXPECT_EQ(mt->subtype, MEDIASUBTYPE_MJPG);
  EXPECT_EQ(mt->bFixedSizeSamples, FALSE);
  const BITMAPINFOHEADER& bih = headerOf(mt);
  EXPECT_EQ(bih.biCompression, MAKEFOURCC('M', 'J', 'P', 'G'));
  EXPECT_EQ(bih.biWidth, 64);
  EXPECT_EQ(bih.biHeight, 48);
  EXPECT_EQ(mt.formatAs<VIDEOINFOHEADER>()->AvgTimePerFrame, 333333);

  // Into the sample grabber, whose callback sees every packet.
  ComPtr<IBaseFilter> grabber, sink;
  ASSERT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, grabber.putVoid()),
            S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, sink.putVoid()), S_OK);
  ASSERT_EQ(g.builder->AddFilter(grabber.get(), L"Grabber"), S_OK);
  ASSERT_EQ(g.builder->AddFilter(sink.get(), L"Sink"), S_OK);
  struct Keep : platform::ComObject<ISampleGrabberCB> {
    std::mutex mutex;
    std::vector<Received> got;
    HRESULT SampleCB(double, IMediaSample* s) override {
      Received r = orvex_test::receivedOf(s);
      std::lock_guard<std::mutex> lock(mutex);
      got.push_back(std::move(r));
      return S_OK;
    }
    HRESULT BufferCB(double, BYTE*, LONG) override { return S_OK; }
  };
  auto keep = platform::makeComObject<Keep>();
  grabber.as<ISampleGrabber>()->SetCallback(keep.get(), 0);
  ASSERT_EQ(g.builder->Connect(out.get(), firstPin(grabber.get(), PINDIR_INPUT).get()), S_OK);
  ASSERT_EQ(g.builder->Connect(firstPin(grabber.get(), PINDIR_OUTPUT).get(), firstPin(sink.get(), PINDIR_INPUT).get()),
            S_OK);
  EXPECT_EQ(g.runToEnd(), EC_COMPLETE);
  g.control->Stop();
  grabber.as<ISampleGrabber>()->SetCallback(nullptr, 0);
  ASSERT_EQ(keep->got.size(), probed.size());
  for (std::size_t i = 0; i < probed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(keep->got[i].data.size(), probed[i].size);
    EXPECT_EQ(md5Of(keep->got[i].data), probed[i].md5);
    EXPECT_EQ(keep->got[i].sync, probed[i].key);
    EXPECT_EQ(keep->got[i].start, probed[i].pts * 10000000 / 30);
  }
}

// Two video streams and a sound stream: a pin per video stream, each with its own frames,
// whether both are played or only the second (the first one's packets are then dropped).
TEST_F(FileSource, EachVideoStreamHasItsPinAndItsFrames) {
  REQUIRE_FFMPEG();
  const std::string path = dir.file("two.avi");
  constexpr int kFrames = 90;  // more than a queue holds, so the streams must take turns
  // Each input lasts 90 frames by itself, so that both streams have all of them.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25:duration=3.6 -f lavfi "
                         "-i testsrc2=size=32x24:rate=25:duration=3.6 -f lavfi -i sine=duration=3.6 -map 0 -map 1 "
                         "-map 2 -c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le '" +
                         path + "'")
                            .c_str()),
            0);
  const std::vector<Bytes> first = ffmpegFrames(path, "yuyv422", 64 * 48 * 2);
  const std::string second =
      run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:v:1 -f rawvideo -pix_fmt yuyv422 -");
  ASSERT_EQ(first.size(), static_cast<std::size_t>(kFrames));
  ASSERT_EQ(second.size(), static_cast<std::size_t>(kFrames) * 32 * 24 * 2);

  {
    KeepingRegistration keeping;
    Graph g;
    ASSERT_EQ(g.builder->RenderFile(wide(path).c_str(), nullptr), S_OK);
    ASSERT_EQ(keeping.made->size(), 2u);
    EXPECT_EQ(g.runToEnd(), EC_COMPLETE);
    for (auto& renderer : *keeping.made) {
      const std::vector<Received> got = renderer->samples();
      ASSERT_EQ(got.size(), static_cast<std::size_t>(kFrames));
      const bool big = headerOf(renderer->type()).biWidth == 64;
      for (std::size_t i = 0; i < got.size(); ++i) {
        const Bytes want = big ? first[i]
                               : Bytes(second.begin() + static_cast<std::ptrdiff_t>(i * 32 * 24 * 2),
                                       second.begin() + static_cast<std::ptrdiff_t>((i + 1) * 32 * 24 * 2));
        EXPECT_TRUE(got[i].data == want) << (big ? "first" : "second") << " stream, frame " << i;
      }
    }
  }

  {
    // One stream's renderer is slow: the other's pin reads ahead until that stream's queue
    // is full and then waits for it; nothing is lost, and a stop meanwhile returns.
    slowWidth = 32;
    KeepingRegistration keeping(slowDown);
    Graph g;
    ASSERT_EQ(g.builder->RenderFile(wide(path).c_str(), nullptr), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    for (int spin = 0;
         spin < 5000 && keeping.made->front()->samples().size() + keeping.made->back()->samples().size() < 100; ++spin)
      ::usleep(1000);
    EXPECT_EQ(g.control->Stop(), S_OK);
    EXPECT_EQ(g.runToEnd(), EC_COMPLETE);
    slowWidth = 0;
    for (auto& renderer : *keeping.made) {
      const std::vector<Received> got = renderer->samples();
      const bool big = headerOf(renderer->type()).biWidth == 64;
      const std::size_t bytes = big ? 64 * 48 * 2 : 32 * 24 * 2;
      // The second run starts again: its frames are the last kFrames received.
      ASSERT_GE(got.size(), static_cast<std::size_t>(kFrames));
      for (std::size_t i = 0; i < static_cast<std::size_t>(kFrames); ++i) {
        const Received& r = got[got.size() - kFrames + i];
        const Bytes want = big ? first[i]
                               : Bytes(second.begin() + static_cast<std::ptrdiff_t>(i * bytes),
                                       second.begin() + static_cast<std::ptrdiff_t>((i + 1) * bytes));
        EXPECT_TRUE(r.data == want) << (big ? "first" : "second") << " stream, frame " << i;
      }
    }
  }

  Graph g;
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(g.builder->AddSourceFilter(wide(path).c_str(), L"Two", source.put()), S_OK);
  ASSERT_EQ(pinCount(source.get()), 2);
  ComPtr<IPin> secondPin;
  ASSERT_EQ(source->FindPin(L"Video 2", secondPin.put()), S_OK);
  KeepingRegistration keeping;
  ASSERT_EQ(g.builder->Render(secondPin.get()), S_OK);
  EXPECT_EQ(g.runToEnd(), EC_COMPLETE);
  EXPECT_EQ(keeping.made->front()->samples().size(), static_cast<std::size_t>(kFrames));
}

// ---- Without a registered renderer --------------------------------------------------------

TEST_F(FileSource, RawStreamEndsInANullRendererWhenNoRendererIsRegistered) {
  REQUIRE_FFMPEG();
  const std::string path = dir.file("plain.avi");
  ASSERT_TRUE(makeClip(path, {"yuyv422", "rawvideo", 5}));
  Graph g;
  ASSERT_EQ(g.builder->RenderFile(wide(path).c_str(), nullptr), S_OK);
  const std::vector<std::wstring> names = g.filterNames();
  EXPECT_NE(std::find(names.begin(), names.end(), L"Null Renderer"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), wide(path)), names.end());  // named after the file
  EXPECT_EQ(g.runToEnd(), EC_COMPLETE);
  // Completion comes once; stopping and running again plays the file from the start.
  ASSERT_EQ(g.control->Stop(), S_OK);
  g.drainCodes();
  EXPECT_EQ(g.runToEnd(), EC_COMPLETE);
}

// ---- Stop in the middle, again from the start ---------------------------------------------

TEST_F(FileSource, StopInTheMiddleIsCleanAndTheNextRunStartsAtTheBeginning) {
  REQUIRE_FFMPEG();
  const std::string path = dir.file("long.avi");
  ASSERT_TRUE(makeClip(path, {"yuyv422", "rawvideo", 60, 320, 240}));
  const std::vector<Bytes> expected = ffmpegFrames(path, "yuyv422", 320 * 240 * 2);
  ASSERT_EQ(expected.size(), 60u);

  KeepingRegistration keeping;
  Graph g;
  ASSERT_EQ(g.builder->RenderFile(wide(path).c_str(), nullptr), S_OK);
  KeepingRenderer& renderer = *keeping.made->front();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(g.control->Run(), S_OK);
    // Stopped at once or a few frames in: never a hang, never an error.
    if (round > 0) {
      for (int spin = 0; spin < 2000 && renderer.samples().size() < 2; ++spin) ::usleep(1000);
    }
    EXPECT_EQ(g.control->Stop(), S_OK);
    for (LONG code : g.drainCodes()) EXPECT_NE(code, EC_ERRORABORT);
  }
  const std::size_t before = renderer.samples().size();
  EXPECT_EQ(g.runToEnd(), EC_COMPLETE);
  const std::vector<Received> got = renderer.samples();
  ASSERT_EQ(got.size() - before, expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(got[before + i].data == expected[i]) << i;
    EXPECT_EQ(got[before + i].start, static_cast<REFERENCE_TIME>(i) * 400000) << i;
  }
}

// ---- Files that cannot be played ----------------------------------------------------------

TEST_F(FileSource, FilesThatCannotBePlayedGiveAClearCodeAndLeaveTheGraphAsItWas) {
  const std::string text = dir.file("notes.avi");
  std::ofstream(text) << "this is not a video\n";
  const std::string empty = dir.file("empty.avi");
  std::ofstream(empty).close();
  const std::string locked = dir.file("locked.avi");
  std::ofstream(locked) << "RIFF";
  ::chmod(locked.c_str(), 0);
  const bool root = ::geteuid() == 0;  // root reads it anyway

  struct Case {
    std::string path;
    HRESULT expected;
  };
  std::vector<Case> cases = {
      {dir.file("missing.avi"), HRESULT_FILE_NOT_FOUND}, {dir.file("missing-dir/clip.avi"), HRESULT_FILE_NOT_FOUND},
      {text + "/clip.avi", HRESULT_PATH_NOT_FOUND},      {empty, VFW_E_UNKNOWN_FILE_TYPE},
      {dir.file(""), VFW_E_UNKNOWN_FILE_TYPE},  // a directory
      {"/proc/self/exe", VFW_E_UNKNOWN_FILE_TYPE},
  };
  if (!root) cases.push_back({locked, E_ACCESSDENIED});
  if (haveTools()) {
    // An AVI whose header was overwritten, and one cut inside its header.
    const std::string broken = dir.file("broken.avi");
    ASSERT_TRUE(makeClip(broken, {"yuyv422", "rawvideo", 2}));
    {
      std::fstream f(broken, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(12);
      const std::string junk(200, '\xEE');
      f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    cases.push_back({broken, VFW_E_INVALID_FILE_FORMAT});
    const std::string cut = dir.file("cut-header.avi");
    ASSERT_TRUE(makeClip(cut, {"yuyv422", "rawvideo", 2}));
    fs::resize_file(cut, 100);
    cases.push_back({cut, VFW_E_INVALID_FILE_FORMAT});
    const std::string audio = dir.file("audio.avi");
    ASSERT_EQ(std::system(
                  ("ffmpeg -nostdin -v error -y -f lavfi -i sine=duration=0.2 -c:a pcm_s16le '" + audio + "'").c_str()),
              0);
    cases.push_back({audio, VFW_E_UNSUPPORTED_STREAM});
  }
  std::wstring log;
  std::mutex logMutex;
  auto previous = platform::diag::setCaptureSink([&](std::wstring_view t) {
    std::lock_guard<std::mutex> lock(logMutex);
    log += t;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Graph g;
    EXPECT_EQ(g.builder->RenderFile(wide(c.path).c_str(), nullptr), c.expected);
    ComPtr<IBaseFilter> source;
    EXPECT_EQ(g.builder->AddSourceFilter(wide(c.path).c_str(), nullptr, source.put()), c.expected);
    EXPECT_FALSE(source);
    EXPECT_TRUE(g.filterNames().empty());
  }
  platform::diag::setCaptureSink(previous);
  // The reason is on the diagnostic channel with the file's name.
  EXPECT_NE(log.find(L"cannot play " + wide(empty) + L": it is empty"), std::wstring::npos)
      << std::string(log.begin(), log.end());

  Graph g;
  EXPECT_EQ(g.builder->RenderFile(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(g.builder->AddSourceFilter(L"x.avi", nullptr, nullptr), E_POINTER);
}

TEST_F(FileSource, LoadIsOnceAndGetCurFileNamesTheFile) {
  REQUIRE_FFMPEG();
  const std::string path = dir.file("named.avi");
  ASSERT_TRUE(makeClip(path, {"yuyv422", "rawvideo", 2}));
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(CoCreateInstance(CLSID_MediaFileSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.putVoid()),
            S_OK);
  auto load = filter.as<IFileSourceFilter>();
  ASSERT_TRUE(load);
  LPWSTR name = nullptr;
  AM_MEDIA_TYPE mt{};
  EXPECT_EQ(load->GetCurFile(&name, &mt), S_OK);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(pinCount(filter.get()), 0);
  EXPECT_EQ(load->Load(wide(dir.file("missing.avi")).c_str(), nullptr), HRESULT_FILE_NOT_FOUND);
  EXPECT_EQ(pinCount(filter.get()), 0);
  ASSERT_EQ(load->Load(wide(path).c_str(), nullptr), S_OK);
  EXPECT_EQ(pinCount(filter.get()), 1);
  EXPECT_EQ(load->Load(wide(path).c_str(), nullptr), E_UNEXPECTED);
  ASSERT_EQ(load->GetCurFile(&name, &mt), S_OK);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::wstring(name), wide(path));
  CoTaskMemFree(name);
  EXPECT_EQ(mt.majortype, MEDIATYPE_Stream);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_Avi);
  EXPECT_EQ(load->GetCurFile(nullptr, nullptr), E_POINTER);
  // The pin takes only the file's own type.
  ComPtr<IPin> out = firstPin(filter.get(), PINDIR_OUTPUT);
  platform::OwnedMediaType own = typeOf(out.get());
  EXPECT_EQ(out->QueryAccept(&own.get()), S_OK);
  platform::OwnedMediaType other = own;
  other->subtype = MEDIASUBTYPE_UYVY;
  EXPECT_EQ(out->QueryAccept(&other.get()), S_FALSE);
}

// A frame whose chunk is shorter than the format's frame, in the middle of the file: the
// frames before it play, then the graph aborts once with the code, and can be stopped.
TEST_F(FileSource, ADamagedFrameMidStreamAbortsOnceAfterTheFramesBeforeIt) {
  REQUIRE_FFMPEG();
  const std::string path = dir.file("damaged.avi");
  ASSERT_TRUE(makeClip(path, {"yuyv422", "rawvideo", 10}));
  const std::vector<long long> chunks = chunkPositions(path);
  ASSERT_EQ(chunks.size(), 10u);
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    const std::uint32_t shorter = 100;
    f.seekp(static_cast<std::streamoff>(chunks[4] - 4));  // the size field of the 5th chunk
    f.write(reinterpret_cast<const char*>(&shorter), 4);
  }
  KeepingRegistration keeping;
  Graph g;
  ASSERT_EQ(g.builder->RenderFile(wide(path).c_str(), nullptr), S_OK);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(g.control->Run(), S_OK);
    std::vector<LONG> codes;
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (g.events->GetEvent(&code, &p1, &p2, kWaitMs) == S_OK) {
      g.events->FreeEventParams(code, p1, p2);
      codes.push_back(code);
      if (code == EC_ERRORABORT) break;
    }
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), EC_ERRORABORT);
    EXPECT_EQ(static_cast<HRESULT>(p1), VFW_E_INVALID_FILE_FORMAT);
    EXPECT_EQ(g.control->Stop(), S_OK);
    for (LONG later : g.drainCodes()) codes.push_back(later);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), EC_ERRORABORT), 1);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), EC_COMPLETE), 0);
  }
  EXPECT_EQ(keeping.made->front()->samples().size(), 8u);  // four frames, twice
}

// ---- Files cut short ----------------------------------------------------------------------

// What a killed recorder leaves: header sizes never written, no index, the last frame cut.
// Every whole frame plays, then the stream ends as usual.
TEST_F(FileSource, ACutFilePlaysItsWholeFramesAndEnds) {
  REQUIRE_FFMPEG();
  const std::string whole = dir.file("whole.avi");
  ASSERT_TRUE(makeClip(whole, {"yuyv422", "rawvideo", 20}));
  const std::vector<Bytes> expected = ffmpegFrames(whole, "yuyv422", 64 * 48 * 2);
  const std::string cut = dir.file("cut.avi");
  // Written to a pipe, the muxer cannot go back to fill in sizes or append the index.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -i '" + whole + "' -c copy -f avi - > '" + cut + "'").c_str()), 0);
  // Cut 1000 bytes into the 15th frame.
  const std::vector<long long> chunks = chunkPositions(cut);
  ASSERT_EQ(chunks.size(), 20u);
  fs::resize_file(cut, static_cast<std::uintmax_t>(chunks[14] + 1000));

  KeepingRegistration keeping;
  Graph g;
  ASSERT_EQ(g.builder->RenderFile(wide(cut).c_str(), nullptr), S_OK);
  EXPECT_EQ(g.runToEnd(), EC_COMPLETE);
  const std::vector<Received> got = keeping.made->front()->samples();
  ASSERT_EQ(got.size(), 14u);
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i].data == expected[i]) << i;
  for (LONG code : g.drainCodes()) EXPECT_NE(code, EC_ERRORABORT);
}

}  // namespace
