// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filters/MediaDemuxer.h"

#include "system/ErrnoText.h"

#include <platform/diagnostics.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace platform::detail {

namespace {

// The largest value a LONG holds; describe() refuses bigger frames so that its later casts to LONG
// and ULONG keep the value.
constexpr std::int64_t kMaxSampleBytes = 0x7FFFFFFF;
constexpr std::size_t kProbeBytes = 4096;

// The tag becomes the GUID's first field and the rest is the fixed tail that FOURCC subtypes
// share, so the tag YUY2 gives the same GUID as MEDIASUBTYPE_YUY2.
GUID fourccSubtype(std::uint32_t tag) {
  return GUID{tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

std::string avErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

// Expects a real errno: 0 would come out of the default case as success.
HRESULT hresultOfErrno(int error) {
  switch (error) {
    case ENOENT:
      return HRESULT_FILE_NOT_FOUND;
    case ENOTDIR:
      return HRESULT_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return E_ACCESSDENIED;
    case ENOMEM:
      return E_OUTOFMEMORY;
    default:
      return HRESULT_FROM_WIN32(static_cast<std::uint32_t>(error));
  }
}

// A failure of libavformat while reading packets.
HRESULT hresultOfReadError(int error) {
  if (error == AVERROR_INVALIDDATA) return VFW_E_INVALID_FILE_FORMAT;
  if (error == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
  // AVERROR negates an errno, so -13 (EACCES on Linux) ends as E_ACCESSDENIED. libavformat's own
  // codes are built from four-character tags and lie far below -4096; they fall through to E_FAIL.
  if (error < 0 && error > -4096) return hresultOfErrno(-error);  // an errno wrapped by AVERROR
  return E_FAIL;
}

// What the file's first bytes look like to libavformat: null when it knows no such format.
// Only for the reason of a failure: opening probes again, with the whole file.
const AVInputFormat* probe(const std::string& path, int fd) {
  // libavformat's probing may read past the data, so the padding after it has to exist and be
  // zero.
  std::uint8_t buffer[kProbeBytes + AVPROBE_PADDING_SIZE] = {};
  // pread leaves the descriptor's offset alone. A file shorter than the buffer is fine, since only
  // the bytes got are announced in buf_size.
  const ssize_t got = ::pread(fd, buffer, kProbeBytes, 0);
  if (got <= 0) return nullptr;
  AVProbeData data{};
  data.filename = path.c_str();
  data.buf = buffer;
  data.buf_size = static_cast<int>(got);
  // A match by the name's extension alone says nothing about the contents.
  int score = 0;
  // The 1 says the file is already open, which leaves out formats that do without an opened file
  // (AVFMT_NOFILE).
  const AVInputFormat* format = av_probe_input_format3(&data, 1, &score);
  return score > AVPROBE_SCORE_EXTENSION ? format : nullptr;
}

// The subtype of an uncompressed stream that carries no FOURCC (BI_RGB in AVI, raw video in
// other containers), from its pixel format; GUID_NULL when no subtype fits.
GUID rawSubtypeOf(AVPixelFormat format) {
  switch (format) {
    case AV_PIX_FMT_BGR24:
      return MEDIASUBTYPE_RGB24;
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_BGR0:
      // Both formats take four bytes a pixel in the order B, G, R; RGB32 gives the fourth byte no
      // meaning, so alpha is not announced.
      return MEDIASUBTYPE_RGB32;
    case AV_PIX_FMT_RGB565LE:
      return MEDIASUBTYPE_RGB565;
    case AV_PIX_FMT_RGB555LE:
      return MEDIASUBTYPE_RGB555;
    case AV_PIX_FMT_YUYV422:
      return MEDIASUBTYPE_YUY2;
    case AV_PIX_FMT_UYVY422:
      return MEDIASUBTYPE_UYVY;
    case AV_PIX_FMT_YUV420P:
      return MEDIASUBTYPE_I420;
    case AV_PIX_FMT_NV12:
      return MEDIASUBTYPE_NV12;
    case AV_PIX_FMT_GRAY8:
      return MEDIASUBTYPE_Y800;
    default:
      return GUID_NULL;
  }
}

// Picks the streams that get padded rows, a BI_RGB header and a row order told by the height's
// sign. These GUIDs are not made from a FOURCC, so a raw stream with a tag does not count as RGB.
bool isRgbSubtype(const GUID& subtype) {
  return subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_RGB32 || subtype == MEDIASUBTYPE_RGB565 ||
         subtype == MEDIASUBTYPE_RGB555;
}

// libavformat marks a bottom-up BI_RGB stream of an AVI file by "BottomUp" at the end of the
// extradata (it reports the height without its sign).
bool markedBottomUp(const AVCodecParameters& par) {
  // sizeof counts the terminating zero, so the last 9 bytes of the extradata are compared, zero
  // included.
  static constexpr char kMark[] = "BottomUp";
  return par.extradata != nullptr && par.extradata_size >= static_cast<int>(sizeof kMark) &&
         std::memcmp(par.extradata + par.extradata_size - sizeof kMark, kMark, sizeof kMark) == 0;
}

REFERENCE_TIME frameDurationOf(const AVStream& stream) {
  AVRational rate = stream.avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = stream.r_frame_rate;
  // 0 means unknown: describe() then leaves AvgTimePerFrame at 0 and takes the bit rate from the
  // container.
  if (rate.num <= 0 || rate.den <= 0) return 0;
  // Rounded down, as the platform writes a rate's frame duration (15 fps: 666666).
  return av_rescale_rnd(10000000, rate.den, rate.num, AV_ROUND_DOWN);
}

// The largest packet the index of `stream` lists; 0 without an index.
std::int64_t largestIndexedPacket(AVStream* stream) {
  std::int64_t largest = 0;
  const int count = avformat_index_get_entries_count(stream);
  for (int i = 0; i < count; ++i) {
    if (const AVIndexEntry* e = avformat_index_get_entry(stream, i)) largest = std::max<std::int64_t>(largest, e->size);
  }
  return largest;
}

// The stream's media type, or false with the reason in `why`.
bool describe(AVStream* stream, DemuxedStream& out, std::string& why) {
  // `out` is written only after the stream has passed the checks on its size, subtype and frame
  // bytes, so a refusal by one of them leaves it untouched.
  const AVCodecParameters& par = *stream->codecpar;
  // The code below relies on both being positive: the sign of biHeight can then stand for the row
  // order alone.
  if (par.width <= 0 || par.height <= 0) {
    why = "it has no picture size";
    return false;
  }
  const bool raw = par.codec_id == AV_CODEC_ID_RAWVIDEO;
  const auto format = static_cast<AVPixelFormat>(par.format);
  std::uint32_t tag = par.codec_tag;
  GUID subtype = GUID_NULL;
  WORD bits = 0;
  std::int64_t frameBytes = 0;
  if (raw) {
    // A FOURCC names the layout of the bytes exactly (YV12 and I420 share a pixel format).
    subtype = tag != 0 ? fourccSubtype(tag) : rawSubtypeOf(format);
    // Only a stream without a tag gets here, as the fixed tail keeps a FOURCC subtype from
    // equalling GUID_NULL.
    if (subtype == GUID_NULL) {
      const char* name = av_get_pix_fmt_name(format);
      why = std::string("no subtype fits its pixel format ") + (name != nullptr ? name : "(none)");
      return false;
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    bits = static_cast<WORD>(desc != nullptr ? av_get_bits_per_pixel(desc) : par.bits_per_coded_sample);
    // av_get_bits_per_pixel does not count padding bits, so BGR0 comes back as 24 although a pixel
    // takes 32; the row size below would be a quarter too small.
    if (subtype == MEDIASUBTYPE_RGB32) bits = 32;
    if (isRgbSubtype(subtype)) {
      tag = 0;  // BI_RGB; rows are padded to 4 bytes
      // Rounds the row up to whole 32-bit words. At 5 pixels of 24 bits: 120 + 31 = 151, / 32 = 4
      // words, * 4 = 16 bytes for 15 bytes of pixels. Widening first keeps the product from
      // overflowing an int.
      frameBytes = (static_cast<std::int64_t>(par.width) * bits + 31) / 32 * 4 * par.height;
    } else {
      // Alignment 1 means rows without padding: 640x480 in YUV420P gives 460800 bytes. A negative
      // result is an error and is caught by the check below.
      frameBytes = av_image_get_buffer_size(format, par.width, par.height, 1);
    }
    if (frameBytes <= 0 || bits == 0) {
      why = "the size of its frames is unknown";
      return false;
    }
  } else {
    if (tag == 0) {
      // Some containers give no tag; the codec is then looked up in the RIFF table, where H.264
      // has the tag H264. The list of tables must end with a null pointer, and a codec not in it
      // yields 0.
      const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
      tag = av_codec_get_tag(tables, par.codec_id);
    }
    if (tag == 0) {
      why = std::string("its codec ") + avcodec_get_name(par.codec_id) + " has no FOURCC";
      return false;
    }
    subtype = fourccSubtype(tag);
    bits = static_cast<WORD>(par.bits_per_coded_sample > 0 ? par.bits_per_coded_sample : 24);
    // The index knows the largest packet; without one (a cut file) an uncompressed frame's
    // size with room for headers is a safe bound for what a video codec produces.
    frameBytes = std::max(largestIndexedPacket(stream),
                          static_cast<std::int64_t>(par.width) * par.height * 3 + std::int64_t{65536});
  }
  // Checked before the narrowing casts below. A compressed stream of 30000x30000 has a bound above
  // 2700000000 and is refused here.
  if (frameBytes > kMaxSampleBytes) {
    why = "a frame would not fit in a sample";
    return false;
  }

  // Uncompressed RGB is bottom-up for a positive height; a top-down file says so by a
  // negative one. YUV is top-down whatever the sign.
  const bool topDownRgb = raw && isRgbSubtype(subtype) && !markedBottomUp(par);
  const REFERENCE_TIME interval = frameDurationOf(*stream);
  // Only compressed streams pass their extradata on, for the decoder. That of a raw stream, which
  // may hold the BottomUp mark, is used here and goes no further.
  const std::size_t extra =
      !raw && par.extradata != nullptr && par.extradata_size > 0 ? static_cast<std::size_t>(par.extradata_size) : 0;

  // The format block is the VIDEOINFOHEADER with the extradata right behind it, which works
  // because bmiHeader is the structure's last member.
  std::vector<BYTE> block(sizeof(VIDEOINFOHEADER) + extra);
  VIDEOINFOHEADER vih{};
  vih.rcSource = vih.rcTarget = RECT{0, 0, par.width, par.height};
  vih.AvgTimePerFrame = interval;
  // For raw video, bytes per frame * 8 bits * frames per second: 230400 bytes at an interval of
  // 666666 give 27648027. The cap on frameBytes keeps the product within 64 bits.
  const std::int64_t bitRate =
      raw && interval > 0 ? frameBytes * 8 * 10000000 / interval : static_cast<std::int64_t>(par.bit_rate);
  // A rate beyond 32 bits is held at the largest DWORD instead of wrapping: 3840x2160 RGB32 at 60
  // fps needs about 15.9 Gbit/s.
  vih.dwBitRate = static_cast<DWORD>(std::clamp<std::int64_t>(bitRate, 0, std::numeric_limits<DWORD>::max()));
  BITMAPINFOHEADER& bih = vih.bmiHeader;
  // Counts the extradata too, so a reader finds its length as biSize minus
  // sizeof(BITMAPINFOHEADER).
  bih.biSize = static_cast<DWORD>(sizeof(BITMAPINFOHEADER) + extra);
  bih.biWidth = par.width;
  bih.biHeight = topDownRgb ? -par.height : par.height;
  bih.biPlanes = 1;
  bih.biBitCount = bits;
  bih.biCompression = tag;
  bih.biSizeImage = raw ? static_cast<DWORD>(frameBytes) : 0;
  std::memcpy(block.data(), &vih, sizeof vih);
  if (extra > 0) std::memcpy(block.data() + sizeof vih, par.extradata, extra);

  const AVCodecDescriptor* codec = avcodec_descriptor_get(par.codec_id);
  OwnedMediaType& mt = out.type;
  mt.clear();
  mt->majortype = MEDIATYPE_Video;
  mt->subtype = subtype;
  mt->bFixedSizeSamples = raw ? TRUE : FALSE;
  // Only raw video and codecs whose frames are all coded on their own, such as Motion JPEG, are
  // announced as free of temporal compression. An unknown codec is taken to depend on earlier
  // frames.
  mt->bTemporalCompression = raw || (codec != nullptr && (codec->props & AV_CODEC_PROP_INTRA_ONLY)) ? FALSE : TRUE;
  // Compressed packets vary in size, so this and biSizeImage are both 0, and frameBytesOf() in the
  // sample grabber reads that as a type that does not say.
  mt->lSampleSize = raw ? static_cast<ULONG>(frameBytes) : 0;
  if (FAILED(mt.setFormat(FORMAT_VideoInfo, block.data(), static_cast<ULONG>(block.size())))) {
    why = "out of memory";
    return false;
  }
  out.index = stream->index;
  out.raw = raw;
  out.frameBytes = static_cast<LONG>(frameBytes);
  out.timeBaseNum = stream->time_base.num;
  out.timeBaseDen = stream->time_base.den;
  return true;
}

}  // namespace

// ---- DemuxedPacket --------------------------------------------------------------------------

DemuxedPacket::~DemuxedPacket() { av_packet_free(&packet_); }

// The source must give up its pointer, or both destructors would free the same packet.
DemuxedPacket::DemuxedPacket(DemuxedPacket&& other) noexcept : packet_(other.packet_) { other.packet_ = nullptr; }

DemuxedPacket& DemuxedPacket::operator=(DemuxedPacket&& other) noexcept {
  if (this != &other) {
    // Releases the packet held so far; av_packet_free accepts a null one. next() relies on this
    // when it empties the caller's packet.
    av_packet_free(&packet_);
    packet_ = other.packet_;
    other.packet_ = nullptr;
  }
  return *this;
}

// Points into the packet itself, so it holds only until this object is destroyed, moved from or
// assigned to.
const std::uint8_t* DemuxedPacket::data() const noexcept { return packet_ != nullptr ? packet_->data : nullptr; }
std::size_t DemuxedPacket::size() const noexcept {
  return packet_ != nullptr && packet_->size > 0 ? static_cast<std::size_t>(packet_->size) : 0;
}

bool DemuxedPacket::time(std::int64_t& pts) const noexcept {
  if (packet_ == nullptr) return false;
  // The decoding time serves when there is no presentation time. With neither, `pts` is left at
  // AV_NOPTS_VALUE and the result is false.
  pts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
  return pts != AV_NOPTS_VALUE;
}

std::int64_t DemuxedPacket::duration() const noexcept {
  return packet_ != nullptr && packet_->duration > 0 ? packet_->duration : 0;
}
bool DemuxedPacket::keyFrame() const noexcept { return packet_ != nullptr && (packet_->flags & AV_PKT_FLAG_KEY); }
bool DemuxedPacket::truncated() const noexcept { return packet_ != nullptr && (packet_->flags & AV_PKT_FLAG_CORRUPT); }

// ---- MediaDemuxer ---------------------------------------------------------------------------

MediaDemuxer::~MediaDemuxer() {
  {
    // The queues hold plain pointers, so packets that no pin fetched have to be freed by hand.
    MutexLock lock(mutex_);
    clearQueuesLocked();
  }
  // Does nothing when context_ is still null, as after an open() that failed in openContext().
  avformat_close_input(&context_);
}

// libavformat calls this during blocking work, and 1 tells it to give up. It reads an atomic
// because the thread that is reading already holds mutex_.
int MediaDemuxer::interrupted(void* self) {
  return static_cast<MediaDemuxer*>(self)->woken_.load(std::memory_order_acquire) ? 1 : 0;
}

HRESULT MediaDemuxer::open(const std::string& path, std::unique_ptr<MediaDemuxer>& demuxer, std::string& why) {
  demuxer.reset();
  // The file itself first: libavformat's own answers do not say whether a file is missing,
  // unreadable or just not a media file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // Saved at once, since building the text may change errno.
    const int error = errno;
    why = "cannot open it: " + errnoText(error);
    return hresultOfErrno(error);
  }
  struct stat info {};
  const bool statted = ::fstat(fd, &info) == 0;
  // Has to run before the descriptor is closed. The result only shapes the error text and code in
  // openContext().
  const AVInputFormat* probed = statted && S_ISREG(info.st_mode) && info.st_size > 0 ? probe(path, fd) : nullptr;
  ::close(fd);
  // Pipes and devices end here as well; O_NONBLOCK kept the open above from waiting for a pipe's
  // writer. `info` means something only if fstat succeeded, so that is tested first.
  if (!statted || !S_ISREG(info.st_mode)) {
    why = statted && S_ISDIR(info.st_mode) ? "it is a directory" : "it is not a regular file";
    return VFW_E_UNKNOWN_FILE_TYPE;
  }
  if (info.st_size == 0) {
    why = "it is empty";
    return VFW_E_UNKNOWN_FILE_TYPE;
  }

  // The constructor is private, hence no make_unique. From here on a return destroys `self`, which
  // closes the context.
  std::unique_ptr<MediaDemuxer> self(new (std::nothrow) MediaDemuxer());
  if (!self) {
    why = "out of memory";
    return E_OUTOFMEMORY;
  }
  self->path_ = path;
  if (HRESULT hr = self->openContext(probed, why); FAILED(hr)) return hr;
  AVFormatContext* context = self->context_;
  const std::string container = context->iformat != nullptr ? context->iformat->name : "";
  self->container_ = container == "avi" ? MEDIASUBTYPE_Avi : GUID_NULL;

  std::string refused;
  // Maps a libavformat index to a position in streams_. With audio at 0 and playable video at 1
  // and 2 it becomes {-1, 0, 1}; if stream 1 is refused, {-1, -1, 0}.
  self->slotOfIndex_.assign(context->nb_streams, -1);
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    AVStream* stream = context->streams[i];
    // Discarded unless accepted below, so libavformat can skip audio and refused streams. Cover
    // art is listed as a video stream too, but is a single attached picture.
    stream->discard = AVDISCARD_ALL;
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
      continue;
    DemuxedStream s;
    std::string reason;
    if (!describe(stream, s, reason)) {
      refused += (refused.empty() ? "" : "; ") + std::string("video stream ") + std::to_string(i) + ": " + reason;
      continue;
    }
    stream->discard = AVDISCARD_DEFAULT;
    self->slotOfIndex_[i] = static_cast<int>(self->streams_.size());
    self->streams_.push_back(std::move(s));
  }
  // Tested before streams_.empty(), which would also be true here and would report a damaged file
  // as one without video.
  if (context->nb_streams == 0) {
    why = std::string("it is a ") + container + " file without any stream (its headers are damaged)";
    return VFW_E_INVALID_FILE_FORMAT;
  }
  if (self->streams_.empty()) {
    why = refused.empty() ? "it has no video stream" : "no video stream can be played (" + refused + ")";
    return VFW_E_UNSUPPORTED_STREAM;
  }
  if (!refused.empty()) {
    diag::write(diag::Level::Warning, "filesource", [&] { return path + ": skipped " + refused; });
  }
  {
    MutexLock lock(self->mutex_);
    // Every accepted stream is wanted until select() says otherwise. Both vectors get one entry
    // per slot, which next() and select() count on when they index them.
    self->wanted_.assign(self->streams_.size(), true);
    self->queues_.resize(self->streams_.size());
  }
  demuxer = std::move(self);
  return S_OK;
}

HRESULT MediaDemuxer::openContext(const AVInputFormat* probed, std::string& why) {
  AVFormatContext* context = avformat_alloc_context();
  if (context == nullptr) {
    why = "out of memory";
    return E_OUTOFMEMORY;
  }
  // Set on a context allocated here, because avformat_open_input would otherwise make its own and
  // open the file without the callback.
  context->interrupt_callback.callback = &MediaDemuxer::interrupted;
  context->interrupt_callback.opaque = this;
  AVDictionary* options = nullptr;
  // Keeps a file that refers to other resources, such as a playlist, from making libavformat open
  // network protocols.
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  // "file:" keeps a name with a colon from being taken for another protocol.
  int rc = avformat_open_input(&context, ("file:" + path_).c_str(), nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) {  // libavformat has freed the context
    if (probed == nullptr) {
      why = "libavformat knows no format like it";
      return VFW_E_UNKNOWN_FILE_TYPE;
    }
    why = std::string("it is not a readable ") + probed->name + " file: " + avErrorText(rc);
    return rc == AVERROR(ENOMEM) ? E_OUTOFMEMORY : VFW_E_INVALID_FILE_FORMAT;
  }
  rc = avformat_find_stream_info(context, nullptr);
  if (rc < 0) {
    // Unlike a failed avformat_open_input, this failure leaves the context open.
    avformat_close_input(&context);
    why = std::string("its streams cannot be read: ") + avErrorText(rc);
    return rc == AVERROR(ENOMEM) ? E_OUTOFMEMORY : VFW_E_INVALID_FILE_FORMAT;
  }
  // The old context goes only once the new one is ready, so a failed reopening leaves context_ as
  // it was.
  avformat_close_input(&context_);
  context_ = context;
  return S_OK;
}

void MediaDemuxer::select(const std::vector<bool>& wanted) {
  MutexLock lock(mutex_);
  for (std::size_t slot = 0; slot < streams_.size(); ++slot) {
    // Slots beyond the end of `wanted` count as not wanted: {true} for three streams keeps only
    // the first.
    const bool take = slot < wanted.size() && wanted[slot];
    wanted_[slot] = take;
    // The flag lets libavformat skip the stream; readOneLocked() checks wanted_ as well, for
    // packets that come through all the same.
    context_->streams[streams_[slot].index]->discard = take ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
}

void MediaDemuxer::clearQueuesLocked() {
  for (auto& queue : queues_) {
    for (AVPacket* p : queue) av_packet_free(&p);
    queue.clear();
  }
}

HRESULT MediaDemuxer::rewind() {
  MutexLock lock(mutex_);
  // Cleared before the seek and the reopening, which the interrupt callback would otherwise abort.
  woken_.store(false, std::memory_order_release);
  clearQueuesLocked();
  ended_ = false;
  failure_ = S_OK;
  if (!dirty_) return S_OK;  // what the stream search read first is still buffered
  // Stream -1 counts time in AV_TIME_BASE units. The range from the minimum to 0 accepts a
  // position at or before time 0, never a later one.
  if (avformat_seek_file(context_, -1, std::numeric_limits<std::int64_t>::min(), 0, 0, 0) >= 0) {
    dirty_ = false;
    return S_OK;
  }
  // A file without an index (a recording that was cut short) cannot seek: it is opened
  // afresh, which finds the same streams.
  std::string why;
  const HRESULT hr = openContext(context_->iformat, why);
  if (FAILED(hr)) {
    diag::write(diag::Level::Warning, "filesource", [&] { return path_ + ": cannot read it again: " + why; });
    // dirty_ stays true here, so the next rewind() tries again instead of taking the file to be at
    // its start.
    return hr;
  }
  for (std::size_t slot = 0; slot < streams_.size(); ++slot) {
    if (static_cast<unsigned>(streams_[slot].index) >= context_->nb_streams) return VFW_E_INVALID_FILE_FORMAT;
  }
  // The new context has new stream objects with default flags, so the selection is applied again.
  // A stream index unknown at open() is discarded.
  for (unsigned i = 0; i < context_->nb_streams; ++i) {
    const int slot = i < slotOfIndex_.size() ? slotOfIndex_[i] : -1;
    context_->streams[i]->discard =
        slot >= 0 && wanted_[static_cast<std::size_t>(slot)] ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  dirty_ = false;
  return S_OK;
}

void MediaDemuxer::wake() {
  {
    MutexLock lock(mutex_);
    // Stored under the lock so that it cannot fall between next()'s test of woken_ and its wait,
    // where the notification would be lost.
    woken_.store(true, std::memory_order_release);
  }
  consumed_.notifyAll();
}

bool MediaDemuxer::mayReadLocked(std::size_t slot) const {
  // The next packet may belong to any wanted stream; one whose queue is full must be
  // drained by its own pin first.
  for (std::size_t other = 0; other < queues_.size(); ++other) {
    // With slot 0 asking and 64 packets waiting for slot 1, the answer is no. Unwanted streams do
    // not count, as nothing is queued for them; the asking slot is left out because next() comes
    // here with its queue empty. This bounds each queue at kMaxQueued.
    if (other != slot && wanted_[other] && queues_[other].size() >= kMaxQueued) return false;
  }
  return true;
}

HRESULT MediaDemuxer::readOneLocked() {
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) return E_OUTOFMEMORY;
  // Set before the read, since even a failed one may have moved the position.
  dirty_ = true;
  const int rc = av_read_frame(context_, packet);
  if (rc < 0) {
    av_packet_free(&packet);
    if (rc == AVERROR_EOF) {
      ended_ = true;
      return S_FALSE;
    }
    if (rc == AVERROR_EXIT && woken_.load(std::memory_order_acquire)) return VFW_E_WRONG_STATE;
    // Kept for the other slots too: next() returns it without reading again until rewind() clears
    // it.
    failure_ = hresultOfReadError(rc);
    diag::write(diag::Level::Warning, "filesource", [&] { return path_ + ": reading failed: " + avErrorText(rc); });
    return failure_;
  }
  // Some formats add streams while being read; an index beyond those seen at open() gets no slot
  // and its packet is dropped.
  const int slot = packet->stream_index >= 0 && static_cast<std::size_t>(packet->stream_index) < slotOfIndex_.size()
                       ? slotOfIndex_[static_cast<std::size_t>(packet->stream_index)]
                       : -1;
  if (slot < 0 || !wanted_[static_cast<std::size_t>(slot)]) {
    av_packet_free(&packet);
    // S_OK does not promise a packet for the asking slot; next() looks at its queue again and
    // reads on if need be.
    return S_OK;
  }
  // The queue owns the packet from here until next() wraps it or clearQueuesLocked() frees it.
  queues_[static_cast<std::size_t>(slot)].push_back(packet);
  return S_OK;
}

HRESULT MediaDemuxer::next(std::size_t slot, DemuxedPacket& packet) {
  // The caller's previous packet is released first, so on every failure `packet` is empty.
  packet = DemuxedPacket();
  if (slot >= streams_.size()) return E_INVALIDARG;
  MutexLock lock(mutex_);
  for (;;) {
    // Tested on each pass and before the queue, so after wake() not even waiting packets are
    // handed out.
    if (woken_.load(std::memory_order_acquire)) return VFW_E_WRONG_STATE;
    std::deque<AVPacket*>& queue = queues_[slot];
    // Comes before the tests of failure_ and ended_, so packets read ahead of an error or the end
    // still reach their pin.
    if (!queue.empty()) {
      packet = DemuxedPacket(queue.front());
      queue.pop_front();
      // Unlocked first so that the threads woken next do not run straight into a held lock.
      lock.unlock();
      consumed_.notifyAll();
      return S_OK;
    }
    if (FAILED(failure_)) return failure_;
    if (ended_) return S_FALSE;
    if (!mayReadLocked(slot)) {
      // Waiting gives up the lock, so everything may have changed and the loop starts over.
      consumed_.wait(lock);
      continue;
    }
    const HRESULT hr = readOneLocked();
    // S_FALSE also goes round again: ended_ is set by then and the next pass returns it.
    if (hr != S_OK && hr != S_FALSE) return hr;
  }
}

}  // namespace platform::detail
