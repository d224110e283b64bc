// SPDX-License-Identifier: LGPL-2.1-or-later
// AVI multiplexer (CLSID_AviDest): video inputs, one stream each, into one AVI byte stream.
//
// libavformat's AVI muxer composes the file (headers, chunks, idx1, and the OpenDML RIFF-AVIX
// parts with their super indexes beyond 1 GB). Its I/O context writes nowhere itself: every
// write becomes a sample on the output pin whose times are the byte range it covers, and
// every seek only moves the position of the next one. The file writer behind it puts the
// bytes at that position.
//
// Zero copy: the output samples lend the bytes libavformat hands to the I/O context (the
// frame's own buffer for a frame's payload) for the duration of the downstream Receive; the
// file writer writes them before it returns. A filter that keeps an output sample after
// Receive must copy its bytes.
//
// The header is written going to Paused, the trailer (index, sizes) when every connected input
// reached end of stream or going to Stopped, whichever comes first. Going to Stopped happens
// before the file writer stops (the graph stops upstream filters first), so the trailer
// reaches the file. Between the two, each frame reaches the file writer when it is written
// (INTERLEAVE_NONE, CAPTURE, FULL) or at the latest after the interleave interval of stream
// time (INTERLEAVE_NONE_BUFFERED), so a file cut by a crash keeps every frame written
// before that: libavformat's AVI reader finds the frames without the index.
#include <platform/base/BaseFilter.h>
#include <platform/base/BaseInputPin.h>
#include <platform/base/BaseOutputPin.h>
#include <platform/base/MemoryAllocator.h>
#include <platform/base/OwnedMediaType.h>
#include <platform/boundary.h>
#include <platform/devenum.h>
#include <platform/diagnostics.h>
#include <platform/graph.h>
#include <platform/media.h>
#include <platform/recording.h>

#include "filters/StockClasses.h"

#include <platform/sync.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

namespace platform {

namespace {

constexpr int kInputCount = 2;
// libavformat's own buffer: the small writes between frames in the direct modes; every
// write in the buffered mode.
constexpr int kDirectBuffer = 64 * 1024;
constexpr int kGatheredBuffer = 4 * 1024 * 1024;
constexpr REFERENCE_TIME kDefaultInterleave = 5'000'000;  // 0.5 s

std::string avText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

// The stream's tick for a frame duration in 100 ns: frame durations are rounded to 100 ns
// (333333 for 30 a second), so a rate within 0.01 % of n or of n * 1000 / 1001 frames a
// second is taken to be that rate.
AVRational frameTick(REFERENCE_TIME duration) {
  const double rate = 1e7 / static_cast<double>(duration);
  for (const double scale : {1.0, 1.001}) {
    const double n = std::round(rate * scale);
    if (n >= 1 && std::abs(rate * scale - n) < rate * 1e-4)
      return scale == 1.0 ? AVRational{1, static_cast<int>(n)} : AVRational{1001, static_cast<int>(n) * 1000};
  }
  int num = 0;
  int den = 0;
  av_reduce(&num, &den, duration, 10'000'000, INT32_MAX);
  return AVRational{num, den};
}

// Samples without buffers of their own: each is pointed at the bytes it carries.
class LendingAllocator final : public MemoryAllocator {
 protected:
  HRESULT allocateBuffers(const ALLOCATOR_PROPERTIES& props) override ORVEX_NO_THREAD_SAFETY_ANALYSIS {
    for (LONG i = 0; i < props.cBuffers; ++i) addSample(nullptr, 0);
    return S_OK;
  }
  void freeBuffers() override ORVEX_NO_THREAD_SAFETY_ANALYSIS {}
};

class AviMultiplexer final : public ComExtend<BaseFilter, IConfigInterleaving> {
 public:
  AviMultiplexer()
      : ComExtend(CLSID_AviDest), inputs_{{Input(this, 0, L"Input 01"), Input(this, 1, L"Input 02")}}, output_(this) {
    for (Input& in : inputs_) addPin(&in);
    addPin(&output_);
  }
  ~AviMultiplexer() override {
    MutexLock lock(muxMutex_);
    closeMuxer();
  }

  HRESULT put_Mode(InterleavingMode mode) override {
    if (mode < INTERLEAVE_NONE || mode > INTERLEAVE_NONE_BUFFERED) return E_INVALIDARG;
    RecursiveLock lock(filterLock());
    if (!isStopped()) return VFW_E_NOT_STOPPED;
    mode_ = mode;
    return S_OK;
  }
  HRESULT get_Mode(InterleavingMode* mode) override {
    if (mode == nullptr) return E_POINTER;
    RecursiveLock lock(filterLock());
    *mode = mode_;
    return S_OK;
  }
  HRESULT put_Interleaving(const REFERENCE_TIME* interleave, const REFERENCE_TIME* preroll) override {
    if ((interleave != nullptr && *interleave <= 0) || (preroll != nullptr && *preroll < 0)) return E_INVALIDARG;
    RecursiveLock lock(filterLock());
    if (interleave != nullptr) interleave_ = *interleave;
    if (preroll != nullptr) preroll_ = *preroll;
    return S_OK;
  }
  HRESULT get_Interleaving(REFERENCE_TIME* interleave, REFERENCE_TIME* preroll) override {
    if (interleave == nullptr || preroll == nullptr) return E_POINTER;
    RecursiveLock lock(filterLock());
    *interleave = interleave_;
    *preroll = preroll_;
    return S_OK;
  }

 protected:
  HRESULT onStateChange(FILTER_STATE from, FILTER_STATE to) override {
    if (from == State_Stopped && to == State_Paused) return openMuxer();
    if (to == State_Stopped) {
      MutexLock lock(muxMutex_);
      finish();
      closeMuxer();
    }
    return S_OK;
  }

 private:
  class Input final : public BaseInputPin {
   public:
    Input(AviMultiplexer* owner, int index, const wchar_t* name)
        : BaseInputPin(owner, name), owner_(owner), index_(index) {}
    int index() const { return index_; }

   protected:
    HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override {
      const BITMAPINFOHEADER* bih = bitmapHeaderOf(mt);
      if (mt.majortype != MEDIATYPE_Video || bih == nullptr || bih->biWidth <= 0 || bih->biHeight == 0)
        return VFW_E_TYPE_NOT_ACCEPTED;
      return S_OK;
    }
    HRESULT receive(IMediaSample* sample) override { return owner_->writeFrame(index_, sample); }
    HRESULT endOfStream() override { return owner_->inputEnded(); }

   private:
    AviMultiplexer* owner_;
    int index_;
  };

  class Output final : public BaseOutputPin {
   public:
    explicit Output(AviMultiplexer* owner) : BaseOutputPin(owner, L"AVI Out") {}

   protected:
    HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override {
      return mt.majortype == MEDIATYPE_Stream && (mt.subtype == MEDIASUBTYPE_Avi || mt.subtype == GUID_NULL)
                 ? S_OK
                 : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT getMediaType(ULONG position, OwnedMediaType& mt) override {
      if (position > 0) return S_FALSE;
      mt->majortype = MEDIATYPE_Stream;
      mt->subtype = MEDIASUBTYPE_Avi;
      mt->formattype = FORMAT_None;
      mt->bFixedSizeSamples = FALSE;
      mt->lSampleSize = 1;
      return S_OK;
    }
    HRESULT decideAllocator(IMemInputPin* input, ComPtr<IMemAllocator>& allocator) override try {
      ComPtr<LendingAllocator> lending = makeComObject<LendingAllocator>();
      ALLOCATOR_PROPERTIES props{2, 1, 1, 0};
      ALLOCATOR_PROPERTIES actual{};
      HRESULT hr = lending->SetProperties(&props, &actual);
      if (SUCCEEDED(hr)) hr = input->NotifyAllocator(lending.get(), TRUE);
      if (FAILED(hr)) return hr;
      allocator = ComPtr<IMemAllocator>(lending.get());
      return S_OK;
    }
    ORVEX_CATCH_HRESULT
  };

  struct Track {
    AVStream* stream = nullptr;
    int input = -1;
    REFERENCE_TIME frameDuration = 0;
    bool timed = false;  // the first time stamp was seen
    REFERENCE_TIME firstStart = 0;
    int64_t lastPts = -1;
    bool ended = false;
  };

  static int writeBytes(void* opaque, uint8_t* buffer, int size) ORVEX_NO_THREAD_SAFETY_ANALYSIS {
    return static_cast<AviMultiplexer*>(opaque)->deliverBytes(buffer, size);
  }
  static int64_t seekBytes(void* opaque, int64_t offset, int whence) ORVEX_NO_THREAD_SAFETY_ANALYSIS {
    return static_cast<AviMultiplexer*>(opaque)->moveTo(offset, whence);
  }

  // Under the filter lock, going to Paused.
  HRESULT openMuxer() {
    MutexLock lock(muxMutex_);
    closeMuxer();
    bool anyInput = false;
    for (const Input& in : inputs_) anyInput = anyInput || in.isConnected();
    if (!anyInput) return S_OK;  // nothing to record
    if (!output_.isConnected()) return VFW_E_NOT_CONNECTED;

    runMode_ = mode_;
    runInterleave_ = interleave_;
    AVFormatContext* context = nullptr;
    int err = avformat_alloc_output_context2(&context, nullptr, "avi", nullptr);
    if (err < 0 || context == nullptr) return fail("cannot make the AVI muxer", err, E_OUTOFMEMORY);
    context_ = context;
    trackCount_ = 0;
    for (const Input& in : inputs_) {
      if (!in.isConnected()) continue;
      HRESULT hr = addTrack(in);
      if (FAILED(hr)) {
        closeMuxer();
        return hr;
      }
    }
    const bool gathered = runMode_ == INTERLEAVE_NONE_BUFFERED;
    const int bufferSize = gathered ? kGatheredBuffer : kDirectBuffer;
    auto* buffer = static_cast<unsigned char*>(av_malloc(static_cast<std::size_t>(bufferSize)));
    if (buffer == nullptr) {
      closeMuxer();
      return E_OUTOFMEMORY;
    }
    io_ = avio_alloc_context(buffer, bufferSize, 1, this, nullptr, &AviMultiplexer::writeBytes,
                             &AviMultiplexer::seekBytes);
    if (io_ == nullptr) {
      av_free(buffer);
      closeMuxer();
      return E_OUTOFMEMORY;
    }
    io_->seekable = AVIO_SEEKABLE_NORMAL;
    io_->direct = gathered ? 0 : 1;  // a frame's payload goes out from its own buffer
    context_->pb = io_;
    context_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // libavformat would flush after every frame by itself; the buffered mode flushes at its
    // interval instead.
    context_->flush_packets = gathered ? 0 : 1;
    packet_ = av_packet_alloc();
    if (packet_ == nullptr) {
      closeMuxer();
      return E_OUTOFMEMORY;
    }
    position_ = 0;
    end_ = 0;
    downstream_ = S_OK;
    lastFlush_ = 0;
    finished_ = false;
    // The platform's BI_RGB frames are bottom-up for a positive height: the file has to say
    // so (libavformat writes RGB as top-down unless told), or players show them upside down.
    bool topDownRgb = false;
    for (const Input& in : inputs_) {
      const BITMAPINFOHEADER* bih = in.isConnected() ? bitmapHeaderOf(in.mediaType()) : nullptr;
      if (bih != nullptr && (bih->biCompression == 0 || bih->biCompression == 3) && bih->biHeight < 0)
        topDownRgb = true;
    }
    AVDictionary* options = nullptr;
    if (!topDownRgb) av_dict_set(&options, "flipped_raw_rgb", "1", 0);
    err = avformat_write_header(context_, &options);
    av_dict_free(&options);
    if (err >= 0) avio_flush(io_);
    if (err < 0 || FAILED(downstream_)) {
      const HRESULT hr = FAILED(downstream_) ? downstream_ : fail("cannot write the AVI header", err, E_FAIL);
      closeMuxer();
      return hr;
    }
    const int streams = trackCount_;
    const int mode = runMode_;
    diag::write(diag::Level::Debug, "avi", [&] {
      return "header written, " + std::to_string(streams) + " stream(s), mode " + std::to_string(mode);
    });
    return S_OK;
  }

  HRESULT addTrack(const Input& in) ORVEX_REQUIRES(muxMutex_) {
    const AM_MEDIA_TYPE& mt = in.mediaType();
    const BITMAPINFOHEADER* bih = bitmapHeaderOf(mt);
    AVStream* stream = avformat_new_stream(context_, nullptr);
    if (stream == nullptr || bih == nullptr) return E_OUTOFMEMORY;
    AVCodecParameters* par = stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->width = bih->biWidth;
    par->height = std::abs(bih->biHeight);
    par->bits_per_coded_sample = bih->biBitCount;
    // A codec header (HuffYUV's tables, FFV1's parameters) follows the bitmap header; the
    // stream format chunk must carry it.
    const std::size_t headerAt = reinterpret_cast<const BYTE*>(bih) - mt.pbFormat;
    if (bih->biSize > sizeof(BITMAPINFOHEADER) && headerAt + bih->biSize <= mt.cbFormat) {
      const std::size_t extra = bih->biSize - sizeof(BITMAPINFOHEADER);
      par->extradata = static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
      if (par->extradata == nullptr) return E_OUTOFMEMORY;
      std::memcpy(par->extradata, mt.pbFormat + headerAt + sizeof(BITMAPINFOHEADER), extra);
      par->extradata_size = static_cast<int>(extra);
    }
    const uint32_t fourcc = bih->biCompression;
    if (fourcc == 0 || fourcc == 3) {  // BI_RGB, BI_BITFIELDS: a bottom-up DIB
      par->codec_id = AV_CODEC_ID_RAWVIDEO;
      par->codec_tag = 0;
    } else {
      par->codec_tag = fourcc;
      par->codec_id =
          av_codec_get_id(std::array<const AVCodecTag*, 2>{avformat_get_riff_video_tags(), nullptr}.data(), fourcc);
      if (par->codec_id == AV_CODEC_ID_NONE) par->codec_id = AV_CODEC_ID_RAWVIDEO;
    }
    REFERENCE_TIME duration = frameDurationOf(mt);
    if (duration <= 0) duration = 333333;  // no rate given: 30 frames a second
    const AVRational tick = frameTick(duration);
    const int num = tick.num;
    const int den = tick.den;
    stream->time_base = AVRational{num, den};
    stream->avg_frame_rate = AVRational{den, num};
    par->bit_rate = static_cast<int64_t>(bih->biSizeImage) * 8 * den / std::max(num, 1);
    Track& track = tracks_[trackCount_++];
    track = Track{};
    track.stream = stream;
    track.input = in.index();
    track.frameDuration = duration;
    return S_OK;
  }

  // Writes the trailer once (index, sizes); true when it reached downstream.
  void finish() ORVEX_REQUIRES(muxMutex_) {
    if (context_ == nullptr || finished_) return;
    finished_ = true;
    const int err = av_write_trailer(context_);
    if (err >= 0) avio_flush(io_);
    if (err < 0 || FAILED(downstream_) || downstream_ == S_FALSE) {
      diag::write(diag::Level::Warning, "avi", [&] {
        return "the trailer did not reach the file (" + (err < 0 ? avText(err) : std::string("downstream refused")) +
               "); the frames stay readable without it";
      });
    } else {
      const int64_t bytes = end_;
      diag::write(diag::Level::Debug, "avi", [&] { return "trailer written, " + std::to_string(bytes) + " bytes"; });
    }
  }

  void closeMuxer() ORVEX_REQUIRES(muxMutex_) {
    if (io_ != nullptr) {
      av_freep(&io_->buffer);
      avio_context_free(&io_);
    }
    if (context_ != nullptr) {
      avformat_free_context(context_);
      context_ = nullptr;
    }
    av_packet_free(&packet_);
    trackCount_ = 0;
  }

  Track* trackOf(int input) ORVEX_REQUIRES(muxMutex_) {
    for (int i = 0; i < trackCount_; ++i)
      if (tracks_[i].input == input) return &tracks_[i];
    return nullptr;
  }

  // Streaming thread of input `input`.
  HRESULT writeFrame(int input, IMediaSample* sample) {
    MutexLock lock(muxMutex_);
    if (context_ == nullptr || finished_) return S_FALSE;
    if (downstream_ != S_OK) return FAILED(downstream_) ? downstream_ : S_FALSE;
    Track* track = trackOf(input);
    if (track == nullptr) return S_FALSE;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG length = sample->GetActualDataLength();

    // The frame's place in the stream comes from its start time, so a dropped frame leaves a
    // gap (libavformat fills it with an empty chunk) instead of moving later frames forward.
    int64_t pts = track->lastPts + 1;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    if (SUCCEEDED(sample->GetTime(&start, &end))) {
      if (!track->timed) {
        track->timed = true;
        track->firstStart = start;
      }
      const REFERENCE_TIME since = start - track->firstStart;
      pts = since <= 0 ? 0 : (since + track->frameDuration / 2) / track->frameDuration;
      if (pts <= track->lastPts) pts = track->lastPts + 1;
    }
    track->lastPts = pts;

    packet_->data = data;
    packet_->size = length;
    packet_->pts = pts;
    packet_->dts = pts;
    packet_->duration = 1;
    packet_->stream_index = track->stream->index;
    packet_->flags = sample->IsSyncPoint() == S_OK ? AV_PKT_FLAG_KEY : 0;
    const int err =
        runMode_ == INTERLEAVE_FULL ? av_interleaved_write_frame(context_, packet_) : av_write_frame(context_, packet_);
    packet_->data = nullptr;
    packet_->size = 0;
    if (downstream_ != S_OK) return FAILED(downstream_) ? downstream_ : S_FALSE;
    if (err < 0) return fail("cannot write a frame", err, E_FAIL);

    if (runMode_ == INTERLEAVE_NONE_BUFFERED) {
      // Gathered frames wait at most the interleave interval of stream time.
      const REFERENCE_TIME now = pts * track->frameDuration;
      if (now - lastFlush_ >= runInterleave_) {
        avio_flush(io_);
        lastFlush_ = now;
      }
    }
    return downstream_ == S_OK ? S_OK : (FAILED(downstream_) ? downstream_ : S_FALSE);
  }

  HRESULT inputEnded() {
    bool all = true;
    {
      MutexLock lock(muxMutex_);
      for (const Input& in : inputs_) {
        if (!in.isConnected()) continue;
        if (Track* track = trackOf(in.index()); track != nullptr && !track->ended && in.atEndOfStream())
          track->ended = true;
      }
      for (int i = 0; i < trackCount_; ++i) all = all && tracks_[i].ended;
      if (!all) return S_OK;
      finish();
    }
    return output_.deliverEndOfStream();
  }

  // libavformat's write: one sample at the current position.
  int deliverBytes(uint8_t* buffer, int size) ORVEX_REQUIRES(muxMutex_) {
    if (downstream_ != S_OK) return AVERROR(EIO);
    IMediaSample* raw = nullptr;
    HRESULT hr = output_.getDeliveryBuffer(&raw, nullptr, nullptr, 0);
    if (FAILED(hr) || raw == nullptr) {
      downstream_ = FAILED(hr) ? hr : E_UNEXPECTED;
      return AVERROR(EIO);
    }
    ComPtr<IMediaSample> sample = ComPtr<IMediaSample>::adopt(raw);
    static_cast<MediaSample*>(raw)->setBuffer(buffer, size);
    REFERENCE_TIME start = position_;
    REFERENCE_TIME end = position_ + size;
    raw->SetTime(&start, &end);
    hr = output_.deliver(raw);
    if (hr != S_OK) {
      downstream_ = hr;
      const int64_t at = position_;
      diag::write(diag::Level::Warning, "avi",
                  [&] { return "downstream took no more bytes at " + std::to_string(at) + " (0x" + hexOf(hr) + ")"; });
      return AVERROR(EIO);
    }
    position_ += size;
    end_ = std::max(end_, position_);
    return size;
  }

  int64_t moveTo(int64_t offset, int whence) ORVEX_REQUIRES(muxMutex_) {
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        return end_;
      case SEEK_SET:
        break;
      case SEEK_CUR:
        offset += position_;
        break;
      case SEEK_END:
        offset += end_;
        break;
      default:
        return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    position_ = offset;
    return position_;
  }

  static std::string hexOf(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
    return text;
  }

  HRESULT fail(const char* what, int err, HRESULT hr) {
    diag::write(diag::Level::Error, "avi", [&] { return std::string(what) + ": " + avText(err); });
    return hr;
  }

  std::array<Input, kInputCount> inputs_;
  Output output_;

  // Configuration, under the filter lock.
  InterleavingMode mode_ = INTERLEAVE_NONE;
  REFERENCE_TIME interleave_ = kDefaultInterleave;
  REFERENCE_TIME preroll_ = 0;

  // The muxer of this run: made going to Paused, used by the inputs' streaming threads.
  Mutex muxMutex_;
  InterleavingMode runMode_ ORVEX_GUARDED_BY(muxMutex_) = INTERLEAVE_NONE;
  REFERENCE_TIME runInterleave_ ORVEX_GUARDED_BY(muxMutex_) = kDefaultInterleave;
  AVFormatContext* context_ ORVEX_GUARDED_BY(muxMutex_) = nullptr;
  AVIOContext* io_ ORVEX_GUARDED_BY(muxMutex_) = nullptr;
  AVPacket* packet_ ORVEX_GUARDED_BY(muxMutex_) = nullptr;
  std::array<Track, kInputCount> tracks_ ORVEX_GUARDED_BY(muxMutex_){};
  int trackCount_ ORVEX_GUARDED_BY(muxMutex_) = 0;
  int64_t position_ ORVEX_GUARDED_BY(muxMutex_) = 0;  // where the next write goes
  int64_t end_ ORVEX_GUARDED_BY(muxMutex_) = 0;       // the end of the bytes written
  HRESULT downstream_ ORVEX_GUARDED_BY(muxMutex_) = S_OK;
  REFERENCE_TIME lastFlush_ ORVEX_GUARDED_BY(muxMutex_) = 0;
  bool finished_ ORVEX_GUARDED_BY(muxMutex_) = false;
};

}  // namespace

detail::BuiltinClass detail::aviMultiplexerClass() {
  RegisteredPin in;
  in.mediaTypes = {{MEDIATYPE_Video, GUID_NULL}};
  RegisteredPin out;
  out.output = true;
  out.mediaTypes = {{MEDIATYPE_Stream, MEDIASUBTYPE_Avi}};
  return {CLSID_AviDest, L"AVI Mux", engineFactory<AviMultiplexer>(), &CLSID_LegacyAmFilterCategory,
          FilterData{MERIT_DO_NOT_USE, {in, out}}};
}

}  // namespace platform
