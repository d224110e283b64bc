// SPDX-License-Identifier: LGPL-2.1-or-later
// The colour space converter: registration, type negotiation, conversion of real frames
// through source -> converter -> sink, the intelligent connect inserting it, and a steady
// stream that allocates nothing.
#include "AllocationCount.h"
#include "GraphHarness.h"

#include <platform/com.h>
#include <platform/devenum.h>
#include <platform/graph.h>
#include <platform/registry.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

using orvex_test::Chain;
using orvex_test::findPin;
using orvex_test::SinkOptions;
using orvex_test::TestSink;
using platform::ComPtr;
using platform::OwnedMediaType;

// The class id the converter is known by.
ORVEX_DEFINE_GUID(kConverterClsid, 0x1643E180, 0x90F5, 0x11CE, 0x97, 0xD5, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
// Passed to the base class by FrameSource. The tests create that source with makeComObject, so
// this id needs no registration.
ORVEX_DEFINE_GUID(CLSID_FrameSource, 0x5E57F17E, 0x00C0, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02);

// Picks the format block videoFormat writes. Counting from 1 makes the number printed in failure
// messages match the block's version.
enum class Block { VideoInfo = 1, VideoInfo2 };

// Whatever is not RGB24 or RGB32 counts as YUV, including the MJPG and RGB565 types built for the
// refusal cases.
bool isYuv(const GUID& subtype) { return subtype != MEDIASUBTYPE_RGB24 && subtype != MEDIASUBTYPE_RGB32; }
// Meaningful for the two RGB subtypes only: any other subtype yields 32.
int rgbBits(const GUID& subtype) { return subtype == MEDIASUBTYPE_RGB24 ? 24 : 32; }
// Rows are padded to a multiple of 4 bytes. Five RGB24 pixels are 120 bits: (120 + 31) / 32 = 4
// words, or 16 bytes for 15 bytes of pixels. At width 18 the row is 56 bytes.
int rgbStride(const GUID& subtype, int width) { return ((width * rgbBits(subtype) + 31) / 32) * 4; }

// A video type the way a camera or a file describes it.
OwnedMediaType videoFormat(const GUID& subtype, LONG width, LONG height, Block block = Block::VideoInfo) {
  // Zeroed, so biSizeImage stays 0. The image sizes checked on the output pin must therefore have
  // been worked out from the dimensions, not copied from this header.
  BITMAPINFOHEADER bih{};
  bih.biSize = sizeof bih;
  bih.biWidth = width;
  // Kept with its sign: for RGB a negative height means the top row comes first in memory.
  bih.biHeight = height;
  bih.biPlanes = 1;
  if (isYuv(subtype)) {
    // The first field of these subtype GUIDs is the FOURCC, which is also what biCompression holds
    // for YUV.
    bih.biCompression = subtype.Data1;
    // Packed 4:2:2 takes 16 bits per pixel; planar 4:2:0 takes 12, a full luma plane plus two
    // quarter-size chroma planes.
    bih.biBitCount = subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_UYVY ? 16 : 12;
  } else {
    bih.biCompression = BI_RGB;
    bih.biBitCount = static_cast<WORD>(rgbBits(subtype));
  }
  OwnedMediaType mt;
  mt->majortype = MEDIATYPE_Video;
  mt->subtype = subtype;
  mt->bFixedSizeSamples = TRUE;
  if (block == Block::VideoInfo) {
    VIDEOINFOHEADER vih{};
    // 30 frames per second in 100 ns units. The output type test expects to find this value again.
    vih.AvgTimePerFrame = 333333;
    vih.bmiHeader = bih;
    mt.setFormat(FORMAT_VideoInfo, &vih, sizeof vih);
  } else {
    VIDEOINFOHEADER2 vih{};
    vih.AvgTimePerFrame = 333333;
    vih.bmiHeader = bih;
    mt.setFormat(FORMAT_VideoInfo2, &vih, sizeof vih);
  }
  return mt;
}

// Gives write access to the header inside the format block `mt` owns, so edits take effect in
// place. The block must be a valid video format, since the result of the lookup is dereferenced.
BITMAPINFOHEADER& headerOf(OwnedMediaType& mt) {
  return const_cast<BITMAPINFOHEADER&>(*platform::bitmapHeaderOf(mt.get()));
}

// Creates the filter by class id as an application would, so each test using it also depends on
// the registration. On failure the test is marked failed and the pointer comes back empty.
ComPtr<IBaseFilter> makeConverter() {
  ComPtr<IBaseFilter> filter;
  EXPECT_EQ(CoCreateInstance(kConverterClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.putVoid()), S_OK);
  return filter;
}

// ---- A source that plays given frames of one type ----------------------------------------
struct Frames {
  // The one type the source's pin offers and accepts.
  OwnedMediaType type;
  std::vector<std::vector<BYTE>> frames;
  bool endless = false;  // cycle through the frames instead of ending the stream
  // Frame i carries carried[i] as an in-stream format change, when that type is set.
  std::vector<OwnedMediaType> carried = {};
};

class FrameSource;

// Refers to the Frames held by its filter instead of copying them, so the filter's member must
// outlive the pin.
class FramePin : public platform::PushSourcePin {
 public:
  FramePin(platform::PushSourceFilter* filter, Frames& frames) : PushSourcePin(filter, L"Out"), frames_(frames) {}

 protected:
  // Insists on an exact match, so a connection cannot quietly settle on another type and bypass
  // the converter.
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override {
    return platform::mediaTypesEqual(mt, frames_.type.get()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // S_FALSE for positions past the first ends the enumeration.
  HRESULT getMediaType(ULONG position, OwnedMediaType& mt) override {
    return position == 0 ? mt.assign(frames_.type.get()) : S_FALSE;
  }
  // Raises what was asked for and never lowers it: at least two buffers, each able to hold the
  // largest frame, because fillSample copies a whole frame. With no frames at all the requested
  // size stands.
  HRESULT decideBufferSize(ALLOCATOR_PROPERTIES& props) override {
    props.cBuffers = std::max<LONG>(props.cBuffers, 2);
    for (const auto& f : frames_.frames) props.cbBuffer = std::max<LONG>(props.cbBuffer, static_cast<LONG>(f.size()));
    return S_OK;
  }
  // Returning S_FALSE ends the stream, which is how the tests get their EC_COMPLETE. An endless
  // source goes back to the first frame instead and needs at least one frame to play.
  HRESULT fillSample(IMediaSample* sample) override {
    if (next_ >= frames_.frames.size()) {
      if (!frames_.endless) return S_FALSE;
      next_ = 0;
    }
    const std::size_t index = next_++;
    const std::vector<BYTE>& frame = frames_.frames[index];
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::memcpy(data, frame.data(), frame.size());
    // Entries left unset still have a null major type, and `carried` may be shorter than `frames`;
    // in both cases the sample goes out without a type change.
    if (index < frames_.carried.size() && frames_.carried[index]->majortype != GUID_NULL) {
      sample->SetMediaType(&frames_.carried[index].get());
    }
    // The length is that of the frame, not of the buffer. A frame one byte short thus reaches the
    // converter as one byte short.
    return sample->SetActualDataLength(static_cast<LONG>(frame.size()));
  }
  // Each start of streaming plays from the first frame again.
  HRESULT startStreaming() override {
    next_ = 0;
    return S_OK;
  }

 private:
  Frames& frames_;
  std::size_t next_ = 0;
};

class FrameSource : public platform::PushSourceFilter {
 public:
  explicit FrameSource(Frames frames)
      : PushSourceFilter(CLSID_FrameSource, platform::SourceKind::Stored),
        frames_(std::move(frames)),
        pin_(this, frames_) {
    addSourcePin(&pin_);
  }

 private:
  // Must stay declared before pin_: members are built in this order and destroyed in reverse, so
  // the pin's reference to the frames is valid for the pin's whole life.
  Frames frames_;
  FramePin pin_;
};

// What the sink got: the first and the last frame.
struct Captured {
  // Frames are written from the sink's render callback on the streaming thread and read by the
  // test's own thread.
  std::mutex mutex;
  std::vector<BYTE> bytes;
  std::vector<BYTE> last;
  int frames = 0;
};

// The callback keeps a reference to `captured`, which must live as long as the sink can receive
// frames. Callers declare it before the sink for that reason.
ComPtr<TestSink> capturingSink(std::vector<GUID> accepted, Captured& captured) {
  SinkOptions options;
  options.accepted = std::move(accepted);
  options.onRender = [&captured](IMediaSample* sample) {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::lock_guard<std::mutex> lock(captured.mutex);
    // Tests and counts in one step, so `bytes` is filled by the first frame alone. The data is
    // copied because the sample's buffer is reused once the callback has returned.
    if (captured.frames++ == 0) captured.bytes.assign(data, data + sample->GetActualDataLength());
    captured.last.assign(data, data + sample->GetActualDataLength());
    return S_OK;
  };
  return TestSink::make(std::move(options));
}

// Plays `frames` through source -> converter -> sink taking only `output`, and returns the
// first frame the sink received (empty when none came).
std::vector<BYTE> convert(Frames frames, const GUID& output, OwnedMediaType* connection = nullptr) {
  // Taken before `frames` is moved into the source; it is needed later for the failure message.
  const std::size_t count = frames.frames.size();
  auto source = platform::makeComObject<FrameSource>(std::move(frames));
  Captured captured;
  auto sink = capturingSink({output}, captured);
  Chain chain({ComPtr<IBaseFilter>(source.get()), makeConverter(), ComPtr<IBaseFilter>(sink.get())});
  EXPECT_EQ(chain.connectResult(), S_OK);
  // The failure is already recorded above; the empty result then fails the caller's size check
  // before any pixel is indexed.
  if (FAILED(chain.connectResult())) return {};
  if (connection != nullptr) {
    AM_MEDIA_TYPE mt{};
    sink->input()->ConnectionMediaType(&mt);
    // ConnectionMediaType hands out a format block that the caller has to free. It passes to
    // `connection`, so no FreeMediaType follows.
    connection->adopt(mt);
  }
  EXPECT_EQ(chain.pause(), S_OK);
  EXPECT_EQ(chain.run(), S_OK);
  // Every frame the source sends has gone through once end of stream arrives.
  EXPECT_TRUE(chain.graph().waitFor(EC_COMPLETE)) << "no end of stream after " << count << " frames";
  // Streaming ends before the result is read, and before the local `captured` goes away.
  chain.stop();
  std::lock_guard<std::mutex> lock(captured.mutex);
  return captured.bytes;
}

// Connects, pauses and runs `chain`, and waits for its end of stream.
void playToEnd(Chain& chain) {
  // A fatal check in a helper leaves only the helper. Callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE so that the test ends too.
  ASSERT_EQ(chain.connectResult(), S_OK);
  ASSERT_EQ(chain.pause(), S_OK);
  ASSERT_EQ(chain.run(), S_OK);
  ASSERT_TRUE(chain.graph().waitFor(EC_COMPLETE));
}

// ---- Colours ----------------------------------------------------------------------------
struct Yuv {
  BYTE y, u, v;
};
// Blue first, the order of the bytes in an RGB24 or RGB32 pixel, so px[0] is compared with b.
struct Bgr {
  int b, g, r;
};
struct Colour {
  const char* name;
  Yuv yuv;  // BT.601, limited range
  // The expected result of converting `yuv`. Limited range runs from 16 to 235, so grey at luma
  // 126 gives (126 - 16) * 255 / 219 = 128.
  Bgr bgr;
};

// 100% colour bars and a mid grey.
const Colour kColours[] = {
    {"white", {235, 128, 128}, {255, 255, 255}}, {"yellow", {210, 16, 146}, {0, 255, 255}},
    {"cyan", {170, 166, 16}, {255, 255, 0}},     {"green", {145, 54, 34}, {0, 255, 0}},
    {"magenta", {106, 202, 222}, {255, 0, 255}}, {"red", {81, 90, 240}, {0, 0, 255}},
    {"blue", {41, 240, 110}, {255, 0, 0}},       {"black", {16, 128, 128}, {0, 0, 0}},
    {"grey", {126, 128, 128}, {128, 128, 128}},
};
constexpr int kColourCount = sizeof kColours / sizeof kColours[0];

// Every 2x2 block has a colour of its own, so a wrong chroma position, a flip or a
// forgotten last column or row shows; the colour of pixel (x, y) counted from the top left.
const Colour& colourAt(int x, int y) { return kColours[(x / 2 + 3 * (y / 2)) % kColourCount]; }

// A top-down YUV frame of colourAt.
std::vector<BYTE> yuvFrame(const GUID& subtype, int w, int h) {
  // Rounded up, so an odd last column gets a chroma sample: a width of 5 needs 3. The row count
  // below follows the same rule.
  const int cw = (w + 1) / 2;
  const int ch = (h + 1) / 2;
  std::vector<BYTE> f;
  if (subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_UYVY) {
    const bool yuy2 = subtype == MEDIASUBTYPE_YUY2;
    // Each pair of pixels takes 4 bytes. A 5x3 frame has 3 pairs per row and so 12 bytes per row,
    // 36 in all.
    f.resize(static_cast<size_t>(cw) * 4 * h);
    for (int y = 0; y < h; ++y) {
      for (int p = 0; p < cw; ++p) {
        BYTE* m = &f[static_cast<size_t>(y) * cw * 4 + static_cast<size_t>(p) * 4];
        const Yuv& a = colourAt(2 * p, y).yuv;
        // With an odd width the last pair has no second pixel; the first one's luma is repeated to
        // fill the slot.
        const Yuv& b = 2 * p + 1 < w ? colourAt(2 * p + 1, y).yuv : a;
        // The two layouts differ only in byte order. Chroma can come from the left pixel because
        // both pixels of a pair lie in the same 2x2 block of colourAt and share its colour.
        if (yuy2) {
          m[0] = a.y, m[1] = a.u, m[2] = b.y, m[3] = a.v;
        } else {
          m[0] = a.u, m[1] = a.y, m[2] = a.v, m[3] = b.y;
        }
      }
    }
    return f;
  }
  // One luma byte per pixel plus two chroma bytes per 2x2 block: for 5x3 that is 15 + 2 * 3 * 2 =
  // 27 bytes.
  f.resize(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f[static_cast<size_t>(y) * w + x] = colourAt(x, y).yuv.y;
  BYTE* chroma = f.data() + static_cast<size_t>(w) * h;
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      // The top left pixel stands for its block, as all of the block has one colour. It lies
      // inside the frame for odd sizes too: at width 5 the last sample reads column 4.
      const Yuv& c = colourAt(2 * x, 2 * y).yuv;
      // I420 stores a whole U plane and then a whole V plane, cw * ch bytes further on. The other
      // branch is NV12, with U and V alternating in a single plane.
      if (subtype == MEDIASUBTYPE_I420) {
        chroma[static_cast<size_t>(y) * cw + x] = c.u;
        chroma[static_cast<size_t>(cw) * ch + static_cast<size_t>(y) * cw + x] = c.v;
      } else {
        chroma[static_cast<size_t>(y) * cw * 2 + 2 * static_cast<size_t>(x)] = c.u;
        chroma[static_cast<size_t>(y) * cw * 2 + 2 * static_cast<size_t>(x) + 1] = c.v;
      }
    }
  }
  return f;
}

// ---- Registration -------------------------------------------------------------------------
TEST(ColourConverterRegistration, IsAClassAndALegacyFilterThatTheIntelligentConnectMayUse) {
  std::wstring name;
  ASSERT_TRUE(platform::registeredClassName(kConverterClsid, name));
  EXPECT_EQ(name, L"Color Space Converter");

  const platform::CategoryEntry* entry = nullptr;
  // Must stay in scope for the rest of the test, since `entry` points into it.
  const auto entries = platform::categoryEntries(CLSID_LegacyAmFilterCategory);
  for (const auto& e : entries)
    if (e.clsid == kConverterClsid) entry = &e;
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(std::get<std::wstring>(entry->properties.at(L"FriendlyName")), L"Color Space Converter");
  // The intelligent connect skips filters at or below MERIT_DO_NOT_USE. This merit is just high
  // enough for the converter to be tried, but after filters of higher merit.
  EXPECT_EQ(entry->filterData.merit, static_cast<DWORD>(MERIT_UNLIKELY));
  EXPECT_GT(entry->filterData.merit, static_cast<DWORD>(MERIT_DO_NOT_USE));

  std::vector<GUID> inputs, outputs;
  for (const auto& pin : entry->filterData.pins) {
    for (const auto& [major, subtype] : pin.mediaTypes) {
      EXPECT_EQ(major, MEDIATYPE_Video);
      (pin.output ? outputs : inputs).push_back(subtype);
    }
  }
  const std::vector<GUID> expectedInputs = {MEDIASUBTYPE_YUY2, MEDIASUBTYPE_UYVY,  MEDIASUBTYPE_I420,
                                            MEDIASUBTYPE_NV12, MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32};
  // Compares order as well as content, while the two outputs below may be listed in either order.
  EXPECT_EQ(inputs, expectedInputs);
  EXPECT_EQ(outputs.size(), 2u);
  EXPECT_NE(std::find(outputs.begin(), outputs.end(), MEDIASUBTYPE_RGB24), outputs.end());
  EXPECT_NE(std::find(outputs.begin(), outputs.end(), MEDIASUBTYPE_RGB32), outputs.end());
}

// ---- Input types ---------------------------------------------------------------------------
TEST(ColourConverterTypes, InputTakesEveryListedSubtypeInBothFormatBlocksAndEitherRowOrder) {
  auto filter = makeConverter();
  ComPtr<IPin> in = findPin(filter.get(), PINDIR_INPUT);
  ASSERT_TRUE(in);
  for (const GUID* subtype : {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_UYVY, &MEDIASUBTYPE_I420, &MEDIASUBTYPE_NV12,
                              &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32}) {
    for (Block block : {Block::VideoInfo, Block::VideoInfo2}) {
      // Bottom-up, top-down and odd; the width of 63 is odd as well. With six subtypes and two
      // blocks this makes 36 types.
      for (LONG height : {48, -48, 47}) {
        OwnedMediaType mt = videoFormat(*subtype, 63, height, block);
        EXPECT_EQ(in->QueryAccept(&mt.get()), S_OK) << "subtype " << std::hex << subtype->Data1 << " block "
                                                    << static_cast<int>(block) << " height " << std::dec << height;
      }
    }
  }
}

TEST(ColourConverterTypes, InputRefusesOtherAndMalformedTypes) {
  auto filter = makeConverter();
  ComPtr<IPin> in = findPin(filter.get(), PINDIR_INPUT);
  ASSERT_TRUE(in);
  struct Case {
    const char* what;
    OwnedMediaType mt;
  };
  // Each case spoils one property of a type built by videoFormat, so that a wrong acceptance
  // points at the check concerned.
  std::vector<Case> cases;
  cases.push_back({"YV12", videoFormat(MEDIASUBTYPE_YV12, 64, 48)});
  cases.push_back({"MJPG", videoFormat(MEDIASUBTYPE_MJPG, 64, 48)});
  cases.push_back({"RGB565", videoFormat(MEDIASUBTYPE_RGB565, 64, 48)});
  {
    OwnedMediaType mt = videoFormat(MEDIASUBTYPE_YUY2, 64, 48);
    mt->majortype = MEDIATYPE_Audio;
    cases.push_back({"audio major type", std::move(mt)});
  }
  {
    OwnedMediaType mt = videoFormat(MEDIASUBTYPE_YUY2, 64, 48);
    mt->formattype = FORMAT_None;
    cases.push_back({"no video format type", std::move(mt)});
  }
  {
    OwnedMediaType mt = videoFormat(MEDIASUBTYPE_RGB24, 64, 48);
    // Only the stated size shrinks; the memory behind it is still a full block. The filter has to
    // go by cbFormat.
    mt->cbFormat = sizeof(VIDEOINFOHEADER) - 1;
    cases.push_back({"VideoInfo block one byte short", std::move(mt)});
  }
  {
    OwnedMediaType mt = videoFormat(MEDIASUBTYPE_YUY2, 64, 48, Block::VideoInfo2);
    // Large enough for the older block but not for the one formattype names, so the minimum size
    // must depend on the format type.
    mt->cbFormat = sizeof(VIDEOINFOHEADER);
    cases.push_back({"VideoInfo2 block of VideoInfo size", std::move(mt)});
  }
  for (auto [what, edit] : std::initializer_list<std::pair<const char*, void (*)(BITMAPINFOHEADER&)>>{
           {"zero width", [](BITMAPINFOHEADER& b) { b.biWidth = 0; }},
           {"negative width", [](BITMAPINFOHEADER& b) { b.biWidth = -64; }},
           {"zero height", [](BITMAPINFOHEADER& b) { b.biHeight = 0; }},
           {"frame beyond 2 GB", [](BITMAPINFOHEADER& b) { b.biWidth = b.biHeight = 65536; }},
           {"YUY2 with BI_RGB", [](BITMAPINFOHEADER& b) { b.biCompression = BI_RGB; }},
       }) {
    // A fresh type per edit keeps the cases independent. The 65536 x 65536 one needs 2^32 pixels *
    // 2 bytes = 2^33 bytes, which would wrap to 0 in 32-bit arithmetic.
    OwnedMediaType mt = videoFormat(MEDIASUBTYPE_YUY2, 64, 48);
    edit(headerOf(mt));
    cases.push_back({what, std::move(mt)});
  }
  {
    OwnedMediaType mt = videoFormat(MEDIASUBTYPE_RGB24, 64, 48);
    // Subtype and bit depth now contradict each other; neither may simply win.
    headerOf(mt).biBitCount = 32;
    cases.push_back({"RGB24 with 32 bits", std::move(mt)});
  }
  {
    OwnedMediaType mt = videoFormat(MEDIASUBTYPE_RGB32, 64, 48);
    headerOf(mt).biCompression = BI_BITFIELDS;
    cases.push_back({"RGB32 with bit fields", std::move(mt)});
  }
  // A refusal is S_FALSE, not an error code, so a plain FAILED check would miss it.
  for (Case& c : cases) EXPECT_EQ(in->QueryAccept(&c.mt.get()), S_FALSE) << c.what;

  // A block claimed but missing: refused, and reading it would crash.
  AM_MEDIA_TYPE missing = videoFormat(MEDIASUBTYPE_YUY2, 64, 48).get();
  // The struct was copied from a temporary that has already freed its block, so the pointer has to
  // be replaced before use. cbFormat still claims a full block.
  missing.pbFormat = nullptr;
  EXPECT_EQ(in->QueryAccept(&missing), S_FALSE);
}

// ---- Output types ------------------------------------------------------------------------
class ColourConverterOutput : public ::testing::Test {
 protected:
  // Connects a source of `type` to the converter's input.
  void connectInput(OwnedMediaType type) {
    // Has no frames, because these tests only negotiate types and never run the source.
    source_ = platform::makeComObject<FrameSource>(Frames{std::move(type), {}});
    filter_ = makeConverter();
    in_ = findPin(filter_.get(), PINDIR_INPUT);
    out_ = findPin(filter_.get(), PINDIR_OUTPUT);
    ASSERT_TRUE(in_ && out_);
    // No type is suggested, so the pins settle on the only one the source offers. The converter's
    // output types depend on this connection.
    ASSERT_EQ(findPin(source_.get(), PINDIR_OUTPUT)->Connect(in_.get(), nullptr), S_OK);
  }
  // Connected pins hold references to each other, so they are parted before the members are
  // released. source_ is empty if a test ended before connecting.
  void TearDown() override {
    if (source_) orvex_test::disconnectAll(source_.get());
  }

  // Walks the enumerator to its end and returns the types in the order offered. Each is copied
  // first, since the enumerator's own allocation is freed right after.
  std::vector<OwnedMediaType> outputTypes() {
    std::vector<OwnedMediaType> types;
    ComPtr<IEnumMediaTypes> e;
    EXPECT_EQ(out_->EnumMediaTypes(e.put()), S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    // The fetched count may be null because one type is asked for at a time. `e` is tested in case
    // the enumeration could not be created.
    while (e && e->Next(1, &mt, nullptr) == S_OK) {
      types.emplace_back(*mt);
      DeleteMediaType(mt);
    }
    return types;
  }

  ComPtr<FrameSource> source_;
  ComPtr<IBaseFilter> filter_;
  ComPtr<IPin> in_, out_;
};

TEST_F(ColourConverterOutput, OffersRgb32ThenRgb24BottomUpAtTheInputSize) {
  // Top-down, odd-sized RGB24 from a VideoInfo2 block: the output is still bottom-up VideoInfo.
  connectInput(videoFormat(MEDIASUBTYPE_RGB24, 5, -3, Block::VideoInfo2));
  const auto types = outputTypes();
  ASSERT_EQ(types.size(), 2u);
  // The order counts: a sink that takes both types is offered RGB32 first.
  const GUID subtypes[] = {MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB24};
  const DWORD sizes[] = {5 * 4 * 3, 16 * 3};  // RGB24 rows of 15 bytes padded to 16
  for (int i = 0; i < 2; ++i) {
    const AM_MEDIA_TYPE& mt = types[i].get();
    EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
    EXPECT_EQ(mt.subtype, subtypes[i]);
    ASSERT_EQ(mt.formattype, FORMAT_VideoInfo);
    ASSERT_GE(mt.cbFormat, sizeof(VIDEOINFOHEADER));
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    EXPECT_EQ(vih->bmiHeader.biWidth, 5);
    // The input height was -3, so the sign must have been dropped.
    EXPECT_EQ(vih->bmiHeader.biHeight, 3);
    EXPECT_EQ(vih->bmiHeader.biBitCount, i == 0 ? 32 : 24);
    EXPECT_EQ(vih->bmiHeader.biCompression, static_cast<DWORD>(BI_RGB));
    EXPECT_EQ(vih->bmiHeader.biSizeImage, sizes[i]);
    EXPECT_EQ(mt.lSampleSize, sizes[i]);
    EXPECT_EQ(vih->AvgTimePerFrame, 333333);
  }
}

TEST_F(ColourConverterOutput, AcceptsOnlyBottomUpRgbOfTheInputSize) {
  connectInput(videoFormat(MEDIASUBTYPE_YUY2, 64, 48));
  EXPECT_EQ(out_->QueryAccept(&videoFormat(MEDIASUBTYPE_RGB24, 64, 48).get()), S_OK);
  EXPECT_EQ(out_->QueryAccept(&videoFormat(MEDIASUBTYPE_RGB32, 64, 48).get()), S_OK);
  // From here on each type differs from an accepted one in a single respect: row order, width,
  // then subtype.
  EXPECT_EQ(out_->QueryAccept(&videoFormat(MEDIASUBTYPE_RGB24, 64, -48).get()), S_FALSE);
  EXPECT_EQ(out_->QueryAccept(&videoFormat(MEDIASUBTYPE_RGB24, 32, 48).get()), S_FALSE);
  EXPECT_EQ(out_->QueryAccept(&videoFormat(MEDIASUBTYPE_YUY2, 64, 48).get()), S_FALSE);
  EXPECT_EQ(out_->QueryAccept(&videoFormat(MEDIASUBTYPE_RGB565, 64, 48).get()), S_FALSE);
}

// The enumerator itself is created without error but is empty at once, as the output size is
// unknown until an input type is.
TEST(ColourConverterTypes, OutputOffersNothingBeforeTheInputIsConnected) {
  auto filter = makeConverter();
  ComPtr<IPin> out = findPin(filter.get(), PINDIR_OUTPUT);
  ASSERT_TRUE(out);
  ComPtr<IEnumMediaTypes> e;
  ASSERT_EQ(out->EnumMediaTypes(e.put()), S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  EXPECT_EQ(e->Next(1, &mt, nullptr), S_FALSE);
}

// ---- Conversion ----------------------------------------------------------------------------
struct YuvCase {
  const GUID* input;
  const GUID* output;
  LONG width;
  LONG height;  // a negative height still means top-down for YUV
  Block block;
};

// Labels a case, for example "YUY2 18x6 -> RGB24". The FOURCC in Data1 has no terminating zero, so
// the precision of 4 keeps the print within it.
std::string describe(const YuvCase& c) {
  char text[96];
  std::snprintf(text, sizeof text, "%.4s %ldx%ld -> RGB%d%s", reinterpret_cast<const char*>(&c.input->Data1),
                static_cast<long>(c.width), static_cast<long>(c.height), rgbBits(*c.output),
                c.block == Block::VideoInfo2 ? " (VideoInfo2)" : "");
  return text;
}

TEST(ColourConverterConversion, YuvBecomesTheExpectedBottomUpBgr) {
  // A width of 18 is nine 2x2 blocks, so one row of blocks already shows all nine colours.
  const YuvCase cases[] = {
      // Every colour of the table, both outputs.
      {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_RGB24, 18, 6, Block::VideoInfo},
      {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_RGB32, 18, 6, Block::VideoInfo},
      {&MEDIASUBTYPE_UYVY, &MEDIASUBTYPE_RGB24, 18, 6, Block::VideoInfo},
      {&MEDIASUBTYPE_UYVY, &MEDIASUBTYPE_RGB32, 18, 6, Block::VideoInfo},
      {&MEDIASUBTYPE_I420, &MEDIASUBTYPE_RGB24, 18, 6, Block::VideoInfo},
      {&MEDIASUBTYPE_I420, &MEDIASUBTYPE_RGB32, 18, 6, Block::VideoInfo},
      {&MEDIASUBTYPE_NV12, &MEDIASUBTYPE_RGB24, 18, 6, Block::VideoInfo},
      {&MEDIASUBTYPE_NV12, &MEDIASUBTYPE_RGB32, 18, 6, Block::VideoInfo},
      // Odd sizes: the last column and row have chroma of their own; RGB24 rows are padded.
      {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_RGB24, 5, 3, Block::VideoInfo},
      {&MEDIASUBTYPE_UYVY, &MEDIASUBTYPE_RGB32, 7, 5, Block::VideoInfo},
      {&MEDIASUBTYPE_I420, &MEDIASUBTYPE_RGB24, 5, 3, Block::VideoInfo},
      {&MEDIASUBTYPE_NV12, &MEDIASUBTYPE_RGB24, 7, 5, Block::VideoInfo},
      {&MEDIASUBTYPE_I420, &MEDIASUBTYPE_RGB32, 1, 3, Block::VideoInfo},
      // The second format block, and a negative height that changes nothing.
      {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_RGB24, 18, 6, Block::VideoInfo2},
      {&MEDIASUBTYPE_NV12, &MEDIASUBTYPE_RGB32, 6, -4, Block::VideoInfo2},
  };
  for (const YuvCase& c : cases) {
    SCOPED_TRACE(describe(c));
    // Sizes and loops need the magnitude; only the media type gets the signed height.
    const LONG h = std::abs(c.height);
    Frames frames{videoFormat(*c.input, c.width, c.height, c.block), {yuvFrame(*c.input, c.width, h)}};
    OwnedMediaType connection;
    const std::vector<BYTE> out = convert(std::move(frames), *c.output, &connection);
    const int stride = rgbStride(*c.output, c.width);
    // Fatal, because the loops index `out` by this size. For 5x3 in RGB24 it is 16 * 3 = 48 bytes.
    ASSERT_EQ(out.size(), static_cast<size_t>(stride) * h);
    ASSERT_EQ(connection->subtype, *c.output);
    const int bpp = rgbBits(*c.output) / 8;
    // Stops after five bad pixels, enough to see the pattern without flooding the log.
    int wrong = 0;
    for (int y = 0; y < h && wrong < 5; ++y) {
      for (int x = 0; x < c.width && wrong < 5; ++x) {
        // Bottom-up: the first source row is the last row in memory.
        const BYTE* px = &out[static_cast<size_t>(h - 1 - y) * stride + static_cast<size_t>(x) * bpp];
        const Colour& want = colourAt(x, y);
        // A difference of 2 per channel is allowed for rounding in the conversion. The fourth byte
        // of RGB32 is not looked at.
        if (std::abs(px[0] - want.bgr.b) > 2 || std::abs(px[1] - want.bgr.g) > 2 || std::abs(px[2] - want.bgr.r) > 2) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") should be " << want.name << ", is BGR " << int(px[0])
                        << " " << int(px[1]) << " " << int(px[2]);
          ++wrong;
        }
      }
    }
  }
}

struct RgbCase {
  const GUID* input;
  const GUID* output;
  bool topDown;
};

TEST(ColourConverterConversion, RgbIsCopiedExactlyAndFlippedOnlyWhenTopDown) {
  const RgbCase cases[] = {
      {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB24, false}, {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB24, true},
      {&MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32, false}, {&MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32, true},
      {&MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB24, false}, {&MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB24, true},
      {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB32, false}, {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB32, true},
  };
  constexpr int w = 5, h = 3;  // odd: RGB24 rows of 15 bytes padded to 16
  for (const RgbCase& c : cases) {
    SCOPED_TRACE(std::string("RGB") + std::to_string(rgbBits(*c.input)) + " -> RGB" +
                 std::to_string(rgbBits(*c.output)) + (c.topDown ? " top-down" : " bottom-up"));
    const int inStride = rgbStride(*c.input, w);
    const int inBpp = rgbBits(*c.input) / 8;
    std::vector<BYTE> frame(static_cast<size_t>(inStride) * h);
    // As 37 is odd, the values repeat only after 256 bytes. The largest frame has 60, so no two
    // bytes are equal and any misplaced pixel shows.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<BYTE>(i * 37 + 11);
    const std::vector<BYTE> out = convert(Frames{videoFormat(*c.input, w, c.topDown ? -h : h), {frame}}, *c.output);
    const int outStride = rgbStride(*c.output, w);
    const int outBpp = rgbBits(*c.output) / 8;
    ASSERT_EQ(out.size(), static_cast<size_t>(outStride) * h);
    for (int row = 0; row < h; ++row) {
      // Output is bottom-up in both cases. A top-down input therefore has its memory row 0 land in
      // row 2 of 3, while a bottom-up one keeps its row order.
      const int outRow = c.topDown ? h - 1 - row : row;
      for (int x = 0; x < w; ++x) {
        const BYTE* s = &frame[static_cast<size_t>(row) * inStride + static_cast<size_t>(x) * inBpp];
        const BYTE* d = &out[static_cast<size_t>(outRow) * outStride + static_cast<size_t>(x) * outBpp];
        // Exact, unlike the YUV test, since nothing is computed. Only the three colour bytes are
        // compared, not the row padding or the fourth byte of RGB32.
        ASSERT_TRUE(std::equal(s, s + 3, d)) << "pixel " << x << " of memory row " << row;
      }
    }
  }
}

TEST(ColourConverterConversion, ShortFrameIsDroppedAndTheStreamGoesOn) {
  std::vector<BYTE> full = yuvFrame(MEDIASUBTYPE_YUY2, 4, 2);
  // A 4x2 frame is 2 pairs * 4 bytes * 2 rows = 16 bytes; this one has 15. It is played first, so
  // the full frame after it proves that the stream went on.
  std::vector<BYTE> shortFrame(full.begin(), full.end() - 1);
  auto source = platform::makeComObject<FrameSource>(Frames{videoFormat(MEDIASUBTYPE_YUY2, 4, 2), {shortFrame, full}});
  Captured captured;
  auto sink = capturingSink({MEDIASUBTYPE_RGB32}, captured);
  Chain chain({ComPtr<IBaseFilter>(source.get()), makeConverter(), ComPtr<IBaseFilter>(sink.get())});
  ASSERT_NO_FATAL_FAILURE(playToEnd(chain));
  // Two frames were sent, so exactly the short one is missing.
  EXPECT_EQ(sink->receivedCount(), 1);
  EXPECT_EQ(chain.graph().count(EC_ERRORABORT), 0);
}

TEST(ColourConverterConversion, FollowsAFormatChangeInTheStream) {
  // The same picture as YUY2, then as UYVY carried by the sample: the same RGB both times,
  // and the output samples carry no type of their own (the sink takes only RGB32).
  Frames frames{videoFormat(MEDIASUBTYPE_YUY2, 18, 6),
                {yuvFrame(MEDIASUBTYPE_YUY2, 18, 6), yuvFrame(MEDIASUBTYPE_UYVY, 18, 6)}};
  // Entry 0 stays unset, so the first sample keeps the connected type.
  frames.carried.resize(2);
  frames.carried[1] = videoFormat(MEDIASUBTYPE_UYVY, 18, 6);
  auto source = platform::makeComObject<FrameSource>(std::move(frames));
  Captured captured;
  auto sink = capturingSink({MEDIASUBTYPE_RGB32}, captured);
  Chain chain({ComPtr<IBaseFilter>(source.get()), makeConverter(), ComPtr<IBaseFilter>(sink.get())});
  ASSERT_NO_FATAL_FAILURE(playToEnd(chain));
  EXPECT_EQ(chain.graph().count(EC_ERRORABORT), 0);
  std::lock_guard<std::mutex> lock(captured.mutex);
  ASSERT_EQ(captured.frames, 2);
  ASSERT_EQ(captured.bytes.size(), static_cast<size_t>(18) * 4 * 6);
  // Had the UYVY bytes been read as YUY2, luma and chroma would be swapped and the two pictures
  // would differ.
  EXPECT_EQ(captured.last, captured.bytes);
}

// ---- Through the graph manager -----------------------------------------------------------
TEST(ColourConverterGraph, IntelligentConnectInsertsItBetweenYuy2AndAnRgb24OnlySink) {
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.putVoid()),
            S_OK);
  // Endless, since the test waits for three frames from a single picture; only Stop ends this
  // stream.
  auto source = platform::makeComObject<FrameSource>(
      Frames{videoFormat(MEDIASUBTYPE_YUY2, 18, 6), {yuvFrame(MEDIASUBTYPE_YUY2, 18, 6)}, true});
  Captured captured;
  auto sink = capturingSink({MEDIASUBTYPE_RGB24}, captured);
  ASSERT_EQ(graph->AddFilter(source.get(), L"source"), S_OK);
  ASSERT_EQ(graph->AddFilter(sink.get(), L"sink"), S_OK);
  ComPtr<IPin> out = findPin(source.get(), PINDIR_OUTPUT);
  // The source offers nothing but YUY2 and the sink takes nothing but RGB24, so a direct
  // connection is impossible and the graph has to look for a filter to put between them.
  ASSERT_EQ(graph->Connect(out.get(), sink->input()), S_OK);

  bool inserted = false;
  ComPtr<IEnumFilters> filters;
  ASSERT_EQ(graph->EnumFilters(filters.put()), S_OK);
  for (ComPtr<IBaseFilter> f; filters->Next(1, f.put(), nullptr) == S_OK;) {
    CLSID clsid{};
    f->GetClassID(&clsid);
    inserted = inserted || clsid == kConverterClsid;
  }
  EXPECT_TRUE(inserted);
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(sink->input()->ConnectionMediaType(&mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB24);
  // Frees the format block that ConnectionMediaType allocated for the caller.
  FreeMediaType(mt);

  ComPtr<IMediaControl> control;
  ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, control.putVoid()), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  EXPECT_TRUE(sink->waitForCount(3));
  EXPECT_EQ(control->Stop(), S_OK);

  std::lock_guard<std::mutex> lock(captured.mutex);
  ASSERT_EQ(captured.bytes.size(), static_cast<size_t>(rgbStride(MEDIASUBTYPE_RGB24, 18)) * 6);
  // The top-left pixel is white, in the last row of the bottom-up frame.
  const BYTE* px = &captured.bytes[static_cast<size_t>(5) * rgbStride(MEDIASUBTYPE_RGB24, 18)];
  // The same tolerance of 2 as in the conversion test: 255 - 2 = 253.
  EXPECT_GE(px[0], 253);
  EXPECT_GE(px[1], 253);
  EXPECT_GE(px[2], 253);
}

// ---- Steady state ------------------------------------------------------------------------
TEST(ColourConverterSteadyState, ConvertingFramesAllocatesNothing) {
  // Packed YUV to RGB24 is the pair that needs a row buffer of its own.
  constexpr int kFirst = 20, kLast = 120;
  // -1 marks a reading that was never taken, which the check after the run would catch.
  std::atomic<long> atFirst{-1}, atLast{-1};
  std::atomic<int> seen{0};
  SinkOptions options;
  options.accepted = {MEDIASUBTYPE_RGB24};
  options.onRender = [&](IMediaSample*) {
    // Readings are taken at exactly frame 20 and frame 120. The first frames may still set up
    // buffers, and frames after the last reading do not matter. The callback itself must not
    // allocate, as the count covers the whole process.
    const int n = ++seen;
    if (n == kFirst) atFirst = orvex_test::allocationsInProcess();
    if (n == kLast) atLast = orvex_test::allocationsInProcess();
    return S_OK;
  };
  auto sink = TestSink::make(std::move(options));
  auto source = platform::makeComObject<FrameSource>(
      Frames{videoFormat(MEDIASUBTYPE_YUY2, 64, 48), {yuvFrame(MEDIASUBTYPE_YUY2, 64, 48)}, true});
  Chain chain({ComPtr<IBaseFilter>(source.get()), makeConverter(), ComPtr<IBaseFilter>(sink.get())});
  ASSERT_EQ(chain.connectResult(), S_OK);
  ASSERT_EQ(chain.pause(), S_OK);
  ASSERT_EQ(chain.run(), S_OK);
  ASSERT_TRUE(sink->waitForCount(kLast));
  // Stops the streaming thread, whose callback uses the locals above, before the readings are
  // compared.
  chain.stop();
  ASSERT_GE(atFirst.load(), 0);
  EXPECT_EQ(atLast.load() - atFirst.load(), 0) << "heap allocations in " << kLast - kFirst << " frames";
}

}  // namespace
