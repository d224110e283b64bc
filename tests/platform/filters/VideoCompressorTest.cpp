// SPDX-License-Identifier: LGPL-2.1-or-later
// The video compressors: the category, real frames through source -> compressor -> sink
// written to an AVI (libavformat) and decoded back by the ffmpeg program, key frames,
// quality and key-frame control, the settings byte string, and a steady stream that
// allocates nothing.
#include "AllocationCount.h"
#include "GraphHarness.h"

#include <platform/com.h>
#include <platform/compression.h>
#include <platform/devenum.h>
#include <platform/graph.h>
#include <platform/recording.h>
#include <platform/registry.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

using orvex_test::Chain;
using orvex_test::SinkOptions;
using orvex_test::SourceOptions;
using orvex_test::TestSink;
using orvex_test::TestSource;
using platform::ComPtr;
using platform::OwnedMediaType;

// Encodes generated frames with the registered video compressors and checks the result by decoding
// it again, either with the ffmpeg program or with the platform's own decoder. Frames go from a
// test source through the compressor into a sink that copies the packets; writeAvi wraps those
// packets into a file, decodeWithFfmpeg turns the file into raw bytes, and expectDecodedAs
// compares them with the source. Further tests cover key frames, quality, the dialogs, the
// settings string, what a stop brings out, and allocations per frame. Callbacks run on the
// streaming thread, so what they collect is guarded by a mutex or held in atomics.
constexpr LONG kWidth = 96;
constexpr LONG kHeight = 64;

struct Codec {
  const char* key;
  DWORD fourcc;
  AVCodecID id;
  // Decides whether decoded frames must equal the source byte for byte or merely come close to it.
  bool lossless;
};

const Codec kCodecs[] = {
    {"mjpeg", MAKEFOURCC('M', 'J', 'P', 'G'), AV_CODEC_ID_MJPEG, false},
    {"ffv1", MAKEFOURCC('F', 'F', 'V', '1'), AV_CODEC_ID_FFV1, true},
    {"huffyuv", MAKEFOURCC('H', 'F', 'Y', 'U'), AV_CODEC_ID_HUFFYUV, true},
    {"mpeg4", MAKEFOURCC('F', 'M', 'P', '4'), AV_CODEC_ID_MPEG4, false},
    {"h264", MAKEFOURCC('H', '2', '6', '4'), AV_CODEC_ID_H264, false},
};

// The first character sits in the lowest byte: for 'MJPG' the shift by 0 gives 'M' and the shift
// by 24 gives 'G'.
std::string fourccText(DWORD f) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((f >> (8 * i)) & 0xFF));
  return s;
}

// Subtypes made from a FOURCC share all GUID fields but Data1, so any such subtype can serve as
// the template.
GUID fourccSubtype(DWORD fourcc) {
  GUID g = MEDIASUBTYPE_YUY2;
  g.Data1 = fourcc;
  return g;
}

// The compressor of the category entry whose FOURCC is `fourcc` (null when it is not listed).
ComPtr<IBaseFilter> compressor(DWORD fourcc) {
  for (const platform::CategoryEntry& e : platform::categoryEntries(CLSID_VideoCompressorCategory)) {
    const auto it = e.properties.find(L"FccHandler");
    // Entries without a FOURCC cannot be matched and are passed over.
    if (it == e.properties.end()) continue;
    const std::wstring& text = std::get<std::wstring>(it->second);
    if (std::string(text.begin(), text.end()) != fourccText(fourcc)) continue;
    ComPtr<IMoniker> moniker;
    // The compressors share one class ID, so creating the class would not tell which codec is
    // meant; binding the moniker of the entry does.
    if (FAILED(platform::createEntryMoniker(CLSID_VideoCompressorCategory, e, moniker.put()))) return {};
    ComPtr<IBaseFilter> filter;
    if (FAILED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.putVoid()))) return {};
    return filter;
  }
  return {};
}

template <class I>
ComPtr<I> query(IBaseFilter* filter, REFIID iid) {
  ComPtr<I> itf;
  EXPECT_EQ(filter->QueryInterface(iid, itf.putVoid()), S_OK);
  return itf;
}

// ---- Source frames ----------------------------------------------------------------------
// A moving pattern in limited-range YUY2: every frame differs and every row and column too.
std::vector<BYTE> yuy2Frame(int frame) {
  std::vector<BYTE> f(static_cast<std::size_t>(kWidth) * kHeight * 2);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Two bytes per pixel: luma, then a chroma byte that is U in even columns and V in odd ones.
      BYTE* p = &f[(static_cast<std::size_t>(y) * kWidth + x) * 2];
      // Stays within 16 to 235. For x = 1, y = 2, frame = 3 it is 16 + (2 + 6 + 15) % 220 = 39.
      p[0] = static_cast<BYTE>(16 + (x * 2 + y * 3 + frame * 5) % 220);
      // Stays within 16 to 239. The same pixel lies in an odd column and gets 16 + (8 + 9) % 224 =
      // 33.
      p[1] = static_cast<BYTE>(x % 2 == 0 ? 16 + (x * 3 + frame * 7) % 224 : 16 + (y * 4 + frame * 3) % 224);
    }
  }
  return f;
}

// A bottom-up RGB32 frame (alpha 0, as cameras deliver it).
std::vector<BYTE> rgb32Frame(int frame) {
  std::vector<BYTE> f(static_cast<std::size_t>(kWidth) * kHeight * 4);
  for (std::size_t i = 0; i < f.size(); ++i) {
    // A row is 384 bytes, and 384 * 7 leaves 128 modulo 256, so neighbouring rows differ by 128 in
    // each colour byte. Rows y and 63 - y have opposite parity and differ likewise, which means
    // that a picture left upside down does not compare equal.
    f[i] = i % 4 == 3 ? 0 : static_cast<BYTE>((i * 7 + static_cast<std::size_t>(frame) * 13) % 256);
  }
  return f;
}

OwnedMediaType rgb32Type() { return orvex_test::videoType(MEDIASUBTYPE_RGB32, kWidth, kHeight); }
OwnedMediaType yuy2Type() { return orvex_test::videoType(MEDIASUBTYPE_YUY2, kWidth, kHeight); }

// ---- What the sink received -------------------------------------------------------------
struct Packet {
  std::vector<BYTE> data;
  bool key;
  // In units of 100 nanoseconds.
  REFERENCE_TIME start;
};

// The connection type is kept with the packets because the codec's extradata follows the
// VIDEOINFOHEADER in its format block, and the packets alone may not be decodable without it.
struct Encoded {
  OwnedMediaType type;
  std::vector<Packet> packets;
  std::size_t bytes() const {
    std::size_t n = 0;
    for (const Packet& p : packets) n += p.data.size();
    return n;
  }
};

// A source that plays `frames` of `type` once, stamped a frame period apart when `timed`.
SourceOptions playing(const std::vector<std::vector<BYTE>>& frames, OwnedMediaType type, bool timed) {
  SourceOptions so;
  so.frames = static_cast<int>(frames.size());
  so.offered.push_back(std::move(type));
  // The frames are captured by reference, so the caller's vector has to outlive the source built
  // from these options.
  so.fill = [&frames, timed](IMediaSample* sample, int frame) {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const auto& f = frames[static_cast<std::size_t>(frame)];
    std::memcpy(data, f.data(), f.size());
    if (timed) {
      // 333333 units of 100 ns are about a thirtieth of a second: frame 2 runs from 666666 to
      // 999999, and each frame starts where the one before it ends.
      REFERENCE_TIME start = frame * 333333LL, end = start + 333333;
      sample->SetTime(&start, &end);
    }
    return sample->SetActualDataLength(static_cast<LONG>(f.size()));
  };
  return so;
}

// Plays `frames` of `type` through `filter` into a sink taking `fourcc`.
Encoded encode(ComPtr<IBaseFilter> filter, DWORD fourcc, OwnedMediaType type, std::vector<std::vector<BYTE>> frames) {
  Encoded out;
  std::mutex mutex;
  // The source refers to the parameter frames, which is this function's own copy and is destroyed
  // after the locals.
  auto source = TestSource::make(playing(frames, std::move(type), true));
  SinkOptions sk;
  // Accepting a single subtype makes the connection fail unless the compressor offers exactly this
  // codec.
  sk.accepted = {fourccSubtype(fourcc)};
  sk.onRender = [&](IMediaSample* sample) {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // -1 matches none of the start times the tests expect.
    REFERENCE_TIME start = -1, end = -1;
    sample->GetTime(&start, &end);
    std::lock_guard<std::mutex> lock(mutex);
    // The bytes are copied because the sample's buffer goes back to its allocator for reuse after
    // the callback.
    out.packets.push_back(
        {std::vector<BYTE>(data, data + sample->GetActualDataLength()), sample->IsSyncPoint() == S_OK, start});
    return S_OK;
  };
  auto sink = TestSink::make(std::move(sk));
  Chain chain({ComPtr<IBaseFilter>(source.get()), filter, ComPtr<IBaseFilter>(sink.get())});
  EXPECT_EQ(chain.connectResult(), S_OK);
  // A failed connection yields no packets, and the callers' checks on the packet count then stop
  // them.
  if (FAILED(chain.connectResult())) return out;
  AM_MEDIA_TYPE mt{};
  // Read while the sink is still connected; writeAvi later takes the picture size, codec tag and
  // extradata from this type.
  sink->input()->ConnectionMediaType(&mt);
  out.type.adopt(mt);
  EXPECT_EQ(chain.run(), S_OK);
  // Stopping before the end of the stream could cut off frames that are still on their way.
  EXPECT_TRUE(chain.graph().waitFor(EC_COMPLETE)) << "no end of stream";
  chain.stop();
  return out;
}

// ---- An AVI written with libavformat, decoded by the ffmpeg program ------------------------
class TempDir {
 public:
  TempDir() {
    // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters in
    // place.
    char pattern[] = "/tmp/orvex-compressor-XXXXXX";
    path_ = mkdtemp(pattern) != nullptr ? pattern : "";
  }
  ~TempDir() {
    // An empty path means that no directory was created and there is nothing to remove.
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes the packets unchanged, with no encoding step, so what ffmpeg reads is what the compressor
// delivered. Returns false when the type is not a VIDEOINFOHEADER or when opening or writing
// fails.
bool writeAvi(const std::string& path, const Encoded& e, AVCodecID id) {
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(e.type->pbFormat);
  // The cast above reads nothing yet; the fields are used once the type and the size have been
  // checked here.
  if (e.type->formattype != FORMAT_VideoInfo || e.type->cbFormat < sizeof(VIDEOINFOHEADER)) return false;
  AVFormatContext* oc = nullptr;
  if (avformat_alloc_output_context2(&oc, nullptr, "avi", path.c_str()) < 0) return false;
  AVStream* st = avformat_new_stream(oc, nullptr);
  // One tick per frame at 30 frames a second, so the packet's index serves as its time stamp
  // below.
  st->time_base = AVRational{1, 30};
  AVCodecParameters* par = st->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = id;
  par->codec_tag = vih->bmiHeader.biCompression;
  par->width = vih->bmiHeader.biWidth;
  par->height = vih->bmiHeader.biHeight;
  par->bits_per_coded_sample = vih->bmiHeader.biBitCount;
  // Whatever follows the VIDEOINFOHEADER in the format block is the codec's extradata.
  const std::size_t extra = e.type->cbFormat - sizeof(VIDEOINFOHEADER);
  if (extra > 0) {
    // libavcodec wants zeroed padding behind the extradata because its readers may run past the
    // end. The block comes from av_mallocz because avformat_free_context frees it with the stream.
    par->extradata = static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(par->extradata, e.type->pbFormat + sizeof(VIDEOINFOHEADER), extra);
    par->extradata_size = static_cast<int>(extra);
  }
  // The header is attempted only if the file could be opened; after a failure ok skips the packets
  // and the trailer, and the cleanup still runs.
  bool ok = avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(oc, nullptr) >= 0;
  AVPacket* pkt = av_packet_alloc();
  for (std::size_t i = 0; ok && i < e.packets.size(); ++i) {
    av_new_packet(pkt, static_cast<int>(e.packets[i].data.size()));
    std::memcpy(pkt->data, e.packets[i].data.data(), e.packets[i].data.size());
    // Equal decode and display times are right as long as the packets come in display order.
    pkt->pts = pkt->dts = static_cast<int64_t>(i);
    pkt->duration = 1;
    pkt->flags = e.packets[i].key ? AV_PKT_FLAG_KEY : 0;
    pkt->stream_index = 0;
    ok = av_write_frame(oc, pkt) >= 0;
    // av_write_frame leaves the packet with the caller, so its buffer is released here before the
    // next av_new_packet.
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  // The trailer completes the file's headers and index, and belongs only to a file whose packets
  // were all written.
  if (ok) ok = av_write_trailer(oc) >= 0;
  avio_closep(&oc->pb);
  avformat_free_context(oc);
  return ok;
}

// ffmpeg's decoding of `avi` as raw frames of `pixFmt` (empty when it fails).
std::vector<BYTE> decodeWithFfmpeg(const std::string& avi, const char* pixFmt, const std::string& raw) {
  // -nostdin keeps ffmpeg off the test's input, and -y lets it overwrite without asking.
  const std::string cmd =
      "ffmpeg -nostdin -v error -y -i '" + avi + "' -f rawvideo -pix_fmt " + pixFmt + " '" + raw + "'";
  // An empty result has the wrong size for any clip, so a failed run shows up in the caller's size
  // check.
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Peak signal-to-noise ratio in decibels, higher meaning closer. Unequal or empty inputs give 0,
// which fails the threshold of 28; identical ones give 99, since the formula would divide by zero.
double psnr(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  // The bytes are promoted to int before the subtraction, so a negative difference does not wrap.
  for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * static_cast<double>(a[i] - b[i]);
  const double mse = sum / static_cast<double>(a.size());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// What ffmpeg decoded of a clip of `source`: the same bytes from a lossless codec, close to
// them from a lossy one.
void expectDecodedAs(const std::vector<BYTE>& decoded, const std::vector<BYTE>& source, bool lossless) {
  // A fatal failure leaves only this helper, which is why the callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(decoded.size(), source.size()) << "ffmpeg decoded " << decoded.size() << " bytes";
  if (lossless) {
    // Compared inside EXPECT_TRUE so that a failure prints one line and not the contents of both
    // buffers.
    EXPECT_TRUE(decoded == source) << "not bit-exact";
  } else {
    // 28 dB allows a mean squared error of about 103, an average deviation of roughly 10 levels:
    // an error of 100 gives 10 * log10(650.25) = 28.1.
    EXPECT_GT(psnr(decoded, source), 28.0);
  }
}

std::vector<std::vector<BYTE>> yuy2Frames(int n) {
  std::vector<std::vector<BYTE>> f;
  for (int i = 0; i < n; ++i) f.push_back(yuy2Frame(i));
  return f;
}

// Matches the layout of ffmpeg's raw output, where frames follow each other without gaps: 8 YUY2
// frames make 8 * 12288 = 98304 bytes.
std::vector<BYTE> joined(const std::vector<std::vector<BYTE>>& frames) {
  std::vector<BYTE> all;
  for (const auto& f : frames) all.insert(all.end(), f.begin(), f.end());
  return all;
}

// ---- The category --------------------------------------------------------------------------
TEST(CompressorCategory, ListsEveryEncoderOfThisLibavcodecAsAnAviCompressorWithItsFourcc) {
  const auto entries = platform::categoryEntries(CLSID_VideoCompressorCategory);
  int found = 0;
  for (const Codec& c : kCodecs) {
    // H.264 counts only with libx264; another H.264 encoder in the library does not make it an
    // offered codec.
    const bool offered = avcodec_find_encoder(c.id) != nullptr &&
                         (c.id != AV_CODEC_ID_H264 || avcodec_find_encoder_by_name("libx264") != nullptr);
    ComPtr<IBaseFilter> filter = compressor(c.fourcc);
    // Checks both directions: an available encoder has to be listed, and a missing one must not
    // be.
    EXPECT_EQ(static_cast<bool>(filter), offered) << c.key;
    if (!filter) continue;
    ++found;
    CLSID clsid{};
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_AVICo) << c.key;
  }
  // As many entries as codecs found, so the category holds nothing beyond the table.
  EXPECT_EQ(static_cast<int>(entries.size()), found);
  // MJPEG, FFV1, HuffYUV and MPEG-4 are part of every libavcodec.
  EXPECT_GE(found, 4);
  // The bare class has to be creatable as well, without an entry that names a codec.
  ComPtr<IBaseFilter> plain;
  ASSERT_EQ(CoCreateInstance(CLSID_AVICo, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, plain.putVoid()), S_OK);
}

// ---- Real frames, decoded by ffmpeg ----------------------------------------------------------
TEST(CompressorOutput, EveryCodecDecodesWithFfmpegAndTheLosslessOnesBitExact) {
  TempDir dir;
  const auto frames = yuy2Frames(8);
  const std::vector<BYTE> source = joined(frames);
  for (const Codec& c : kCodecs) {
    ComPtr<IBaseFilter> filter = compressor(c.fourcc);
    if (!filter) continue;
    SCOPED_TRACE(c.key);
    Encoded e = encode(filter, c.fourcc, yuy2Type(), frames);
    // Fatal because packet 0 is read next and the packets are later matched to frames by index.
    ASSERT_EQ(e.packets.size(), frames.size()) << "a packet per frame, the held-back ones drained at the end";
    EXPECT_TRUE(e.packets[0].key);
    // The start times have to come out as playing stamped them, also for frames that the codec
    // held back.
    for (std::size_t i = 0; i < e.packets.size(); ++i)
      EXPECT_EQ(e.packets[i].start, static_cast<REFERENCE_TIME>(i) * 333333);
    ASSERT_EQ(e.type->subtype, fourccSubtype(c.fourcc));
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(e.type->pbFormat);
    EXPECT_EQ(vih->bmiHeader.biCompression, c.fourcc);
    // biSize counts the extradata too: with 20 bytes of it, 40 + 20 = 60.
    EXPECT_EQ(vih->bmiHeader.biSize, sizeof(BITMAPINFOHEADER) + (e.type->cbFormat - sizeof(VIDEOINFOHEADER)));
    const std::string avi = dir.file(std::string(c.key) + ".avi");
    ASSERT_TRUE(writeAvi(avi, e, c.id));
    // yuyv422 is ffmpeg's name for the byte order of YUY2, so the output can be compared without
    // conversion.
    const std::vector<BYTE> decoded = decodeWithFfmpeg(avi, "yuyv422", dir.file(std::string(c.key) + ".yuv"));
    ASSERT_NO_FATAL_FAILURE(expectDecodedAs(decoded, source, c.lossless));
  }
}

TEST(CompressorOutput, LosslessCodecsKeepRgb32BitExact) {
  TempDir dir;
  std::vector<std::vector<BYTE>> frames;
  for (int i = 0; i < 4; ++i) frames.push_back(rgb32Frame(i));
  for (const Codec& c : kCodecs) {
    if (!c.lossless) continue;
    ComPtr<IBaseFilter> filter = compressor(c.fourcc);
    // Both lossless codecs belong to every libavcodec, so a missing one is a failure here and not
    // a reason to skip.
    ASSERT_TRUE(filter) << c.key;
    SCOPED_TRACE(c.key);
    Encoded e = encode(filter, c.fourcc, rgb32Type(), frames);
    ASSERT_EQ(e.packets.size(), frames.size());
    const std::string avi = dir.file(std::string(c.key) + ".avi");
    ASSERT_TRUE(writeAvi(avi, e, c.id));
    // ffmpeg gives top-down rows; the source is bottom-up. Alpha is not compared.
    const std::vector<BYTE> decoded = decodeWithFfmpeg(avi, "bgr0", dir.file(std::string(c.key) + ".raw"));
    // Guards the pointer arithmetic below, which assumes frames of equal size.
    ASSERT_EQ(decoded.size(), frames.size() * frames[0].size());
    std::size_t mismatches = 0;
    const std::size_t stride = kWidth * 4;
    for (std::size_t f = 0; f < frames.size(); ++f) {
      for (LONG y = 0; y < kHeight; ++y) {
        // Output row 0 is compared with source row 63, row 1 with row 62, and so on.
        const BYTE* want = frames[f].data() + (kHeight - 1 - y) * stride;
        const BYTE* got = decoded.data() + f * frames[0].size() + y * stride;
        for (std::size_t x = 0; x < stride; ++x) {
          // Counting the differences gives one failure with a number in place of thousands of
          // messages.
          if (x % 4 != 3 && want[x] != got[x]) ++mismatches;
        }
      }
    }
    EXPECT_EQ(mismatches, 0u);
  }
}

// Recorded through the platform's AVI multiplexer and file writer, as a program records.
TEST(CompressorOutput, FilesRecordedThroughTheAviMultiplexerDecodeAndLosslessOnesAreBitExact) {
  TempDir dir;
  const auto frames = yuy2Frames(8);
  const std::vector<BYTE> source = joined(frames);
  for (const Codec& c : kCodecs) {
    ComPtr<IBaseFilter> filter = compressor(c.fourcc);
    if (!filter) continue;
    SCOPED_TRACE(c.key);
    ComPtr<IBaseFilter> mux, writer;
    ASSERT_EQ(CoCreateInstance(CLSID_AviDest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, mux.putVoid()), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, writer.putVoid()),
              S_OK);
    const std::string avi = dir.file(std::string(c.key) + "-mux.avi");
    ComPtr<IFileSinkFilter> sink;
    ASSERT_EQ(writer->QueryInterface(IID_IFileSinkFilter, sink.putVoid()), S_OK);
    // The writer has to know its file before the chain runs. Widening character by character is
    // enough because the path is plain ASCII.
    ASSERT_EQ(sink->SetFileName(std::wstring(avi.begin(), avi.end()).c_str(), nullptr), S_OK);
    auto player = TestSource::make(playing(frames, yuy2Type(), true));
    {
      // The chain is stopped and leaves its scope before ffmpeg opens the file.
      Chain chain({ComPtr<IBaseFilter>(player.get()), filter, mux, writer});
      ASSERT_EQ(chain.connectResult(), S_OK);
      ASSERT_EQ(chain.run(), S_OK);
      ASSERT_TRUE(chain.graph().waitFor(EC_COMPLETE));
      chain.stop();
    }
    const std::vector<BYTE> decoded = decodeWithFfmpeg(avi, "yuyv422", dir.file(std::string(c.key) + "-mux.yuv"));
    ASSERT_NO_FATAL_FAILURE(expectDecodedAs(decoded, source, c.lossless));
  }
}

// The platform's video decoder plays the compressors' output back; lossless bit-exact.
TEST(CompressorOutput, ThePlatformsDecoderPlaysItBack) {
  const auto frames = yuy2Frames(6);
  for (const Codec& c : kCodecs) {
    if (c.id == AV_CODEC_ID_MJPEG) continue;  // the MJPEG decompressor's case (VideoDecompressorTest)
    ComPtr<IBaseFilter> filter = compressor(c.fourcc);
    if (!filter) continue;
    SCOPED_TRACE(c.key);
    ComPtr<IBaseFilter> decoder;
    ASSERT_EQ(
        CoCreateInstance(CLSID_OrvexVideoDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, decoder.putVoid()),
        S_OK);
    // Without time stamps, order alone pairs decoded frame i with source frame i.
    auto source = TestSource::make(playing(frames, yuy2Type(), false));
    std::mutex mutex;
    std::vector<std::vector<BYTE>> decoded;
    SinkOptions sk;
    // Has the decoder deliver the source's own format, so the bytes compare directly.
    sk.accepted = {MEDIASUBTYPE_YUY2};
    sk.onRender = [&](IMediaSample* sample) {
      BYTE* data = nullptr;
      sample->GetPointer(&data);
      std::lock_guard<std::mutex> lock(mutex);
      decoded.emplace_back(data, data + sample->GetActualDataLength());
      return S_OK;
    };
    auto sink = TestSink::make(std::move(sk));
    Chain chain({ComPtr<IBaseFilter>(source.get()), filter, decoder, ComPtr<IBaseFilter>(sink.get())});
    ASSERT_EQ(chain.connectResult(), S_OK);
    ASSERT_EQ(chain.run(), S_OK);
    ASSERT_TRUE(chain.graph().waitFor(EC_COMPLETE));
    chain.stop();
    // Fatal, since the loop below indexes decoded by the number of source frames.
    ASSERT_EQ(decoded.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (c.lossless) {
        EXPECT_TRUE(decoded[i] == frames[i]) << "frame " << i;
      } else {
        // Judged frame by frame, so one bad frame is not averaged away among good ones.
        EXPECT_GT(psnr(decoded[i], frames[i]), 28.0) << "frame " << i;
      }
    }
  }
}

// A live source ends with a stop, not an end of stream: the frames the codec still holds
// (libx264's look-ahead holds dozens) go downstream at the stop.
TEST(CompressorOutput, AStopDeliversWhatTheCodecHeldBack) {
  ComPtr<IBaseFilter> h264 = compressor(MAKEFOURCC('H', '2', '6', '4'));
  if (!h264) GTEST_SKIP() << "no libx264 here";
  const std::vector<BYTE> frame = yuy2Frame(3);
  constexpr int kFrames = 12;
  std::atomic<int> filled{0};
  // The fill callback needs the source, which does not exist until the options have been handed
  // over. It is set below, before the chain runs and the first fill can happen.
  TestSource* source = nullptr;
  SourceOptions so;
  so.offered.push_back(yuy2Type());
  so.fill = [&](IMediaSample* sample, int n) {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::memcpy(data, frame.data(), frame.size());
    ++filled;
    // The next fill waits for the stop: every frame filled has then been delivered, so the
    // count does not race with a frame still on its way when the stop comes.
    if (n == kFrames - 1) source->pin().blockNextFill();
    return sample->SetActualDataLength(static_cast<LONG>(frame.size()));
  };
  auto player = TestSource::make(std::move(so));
  source = player.get();
  SinkOptions sk;
  sk.accepted = {fourccSubtype(MAKEFOURCC('H', '2', '6', '4'))};
  auto sink = TestSink::make(std::move(sk));
  Chain chain({ComPtr<IBaseFilter>(player.get()), h264, ComPtr<IBaseFilter>(sink.get())});
  ASSERT_EQ(chain.connectResult(), S_OK);
  ASSERT_EQ(chain.run(), S_OK);
  // Returns once the source is held in the fill after the twelfth, or when the time limit runs
  // out.
  const auto until = std::chrono::steady_clock::now() + orvex_test::kPatience;
  while (!player->pin().waitingInFill() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_TRUE(player->pin().waitingInFill()) << "the source never got past " << filled.load() << " frames";
  // libx264's look-ahead still holds some of them: what the stop must bring out.
  const int beforeStop = sink->receivedCount();
  // If all twelve had already arrived, the stop would have nothing to bring out and the test would
  // prove nothing.
  EXPECT_LT(beforeStop, kFrames);
  chain.stop();
  EXPECT_EQ(filled.load(), kFrames);
  // One packet for each frame filled, so the stop neither loses nor repeats any.
  EXPECT_EQ(sink->receivedCount(), kFrames) << beforeStop << " had arrived before the stop";
}

// ---- Control ----------------------------------------------------------------------------------
TEST(CompressorControl, KeyFrameRateSetsTheSyncPointsAndQualityTheSize) {
  ComPtr<IBaseFilter> mpeg4 = compressor(MAKEFOURCC('F', 'M', 'P', '4'));
  ASSERT_TRUE(mpeg4);
  auto vc = query<IAMVideoCompression>(mpeg4.get(), IID_IAMVideoCompression);
  // Set before encode connects and runs the chain.
  ASSERT_EQ(vc->put_KeyFrameRate(4), S_OK);
  Encoded e = encode(mpeg4, MAKEFOURCC('F', 'M', 'P', '4'), yuy2Type(), yuy2Frames(10));
  ASSERT_EQ(e.packets.size(), 10u);
  // With a rate of 4, packets 0, 4 and 8 of the ten are sync points and the others are not.
  for (std::size_t i = 0; i < e.packets.size(); ++i) EXPECT_EQ(e.packets[i].key, i % 4 == 0) << "packet " << i;

  std::size_t sizes[2] = {};
  const double qualities[2] = {0.1, 0.95};
  for (int i = 0; i < 2; ++i) {
    // A fresh compressor per quality, so the second run inherits nothing from the first.
    ComPtr<IBaseFilter> mjpeg = compressor(MAKEFOURCC('M', 'J', 'P', 'G'));
    ASSERT_EQ(query<IAMVideoCompression>(mjpeg.get(), IID_IAMVideoCompression)->put_Quality(qualities[i]), S_OK);
    sizes[i] = encode(mjpeg, MAKEFOURCC('M', 'J', 'P', 'G'), yuy2Type(), yuy2Frames(3)).bytes();
  }
  // A margin of two shows that the setting reaches the encoder, where a bare difference could be
  // slight.
  EXPECT_LT(sizes[0] * 2, sizes[1]) << "quality 0.1: " << sizes[0] << " bytes, 0.95: " << sizes[1];

  double q = 0;
  EXPECT_EQ(vc->put_Quality(1.5), E_INVALIDARG);
  EXPECT_EQ(vc->put_Quality(std::nan("")), E_INVALIDARG);
  // Any negative value asks for the default and reads back as -1, whereas values above 1 and NaN
  // are refused.
  EXPECT_EQ(vc->put_Quality(-3), S_OK);
  EXPECT_EQ(vc->get_Quality(&q), S_OK);
  EXPECT_EQ(q, -1.0);
}

TEST(CompressorDialogs, NoDialogYetAndShowingOneFails) {
  ComPtr<IBaseFilter> filter = compressor(MAKEFOURCC('M', 'J', 'P', 'G'));
  ASSERT_TRUE(filter);
  auto dialogs = query<IAMVfwCompressDialogs>(filter.get(), IID_IAMVfwCompressDialogs);
  // The query codes ask whether a dialog exists, and S_FALSE is the answer no; the codes that
  // would show one fail outright.
  EXPECT_EQ(dialogs->ShowDialog(VfwCompressDialog_QueryConfig, nullptr), S_FALSE);
  EXPECT_EQ(dialogs->ShowDialog(VfwCompressDialog_QueryAbout, nullptr), S_FALSE);
  EXPECT_EQ(dialogs->ShowDialog(VfwCompressDialog_Config, nullptr), E_NOTIMPL);
  EXPECT_EQ(dialogs->ShowDialog(VfwCompressDialog_About, nullptr), E_NOTIMPL);
}

// ---- The settings byte string --------------------------------------------------------------------
std::vector<BYTE> stateOf(IBaseFilter* filter) {
  auto dialogs = query<IAMVfwCompressDialogs>(filter, IID_IAMVfwCompressDialogs);
  // Two calls: the first, with a null buffer, reports the size, and the second fills a buffer of
  // that size.
  int size = 0;
  EXPECT_EQ(dialogs->GetState(nullptr, &size), S_OK);
  std::vector<BYTE> state(static_cast<std::size_t>(size));
  EXPECT_EQ(dialogs->GetState(state.data(), &size), S_OK);
  return state;
}

// Lowest byte first, whatever the byte order of the machine: 500 becomes F4 01 00 00.
void putU32(std::vector<BYTE>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<BYTE>(v >> (8 * i)));
}
// The length goes in front and no terminator follows, so "mjpeg" takes 4 + 5 = 9 bytes.
void putText(std::vector<BYTE>& b, const std::string& s) {
  putU32(b, static_cast<std::uint32_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}

// A settings string in the documented layout.
std::vector<BYTE> stateString(const std::string& encoder, std::uint32_t keyFrames, std::uint32_t quality,
                              const std::vector<std::pair<std::string, std::string>>& options,
                              const char* magic = "OVXS", std::uint32_t version = 1) {
  // Copies the four characters of the magic without their terminator. With "mjpeg" and no options
  // the string has 4 + 4 + 9 + 4 + 4 + 4 = 29 bytes.
  std::vector<BYTE> b(magic, magic + 4);
  putU32(b, version);
  putText(b, encoder);
  putU32(b, keyFrames);
  // In thousandths, so 500 stands for 0.5; 0xFFFFFFFF selects the default.
  putU32(b, quality);
  putU32(b, static_cast<std::uint32_t>(options.size()));
  for (const auto& [k, v] : options) {
    putText(b, k);
    putText(b, v);
  }
  return b;
}

TEST(CompressorState, AStringTakenFromOneCompressorMakesAnotherEncodeTheSame) {
  ComPtr<IBaseFilter> first = compressor(MAKEFOURCC('M', 'J', 'P', 'G'));
  ASSERT_TRUE(first);
  auto vc = query<IAMVideoCompression>(first.get(), IID_IAMVideoCompression);
  ASSERT_EQ(vc->put_Quality(0.05), S_OK);
  ASSERT_EQ(vc->put_KeyFrameRate(1), S_OK);
  std::vector<BYTE> state = stateOf(first.get());
  // A quality of 0.05 is stored as 50, and no options appear because none were set.
  EXPECT_EQ(state, stateString("mjpeg", 1, 50, {}));

  // An encoder option travels too (MJPEG's Huffman tables), in the form libavcodec prints.
  state = stateString("mjpeg", 1, 50, {{"huffman", "0"}});
  ComPtr<IBaseFilter> second = compressor(MAKEFOURCC('M', 'J', 'P', 'G'));
  auto dialogs = query<IAMVfwCompressDialogs>(second.get(), IID_IAMVfwCompressDialogs);
  ASSERT_EQ(dialogs->SetState(state.data(), static_cast<int>(state.size())), S_OK);
  // Reading the state back gives the same bytes, option included.
  EXPECT_EQ(stateOf(second.get()), state);
  double q = 0;
  EXPECT_EQ(query<IAMVideoCompression>(second.get(), IID_IAMVideoCompression)->get_Quality(&q), S_OK);
  EXPECT_DOUBLE_EQ(q, 0.05);

  // Against the same tables at the default quality.
  ComPtr<IBaseFilter> fresh = compressor(MAKEFOURCC('M', 'J', 'P', 'G'));
  // Differs from the other string in the quality alone, so a difference in size comes from the
  // quality and not from the Huffman tables.
  const std::vector<BYTE> tablesOnly = stateString("mjpeg", 1, 0xFFFFFFFF, {{"huffman", "0"}});
  ASSERT_EQ(query<IAMVfwCompressDialogs>(fresh.get(), IID_IAMVfwCompressDialogs)
                ->SetState(const_cast<BYTE*>(tablesOnly.data()), static_cast<int>(tablesOnly.size())),
            S_OK);
  const std::size_t restored = encode(second, MAKEFOURCC('M', 'J', 'P', 'G'), yuy2Type(), yuy2Frames(2)).bytes();
  const std::size_t byDefault = encode(fresh, MAKEFOURCC('M', 'J', 'P', 'G'), yuy2Type(), yuy2Frames(2)).bytes();
  EXPECT_LT(restored, byDefault) << "quality 0.05 restored, default 0.75";
}

TEST(CompressorState, MalformedOrForeignStringsAreRefusedAndChangeNothing) {
  ComPtr<IBaseFilter> filter = compressor(MAKEFOURCC('M', 'J', 'P', 'G'));
  ASSERT_TRUE(filter);
  auto dialogs = query<IAMVfwCompressDialogs>(filter.get(), IID_IAMVfwCompressDialogs);
  // Key-frame rate 3 and quality 500 differ from the 7 and 100 used in several bad strings below,
  // so a string that was applied in part before its refusal would show in the state.
  const std::vector<BYTE> good = stateString("mjpeg", 3, 500, {{"huffman", "0"}});
  ASSERT_EQ(dialogs->SetState(const_cast<BYTE*>(good.data()), static_cast<int>(good.size())), S_OK);
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
  };
  std::vector<Case> cases = {
      {"other magic", stateString("mjpeg", 3, 500, {}, "OVXT")},
      {"version 2", stateString("mjpeg", 3, 500, {}, "OVXS", 2)},
      {"another encoder", stateString("ffv1", 3, 500, {})},
      {"quality above 1000", stateString("mjpeg", 3, 1001, {})},
      {"unknown option", stateString("mjpeg", 3, 500, {{"no_such_option", "1"}})},
      {"value refused", stateString("mjpeg", 3, 500, {{"huffman", "sometimes"}})},
      {"generic option", stateString("mjpeg", 3, 500, {{"threads", "2"}})},
      {"empty", {}},
  };
  // A valid string apart from one extra byte: the length has to match exactly.
  std::vector<BYTE> trailing = stateString("mjpeg", 7, 100, {});
  trailing.push_back(0);
  cases.push_back({"a byte left over", trailing});
  // Every cut of a valid string, down to the magic.
  const std::vector<BYTE> full = stateString("mjpeg", 7, 100, {{"huffman", "optimal"}});
  // The string is 51 bytes long (29 plus 11 for each of the two option texts), which gives cuts of
  // 0 to 50 bytes.
  for (std::size_t n = 0; n < full.size(); ++n) cases.push_back({"truncated", {full.begin(), full.begin() + n}});
  std::vector<BYTE> longName = stateString("mjpeg", 7, 100, {{"huffman", "optimal"}});
  // Offset 8 follows the magic and the version and is the low byte of the name's length, which
  // turns from 5 into 255.
  longName[8] = 0xFF;  // encoder name length far past the end
  cases.push_back({"length past the end", longName});

  for (Case& c : cases) {
    // data() of an empty vector may be null, which would test the pointer check; any other address
    // makes the zero length the reason for the refusal.
    EXPECT_EQ(dialogs->SetState(c.bytes.empty() ? reinterpret_cast<void*>(&c) : c.bytes.data(),
                                static_cast<int>(c.bytes.size())),
              E_INVALIDARG)
        << c.what << " (" << c.bytes.size() << " bytes)";
    EXPECT_EQ(stateOf(filter.get()), good) << c.what;
  }
  EXPECT_EQ(dialogs->SetState(nullptr, 4), E_POINTER);
  EXPECT_EQ(dialogs->SetState(const_cast<BYTE*>(good.data()), -1), E_INVALIDARG);
  int small = 3;
  BYTE buffer[3];
  EXPECT_EQ(dialogs->GetState(buffer, &small), E_INVALIDARG);
  // A buffer that is too small is refused, but the needed size is reported: 29 + 11 + 5 = 45 bytes
  // here.
  EXPECT_EQ(small, static_cast<int>(good.size()));
}

// ---- Steady state -------------------------------------------------------------------------------
TEST(CompressorSteadyState, OnceWarmTheWrapperAllocatesNothingPerFrame) {
  for (DWORD fourcc : {MAKEFOURCC('M', 'J', 'P', 'G'), MAKEFOURCC('F', 'F', 'V', '1')}) {
    ComPtr<IBaseFilter> filter = compressor(fourcc);
    ASSERT_TRUE(filter);
    const std::vector<BYTE> frame = yuy2Frame(1);
    SourceOptions so;
    so.offered.push_back(yuy2Type());
    // Copies one prepared frame each time, so the callback itself allocates nothing.
    so.fill = [&frame](IMediaSample* sample, int) {
      BYTE* data = nullptr;
      sample->GetPointer(&data);
      std::memcpy(data, frame.data(), frame.size());
      return sample->SetActualDataLength(static_cast<LONG>(frame.size()));
    };
    auto source = TestSource::make(std::move(so));
    std::atomic<int> rendered{0};
    std::atomic<long> atTen{0}, atSixty{0};
    SinkOptions sk;
    sk.accepted = {fourccSubtype(fourcc)};
    sk.onRender = [&](IMediaSample*) {
      const int n = ++rendered;
      // Two readings of a process-wide counter, 50 frames apart. The first ten frames are left out
      // as warm-up, when buffers are still being set up.
      if (n == 10) atTen = orvex_test::allocationsInProcess();
      if (n == 60) atSixty = orvex_test::allocationsInProcess();
      return S_OK;
    };
    auto sink = TestSink::make(std::move(sk));
    Chain chain({ComPtr<IBaseFilter>(source.get()), filter, ComPtr<IBaseFilter>(sink.get())});
    ASSERT_EQ(chain.connectResult(), S_OK);
    ASSERT_EQ(chain.run(), S_OK);
    // One more than the last reading needs: once the 61st sample arrives, the callback for the
    // 60th has returned and atSixty is set.
    ASSERT_TRUE(sink->waitForCount(61));
    chain.stop();
    // The counter covers the whole process, so allocations by the source, the sink or the codec in
    // this span would fail the test too.
    EXPECT_EQ(atSixty - atTen, 0) << fourccText(fourcc) << ": allocations in 50 frames";
  }
}

}  // namespace
