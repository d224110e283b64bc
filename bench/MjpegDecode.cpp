// SPDX-License-Identifier: LGPL-2.1-or-later
// mjpeg_decode: the same MJPEG frames decoded to YUY2 and RGB24 by libavcodec (the way the
// MJPEG Decompressor did it: the mjpeg decoder, then libswscale, bilinear, RGB bottom-up) and
// by libjpeg-turbo (its libjpeg API: BGR scanlines written bottom-up, or raw planar YCbCr
// packed into YUY2 afterwards).
//
//   mjpeg_decode [REPETITIONS] [FRAMES]     (defaults 7 and 30; docs/platform/compressors.md)
//
// The frames are camera-like: gradients, texture, moving discs and edges with sensor noise,
// encoded by libjpeg-turbo at quality 90 (as the virtual camera does) with 4:2:2 and 4:2:0
// chroma, at 640x480, 1280x720 and 1920x1080. Every case runs on one thread except the
// libavcodec one with the decompressor's own thread setting (thread_count 0). Each repetition
// runs every case once over the same frames, one after the other, so that their ratios are
// taken under the same load; the program prints the median and range over the repetitions,
// and malloc-family calls per frame (AllocationCounter). Before timing it compares the
// outputs of the two decoders and fails when they differ by more than rounding and chroma
// interpolation do.
//
// The MJPEG Decompressor's own decoder (platform/filters/JpegDecoder, what the library runs now)
// is timed alongside, against the libavcodec case with the kept libswscale context (what the
// library ran before).
#include "AllocationCounter.h"
#include "StreamMeter.h"
#include "filters/JpegDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

// jpeglib.h needs size_t and FILE first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <libyuv/convert_from.h>
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using orvex_bench::StreamMeter;

// Each case decodes at least this long per repetition (whole passes over the frames).
constexpr double kMinSeconds = 0.25;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// ---- Frames ---------------------------------------------------------------------------------

struct Subsampling {
  const char* name;
  int v;  // vertical chroma factor of the luma component: 1 = 4:2:2, 2 = 4:2:0
};
constexpr Subsampling k422{"4:2:2", 1};
constexpr Subsampling k420{"4:2:0", 2};

struct ErrorExit {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void onJpegError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorExit*>(cinfo->err)->jump, 1); }

std::string jpegMessage(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  return text;
}

// A frame a webcam might send: a lit gradient that drifts, cloth-like texture, two moving
// discs with soft edges, a sharp-edged checker patch, and noise of about +-6 levels.
std::vector<std::uint8_t> cameraPicture(int w, int h, int index, std::uint32_t& seed) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  const double t = index * 0.08;
  const double discX[2] = {w * (0.3 + 0.2 * std::sin(t)), w * (0.7 - 0.15 * std::cos(t * 1.3))};
  const double discY[2] = {h * (0.45 + 0.2 * std::cos(t * 0.7)), h * (0.55 + 0.25 * std::sin(t * 0.9))};
  const double discR = h * 0.15;
  const int shift = index * 3;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double fx = double(x) / w;
      const double fy = double(y) / h;
      double c[3] = {60 + 120 * fx + 30 * fy, 50 + 90 * fy + 40 * std::sin(fx * 3 + t), 80 + 80 * (1 - fx) * fy};
      const double cloth = 14 * std::sin((x + shift) * 0.21) * std::sin(y * 0.17 + t);
      for (double& v : c) v += cloth;
      for (int d = 0; d < 2; ++d) {
        const double r = std::hypot(x - discX[d], y - discY[d]);
        const double inside = std::clamp((discR - r) / 3.0, 0.0, 1.0);  // a 3-pixel soft edge
        const double tone[2][3] = {{220, 180, 150}, {40, 70, 160}};
        for (int k = 0; k < 3; ++k) c[k] += (tone[d][k] - c[k]) * inside;
      }
      if (x > w * 3 / 4 && y < h / 4 && (((x + shift) / 12 + y / 12) & 1) != 0) {
        for (double& v : c) v = 235;
      }
      for (int k = 0; k < 3; ++k) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        const double noise = (double(seed % 13) - 6.0);
        rgb[(static_cast<std::size_t>(y) * w + x) * 3 + k] =
            static_cast<std::uint8_t>(std::clamp(std::lround(c[k] + noise), 0L, 255L));
      }
    }
  }
  return rgb;
}

std::vector<std::uint8_t> encodeJpeg(const std::vector<std::uint8_t>& rgb, int w, int h, Subsampling s) {
  jpeg_compress_struct ci{};
  ErrorExit error{};
  ci.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = onJpegError;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(error.jump) != 0) {
    const std::string message = jpegMessage(reinterpret_cast<j_common_ptr>(&ci));
    jpeg_destroy_compress(&ci);
    std::free(buffer);
    fail("encoding a test frame: " + message);
  }
  jpeg_create_compress(&ci);
  jpeg_mem_dest(&ci, &buffer, &size);
  ci.image_width = static_cast<JDIMENSION>(w);
  ci.image_height = static_cast<JDIMENSION>(h);
  ci.input_components = 3;
  ci.in_color_space = JCS_RGB;
  jpeg_set_defaults(&ci);
  jpeg_set_quality(&ci, 90, TRUE);
  ci.comp_info[0].h_samp_factor = 2;
  ci.comp_info[0].v_samp_factor = s.v;
  jpeg_start_compress(&ci, TRUE);
  while (ci.next_scanline < ci.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + static_cast<std::size_t>(ci.next_scanline) * w * 3);
    jpeg_write_scanlines(&ci, &row, 1);
  }
  jpeg_finish_compress(&ci);
  jpeg_destroy_compress(&ci);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// ---- Outputs ---------------------------------------------------------------------------------

enum class Output { YUY2, RGB24 };

std::size_t outputBytes(Output o, int w, int h) {
  return o == Output::YUY2 ? static_cast<std::size_t>((w + 1) / 2) * 4 * h : static_cast<std::size_t>(w) * 3 * h;
}

// RGB24 rows are DWORD-aligned, as the decompressor's buffers are.
int rgbStride(int w) { return (w * 3 + 3) & ~3; }

// ---- libavcodec + libswscale -------------------------------------------------------------------

// How the decoded picture reaches libswscale.
enum class Scaler {
  // As the decompressor once did: sws_getCachedContext on every picture with the decoder's
  // yuvj format. libswscale stores the yuvj format as its yuv twin with a range flag, so the
  // cached context never matches and is made again (and warns) for every picture.
  PerPicture,
  // One context for the stream: the yuv twin with the full range given as an option, the
  // same conversion without remaking it.
  Kept,
};

// libswscale's warning when it makes a context for a yuvj format.
std::uint64_t g_swscaleInits = 0;

void countSwscaleInits(void* avcl, int level, const char* format, va_list args) {
  if (std::strstr(format, "deprecated pixel format") != nullptr) {
    ++g_swscaleInits;
    return;
  }
  av_log_default_callback(avcl, level, format, args);
}

AVPixelFormat fullRangeTwin(AVPixelFormat f, bool& full) {
  full = true;
  switch (f) {
    case AV_PIX_FMT_YUVJ420P:
      return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
      return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
      return AV_PIX_FMT_YUV444P;
    default:
      full = false;
      return f;
  }
}

class AvcodecDecoder {
 public:
  AvcodecDecoder(int w, int h, int threads, Scaler scaler = Scaler::PerPicture)
      : width_(w), height_(h), scalerMode_(scaler) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (codec == nullptr) fail("libavcodec has no mjpeg decoder");
    context_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (context_ == nullptr || frame_ == nullptr || packet_ == nullptr) fail("libavcodec: out of memory");
    context_->width = w;
    context_->height = h;
    context_->thread_count = threads;
    if (avcodec_open2(context_, codec, nullptr) < 0) fail("cannot open the mjpeg decoder");
  }
  ~AvcodecDecoder() {
    sws_freeContext(scaler_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
  }
  AvcodecDecoder(const AvcodecDecoder&) = delete;
  AvcodecDecoder& operator=(const AvcodecDecoder&) = delete;

  // "frame", "slice" or "none", and the thread count the decoder settled on.
  std::string threading() const {
    const int t = context_->active_thread_type;
    const char* kind = (t & FF_THREAD_FRAME) != 0 ? "frame" : (t & FF_THREAD_SLICE) != 0 ? "slice" : "none";
    return std::string(kind) + ", thread_count " + std::to_string(context_->thread_count);
  }

  // Decodes one frame and converts it into `dst` (nullptr: decoding only). Returns the frames
  // that came out (a frame-threaded decoder holds some back until drain()).
  int decode(const std::vector<std::uint8_t>& jpeg, Output o, std::uint8_t* dst) {
    // The packet's own padded buffer, as the decompressor copies each sample into one.
    if (av_new_packet(packet_, static_cast<int>(jpeg.size())) < 0) fail("libavcodec: out of memory");
    std::memcpy(packet_->data, jpeg.data(), jpeg.size());
    packet_->flags |= AV_PKT_FLAG_KEY;
    const int r = avcodec_send_packet(context_, packet_);
    av_packet_unref(packet_);
    if (r < 0) fail("the mjpeg decoder refused a frame");
    return receive(o, dst);
  }

  // Takes the frames still held and makes the decoder ready for the next pass.
  int drain(Output o, std::uint8_t* dst) {
    avcodec_send_packet(context_, nullptr);
    const int n = receive(o, dst);
    avcodec_flush_buffers(context_);
    return n;
  }

  AVPixelFormat format() const { return format_; }

 private:
  int receive(Output o, std::uint8_t* dst) {
    int n = 0;
    while (avcodec_receive_frame(context_, frame_) == 0) {
      format_ = static_cast<AVPixelFormat>(frame_->format);
      if (dst != nullptr) convert(o, dst);
      av_frame_unref(frame_);
      ++n;
    }
    return n;
  }

  // What the decompressor's deliverFrame does with the picture (Scaler::PerPicture).
  void convert(Output o, std::uint8_t* dst) {
    const AVPixelFormat to = o == Output::YUY2 ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_BGR24;
    const auto from = static_cast<AVPixelFormat>(frame_->format);
    if (scalerMode_ == Scaler::PerPicture) {
      scaler_ = sws_getCachedContext(scaler_, frame_->width, frame_->height, from, frame_->width, frame_->height, to,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    } else if (scaler_ == nullptr || keptFrom_ != from || keptTo_ != to) {
      sws_freeContext(scaler_);
      bool full = false;
      const AVPixelFormat twin = fullRangeTwin(from, full);
      // The range set before the context is made, as libswscale does itself for a yuvj
      // format, so the conversion is the same one.
      scaler_ = sws_alloc_context();
      if (scaler_ == nullptr) fail("libswscale: out of memory");
      av_opt_set_int(scaler_, "srcw", frame_->width, 0);
      av_opt_set_int(scaler_, "srch", frame_->height, 0);
      av_opt_set_int(scaler_, "src_format", twin, 0);
      av_opt_set_int(scaler_, "src_range", full ? 1 : 0, 0);
      av_opt_set_int(scaler_, "dstw", frame_->width, 0);
      av_opt_set_int(scaler_, "dsth", frame_->height, 0);
      av_opt_set_int(scaler_, "dst_format", to, 0);
      av_opt_set_int(scaler_, "sws_flags", SWS_BILINEAR, 0);
      if (sws_init_context(scaler_, nullptr, nullptr) < 0) {
        sws_freeContext(scaler_);
        scaler_ = nullptr;
      }
      keptFrom_ = from;
      keptTo_ = to;
    }
    if (scaler_ == nullptr) fail("libswscale: no conversion");
    uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
    int strides[4] = {((width_ + 1) / 2) * 4, 0, 0, 0};
    if (o == Output::RGB24) {
      const int stride = rgbStride(width_);
      planes[0] = dst + static_cast<std::ptrdiff_t>(height_ - 1) * stride;
      strides[0] = -stride;
    }
    sws_scale(scaler_, frame_->data, frame_->linesize, 0, height_, planes, strides);
  }

  int width_;
  int height_;
  Scaler scalerMode_;
  AVPixelFormat keptFrom_ = AV_PIX_FMT_NONE;
  AVPixelFormat keptTo_ = AV_PIX_FMT_NONE;
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* scaler_ = nullptr;
  AVPixelFormat format_ = AV_PIX_FMT_NONE;
};

// ---- libjpeg-turbo ---------------------------------------------------------------------------

// How the planar YCbCr becomes YUY2.
enum class Packing {
  None,        // decoding only
  RangeLoop,   // a loop with tables: full-range JPEG levels to BT.601 limited range, like libswscale
  LibyuvFull,  // libyuv I422ToYUY2 / I420ToYUY2: the full-range levels kept
};

class TurboDecoder {
 public:
  TurboDecoder(int w, int h, Subsampling s) : width_(w), height_(h), sub_(s) {
    info_.err = jpeg_std_error(&error_.mgr);
    error_.mgr.error_exit = onJpegError;
    jpeg_create_decompress(&info_);
    // Raw data comes in whole iMCU rows: the planes are padded to 16 rows.
    const int rows = (h + 15) / 16 * 16;
    chromaWidth_ = (w + 1) / 2;
    y_.resize(static_cast<std::size_t>(w) * rows);
    u_.resize(static_cast<std::size_t>(chromaWidth_) * rows);
    v_.resize(static_cast<std::size_t>(chromaWidth_) * rows);
    rgbRows_.resize(static_cast<std::size_t>(h));
    for (int i = 0; i < 256; ++i) {
      luma_[i] = static_cast<std::uint8_t>(16 + (i * 219 + 127) / 255);
      chroma_[i] = static_cast<std::uint8_t>(128 + std::lround((i - 128) * 224.0 / 255.0));
    }
  }
  ~TurboDecoder() { jpeg_destroy_decompress(&info_); }
  TurboDecoder(const TurboDecoder&) = delete;
  TurboDecoder& operator=(const TurboDecoder&) = delete;

  // BGR scanlines straight into a bottom-up RGB24 buffer.
  void decodeRgb24(const std::vector<std::uint8_t>& jpeg, std::uint8_t* dst) {
    if (setjmp(error_.jump) != 0) failed();
    begin(jpeg);
    info_.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&info_);
    const int stride = rgbStride(width_);
    for (int y = 0; y < height_; ++y) rgbRows_[y] = dst + static_cast<std::ptrdiff_t>(height_ - 1 - y) * stride;
    while (info_.output_scanline < info_.output_height) {
      jpeg_read_scanlines(&info_, rgbRows_.data() + info_.output_scanline, info_.output_height - info_.output_scanline);
    }
    jpeg_finish_decompress(&info_);
  }

  // Raw YCbCr planes (no colour conversion, no upsampling), then packed into `dst`.
  void decodeYuy2(const std::vector<std::uint8_t>& jpeg, Packing packing, std::uint8_t* dst) {
    if (setjmp(error_.jump) != 0) failed();
    begin(jpeg);
    info_.raw_data_out = TRUE;
    info_.out_color_space = JCS_YCbCr;
    jpeg_start_decompress(&info_);
    const jpeg_component_info* c = info_.comp_info;
    if (c[0].h_samp_factor != 2 || c[0].v_samp_factor != sub_.v || c[1].h_samp_factor != 1 || c[1].v_samp_factor != 1 ||
        c[2].h_samp_factor != 1 || c[2].v_samp_factor != 1) {
      fail("a frame with another chroma subsampling");
    }
    const int lumaRows = DCTSIZE * sub_.v;  // one iMCU row
    std::array<JSAMPROW, std::size_t{2} * DCTSIZE> yRows{};
    std::array<JSAMPROW, DCTSIZE> uRows{};
    std::array<JSAMPROW, DCTSIZE> vRows{};
    JSAMPARRAY planes[3] = {yRows.data(), uRows.data(), vRows.data()};
    while (info_.output_scanline < info_.output_height) {
      const int top = static_cast<int>(info_.output_scanline);
      for (int i = 0; i < lumaRows; ++i) yRows[i] = y_.data() + static_cast<std::size_t>(top + i) * width_;
      const int chromaTop = top / sub_.v;
      for (int i = 0; i < DCTSIZE; ++i) {
        uRows[i] = u_.data() + static_cast<std::size_t>(chromaTop + i) * chromaWidth_;
        vRows[i] = v_.data() + static_cast<std::size_t>(chromaTop + i) * chromaWidth_;
      }
      if (jpeg_read_raw_data(&info_, planes, static_cast<JDIMENSION>(lumaRows)) == 0) fail("raw data: nothing read");
    }
    jpeg_finish_decompress(&info_);
    if (packing == Packing::RangeLoop) {
      packLimitedRange(dst);
    } else if (packing == Packing::LibyuvFull) {
      const int stride = ((width_ + 1) / 2) * 4;
      if (sub_.v == 1) {
        libyuv::I422ToYUY2(y_.data(), width_, u_.data(), chromaWidth_, v_.data(), chromaWidth_, dst, stride, width_,
                           height_);
      } else {
        libyuv::I420ToYUY2(y_.data(), width_, u_.data(), chromaWidth_, v_.data(), chromaWidth_, dst, stride, width_,
                           height_);
      }
    }
  }

 private:
  void begin(const std::vector<std::uint8_t>& jpeg) {
    jpeg_mem_src(&info_, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    if (jpeg_read_header(&info_, TRUE) != JPEG_HEADER_OK) fail("not a JPEG frame");
    if (int(info_.image_width) != width_ || int(info_.image_height) != height_) fail("a frame of another size");
  }

  [[noreturn]] void failed() {
    const std::string message = jpegMessage(reinterpret_cast<j_common_ptr>(&info_));
    jpeg_abort_decompress(&info_);
    fail("libjpeg-turbo: " + message);
  }

  // Y0 U Y1 V with BT.601 limited-range levels; 4:2:0 chroma rows are each used twice.
  void packLimitedRange(std::uint8_t* dst) const {
    const int pairs = width_ / 2;
    for (int y = 0; y < height_; ++y) {
      const std::uint8_t* luma = y_.data() + static_cast<std::size_t>(y) * width_;
      const std::size_t chromaRow = static_cast<std::size_t>(y / sub_.v) * chromaWidth_;
      const std::uint8_t* cb = u_.data() + chromaRow;
      const std::uint8_t* cr = v_.data() + chromaRow;
      std::uint8_t* out = dst + static_cast<std::size_t>(y) * ((width_ + 1) / 2) * 4;
      for (int i = 0; i < pairs; ++i, out += 4, luma += 2) {
        out[0] = luma_[luma[0]];
        out[1] = chroma_[cb[i]];
        out[2] = luma_[luma[1]];
        out[3] = chroma_[cr[i]];
      }
    }
  }

  int width_;
  int height_;
  Subsampling sub_;
  int chromaWidth_ = 0;
  jpeg_decompress_struct info_{};
  ErrorExit error_{};
  std::vector<std::uint8_t> y_, u_, v_;
  std::vector<JSAMPROW> rgbRows_;
  std::array<std::uint8_t, 256> luma_{};
  std::array<std::uint8_t, 256> chroma_{};
};

// ---- Cases -----------------------------------------------------------------------------------

struct Case {
  std::string name;
  // Decodes every frame once; returns the frames that came out.
  std::function<std::uint64_t(const std::vector<std::vector<std::uint8_t>>&)> pass;
  std::vector<double> ns;      // per repetition
  std::vector<double> allocs;  // per repetition, malloc-family calls a frame
  std::vector<double> inits;   // per repetition, libswscale contexts made a frame
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Difference {
  double mean = 0;
  int max = 0;
};

Difference compare(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  Difference d;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int e = std::abs(int(a[i]) - int(b[i]));
    sum += e;
    d.max = std::max(d.max, e);
  }
  d.mean = sum / double(a.size());
  return d;
}

void runSize(int w, int h, Subsampling s, int repetitions, int frameCount) {
  std::uint32_t seed = 0x2545F491u + static_cast<std::uint32_t>(w * 7 + s.v);
  std::vector<std::vector<std::uint8_t>> frames;
  std::size_t bytes = 0;
  for (int i = 0; i < frameCount; ++i) {
    frames.push_back(encodeJpeg(cameraPicture(w, h, i, seed), w, h, s));
    bytes += frames.back().size();
  }
  std::printf("\n%dx%d %s, %d frames, %.1f KiB a frame (%.2f bit/pixel)\n", w, h, s.name, frameCount,
              double(bytes) / frameCount / 1024, double(bytes) * 8 / frameCount / (double(w) * h));

  AvcodecDecoder av1(w, h, 1);
  AvcodecDecoder av0(w, h, 0);
  AvcodecDecoder avKept(w, h, 1, Scaler::Kept);
  TurboDecoder turbo(w, h, s);
  using platform::detail::JpegDecoder;
  JpegDecoder libraryYuy2;
  JpegDecoder libraryRgb24;
  if (!libraryYuy2.open(w, h, JpegDecoder::Output::YUY2) || !libraryRgb24.open(w, h, JpegDecoder::Output::RGB24)) {
    fail("the library's decoder: out of memory");
  }
  std::vector<std::uint8_t> yuy2(outputBytes(Output::YUY2, w, h));
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(rgbStride(w)) * h);

  // The outputs agree before anything is timed: the same picture from both decoders.
  {
    std::vector<std::uint8_t> avYuy2(yuy2.size()), avRgb(rgb.size()), tjYuy2(yuy2.size()), tjRgb(rgb.size()),
        tjFull(yuy2.size());
    if (av1.decode(frames[0], Output::YUY2, avYuy2.data()) + av1.drain(Output::YUY2, avYuy2.data()) != 1 ||
        av1.decode(frames[0], Output::RGB24, avRgb.data()) + av1.drain(Output::RGB24, avRgb.data()) != 1) {
      fail("libavcodec gave no picture");
    }
    turbo.decodeYuy2(frames[0], Packing::RangeLoop, tjYuy2.data());
    turbo.decodeYuy2(frames[0], Packing::LibyuvFull, tjFull.data());
    turbo.decodeRgb24(frames[0], tjRgb.data());
    const Difference dy = compare(avYuy2, tjYuy2);
    const Difference dr = compare(avRgb, tjRgb);
    const Difference df = compare(avYuy2, tjFull);
    // The kept context must give what the decompressor's conversion gives.
    std::vector<std::uint8_t> keptYuy2(yuy2.size()), keptRgb(rgb.size());
    avKept.decode(frames[0], Output::YUY2, keptYuy2.data());
    avKept.drain(Output::YUY2, keptYuy2.data());
    avKept.decode(frames[0], Output::RGB24, keptRgb.data());
    avKept.drain(Output::RGB24, keptRgb.data());
    if (keptYuy2 != avYuy2 || keptRgb != avRgb) fail("the kept libswscale context converts differently");
    std::vector<std::uint8_t> libYuy2(yuy2.size()), libRgb(rgb.size());
    if (libraryYuy2.decode(frames[0].data(), frames[0].size(), libYuy2.data()) != JpegDecoder::Result::Decoded ||
        libraryRgb24.decode(frames[0].data(), frames[0].size(), libRgb.data()) != JpegDecoder::Result::Decoded) {
      fail(std::string("the library's decoder: ") + libraryYuy2.message() + libraryRgb24.message());
    }
    const Difference ly = compare(avYuy2, libYuy2);
    const Difference lr = compare(avRgb, libRgb);
    std::printf("  library decoder vs libavcodec+libswscale: YUY2 mean %.2f max %d; RGB24 mean %.2f max %d\n", ly.mean,
                ly.max, lr.mean, lr.max);
    if (ly.mean > 2.0 || lr.mean > 3.0) fail("the library's decoder differs from libavcodec");
    std::printf("  libavcodec decodes to %s; threading asked 1: %s; asked 0: %s\n", av_get_pix_fmt_name(av1.format()),
                av1.threading().c_str(), av0.threading().c_str());
    std::printf(
        "  output vs libavcodec+libswscale: YUY2 range loop mean %.2f max %d; RGB24 mean %.2f max %d; "
        "YUY2 libyuv (full range) mean %.2f max %d\n",
        dy.mean, dy.max, dr.mean, dr.max, df.mean, df.max);
    // Rounding, and libswscale's and libjpeg-turbo's chroma interpolation, differ by a few
    // levels on average; a wrong plane, row order or channel order by tens.
    if (dy.mean > 2.0 || dr.mean > 3.0) fail("the decoders' outputs differ");
  }

  auto avPass = [](AvcodecDecoder& d, Output o, std::uint8_t* dst) {
    return [&d, o, dst](const std::vector<std::vector<std::uint8_t>>& fs) {
      std::uint64_t n = 0;
      for (const auto& f : fs) n += static_cast<std::uint64_t>(d.decode(f, o, dst));
      return n + static_cast<std::uint64_t>(d.drain(o, dst));
    };
  };
  auto tjYuy2Pass = [&turbo](Packing p, std::uint8_t* dst) {
    return [&turbo, p, dst](const std::vector<std::vector<std::uint8_t>>& fs) {
      for (const auto& f : fs) turbo.decodeYuy2(f, p, dst);
      return static_cast<std::uint64_t>(fs.size());
    };
  };
  std::vector<Case> cases;
  const auto add = [&cases](const char* name, decltype(Case::pass) pass) {
    Case c;
    c.name = name;
    c.pass = std::move(pass);
    cases.push_back(std::move(c));
  };
  add("libavcodec 1 thread, decode only", avPass(av1, Output::YUY2, nullptr));
  add("libavcodec 1 thread + swscale YUY2", avPass(av1, Output::YUY2, yuy2.data()));
  add("libavcodec 1 thread + swscale RGB24", avPass(av1, Output::RGB24, rgb.data()));
  add("libavcodec 1 thread + kept swscale YUY2", avPass(avKept, Output::YUY2, yuy2.data()));
  add("libavcodec 1 thread + kept swscale RGB24", avPass(avKept, Output::RGB24, rgb.data()));
  add("libavcodec threads 0 + swscale YUY2", avPass(av0, Output::YUY2, yuy2.data()));
  add("libavcodec threads 0 + swscale RGB24", avPass(av0, Output::RGB24, rgb.data()));
  add("libjpeg-turbo raw planes only", tjYuy2Pass(Packing::None, nullptr));
  add("libjpeg-turbo raw + range loop YUY2", tjYuy2Pass(Packing::RangeLoop, yuy2.data()));
  add("libjpeg-turbo raw + libyuv YUY2 (full)", tjYuy2Pass(Packing::LibyuvFull, yuy2.data()));
  add("libjpeg-turbo BGR rows RGB24", [&turbo, &rgb](const std::vector<std::vector<std::uint8_t>>& fs) {
    for (const auto& f : fs) turbo.decodeRgb24(f, rgb.data());
    return static_cast<std::uint64_t>(fs.size());
  });

  const auto libraryPass = [](JpegDecoder& d, std::uint8_t* dst) {
    return [&d, dst](const std::vector<std::vector<std::uint8_t>>& fs) {
      for (const auto& f : fs) {
        if (d.decode(f.data(), f.size(), dst) != JpegDecoder::Result::Decoded) fail("the library's decoder failed");
      }
      return static_cast<std::uint64_t>(fs.size());
    };
  };
  add("library JpegDecoder YUY2", libraryPass(libraryYuy2, yuy2.data()));
  add("library JpegDecoder RGB24", libraryPass(libraryRgb24, rgb.data()));

  for (Case& c : cases) c.pass(frames);  // warm: buffers, scaler contexts, caches
  for (int r = 0; r < repetitions; ++r) {
    for (Case& c : cases) {
      StreamMeter meter;
      std::uint64_t decoded = 0;
      const std::uint64_t initsBefore = g_swscaleInits;
      meter.start(decoded);
      const auto began = std::chrono::steady_clock::now();
      do {
        decoded += c.pass(frames);
      } while (std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() < kMinSeconds);
      meter.stop(decoded);
      if (decoded % frames.size() != 0) fail(c.name + ": frames were lost");
      c.ns.push_back(meter.nsPerFrame());
      c.allocs.push_back(meter.allocationsPerFrame());
      c.inits.push_back(double(g_swscaleInits - initsBefore) / double(meter.frames()));
    }
  }

  std::printf("  %-40s %12s %9s %23s %12s %11s\n", "case", "ns/frame", "frames/s", "ns/frame min..max", "malloc/frame",
              "sws/frame");
  for (const Case& c : cases) {
    const double m = median(c.ns);
    std::printf("  %-40s %12.0f %9.1f %11.0f..%-11.0f %12.1f %11.2f\n", c.name.c_str(), m, 1e9 / m,
                *std::min_element(c.ns.begin(), c.ns.end()), *std::max_element(c.ns.begin(), c.ns.end()),
                median(c.allocs), median(c.inits));
  }
  // Time of libjpeg-turbo over libavcodec's, per repetition (below 1: libjpeg-turbo is faster).
  const auto ratio = [&](std::size_t turboCase, std::size_t avCase, const char* what) {
    std::vector<double> q;
    q.reserve(static_cast<std::size_t>(repetitions));
    for (int r = 0; r < repetitions; ++r) q.push_back(cases[turboCase].ns[r] / cases[avCase].ns[r]);
    std::printf("  time ratio %-44s median %.3f, range %.3f..%.3f\n", what, median(q),
                *std::min_element(q.begin(), q.end()), *std::max_element(q.begin(), q.end()));
  };
  ratio(7, 0, "turbo raw / libavcodec 1t, decode only:");
  ratio(8, 1, "turbo+loop / libavcodec 1t+swscale, YUY2:");
  ratio(10, 2, "turbo / libavcodec 1t+swscale, RGB24:");
  ratio(8, 5, "turbo+loop / libavcodec t0+swscale, YUY2:");
  ratio(10, 6, "turbo / libavcodec t0+swscale, RGB24:");
  ratio(8, 3, "turbo+loop / libavcodec 1t+kept swscale, YUY2:");
  ratio(10, 4, "turbo / libavcodec 1t+kept swscale, RGB24:");
  ratio(11, 3, "library now / before (1t+kept swscale), YUY2:");
  ratio(12, 4, "library now / before (1t+kept swscale), RGB24:");
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 7;
  const int frameCount = argc > 2 ? std::atoi(argv[2]) : 30;
  if (repetitions < 1 || frameCount < 1) {
    std::fprintf(stderr, "usage: mjpeg_decode [REPETITIONS] [FRAMES]\n");
    return 2;
  }
  std::printf("mjpeg_decode: %s, libjpeg-turbo %s (libjpeg API %d), %d repetitions, at least %.2f s a case\n",
              LIBAVCODEC_IDENT, AV_STRINGIFY(LIBJPEG_TURBO_VERSION), JPEG_LIB_VERSION, repetitions, kMinSeconds);
  av_log_set_callback(countSwscaleInits);
  try {
    const std::pair<int, int> sizes[] = {{640, 480}, {1280, 720}, {1920, 1080}};
    for (const auto& [w, h] : sizes) {
      for (const Subsampling s : {k422, k420}) runSize(w, h, s, repetitions, frameCount);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mjpeg_decode: %s\n", e.what());
    return 1;
  }
  return 0;
}
