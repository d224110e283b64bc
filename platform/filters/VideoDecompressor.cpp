// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filters/VideoDecompressor.h"

#include "filters/ColourConverter.h"

#include <platform/base/BaseFilter.h>
#include <platform/base/BaseInputPin.h>
#include <platform/base/BaseOutputPin.h>
#include <platform/compression.h>
#include <platform/devenum.h>
#include <platform/diagnostics.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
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

struct ContextFree {
  void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
};

class VideoDecompressor final : public BaseFilter {
 public:
  VideoDecompressor(REFCLSID clsid, const std::vector<CodecTag>& tags)
      : BaseFilter(clsid), tags_(tags), input_(this), output_(this) {
    addPin(&input_);
    addPin(&output_);
  }
  ~VideoDecompressor() override { close(); }

 protected:
  HRESULT onStateChange(FILTER_STATE from, FILTER_STATE to) override {
    HRESULT hr = BaseFilter::onStateChange(from, to);
    if (FAILED(hr)) return hr;
    if (from == State_Stopped && to == State_Paused && output_.isConnected()) return open();
    if (to == State_Stopped) close();
    return S_OK;
  }

 private:
  class Input final : public BaseInputPin {
   public:
    explicit Input(VideoDecompressor* owner) : BaseInputPin(owner, L"Input"), owner_(owner) {}

   protected:
    HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override {
      Compressed c;
      return describeInput(mt, owner_->tags_, c) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT setMediaType(const AM_MEDIA_TYPE& mt) override {
      return describeInput(mt, owner_->tags_, owner_->in_) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT receive(IMediaSample* sample) override { return owner_->decode(sample); }
    HRESULT endOfStream() override {
      HRESULT hr = owner_->drain();
      if (FAILED(hr)) return hr;
      return owner_->output_.isConnected() ? owner_->output_.deliverEndOfStream() : S_OK;
    }
    HRESULT beginFlush() override { return owner_->output_.isConnected() ? owner_->output_.deliverBeginFlush() : S_OK; }
    HRESULT endFlush() override {
      if (owner_->context_) avcodec_flush_buffers(owner_->context_.get());
      return owner_->output_.isConnected() ? owner_->output_.deliverEndFlush() : S_OK;
    }
    HRESULT newSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
      return owner_->output_.isConnected() ? owner_->output_.deliverNewSegment(start, stop, rate) : S_OK;
    }

   private:
    VideoDecompressor* const owner_;
  };

  class Output final : public BaseOutputPin {
   public:
    explicit Output(VideoDecompressor* owner) : BaseOutputPin(owner, L"Output"), owner_(owner) {}

   protected:
    HRESULT checkConnect(IPin* peer) override {
      if (!owner_->input_.isConnected()) return VFW_E_NOT_CONNECTED;
      return BaseOutputPin::checkConnect(peer);
    }
    HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override {
      if (!owner_->input_.isConnected()) return VFW_E_NOT_CONNECTED;
      OutFormat f;
      if (!describeOutput(mt, f)) return VFW_E_TYPE_NOT_ACCEPTED;
      const BITMAPINFOHEADER* bih = bitmapHeaderOf(mt);
      // The input's size; RGB bottom-up only.
      if (bih->biWidth != owner_->in_.width) return VFW_E_TYPE_NOT_ACCEPTED;
      const bool height =
          bih->biHeight == owner_->in_.height || (f == OutFormat::YUY2 && bih->biHeight == -owner_->in_.height);
      return height ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // YUY2 first: the decoded pictures are YUV, and YUY2 keeps them at half the size of RGB32.
    HRESULT getMediaType(ULONG position, OwnedMediaType& mt) override {
      if (!owner_->input_.isConnected() || position > 2) return S_FALSE;
      const OutFormat f = position == 0 ? OutFormat::YUY2 : position == 1 ? OutFormat::RGB32 : OutFormat::RGB24;
      return owner_->outputType(f, mt);
    }
    HRESULT decideBufferSize(ALLOCATOR_PROPERTIES& props) override {
      OutFormat f;
      if (!describeOutput(mediaType(), f)) return VFW_E_TYPE_NOT_ACCEPTED;
      props.cBuffers = std::max<LONG>(props.cBuffers, 2);
      props.cbBuffer =
          std::max<LONG>(props.cbBuffer, static_cast<LONG>(outBytes(f, owner_->in_.width, owner_->in_.height)));
      return S_OK;
    }

   private:
    VideoDecompressor* const owner_;
  };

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
    if (!describeOutput(output_.mediaType(), outFormat_)) return VFW_E_TYPE_NOT_ACCEPTED;
    const AVCodec* codec = avcodec_find_decoder(in_.id);
    std::unique_ptr<AVCodecContext, ContextFree> c(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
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
    const BITMAPINFOHEADER* bih = bitmapHeaderOf(input_.mediaType());
    if (bih != nullptr) c->bits_per_coded_sample = bih->biBitCount;
    const int r = avcodec_open2(c.get(), codec, nullptr);
    if (r < 0) {
      diag::write(diag::Level::Error, kCategory, [&] { return std::string("cannot open decoder ") + codec->name; });
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (packet_ == nullptr || frame_ == nullptr) return E_OUTOFMEMORY;
    context_.reset(c.release());
    packetNumber_ = 0;
    drained_ = false;
    return S_OK;
  }

  void close() noexcept {
    context_.reset();
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    sws_freeContext(scaler_);
    scaler_ = nullptr;
  }

  // Streaming thread (or the state change while nothing streams).
  HRESULT decode(IMediaSample* in) {
    if (!output_.isConnected()) return S_OK;
    if (!context_ || drained_) return VFW_E_WRONG_STATE;
    BYTE* data = nullptr;
    HRESULT hr = in->GetPointer(&data);
    if (FAILED(hr)) return hr;
    const LONG length = in->GetActualDataLength();
    if (length <= 0) return S_OK;
    // The packet's own buffer: libavcodec reads past the end while parsing.
    if (av_new_packet(packet_, length) < 0) return E_OUTOFMEMORY;
    std::memcpy(packet_->data, data, static_cast<std::size_t>(length));
    packet_->pts = packetNumber_;
    if (in->IsSyncPoint() == S_OK) packet_->flags |= AV_PKT_FLAG_KEY;
    Times& t = times_[static_cast<std::size_t>(packetNumber_) % times_.size()];
    t.result = in->GetTime(&t.start, &t.end);
    ++packetNumber_;
    const int r = avcodec_send_packet(context_.get(), packet_);
    av_packet_unref(packet_);
    // A damaged frame is dropped; the stream goes on.
    if (r < 0 && r != AVERROR(EAGAIN)) {
      diag::write(diag::Level::Warning, kCategory, [&] { return std::string("a frame could not be decoded"); });
      return S_OK;
    }
    return receiveFrames();
  }

  HRESULT drain() {
    if (!context_ || drained_ || !output_.isConnected()) return S_OK;
    drained_ = true;
    avcodec_send_packet(context_.get(), nullptr);
    return receiveFrames();
  }

  HRESULT receiveFrames() {
    for (;;) {
      const int r = avcodec_receive_frame(context_.get(), frame_);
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
    scaler_ = sws_getCachedContext(scaler_, frame_->width, frame_->height, static_cast<AVPixelFormat>(frame_->format),
                                   frame_->width, frame_->height, dstFormat, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (scaler_ == nullptr) return E_FAIL;
    ComPtr<IMediaSample> sample;
    HRESULT hr = output_.getDeliveryBuffer(sample.put(), nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* dst = nullptr;
    hr = sample->GetPointer(&dst);
    if (FAILED(hr)) return hr;
    const std::size_t size = outBytes(outFormat_, in_.width, in_.height);
    if (static_cast<std::size_t>(sample->GetSize()) < size) return VFW_E_BUFFER_OVERFLOW;
    const int w = in_.width;
    const int h = in_.height;
    int stride =
        outFormat_ == OutFormat::YUY2 ? ((w + 1) / 2) * 4 : static_cast<int>(size / static_cast<std::size_t>(h));
    uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
    int strides[4] = {stride, 0, 0, 0};
    if (outFormat_ != OutFormat::YUY2) {
      // Bottom-up: the first picture row goes to the last buffer row.
      planes[0] = dst + static_cast<std::ptrdiff_t>(h - 1) * stride;
      strides[0] = -stride;
    }
    sws_scale(scaler_, frame_->data, frame_->linesize, 0, h, planes, strides);
    sample->SetActualDataLength(static_cast<LONG>(size));
    sample->SetSyncPoint(TRUE);
    const std::int64_t pts =
        frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp : frame_->pts;
    if (pts >= 0) {
      const Times& t = times_[static_cast<std::size_t>(pts) % times_.size()];
      REFERENCE_TIME start = t.start, end = t.end;
      if (t.result == S_OK) sample->SetTime(&start, &end);
      if (t.result == VFW_S_NO_STOP_TIME) sample->SetTime(&start, nullptr);
    }
    return output_.deliver(sample.get());
  }

  struct Times {
    HRESULT result = VFW_E_SAMPLE_TIME_NOT_SET;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
  };

  const std::vector<CodecTag>& tags_;
  Input input_;
  Output output_;
  Compressed in_{};  // the connected input (filter lock, stopped)
  OutFormat outFormat_ = OutFormat::YUY2;
  std::unique_ptr<AVCodecContext, ContextFree> context_;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwsContext* scaler_ = nullptr;
  std::array<Times, 512> times_{};
  std::int64_t packetNumber_ = 0;
  bool drained_ = false;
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
