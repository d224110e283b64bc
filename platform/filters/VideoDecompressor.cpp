// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filters/VideoDecompressor.h"

#include "filters/CodecFilter.h"
#include "filters/ColourConverter.h"
#include "filters/JpegDecoder.h"

#include <platform/compression.h>
#include <platform/devenum.h>
#include <platform/diagnostics.h>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace platform {

namespace {

constexpr const char* kCategory = "decompressor";

struct CodecTag {
  DWORD fourcc;
  AVCodecID id;
};

const std::vector<CodecTag>& mjpegTags() {
  static const std::vector<CodecTag> kTags = {{MAKEFOURCC('M', 'J', 'P', 'G'), AV_CODEC_ID_MJPEG}};
  return kTags;
}

const std::vector<CodecTag>& decoderTags() {
  static const std::vector<CodecTag> kTags = {
      {MAKEFOURCC('F', 'F', 'V', '1'), AV_CODEC_ID_FFV1},  {MAKEFOURCC('H', 'F', 'Y', 'U'), AV_CODEC_ID_HUFFYUV},
      {MAKEFOURCC('F', 'M', 'P', '4'), AV_CODEC_ID_MPEG4}, {MAKEFOURCC('X', 'V', 'I', 'D'), AV_CODEC_ID_MPEG4},
      {MAKEFOURCC('D', 'I', 'V', 'X'), AV_CODEC_ID_MPEG4}, {MAKEFOURCC('M', 'P', '4', 'V'), AV_CODEC_ID_MPEG4},
      {MAKEFOURCC('H', '2', '6', '4'), AV_CODEC_ID_H264},  {MAKEFOURCC('a', 'v', 'c', '1'), AV_CODEC_ID_H264},
  };
  return kTags;
}

enum class OutFormat { YUY2 = 1, RGB32, RGB24 };

struct Compressed {
  AVCodecID id;
  LONG width;
  LONG height;
  REFERENCE_TIME frameDuration;
  std::vector<BYTE> extradata;
};

bool describeInput(const AM_MEDIA_TYPE& mt, const std::vector<CodecTag>& tags, Compressed& c) {
  if (mt.majortype != MEDIATYPE_Video) return false;
  if (mt.formattype != FORMAT_VideoInfo && mt.formattype != FORMAT_VideoInfo2) return false;
  const BITMAPINFOHEADER* bih = bitmapHeaderOf(mt);
  if (bih == nullptr || bih->biWidth <= 0 || bih->biHeight == 0 || bih->biHeight == std::numeric_limits<LONG>::min()) {
    return false;
  }
  const auto tag =
      std::find_if(tags.begin(), tags.end(), [&](const CodecTag& t) { return t.fourcc == mt.subtype.Data1; });
  if (tag == tags.end() || avcodec_find_decoder(tag->id) == nullptr) return false;
  c.id = tag->id;
  c.width = bih->biWidth;
  c.height = bih->biHeight > 0 ? bih->biHeight : -bih->biHeight;
  if (detail::frameBytes(detail::PixelLayout::RGB32, c.width, c.height) == 0) return false;
  c.frameDuration = frameDurationOf(mt);
  // The codec header follows the bitmap header inside the format block.
  const std::size_t headerAt = reinterpret_cast<const BYTE*>(bih) - mt.pbFormat;
  c.extradata.clear();
  if (bih->biSize > sizeof(BITMAPINFOHEADER)) {
    const std::size_t extra = bih->biSize - sizeof(BITMAPINFOHEADER);
    if (headerAt + sizeof(BITMAPINFOHEADER) + extra > mt.cbFormat) return false;
    const BYTE* from = mt.pbFormat + headerAt + sizeof(BITMAPINFOHEADER);
    c.extradata.assign(from, from + extra);
  }
  return true;
}

std::size_t outBytes(OutFormat f, LONG w, LONG h) {
  switch (f) {
    case OutFormat::YUY2:
      return detail::frameBytes(detail::PixelLayout::YUY2, w, h);
    case OutFormat::RGB32:
      return detail::frameBytes(detail::PixelLayout::RGB32, w, h);
    case OutFormat::RGB24:
      return detail::frameBytes(detail::PixelLayout::RGB24, w, h);
  }
  return 0;
}

bool describeOutput(const AM_MEDIA_TYPE& mt, OutFormat& f) {
  if (mt.majortype != MEDIATYPE_Video || mt.formattype != FORMAT_VideoInfo) return false;
  if (mt.subtype == MEDIASUBTYPE_YUY2) {
    f = OutFormat::YUY2;
  } else if (mt.subtype == MEDIASUBTYPE_RGB32) {
    f = OutFormat::RGB32;
  } else if (mt.subtype == MEDIASUBTYPE_RGB24) {
    f = OutFormat::RGB24;
  } else {
    return false;
  }
  return bitmapHeaderOf(mt) != nullptr;
}

class VideoDecompressor final : public detail::CodecFilter {
 public:
  VideoDecompressor(REFCLSID clsid, const std::vector<CodecTag>& tags) : CodecFilter(clsid), tags_(tags) {}
  ~VideoDecompressor() override { close(); }

 protected:
  HRESULT checkInputType(const AM_MEDIA_TYPE& mt) override {
    Compressed c;
    return describeInput(mt, tags_, c) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT setInputType(const AM_MEDIA_TYPE& mt) override {
    return describeInput(mt, tags_, in_) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT checkOutputType(const AM_MEDIA_TYPE& mt) override {
    OutFormat f;
    if (!describeOutput(mt, f)) return VFW_E_TYPE_NOT_ACCEPTED;
    const BITMAPINFOHEADER* bih = bitmapHeaderOf(mt);
    // The input's size; RGB bottom-up only.
    if (bih->biWidth != in_.width) return VFW_E_TYPE_NOT_ACCEPTED;
    const bool height = bih->biHeight == in_.height || (f == OutFormat::YUY2 && bih->biHeight == -in_.height);
    return height ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // YUY2 first: the decoded pictures are YUV, and YUY2 keeps them at half the size of RGB32.
  HRESULT getOutputType(ULONG position, OwnedMediaType& mt) override {
    if (position > 2) return S_FALSE;
    const OutFormat f = position == 0 ? OutFormat::YUY2 : position == 1 ? OutFormat::RGB32 : OutFormat::RGB24;
    return outputType(f, mt);
  }
  HRESULT decideBufferSize(ALLOCATOR_PROPERTIES& props) override {
    OutFormat f;
    if (!describeOutput(outputPin()->mediaType(), f)) return VFW_E_TYPE_NOT_ACCEPTED;
    props.cBuffers = std::max<LONG>(props.cBuffers, 2);
    props.cbBuffer = std::max<LONG>(props.cbBuffer, static_cast<LONG>(outBytes(f, in_.width, in_.height)));
    return S_OK;
  }

  HRESULT openCodec() override { return open(); }
  void stopCodec() override { close(); }
  HRESULT process(IMediaSample* sample) override { return decode(sample); }
  HRESULT finish() override {
    avcodec_send_packet(context(), nullptr);
    return receiveFrames();
  }
  void flushed() noexcept override {
    if (context() != nullptr) avcodec_flush_buffers(context());
  }

 private:
  HRESULT outputType(OutFormat f, OwnedMediaType& out) const {
    const std::size_t size = outBytes(f, in_.width, in_.height);
    VIDEOINFOHEADER vih{};
    vih.AvgTimePerFrame = in_.frameDuration;
    BITMAPINFOHEADER& bih = vih.bmiHeader;
    bih.biSize = sizeof(BITMAPINFOHEADER);
    bih.biWidth = in_.width;
    bih.biHeight = in_.height;
    bih.biPlanes = 1;
    bih.biBitCount = f == OutFormat::YUY2 ? 16 : f == OutFormat::RGB32 ? 32 : 24;
    bih.biCompression = f == OutFormat::YUY2 ? MEDIASUBTYPE_YUY2.Data1 : BI_RGB;
    bih.biSizeImage = static_cast<DWORD>(size);
    out.clear();
    HRESULT hr = out.setFormat(FORMAT_VideoInfo, &vih, sizeof vih);
    if (FAILED(hr)) return hr;
    out->majortype = MEDIATYPE_Video;
    out->subtype = f == OutFormat::YUY2    ? MEDIASUBTYPE_YUY2
                   : f == OutFormat::RGB32 ? MEDIASUBTYPE_RGB32
                                           : MEDIASUBTYPE_RGB24;
    out->bFixedSizeSamples = TRUE;
    out->lSampleSize = static_cast<ULONG>(size);
    return S_OK;
  }

  HRESULT open() {
    if (!describeOutput(outputPin()->mediaType(), outFormat_)) return VFW_E_TYPE_NOT_ACCEPTED;
    const AVCodec* codec = avcodec_find_decoder(in_.id);
    detail::CodecContextPtr c(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
    if (!c) return E_OUTOFMEMORY;
    c->width = in_.width;
    c->height = in_.height;
    c->thread_count = 0;
    if (!in_.extradata.empty()) {
      c->extradata = static_cast<uint8_t*>(av_mallocz(in_.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      if (c->extradata == nullptr) return E_OUTOFMEMORY;
      std::memcpy(c->extradata, in_.extradata.data(), in_.extradata.size());
      c->extradata_size = static_cast<int>(in_.extradata.size());
    }
    // Bits per pixel of the original (HuffYUV reads them when there is no header).
    const BITMAPINFOHEADER* bih = bitmapHeaderOf(inputPin()->mediaType());
    if (bih != nullptr) c->bits_per_coded_sample = bih->biBitCount;
    const int r = avcodec_open2(c.get(), codec, nullptr);
    if (r < 0) {
      diag::write(diag::Level::Error, kCategory, [&] { return std::string("cannot open decoder ") + codec->name; });
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    frame_ = av_frame_alloc();
    if (frame_ == nullptr) return E_OUTOFMEMORY;
    // MJPEG goes through libjpeg-turbo; the libavcodec context stays for the frames it
    // cannot give in the output format.
    if (in_.id == AV_CODEC_ID_MJPEG) {
      const auto output = outFormat_ == OutFormat::YUY2    ? detail::JpegDecoder::Output::YUY2
                          : outFormat_ == OutFormat::RGB32 ? detail::JpegDecoder::Output::RGB32
                                                           : detail::JpegDecoder::Output::RGB24;
      try {
        jpeg_ = std::make_unique<detail::JpegDecoder>();
      } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
      }
      if (!jpeg_->open(in_.width, in_.height, output)) return E_OUTOFMEMORY;
    }
    return startRun(std::move(c));
  }

  void close() noexcept {
    endRun();
    jpeg_.reset();
    av_frame_free(&frame_);
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    rgbScratch_ = {};
    av_buffer_pool_uninit(&packetPool_);
    packetPoolBytes_ = 0;
  }

  // Streaming thread (or the state change while nothing streams).
  HRESULT decode(IMediaSample* in) {
    BYTE* data = nullptr;
    HRESULT hr = in->GetPointer(&data);
    if (FAILED(hr)) return hr;
    const LONG length = in->GetActualDataLength();
    if (length <= 0) return S_OK;
    if (jpeg_) {
      hr = decodeJpeg(in, data, length);
      if (hr != S_FALSE) return hr;
    }
    // The packet's own buffer: libavcodec reads past the end while parsing.
    AVPacket* p = packet();
    hr = fillPacket(p, data, length, in->GetSize());
    if (FAILED(hr)) return hr;
    p->pts = keepTimes(in);
    if (in->IsSyncPoint() == S_OK) p->flags |= AV_PKT_FLAG_KEY;
    const int r = avcodec_send_packet(context(), p);
    av_packet_unref(p);
    // A damaged frame is dropped; the stream goes on.
    if (r < 0 && r != AVERROR(EAGAIN)) {
      diag::write(diag::Level::Warning, kCategory, [&] { return std::string("a frame could not be decoded"); });
      return S_OK;
    }
    return receiveFrames();
  }

  // One MJPEG frame with libjpeg-turbo, straight into an output sample. S_FALSE, for libavcodec
  // to decode the frame, when it gives no YUY2 for the frame's sampling (4:4:4, 4:1:1,
  // greyscale) or the header gives another size: libavcodec puts the two fields of interlaced
  // MJPEG together, and skips a picture of another size. A damaged frame is dropped with a
  // warning; a truncated one comes out with the rest filled in, as libavcodec gives it, and a
  // warning.
  HRESULT decodeJpeg(IMediaSample* in, const BYTE* data, LONG length) {
    ComPtr<IMediaSample> sample;
    BYTE* dst = nullptr;
    HRESULT hr = deliveryBuffer(sample, dst);
    if (FAILED(hr)) return hr;
    const std::size_t size = jpeg_->bufferBytes();
    if (static_cast<std::size_t>(sample->GetSize()) < size) return VFW_E_BUFFER_OVERFLOW;
    switch (jpeg_->decode(data, static_cast<std::size_t>(length), dst)) {
      case detail::JpegDecoder::Result::OtherSize:
      case detail::JpegDecoder::Result::Unsupported:
        return S_FALSE;
      case detail::JpegDecoder::Result::Failed:
        diag::write(diag::Level::Warning, kCategory,
                    [&] { return std::string("a frame could not be decoded: ") + jpeg_->message(); });
        return S_OK;
      case detail::JpegDecoder::Result::Decoded:
        break;
    }
    if (jpeg_->warned()) {
      diag::write(diag::Level::Warning, kCategory,
                  [&] { return std::string("a damaged frame, passed on as decoded: ") + jpeg_->message(); });
    }
    sample->SetActualDataLength(static_cast<LONG>(size));
    sample->SetSyncPoint(TRUE);
    restoreTimes(keepTimes(in), sample.get());
    return outputPin()->deliver(sample.get());
  }

  // Copies `length` bytes into a buffer of the packet pool and points `p` at them, padded.
  // The pool's buffers take a sample of `capacity` bytes (the input's buffer size); it is
  // made again only for a larger one. They are reused from packet to packet, where
  // av_new_packet would allocate one each time.
  HRESULT fillPacket(AVPacket* p, const BYTE* data, LONG length, LONG capacity) {
    const std::size_t bytes = static_cast<std::size_t>(std::max(length, capacity)) + AV_INPUT_BUFFER_PADDING_SIZE;
    if (bytes > packetPoolBytes_) {
      // Buffers the decoder still holds go back to the old pool, which ends with the last.
      av_buffer_pool_uninit(&packetPool_);
      packetPoolBytes_ = 0;
      packetPool_ = av_buffer_pool_init(bytes, nullptr);
      if (packetPool_ == nullptr) return E_OUTOFMEMORY;
      packetPoolBytes_ = bytes;
    }
    p->buf = av_buffer_pool_get(packetPool_);
    if (p->buf == nullptr) return E_OUTOFMEMORY;
    p->data = p->buf->data;
    p->size = length;
    std::memcpy(p->data, data, static_cast<std::size_t>(length));
    std::memset(p->data + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return S_OK;
  }

  HRESULT receiveFrames() {
    for (;;) {
      const int r = avcodec_receive_frame(context(), frame_);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return S_OK;
      if (r < 0) return S_OK;  // a damaged frame: dropped
      HRESULT hr = deliverFrame();
      av_frame_unref(frame_);
      if (hr != S_OK) return hr;
    }
  }

  HRESULT deliverFrame() {
    if (frame_->width != in_.width || frame_->height != in_.height) return S_OK;  // not what was connected
    const AVPixelFormat dstFormat = outFormat_ == OutFormat::YUY2    ? AV_PIX_FMT_YUYV422
                                    : outFormat_ == OutFormat::RGB32 ? AV_PIX_FMT_BGR0
                                                                     : AV_PIX_FMT_BGR24;
    // Made on the first picture and again only when the decoder's format changes.
    const auto srcFormat = static_cast<AVPixelFormat>(frame_->format);
    if (scaler_ == nullptr || scalerFrom_ != srcFormat || scalerTo_ != dstFormat) {
      scaler_ = makeScaler(srcFormat, dstFormat, frame_->width, frame_->height, scaler_);
      scalerFrom_ = srcFormat;
      scalerTo_ = dstFormat;
    }
    if (scaler_ == nullptr) return E_FAIL;
    ComPtr<IMediaSample> sample;
    BYTE* dst = nullptr;
    HRESULT hr = deliveryBuffer(sample, dst);
    if (FAILED(hr)) return hr;
    const std::size_t size = outBytes(outFormat_, in_.width, in_.height);
    if (static_cast<std::size_t>(sample->GetSize()) < size) return VFW_E_BUFFER_OVERFLOW;
    const int w = in_.width;
    const int h = in_.height;
    int stride =
        outFormat_ == OutFormat::YUY2 ? ((w + 1) / 2) * 4 : static_cast<int>(size / static_cast<std::size_t>(h));
    uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
    int strides[4] = {stride, 0, 0, 0};
    if (outFormat_ != OutFormat::YUY2 && w % kSwsRgbWidthStep != 0) {
      // libswscale's RGB writers store whole blocks of pixels and pass the end of a row of
      // such a width (valgrind: 8-byte writes at 122, 168, 170, 174 pixels). Bottom-up in the
      // sample, that lands on the row above and, for the first picture row, past the sample's
      // end. So: top-down into a scratch frame with room behind it, then the rows turned over.
      const std::size_t need = size + kSwsSlackBytes;
      if (rgbScratch_.size() < need) rgbScratch_.resize(need);  // once a run: the size is fixed
      planes[0] = rgbScratch_.data();
      sws_scale(scaler_, frame_->data, frame_->linesize, 0, h, planes, strides);
      for (int row = 0; row < h; ++row)
        std::memcpy(dst + static_cast<std::ptrdiff_t>(h - 1 - row) * stride,
                    rgbScratch_.data() + static_cast<std::ptrdiff_t>(row) * stride, static_cast<std::size_t>(stride));
    } else {
      if (outFormat_ != OutFormat::YUY2) {
        // Bottom-up: the first picture row goes to the last buffer row.
        planes[0] = dst + static_cast<std::ptrdiff_t>(h - 1) * stride;
        strides[0] = -stride;
      }
      sws_scale(scaler_, frame_->data, frame_->linesize, 0, h, planes, strides);
    }
    sample->SetActualDataLength(static_cast<LONG>(size));
    sample->SetSyncPoint(TRUE);
    const std::int64_t pts =
        frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp : frame_->pts;
    if (pts >= 0) restoreTimes(pts, sample.get());
    return outputPin()->deliver(sample.get());
  }

  // A conversion from `from` to `to` at one size, freeing `old`. libswscale calls the full-range
  // "yuvj" formats the MJPEG decoder gives deprecated: handed one, it logs a warning and its
  // cached context never matches again, so every picture would make a new context and print
  // a line. The plain format with the source range set full is the same conversion.
  static SwsContext* makeScaler(AVPixelFormat from, AVPixelFormat to, int width, int height, SwsContext* old) {
    sws_freeContext(old);
    bool full = true;
    switch (from) {
      case AV_PIX_FMT_YUVJ420P:
        from = AV_PIX_FMT_YUV420P;
        break;
      case AV_PIX_FMT_YUVJ422P:
        from = AV_PIX_FMT_YUV422P;
        break;
      case AV_PIX_FMT_YUVJ444P:
        from = AV_PIX_FMT_YUV444P;
        break;
      case AV_PIX_FMT_YUVJ440P:
        from = AV_PIX_FMT_YUV440P;
        break;
      case AV_PIX_FMT_YUVJ411P:
        from = AV_PIX_FMT_YUV411P;
        break;
      default:
        full = false;
        break;
    }
    SwsContext* c = sws_alloc_context();
    if (c == nullptr) return nullptr;
    av_opt_set_int(c, "srcw", width, 0);
    av_opt_set_int(c, "srch", height, 0);
    av_opt_set_int(c, "src_format", from, 0);
    av_opt_set_int(c, "src_range", full ? 1 : 0, 0);
    av_opt_set_int(c, "dstw", width, 0);
    av_opt_set_int(c, "dsth", height, 0);
    av_opt_set_int(c, "dst_format", to, 0);
    av_opt_set_int(c, "sws_flags", SWS_BILINEAR, 0);
    if (sws_init_context(c, nullptr, nullptr) < 0) {
      sws_freeContext(c);
      return nullptr;
    }
    return c;
  }

  const std::vector<CodecTag>& tags_;
  Compressed in_{};  // the connected input (filter lock, stopped)
  OutFormat outFormat_ = OutFormat::YUY2;
  // Streaming (see CodecFilter).
  AVFrame* frame_ = nullptr;
  std::unique_ptr<detail::JpegDecoder> jpeg_;  // MJPEG only
  // Widths whose RGB rows libswscale writes within bounds, and the room a scratch frame keeps
  // behind its last row for the others.
  static constexpr int kSwsRgbWidthStep = 16;
  static constexpr std::size_t kSwsSlackBytes = 256;
  SwsContext* scaler_ = nullptr;
  std::vector<BYTE> rgbScratch_;                // RGB rows of other widths, top-down
  AVPixelFormat scalerFrom_ = AV_PIX_FMT_NONE;  // what scaler_ converts
  AVPixelFormat scalerTo_ = AV_PIX_FMT_NONE;
  AVBufferPool* packetPool_ = nullptr;
  std::size_t packetPoolBytes_ = 0;
};

template <REFCLSID Clsid>
ClassFactory decompressorFactory(const std::vector<CodecTag>& (*tags)()) {
  return [tags](REFIID riid, void** ppv) -> HRESULT {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    return makeComObject<VideoDecompressor>(Clsid, tags())->QueryInterface(riid, ppv);
  };
}

FilterData dataFor(const std::vector<CodecTag>& tags, DWORD merit) {
  RegisteredPin in;
  for (const CodecTag& t : tags) {
    GUID subtype = MEDIASUBTYPE_YUY2;
    subtype.Data1 = t.fourcc;
    in.mediaTypes.emplace_back(MEDIATYPE_Video, subtype);
  }
  RegisteredPin out;
  out.output = true;
  out.mediaTypes = {{MEDIATYPE_Video, MEDIASUBTYPE_YUY2},
                    {MEDIATYPE_Video, MEDIASUBTYPE_RGB32},
                    {MEDIATYPE_Video, MEDIASUBTYPE_RGB24}};
  return FilterData{merit, {in, out}};
}

}  // namespace

// MERIT_NORMAL: above the colour converter, so a compressed stream is decoded first.
detail::BuiltinClass detail::mjpegDecompressorClass() {
  return {CLSID_OrvexMjpegDecompressor, L"MJPEG Decompressor",
          decompressorFactory<CLSID_OrvexMjpegDecompressor>(&mjpegTags), &CLSID_LegacyAmFilterCategory,
          dataFor(mjpegTags(), MERIT_NORMAL)};
}

detail::BuiltinClass detail::videoDecoderClass() {
  return {CLSID_OrvexVideoDecoder, L"Video Decoder (libavcodec)",
          decompressorFactory<CLSID_OrvexVideoDecoder>(&decoderTags), &CLSID_LegacyAmFilterCategory,
          dataFor(decoderTags(), MERIT_NORMAL)};
}

}  // namespace platform
