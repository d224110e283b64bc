// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filters/VideoCompressor.h"

#include "filters/CodecFilter.h"
#include "filters/ColourConverter.h"
#include "filters/CompressorSettings.h"
#include "filters/EncoderInput.h"
#include "filters/FrameTypes.h"

#include <platform/compression.h>
#include <platform/diagnostics.h>
#include <platform/sync.h>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/rational.h>
}

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace platform {

namespace {

using detail::CodecContextPtr;
using detail::CodecFilter;
using detail::CompressorSettings;
using detail::EncoderEntry;
using detail::EncoderInput;
using detail::PixelLayout;
using detail::RowOrder;

constexpr const char* kCategory = "compressor";

struct InputFormat {
  PixelLayout layout;
  RowOrder order;
  int width;
  int height;
  REFERENCE_TIME frameDuration;
};

bool describeInput(const AM_MEDIA_TYPE& mt, InputFormat& f) {
  detail::FrameFormat frame{};
  if (!detail::describeFrame(mt, frame)) return false;
  f = {frame.layout, frame.order, static_cast<int>(frame.width), static_cast<int>(frame.height), frameDurationOf(mt)};
  return true;
}

// An encoder context for `f`, opened with `settings`; null (and the reason logged) on failure.
CodecContextPtr openEncoder(const CompressorSettings& settings, const InputFormat& f, HRESULT& hr) {
  const EncoderEntry& entry = settings.entry();
  const AVCodec* codec = avcodec_find_encoder_by_name(entry.encoder);
  CodecContextPtr c(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
  if (!c) {
    hr = E_OUTOFMEMORY;
    return nullptr;
  }
  c->width = f.width;
  c->height = f.height;
  c->pix_fmt = EncoderInput::targetFormat(entry, f.layout);
  // Frames are numbered; the sample times travel beside them.
  c->time_base = AVRational{1, 25};
  if (f.frameDuration > 0) {
    // Small terms: MPEG-4 takes no denominator above 65535.
    int num = 1, den = 25;
    av_reduce(&num, &den, f.frameDuration, 10000000, 65535);
    if (num > 0 && den > 0) c->time_base = AVRational{num, den};
  }
  c->framerate = AVRational{c->time_base.den, c->time_base.num};
  c->thread_count = 0;  // as many as the codec finds useful
  hr = settings.applyTo(c.get());
  if (FAILED(hr)) return nullptr;
  const int r = avcodec_open2(c.get(), codec, nullptr);
  if (r < 0) {
    diag::write(diag::Level::Error, kCategory, [&] {
      return std::string("cannot open encoder ") + entry.encoder + " for " + std::to_string(f.width) + "x" +
             std::to_string(f.height) + ": " + detail::avErrorText(r);
    });
    hr = VFW_E_TYPE_NOT_ACCEPTED;
    return nullptr;
  }
  hr = S_OK;
  return c;
}

// The most one packet can take: twice the encoder's raw frame and a megabyte, which holds
// the worst a lossless coder writes for noise.
LONG maxPacketBytes(AVPixelFormat format, int width, int height) {
  const int raw = av_image_get_buffer_size(format, width, height, 1);
  if (raw <= 0) return 0;
  const long long bytes = 2LL * raw + (1 << 20);
  return bytes > std::numeric_limits<LONG>::max() ? 0 : static_cast<LONG>(bytes);
}

class VideoCompressor final : public ComExtend<CodecFilter, IAMVideoCompression, IAMVfwCompressDialogs> {
 public:
  explicit VideoCompressor(const EncoderEntry& entry) : ComExtend(CLSID_AVICo), entry_(entry), settings_(entry) {}

  ~VideoCompressor() override { closeEncoder(); }

  // ---- IAMVideoCompression ----
  HRESULT put_KeyFrameRate(LONG keyFrameRate) override {
    MutexLock lock(settingsMutex_);
    settings_.setKeyFrameRate(keyFrameRate);
    return S_OK;
  }
  HRESULT get_KeyFrameRate(LONG* keyFrameRate) override {
    if (keyFrameRate == nullptr) return E_POINTER;
    MutexLock lock(settingsMutex_);
    *keyFrameRate = settings_.keyFrameRate();
    return S_OK;
  }
  HRESULT put_PFramesPerKeyFrame(LONG /*frames*/) override { return E_NOTIMPL; }
  HRESULT get_PFramesPerKeyFrame(LONG* /*frames*/) override { return E_NOTIMPL; }
  HRESULT put_Quality(double quality) override {
    if (!(quality <= 1.0)) return E_INVALIDARG;  // also NaN
    MutexLock lock(settingsMutex_);
    settings_.setQuality(quality);
    return S_OK;
  }
  HRESULT get_Quality(double* quality) override {
    if (quality == nullptr) return E_POINTER;
    MutexLock lock(settingsMutex_);
    *quality = settings_.quality();
    return S_OK;
  }
  HRESULT put_WindowSize(ULONGLONG /*windowSize*/) override { return E_NOTIMPL; }
  HRESULT get_WindowSize(ULONGLONG* /*windowSize*/) override { return E_NOTIMPL; }
  HRESULT GetInfo(LPWSTR version, int* versionBytes, LPWSTR description, int* descriptionBytes,
                  LONG* defaultKeyFrameRate, LONG* defaultPFramesPerKey, double* defaultQuality,
                  LONG* capabilities) override {
    std::wstring v = L"libavcodec ";
    for (const char* c = LIBAVCODEC_IDENT; *c != 0; ++c) v.push_back(static_cast<wchar_t>(*c));
    copyText(v, version, versionBytes);
    copyText(entry_.friendlyName, description, descriptionBytes);
    if (defaultKeyFrameRate != nullptr) *defaultKeyFrameRate = entry_.defaultKeyFrameRate;
    if (defaultPFramesPerKey != nullptr) *defaultPFramesPerKey = 0;
    if (defaultQuality != nullptr) *defaultQuality = entry_.defaultQuality;
    if (capabilities != nullptr) {
      *capabilities = CompressionCaps_CanKeyFrame;
      if (entry_.scale != detail::QualityScale::Lossless) *capabilities |= CompressionCaps_CanQuality;
    }
    return S_OK;
  }
  HRESULT OverrideKeyFrame(LONG /*frameNumber*/) override { return E_NOTIMPL; }
  HRESULT OverrideFrameSize(LONG /*frameNumber*/, LONG /*size*/) override { return E_NOTIMPL; }

  // ---- IAMVfwCompressDialogs ----
  using BaseFilter::GetState;  // IMediaFilter's, beside the dialogs' settings
  HRESULT ShowDialog(int dialog, HWND /*parent*/) override {
    if (dialog == VfwCompressDialog_QueryConfig || dialog == VfwCompressDialog_QueryAbout) return S_FALSE;
    diag::write(diag::Level::Warning, kCategory,
                [&] { return std::string("no settings dialog on this platform yet (") + entry_.encoder + ")"; });
    return E_NOTIMPL;
  }
  HRESULT GetState(LPVOID state, int* size) override {
    if (size == nullptr) return E_POINTER;
    std::vector<BYTE> bytes;
    {
      MutexLock lock(settingsMutex_);
      HRESULT hr = settings_.serialize(bytes);
      if (FAILED(hr)) return hr;
    }
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return E_FAIL;
    const int needed = static_cast<int>(bytes.size());
    if (state == nullptr) {
      *size = needed;
      return S_OK;
    }
    if (*size < needed) {
      *size = needed;
      return E_INVALIDARG;
    }
    std::memcpy(state, bytes.data(), bytes.size());
    *size = needed;
    return S_OK;
  }
  HRESULT SetState(LPVOID state, int size) override {
    if (state == nullptr) return E_POINTER;
    if (size < 0) return E_INVALIDARG;
    MutexLock lock(settingsMutex_);
    CompressorSettings parsed(entry_);
    HRESULT hr = parsed.parse(static_cast<const BYTE*>(state), static_cast<std::size_t>(size));
    if (FAILED(hr)) {
      diag::write(diag::Level::Warning, kCategory, [&] {
        return std::string("settings refused for ") + entry_.encoder + ": not a valid settings string of this encoder";
      });
      return hr;
    }
    settings_ = std::move(parsed);
    return S_OK;
  }
  LONG SendDriverMessage(int /*message*/, LONG /*param1*/, LONG /*param2*/) override { return E_NOTIMPL; }

 protected:
  HRESULT checkInputType(const AM_MEDIA_TYPE& mt) override {
    InputFormat f;
    return describeInput(mt, f) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The output type follows from the input; a size the encoder refuses refuses the input.
  HRESULT setInputType(const AM_MEDIA_TYPE& mt) override { return buildOutputType(mt); }
  HRESULT checkOutputType(const AM_MEDIA_TYPE& mt) override {
    return mediaTypesEqual(mt, outputType_.get()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT getOutputType(ULONG position, OwnedMediaType& mt) override {
    if (position > 0) return S_FALSE;
    return mt.assign(outputType_.get());
  }
  HRESULT decideBufferSize(ALLOCATOR_PROPERTIES& props) override {
    props.cBuffers = std::max<LONG>(props.cBuffers, 3);
    props.cbBuffer = std::max<LONG>(props.cbBuffer, packetBytes_);
    return packetBytes_ > 0 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT openCodec() override { return startEncoder(); }
  void stopCodec() override {
    // A live source ends with a stop, not an end of stream: what the codec still holds goes
    // downstream now. Upstream has stopped already and nothing streams through here any
    // more; downstream filters stop after this one, so they still take it.
    if (drain() != S_OK) {
      diag::write(diag::Level::Warning, kCategory,
                  [&] { return std::string(entry_.encoder) + ": frames held by the codec were lost at stop"; });
    }
    closeEncoder();
  }
  HRESULT process(IMediaSample* sample) override { return encode(sample); }
  HRESULT finish() override {
    const int r = avcodec_send_frame(context(), nullptr);
    if (r < 0) return encoderFailed("draining", r);
    return receivePackets();
  }

 private:
  // Codecs hold back at most a few dozen frames (libx264's look-ahead and threads).
  static constexpr std::size_t kMaxFrames = 64;

  static void copyText(const std::wstring& text, LPWSTR out, int* bytes) {
    if (bytes == nullptr) return;
    const int needed = static_cast<int>((text.size() + 1) * sizeof(wchar_t));
    if (out != nullptr && *bytes >= needed) std::memcpy(out, text.c_str(), static_cast<std::size_t>(needed));
    *bytes = needed;
  }

  CompressorSettings settingsNow() const {
    MutexLock lock(settingsMutex_);
    return settings_;
  }

  // Called while connecting (stopped): opens the encoder once to learn its header.
  HRESULT buildOutputType(const AM_MEDIA_TYPE& in) {
    InputFormat f;
    if (!describeInput(in, f)) return VFW_E_TYPE_NOT_ACCEPTED;
    HRESULT hr = S_OK;
    CodecContextPtr c = openEncoder(settingsNow(), f, hr);
    if (!c) return FAILED(hr) ? hr : E_FAIL;
    const int extra = c->extradata_size > 0 && c->extradata != nullptr ? c->extradata_size : 0;
    std::vector<BYTE> block(sizeof(VIDEOINFOHEADER) + static_cast<std::size_t>(extra));
    VIDEOINFOHEADER vih{};
    vih.AvgTimePerFrame = f.frameDuration;
    BITMAPINFOHEADER& bih = vih.bmiHeader;
    bih.biSize = static_cast<DWORD>(sizeof(BITMAPINFOHEADER) + static_cast<std::size_t>(extra));
    bih.biWidth = f.width;
    bih.biHeight = f.height;
    bih.biPlanes = 1;
    bih.biBitCount = static_cast<WORD>(c->bits_per_coded_sample > 0 ? c->bits_per_coded_sample : 24);
    bih.biCompression = entry_.fourcc;
    const LONG packet = maxPacketBytes(c->pix_fmt, f.width, f.height);
    bih.biSizeImage = static_cast<DWORD>(packet);
    std::memcpy(block.data(), &vih, sizeof vih);
    if (extra > 0) std::memcpy(block.data() + sizeof vih, c->extradata, static_cast<std::size_t>(extra));
    OwnedMediaType out;
    hr = out.setFormat(FORMAT_VideoInfo, block.data(), static_cast<ULONG>(block.size()));
    if (FAILED(hr)) return hr;
    out->majortype = MEDIATYPE_Video;
    out->subtype = MEDIASUBTYPE_YUY2;
    out->subtype.Data1 = entry_.fourcc;
    out->bFixedSizeSamples = FALSE;
    // Lossless coders and MJPEG code every frame alone.
    const bool intraOnly = entry_.scale == detail::QualityScale::Lossless || std::string(entry_.key) == "mjpeg";
    out->bTemporalCompression = intraOnly || c->gop_size == 1 ? FALSE : TRUE;
    out->lSampleSize = 0;
    outputType_ = std::move(out);
    inputFormat_ = f;
    packetBytes_ = packet;
    extradata_.assign(block.begin() + static_cast<std::ptrdiff_t>(sizeof vih), block.end());
    return S_OK;
  }

  HRESULT startEncoder() {
    HRESULT hr = S_OK;
    CodecContextPtr c = openEncoder(settingsNow(), inputFormat_, hr);
    if (!c) return FAILED(hr) ? hr : E_FAIL;
    // The connection carries the header; settings that change it must be made before connecting.
    const int extra = c->extradata != nullptr ? c->extradata_size : 0;
    if (static_cast<std::size_t>(extra) != extradata_.size() ||
        (extra > 0 && std::memcmp(c->extradata, extradata_.data(), extradata_.size()) != 0)) {
      diag::write(diag::Level::Error, kCategory, [&] {
        return std::string(entry_.encoder) + ": the settings changed the codec header after connecting; reconnect";
      });
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (!conversion_.prepare(entry_, inputFormat_.layout, inputFormat_.order, inputFormat_.width,
                             inputFormat_.height)) {
      return E_OUTOFMEMORY;
    }
    try {
      frames_.reserve(kMaxFrames);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    if ((c->codec->capabilities & AV_CODEC_CAP_DR1) != 0) {
      packetPoolBytes_ = static_cast<std::size_t>(packetBytes_) + AV_INPUT_BUFFER_PADDING_SIZE;
      packetPool_ = av_buffer_pool_init(packetPoolBytes_, nullptr);
      if (packetPool_ == nullptr) return E_OUTOFMEMORY;
      c->opaque = this;
      c->get_encode_buffer = &VideoCompressor::pooledPacketBuffer;
    }
    // Frame threads hold a frame each until they have coded it, and the next one is filled
    // meanwhile. The pool gets them all now: otherwise the first moment the threads fall
    // behind allocates them, in the middle of a run.
    const bool frameThreads = (c->active_thread_type & FF_THREAD_FRAME) != 0 && c->thread_count > 1;
    const std::size_t held = frameThreads ? static_cast<std::size_t>(c->thread_count) + 1 : 1;
    hr = startRun(std::move(c));
    if (FAILED(hr)) return hr;
    while (frames_.size() < std::min(held, kMaxFrames)) {
      if (newFrame() == nullptr) {
        closeEncoder();
        return E_OUTOFMEMORY;
      }
    }
    return S_OK;
  }

  void closeEncoder() noexcept {
    endRun();
    for (AVFrame*& f : frames_) av_frame_free(&f);
    frames_.clear();
    conversion_.release();
    // Buffers still out (none once the packet is freed) return the memory when released.
    av_buffer_pool_uninit(&packetPool_);
    packetPoolBytes_ = 0;
  }

  // get_encode_buffer for encoders that take the caller's packet buffers: packets up to the
  // output samples' size come from the pool, whose buffers are reused from packet to packet
  // (libavcodec's own reallocates a buffer each packet). Larger ones go to libavcodec's.
  static int pooledPacketBuffer(AVCodecContext* c, AVPacket* packet, int flags) {
    const auto* self = static_cast<const VideoCompressor*>(c->opaque);
    const std::size_t needed = static_cast<std::size_t>(packet->size) + AV_INPUT_BUFFER_PADDING_SIZE;
    if (needed > self->packetPoolBytes_) return avcodec_default_get_encode_buffer(c, packet, flags);
    packet->buf = av_buffer_pool_get(self->packetPool_);
    if (packet->buf == nullptr) return AVERROR(ENOMEM);
    packet->data = packet->buf->data;
    std::memset(packet->data + packet->size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return 0;
  }

  // A frame for the encoder's format and size, added to the pool; null when out of memory.
  AVFrame* newFrame() {
    AVFrame* f = av_frame_alloc();
    if (f == nullptr) return nullptr;
    f->format = context()->pix_fmt;
    f->width = context()->width;
    f->height = context()->height;
    if (av_frame_get_buffer(f, 0) < 0) {
      av_frame_free(&f);
      return nullptr;
    }
    frames_.push_back(f);
    return f;
  }

  // A frame the encoder no longer holds; a new one only while the pool fills up.
  AVFrame* freeFrame() {
    for (AVFrame* f : frames_) {
      if (av_frame_is_writable(f) != 0) return f;
    }
    if (frames_.size() < kMaxFrames) return newFrame();
    AVFrame* f = frames_[static_cast<std::size_t>(nextNumber()) % frames_.size()];
    return av_frame_make_writable(f) < 0 ? nullptr : f;
  }

  // Streaming thread (or the state change while nothing streams): frames_ and conversion_
  // are touched only there.
  HRESULT encode(IMediaSample* in) {
    BYTE* src = nullptr;
    HRESULT hr = in->GetPointer(&src);
    if (FAILED(hr)) return hr;
    // A short frame (a device that delivered less) is dropped.
    if (in->GetActualDataLength() < static_cast<LONG>(conversion_.inputBytes())) return S_OK;
    AVFrame* frame = freeFrame();
    if (frame == nullptr) return E_OUTOFMEMORY;
    conversion_.convert(src, frame);
    // A fixed quantiser is read from each frame.
    frame->quality = context()->global_quality;
    frame->pts = keepTimes(in);
    const int r = avcodec_send_frame(context(), frame);
    if (r < 0) return encoderFailed("encoding a frame", r);
    return receivePackets();
  }

  HRESULT receivePackets() {
    for (;;) {
      const int r = avcodec_receive_packet(context(), packet());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return S_OK;
      if (r < 0) return encoderFailed("receiving a packet", r);
      HRESULT hr = deliverPacket();
      av_packet_unref(packet());
      if (hr != S_OK) return hr;
    }
  }

  HRESULT deliverPacket() {
    ComPtr<IMediaSample> sample;
    BYTE* dst = nullptr;
    HRESULT hr = deliveryBuffer(sample, dst);
    if (FAILED(hr)) return hr;
    const AVPacket* p = packet();
    if (p->size > sample->GetSize()) return VFW_E_BUFFER_OVERFLOW;
    std::memcpy(dst, p->data, static_cast<std::size_t>(p->size));
    sample->SetActualDataLength(p->size);
    sample->SetSyncPoint((p->flags & AV_PKT_FLAG_KEY) != 0 ? TRUE : FALSE);
    restoreTimes(p->pts, sample.get());
    sample->SetDiscontinuity(keptDiscontinuity(p->pts) ? TRUE : FALSE);
    sample->SetMediaType(nullptr);
    return outputPin()->deliver(sample.get());
  }

  HRESULT encoderFailed(const char* what, int code) {
    diag::write(diag::Level::Error, kCategory,
                [&] { return std::string(entry_.encoder) + ": " + what + " failed: " + detail::avErrorText(code); });
    return E_FAIL;
  }

  const EncoderEntry& entry_;
  mutable Mutex settingsMutex_;
  CompressorSettings settings_ ORVEX_GUARDED_BY(settingsMutex_);

  // Connection (filter lock, stopped).
  OwnedMediaType outputType_;
  InputFormat inputFormat_{};
  LONG packetBytes_ = 0;
  std::vector<BYTE> extradata_;

  // Streaming.
  std::vector<AVFrame*> frames_;
  EncoderInput conversion_;
  // Set while stopped; the encoder's threads read them (get_encode_buffer).
  AVBufferPool* packetPool_ = nullptr;
  std::size_t packetPoolBytes_ = 0;
};

}  // namespace

HRESULT detail::createVideoCompressor(const EncoderEntry& entry, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  try {
    return makeComObject<VideoCompressor>(entry)->QueryInterface(riid, ppv);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace platform
