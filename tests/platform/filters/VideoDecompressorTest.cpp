// SPDX-License-Identifier: LGPL-2.1-or-later
// The decompressors: the intelligent connect puts the MJPEG decompressor between a camera's
// MJPG output and a sink that takes only RGB24, and the frames arrive whole (the camera's
// frame counter reads back from every one, and libav* has nothing to warn of); the video
// decoder plays what the compressors write.
#include "../devices/VcamSupport.h"

#include <platform/compression.h>
#include <platform/filesource.h>
#include <platform/virtualcamera.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using platform::ComPtr;
using vcam_test::bindDevice;
using vcam_test::CaptureGraph;
using vcam_test::pinsOf;
namespace vcam = platform::vcam;

class Decompressors : public ::testing::Test {
 protected:
  void SetUp() override { vcam::removeAllDevices(); }
  void TearDown() override { vcam::removeAllDevices(); }
};

// Warnings and errors libav* logs while one lives (av_log's callback is process-wide).
class AvWarnings {
 public:
  AvWarnings() {
    count_ = 0;
    av_log_set_callback(&AvWarnings::onLog);
  }
  ~AvWarnings() { av_log_set_callback(av_log_default_callback); }
  AvWarnings(const AvWarnings&) = delete;
  AvWarnings& operator=(const AvWarnings&) = delete;
  int count() const { return count_.load(); }

 private:
  static void onLog(void* avcl, int level, const char* format, va_list args) {
    if (level <= AV_LOG_WARNING) ++count_;
    av_log_default_callback(avcl, level, format, args);
  }
  static inline std::atomic<int> count_{0};
};

// Every filter of the graph's class.
std::vector<CLSID> classesIn(IGraphBuilder* graph) {
  std::vector<CLSID> out;
  ComPtr<IEnumFilters> e;
  if (graph->EnumFilters(e.put()) != S_OK) return out;
  for (;;) {
    ComPtr<IBaseFilter> f;
    if (e->Next(1, f.put(), nullptr) != S_OK) break;
    CLSID c{};
    f->GetClassID(&c);
    out.push_back(c);
  }
  return out;
}

TEST_F(Decompressors, AnMjpgCameraReachesAnRgb24OnlySinkThroughTheIntelligentConnect) {
  ASSERT_EQ(vcam::addDevices(R"({"devices": [{"id": "mj", "friendlyName": "MJPG Camera", "capabilities": [
              {"subtype": "MJPG", "size": [320, 240], "frameRates": [30]}]}]})")
                .size(),
            1u);
  auto cam = bindDevice(L"mj");
  ASSERT_TRUE(cam);
  CaptureGraph g(cam);
  AM_MEDIA_TYPE rgb{};
  rgb.majortype = MEDIATYPE_Video;
  rgb.subtype = MEDIASUBTYPE_RGB24;
  ASSERT_EQ(g.grab->SetMediaType(&rgb), S_OK);
  auto camPins = pinsOf(cam.get());
  auto grabPins = pinsOf(g.grabber.get());
  auto nullPins = pinsOf(g.renderer.get());
  ASSERT_EQ(g.graph->Connect(camPins[0].get(), grabPins[0].get()), S_OK);
  ASSERT_EQ(g.graph->Connect(grabPins[1].get(), nullPins[0].get()), S_OK);
  const auto classes = classesIn(g.graph.get());
  EXPECT_NE(std::find(classes.begin(), classes.end(), CLSID_OrvexMjpegDecompressor), classes.end())
      << "the MJPEG decompressor was not inserted";
  ASSERT_EQ(g.grab->GetConnectedMediaType(&g.connected), S_OK);
  EXPECT_EQ(g.connected.subtype, MEDIASUBTYPE_RGB24);

  AvWarnings warnings;
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(g.log->waitFor(5));
  g.control->Stop();
  // The MJPEG decoder's full-range pictures once made libswscale warn on every frame.
  EXPECT_EQ(warnings.count(), 0);
  std::uint32_t previous = 0;
  bool first = true;
  for (const auto& f : g.log->seen()) {
    ASSERT_EQ(f.bytes.size(), 320u * 240u * 3u);
    std::uint32_t counter = 0;
    ASSERT_TRUE(vcam::readCounter(g.connected, f.bytes.data(), static_cast<long>(f.bytes.size()), counter))
        << "a decoded frame that is not the camera's picture";
    if (!first) {
      EXPECT_GT(counter, previous);
    }
    previous = counter;
    first = false;
  }
}

// A file with a compressed stream: the file source, then the video decoder the intelligent
// connect finds, then a sink that takes YUY2. Lossless streams come out as ffmpeg decodes them.
TEST_F(Decompressors, TheFileSourcesCompressedStreamsAreDecodedOnTheWayToTheSink) {
  char dirTemplate[] = "/tmp/orvex-decoder-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  struct Clip {
    const char* codec;
    const char* tag;
    bool lossless;
  };
  for (const Clip& c : {Clip{"ffv1", "FFV1", true}, Clip{"huffyuv", "HFYU", true}, Clip{"mpeg4", "FMP4", false}}) {
    SCOPED_TRACE(c.codec);
    const std::string avi = dir + "/" + c.codec + ".avi";
    const std::string raw = dir + "/" + c.codec + ".yuv";
    const std::string make =
        std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=30 -frames:v 12 ") +
        "-pix_fmt " + (c.lossless ? "yuv422p" : "yuv420p") + " -c:v " + c.codec + " -vtag " + c.tag + " '" + avi +
        "' && ffmpeg -nostdin -v error -y -i '" + avi + "' -f rawvideo -pix_fmt yuyv422 '" + raw + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    std::ifstream in(raw, std::ios::binary);
    const std::vector<BYTE> expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.putVoid()),
              S_OK);
    ComPtr<IBaseFilter> source, grabber, renderer;
    ASSERT_EQ(graph->AddSourceFilter(std::wstring(avi.begin(), avi.end()).c_str(), L"Source", source.put()), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, grabber.putVoid()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer.putVoid()),
              S_OK);
    graph->AddFilter(grabber.get(), L"Grabber");
    graph->AddFilter(renderer.get(), L"Null");
    ComPtr<ISampleGrabber> grab = grabber.as<ISampleGrabber>();
    AM_MEDIA_TYPE yuy2{};
    yuy2.majortype = MEDIATYPE_Video;
    yuy2.subtype = MEDIASUBTYPE_YUY2;
    ASSERT_EQ(grab->SetMediaType(&yuy2), S_OK);
    auto recorder = platform::makeComObject<device_test::SampleLog>();
    ASSERT_EQ(grab->SetCallback(recorder.get(), 0), S_OK);
    auto grabPins = pinsOf(grabber.get());
    ASSERT_EQ(graph->Connect(pinsOf(source.get())[0].get(), grabPins[0].get()), S_OK);
    ASSERT_EQ(graph->Connect(grabPins[1].get(), pinsOf(renderer.get())[0].get()), S_OK);
    const auto classes = classesIn(graph.get());
    EXPECT_NE(std::find(classes.begin(), classes.end(), CLSID_OrvexVideoDecoder), classes.end());
    auto control = graph.as<IMediaControl>();
    auto events = graph.as<IMediaEventEx>();
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    control->Stop();
    const auto frames = recorder->seen();
    ASSERT_EQ(frames.size(), 12u);
    const std::size_t frameBytes = 160 * 120 * 2;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(frames[i].bytes.size(), frameBytes);
      const std::vector<BYTE> want(expected.begin() + static_cast<std::ptrdiff_t>(i * frameBytes),
                                   expected.begin() + static_cast<std::ptrdiff_t>((i + 1) * frameBytes));
      if (c.lossless) {
        EXPECT_TRUE(frames[i].bytes == want) << "frame " << i;
      }
    }
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
