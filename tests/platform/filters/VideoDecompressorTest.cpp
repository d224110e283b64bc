// SPDX-License-Identifier: LGPL-2.1-or-later
// The decompressors: the intelligent connect puts the MJPEG decompressor between a camera's
// MJPG output and a sink that takes only RGB24, and the frames arrive whole (the camera's
// frame counter reads back from every one, and libav* has nothing to warn of); the MJPEG
// decompressor's pictures, in every output and from every JPEG sampling, match what
// libavcodec and libswscale make of the same frames, and damaged frames are dropped or passed
// on as libavcodec would; the video decoder plays what the compressors write.
#include "../devices/VcamSupport.h"
#include "GraphHarness.h"

#include <platform/compression.h>
#include <platform/filesource.h>
#include <platform/virtualcamera.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

// jpeglib.h needs size_t and FILE first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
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

// ---- MJPEG frames made here, and libavcodec's decode of them ----------------------------

// How a test frame is sampled: luma factors over chroma (2x1 is 4:2:2), or greyscale.
struct Sampling {
  const char* name;
  int h;
  int v;
  bool grey;
};
constexpr Sampling k422{"4:2:2", 2, 1, false};
constexpr Sampling k420{"4:2:0", 2, 2, false};
constexpr Sampling k444{"4:4:4", 1, 1, false};
constexpr Sampling k411{"4:1:1", 4, 1, false};
constexpr Sampling kGrey{"greyscale", 1, 1, true};

// A picture of smooth gradients, soft texture and a soft-edged disc that moves with `frame`:
// what a camera sees, without the sharp colour edges where chroma upsamplers differ most.
std::vector<BYTE> picture(int w, int h, int frame) {
  std::vector<BYTE> rgb(static_cast<std::size_t>(w) * h * 3);
  const double cx = w * (0.3 + 0.05 * frame);
  const double cy = h * 0.5;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double texture = 10 * std::sin(x * 0.3 + frame) * std::sin(y * 0.25);
      double c[3] = {50 + 150.0 * x / w + texture, 40 + 160.0 * y / h + texture, 200 - 120.0 * x / w + texture};
      const double inside = std::clamp((h * 0.25 - std::hypot(x - cx, y - cy)) / 4.0, 0.0, 1.0);
      const double tone[3] = {220, 170, 120};
      for (int k = 0; k < 3; ++k) {
        c[k] += (tone[k] - c[k]) * inside;
        rgb[(static_cast<std::size_t>(y) * w + x) * 3 + k] = static_cast<BYTE>(std::clamp(std::lround(c[k]), 0L, 255L));
      }
    }
  }
  return rgb;
}

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// `rgb` encoded by libjpeg at quality 90, as the virtual camera encodes; empty on failure.
std::vector<BYTE> encodeJpeg(const std::vector<BYTE>& rgb, int w, int h, Sampling s) {
  jpeg_compress_struct ci{};
  JpegError error{};
  ci.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
  // Made before the setjmp: a longjmp must not pass an object with a destructor.
  std::vector<JSAMPROW> rows(static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) rows[y] = const_cast<JSAMPROW>(rgb.data() + static_cast<std::size_t>(y) * w * 3);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_compress(&ci);
    std::free(buffer);
    return {};
  }
  jpeg_create_compress(&ci);
  jpeg_mem_dest(&ci, &buffer, &size);
  ci.image_width = static_cast<JDIMENSION>(w);
  ci.image_height = static_cast<JDIMENSION>(h);
  ci.input_components = 3;
  ci.in_color_space = JCS_RGB;
  jpeg_set_defaults(&ci);
  jpeg_set_quality(&ci, 90, TRUE);
  if (s.grey) {
    jpeg_set_colorspace(&ci, JCS_GRAYSCALE);
  } else {
    ci.comp_info[0].h_samp_factor = s.h;
    ci.comp_info[0].v_samp_factor = s.v;
  }
  jpeg_start_compress(&ci, TRUE);
  jpeg_write_scanlines(&ci, rows.data(), static_cast<JDIMENSION>(h));
  jpeg_finish_compress(&ci);
  jpeg_destroy_compress(&ci);
  std::vector<BYTE> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// The bytes of one output frame: YUY2 top-down, RGB bottom-up with DWORD-aligned rows.
std::size_t rowBytes(const GUID& out, int w) {
  if (out == MEDIASUBTYPE_YUY2) return static_cast<std::size_t>((w + 1) / 2) * 4;
  if (out == MEDIASUBTYPE_RGB32) return static_cast<std::size_t>(w) * 4;
  return static_cast<std::size_t>(w * 3 + 3) & ~std::size_t{3};
}

// What the MJPEG decompressor made of `jpeg` when it decoded with libavcodec: the mjpeg
// decoder, then libswscale, bilinear. Empty when libavcodec gives no picture.
std::vector<BYTE> libavcodecDecode(const std::vector<BYTE>& jpeg, const GUID& out, int w, int h) {
  std::vector<BYTE> result;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  AVPacket* p = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  if (c != nullptr && p != nullptr && f != nullptr && avcodec_open2(c, codec, nullptr) == 0 &&
      av_new_packet(p, static_cast<int>(jpeg.size())) == 0) {
    std::memcpy(p->data, jpeg.data(), jpeg.size());
    avcodec_send_packet(c, p);
    avcodec_send_packet(c, nullptr);
    if (avcodec_receive_frame(c, f) == 0 && f->width == w && f->height == h) {
      const AVPixelFormat to = out == MEDIASUBTYPE_YUY2    ? AV_PIX_FMT_YUYV422
                               : out == MEDIASUBTYPE_RGB32 ? AV_PIX_FMT_BGR0
                                                           : AV_PIX_FMT_BGR24;
      // libswscale takes the decoder's "yuvj" formats (and grey) as full range by itself, and
      // says once a context that the format is deprecated.
      const int level = av_log_get_level();
      av_log_set_level(AV_LOG_ERROR);
      SwsContext* s = sws_getContext(w, h, static_cast<AVPixelFormat>(f->format), w, h, to, SWS_BILINEAR, nullptr,
                                     nullptr, nullptr);
      av_log_set_level(level);
      if (s != nullptr) {
        // Top-down, then turned for RGB: libswscale's vector code writes up to a few dozen
        // bytes past a row's end, which written bottom-up lands on the start of the row above.
        const std::size_t stride = rowBytes(out, w);
        std::vector<BYTE> topDown(stride * static_cast<std::size_t>(h) + 64);
        uint8_t* planes[4] = {topDown.data(), nullptr, nullptr, nullptr};
        int strides[4] = {static_cast<int>(stride), 0, 0, 0};
        sws_scale(s, f->data, f->linesize, 0, h, planes, strides);
        result.resize(stride * static_cast<std::size_t>(h));
        for (int y = 0; y < h; ++y) {
          const int row = out == MEDIASUBTYPE_YUY2 ? y : h - 1 - y;
          std::memcpy(result.data() + stride * y, topDown.data() + stride * row, stride);
        }
      }
      sws_freeContext(s);
    }
  }
  av_frame_free(&f);
  av_packet_free(&p);
  avcodec_free_context(&c);
  return result;
}

struct Difference {
  double mean = 0;
  int max = 0;
  double overFour = 0;  // the share of bytes more than 4 levels apart
};

// Byte by byte over buffer rows [first, last) of two frames with rows of `stride` bytes.
Difference compareRows(const std::vector<BYTE>& a, const std::vector<BYTE>& b, std::size_t stride, int first,
                       int last) {
  Difference d;
  double sum = 0;
  const std::size_t from = stride * static_cast<std::size_t>(first);
  const std::size_t to = stride * static_cast<std::size_t>(last);
  for (std::size_t i = from; i < to; ++i) {
    const int e = std::abs(int(a[i]) - int(b[i]));
    sum += e;
    d.max = std::max(d.max, e);
    if (e > 4) d.overFour += 1;
  }
  d.mean = sum / double(to - from);
  d.overFour /= double(to - from);
  return d;
}

// Checks picture rows [first, last) of `got` against libavcodec's `want`, within rounding and
// chroma interpolation: a wrong plane, row order, channel, range or X byte is off by tens on
// most bytes. The RGB paths upsample chroma differently (libjpeg-turbo's triangular filter
// against libswscale's bilinear one), which moves colour edges by up to a few dozen levels.
void expectClose(const std::vector<BYTE>& got, const std::vector<BYTE>& want, const GUID& out, int w, int h, int first,
                 int last) {
  ASSERT_EQ(got.size(), want.size());
  const bool rgb = out != MEDIASUBTYPE_YUY2;
  // RGB buffers are bottom-up: picture row y is buffer row h - 1 - y.
  const Difference d = compareRows(got, want, rowBytes(out, w), rgb ? h - last : first, rgb ? h - first : last);
  EXPECT_LT(d.mean, rgb ? 1.5 : 1.0);
  EXPECT_LE(d.max, rgb ? 40 : 12);
  EXPECT_LT(d.overFour, rgb ? 0.05 : 0.01);
}

platform::OwnedMediaType mjpgType(int w, int h) {
  platform::OwnedMediaType mt = orvex_test::videoType(MEDIASUBTYPE_MJPG, w, h);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
  vih->bmiHeader.biCompression = MEDIASUBTYPE_MJPG.Data1;
  vih->bmiHeader.biBitCount = 24;
  return mt;
}

// A sample grabber taking only `subtype`, copying what it sees into `log`, and a null renderer
// to follow it; `log` is empty when a filter could not be made.
struct GrabbingEnd {
  ComPtr<IBaseFilter> grabber;
  ComPtr<IBaseFilter> renderer;
  ComPtr<device_test::SampleLog> log;
};

GrabbingEnd grabbingEnd(const GUID& subtype) {
  GrabbingEnd end;
  EXPECT_EQ(
      CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, end.grabber.putVoid()),
      S_OK);
  EXPECT_EQ(
      CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, end.renderer.putVoid()),
      S_OK);
  if (!end.grabber || !end.renderer) return end;
  ComPtr<ISampleGrabber> grab = end.grabber.as<ISampleGrabber>();
  AM_MEDIA_TYPE wanted{};
  wanted.majortype = MEDIATYPE_Video;
  wanted.subtype = subtype;
  EXPECT_EQ(grab->SetMediaType(&wanted), S_OK);
  auto log = platform::makeComObject<device_test::SampleLog>();
  EXPECT_EQ(grab->SetCallback(log.get(), 0), S_OK);
  end.log = log;
  return end;
}

// Plays `frames` (MJPG at w x h, a frame period apart) through the MJPEG decompressor and a
// sample grabber taking only `out`, and returns what the grabber saw.
std::vector<vcam_test::Frame> decompress(const std::vector<std::vector<BYTE>>& frames, int w, int h, const GUID& out) {
  orvex_test::SourceOptions so;
  so.frames = static_cast<int>(frames.size());
  so.offered.push_back(mjpgType(w, h));
  so.fill = [&frames](IMediaSample* sample, int frame) {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const auto& f = frames[static_cast<std::size_t>(frame)];
    if (static_cast<std::size_t>(sample->GetSize()) < f.size()) return E_FAIL;
    std::memcpy(data, f.data(), f.size());
    REFERENCE_TIME start = frame * 333333LL, end = start + 333333;
    sample->SetTime(&start, &end);
    return sample->SetActualDataLength(static_cast<LONG>(f.size()));
  };
  auto source = orvex_test::TestSource::make(std::move(so));
  ComPtr<IBaseFilter> decompressor;
  EXPECT_EQ(CoCreateInstance(CLSID_OrvexMjpegDecompressor, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             decompressor.putVoid()),
            S_OK);
  const GrabbingEnd end = grabbingEnd(out);
  if (!decompressor || !end.log) return {};
  orvex_test::Chain chain({ComPtr<IBaseFilter>(source.get()), decompressor, end.grabber, end.renderer});
  EXPECT_EQ(chain.connectResult(), S_OK);
  if (FAILED(chain.connectResult())) return {};
  EXPECT_EQ(chain.run(), S_OK);
  EXPECT_TRUE(chain.graph().waitFor(EC_COMPLETE)) << "no end of stream";
  chain.stop();
  return end.log->seen();
}

const char* outputName(const GUID& out) {
  return out == MEDIASUBTYPE_YUY2 ? "YUY2" : out == MEDIASUBTYPE_RGB32 ? "RGB32" : "RGB24";
}

// Every output from every sampling: the pictures are libavcodec's within rounding and chroma
// interpolation (a wrong plane, row order, channel, range or X byte is off by tens). YUY2 from
// 4:4:4 and 4:1:1 comes from libavcodec itself.
TEST_F(Decompressors, MjpegFramesOfEverySamplingDecodeAsLibavcodecDecodesThem) {
  struct Case {
    Sampling sampling;
    int w;
    int h;
  };
  const Case cases[] = {{k422, 160, 120}, {k420, 160, 120}, {k420, 168, 90},  {k444, 160, 120},
                        {k444, 168, 90},  {k411, 160, 120}, {kGrey, 160, 120}};
  for (const GUID& out : {MEDIASUBTYPE_YUY2, MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB24}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(outputName(out)) + " from " + c.sampling.name + " " + std::to_string(c.w) + "x" +
                   std::to_string(c.h));
      std::vector<std::vector<BYTE>> frames(3);
      for (int i = 0; i < 3; ++i) frames[i] = encodeJpeg(picture(c.w, c.h, i), c.w, c.h, c.sampling);
      vcam_test::DiagnosticCapture diag;
      const auto got = decompress(frames, c.w, c.h, out);
      ASSERT_EQ(got.size(), frames.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        expectClose(got[i].bytes, libavcodecDecode(frames[i], out, c.w, c.h), out, c.w, c.h, 0, c.h);
        EXPECT_EQ(got[i].start, static_cast<REFERENCE_TIME>(i) * 333333);
      }
      EXPECT_EQ(diag.text(), L"");
    }
  }
}

// A frame that is not JPEG or ends inside its header is dropped with a warning; one cut in
// its picture data comes out with what it held (libavcodec's "EOI missing" does the same), with
// a warning; one of another size goes to libavcodec, which refuses it, as it always did: dropped
// with a warning. The frames after each come out as they should, with their own times.
TEST_F(Decompressors, DamagedMjpegFramesAreDroppedOrPassedOnAndTheStreamGoesOn) {
  const int w = 160;
  const int h = 120;
  std::vector<std::vector<BYTE>> good(4);
  for (int i = 0; i < 4; ++i) good[i] = encodeJpeg(picture(w, h, i), w, h, k422);
  std::vector<BYTE> garbage(3000);
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<BYTE>((i * 77 + 13) % 251);
  const std::vector<BYTE> headerOnly(good[1].begin(), good[1].begin() + 300);
  const std::vector<BYTE> cut(good[2].begin(), good[2].begin() + static_cast<std::ptrdiff_t>(good[2].size() * 6 / 10));
  const std::vector<BYTE> smaller = encodeJpeg(picture(80, 60, 0), 80, 60, k422);
  // Frames 0 .. 6; frames 0, 3, 4 (cut) and 6 come out.
  const std::vector<std::vector<BYTE>> frames = {good[0], garbage, headerOnly, good[1], cut, smaller, good[3]};
  for (const GUID& out : {MEDIASUBTYPE_YUY2, MEDIASUBTYPE_RGB24}) {
    SCOPED_TRACE(outputName(out));
    vcam_test::DiagnosticCapture diag;
    const auto got = decompress(frames, w, h, out);
    ASSERT_EQ(got.size(), 4u);
    // The cut frame's top quarter is the whole frame's.
    const std::vector<BYTE>* source[] = {&good[0], &good[1], &good[2], &good[3]};
    const int rows[] = {h, h, h / 4, h};
    const REFERENCE_TIME starts[] = {0, 3 * 333333LL, 4 * 333333LL, 6 * 333333LL};
    for (std::size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE("delivery " + std::to_string(i));
      EXPECT_EQ(got[i].start, starts[i]);
      expectClose(got[i].bytes, libavcodecDecode(*source[i], out, w, h), out, w, h, 0, rows[i]);
    }
    // One warning a frame that is not whole or not of the size: dropped, dropped, passed on,
    // dropped.
    std::vector<std::wstring> warnings;
    for (const auto& line : diag.lines()) {
      if (line.find(L"orvex[decompressor] warning") != std::wstring::npos) warnings.push_back(line);
    }
    ASSERT_EQ(warnings.size(), 4u) << diag.text();
    for (std::size_t i : {0, 1, 3}) {
      EXPECT_NE(warnings[i].find(L"could not be decoded"), std::wstring::npos) << warnings[i];
    }
    EXPECT_NE(warnings[2].find(L"passed on"), std::wstring::npos) << warnings[2];
  }
}

// Plays `avi` to its end through the file source, whatever the intelligent connect puts
// after it, and a grabber that takes `out`: the frames the grabber saw, and the classes of
// the graph's filters.
void playFile(const std::string& avi, const GUID& out, std::vector<device_test::Seen>& frames,
              std::vector<CLSID>& classes) {
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.putVoid()),
            S_OK);
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(graph->AddSourceFilter(std::wstring(avi.begin(), avi.end()).c_str(), L"Source", source.put()), S_OK);
  const GrabbingEnd end = grabbingEnd(out);
  ASSERT_TRUE(end.log);
  graph->AddFilter(end.grabber.get(), L"Grabber");
  graph->AddFilter(end.renderer.get(), L"Null");
  auto grabPins = pinsOf(end.grabber.get());
  ASSERT_EQ(graph->Connect(pinsOf(source.get())[0].get(), grabPins[0].get()), S_OK);
  ASSERT_EQ(graph->Connect(grabPins[1].get(), pinsOf(end.renderer.get())[0].get()), S_OK);
  classes = classesIn(graph.get());
  auto control = graph.as<IMediaControl>();
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  LONG code = 0;
  ASSERT_EQ(graph.as<IMediaEventEx>()->WaitForCompletion(10000, &code), S_OK);
  control->Stop();
  frames = end.log->seen();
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

    std::vector<device_test::Seen> frames;
    std::vector<CLSID> classes;
    ASSERT_NO_FATAL_FAILURE(playFile(avi, MEDIASUBTYPE_YUY2, frames, classes));
    EXPECT_NE(std::find(classes.begin(), classes.end(), CLSID_OrvexVideoDecoder), classes.end());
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

// RGB out of the video decoder at a width libswscale writes past (168: not a multiple of 16).
// Its rows go bottom-up into the sample, so an overrun would land on the row above and, for
// the first picture row, past the sample's end.
TEST_F(Decompressors, RgbFromTheVideoDecoderIsWholeAtAnyWidth) {
  char dirTemplate[] = "/tmp/orvex-decoder-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  const std::string avi = dir + "/ffv1.avi";
  const std::string raw = dir + "/ffv1.bgr";
  const std::string make =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=168x90:rate=30 -frames:v 6 -pix_fmt yuv420p "
      "-c:v ffv1 -vtag FFV1 '" +
      avi + "' && ffmpeg -nostdin -v error -y -i '" + avi +
      "' -sws_flags bilinear -vf vflip -f rawvideo -pix_fmt bgr24 '" + raw + "'";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  std::ifstream in(raw, std::ios::binary);
  const std::vector<BYTE> expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr std::size_t kRow = 168 * 3;  // a multiple of 4: no padding
  constexpr std::size_t kFrame = kRow * 90;
  ASSERT_EQ(expected.size(), 6 * kFrame);

  std::vector<device_test::Seen> frames;
  std::vector<CLSID> classes;
  ASSERT_NO_FATAL_FAILURE(playFile(avi, MEDIASUBTYPE_RGB24, frames, classes));
  ASSERT_EQ(frames.size(), 6u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(frames[i].bytes.size(), kFrame);
    // Both are libswscale's bilinear conversion: a byte or two of rounding at most, anywhere,
    // the first pixels of every row included.
    int worst = 0;
    std::size_t where = 0;
    for (std::size_t b = 0; b < kFrame; ++b) {
      const int d = std::abs(int(frames[i].bytes[b]) - int(expected[i * kFrame + b]));
      if (d > worst) {
        worst = d;
        where = b;
      }
    }
    EXPECT_LE(worst, 2) << "frame " << i << ": row " << where / kRow << ", byte " << where % kRow;
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
