// SPDX-License-Identifier: LGPL-2.1-or-later
// Frames through a real graph (camera -> sample grabber -> null renderer): counters and time
// stamps at 30 fps, every subtype decodable, external trigger, and a vanishing device.
#include "VcamSupport.h"

#include <platform/base/OwnedMediaType.h>
#include <platform/devicecontrol.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace {

using namespace vcam_test;
namespace vcam = platform::vcam;

// Runs described cameras through a real graph and judges the frames that the grabber logged.
// camera() builds the description, graphFor() registers it, binds the filter and connects the
// graph, and a test then calls Run, blocks in waitFor until enough frames are logged, and usually
// stops the graph before it reads the log. The number drawn into each picture, read by
// countersOf(), shows whether frames were lost or repeated. camera() pastes extra in front of the
// capabilities key, so a non-empty extra has to end with a comma.
std::string camera(const char* id, const char* subtype, const char* extra = "") {
  return std::string(R"({"devices": [{"id": ")") + id + R"(", "friendlyName": "Stream Camera", )" + extra +
         R"( "capabilities": [{"subtype": ")" + subtype + R"(", "size": [320, 240], "frameRates": [30]}]}]})";
}

class Streaming : public ::testing::Test {
 protected:
  void SetUp() override { vcam::removeAllDevices(); }
  void TearDown() override { vcam::removeAllDevices(); }

  // The id must be the one used in the description. The graph comes back connected but not
  // running, or null when the device cannot be bound, so callers assert on it. EXPECT is used
  // because gtest's fatal assertions need a function that returns void.
  std::unique_ptr<CaptureGraph> graphFor(const std::string& description, const wchar_t* id) {
    EXPECT_EQ(vcam::addDevices(description).size(), 1u);
    auto cam = bindDevice(id);
    if (!cam) return nullptr;
    auto g = std::make_unique<CaptureGraph>(cam);
    g->connect();
    return g;
  }
};

// mt must be the type the graph connected with, since it tells how the bytes are laid out. A frame
// that cannot be read still adds an entry, so out[i] stays paired with frames[i].
std::vector<std::uint32_t> countersOf(const std::vector<Frame>& frames, const AM_MEDIA_TYPE& mt) {
  std::vector<std::uint32_t> out;
  for (const Frame& f : frames) {
    std::uint32_t c = 0;
    EXPECT_TRUE(vcam::readCounter(mt, f.bytes.data(), static_cast<long>(f.bytes.size()), c));
    out.push_back(c);
  }
  return out;
}

TEST_F(Streaming, RealTimeFramesAreConsecutiveAndStampedOneFrameApart) {
  auto g = graphFor(camera("rt", "YUY2"), L"rt");
  ASSERT_TRUE(g);
  constexpr std::size_t kFrames = 20;
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(SUCCEEDED(g->control->Run()));
  ASSERT_TRUE(g->log->waitFor(kFrames));
  // Only a lower bound is checked on this time, so a slow machine cannot fail the test. The bound
  // is 19 * 33 - 50 = 577 ms, a little under the 633 ms that 19 frame times take.
  const auto elapsed = std::chrono::steady_clock::now() - began;
  ASSERT_EQ(g->control->Stop(), S_OK);

  auto frames = g->log->seen();
  // More than kFrames may have arrived before Stop took effect; the loop checks all of them.
  ASSERT_GE(frames.size(), kFrames);
  const auto counters = countersOf(frames, g->connected);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(counters[i], i);  // none lost, none repeated
    ASSERT_TRUE(frames[i].timed);
    // Stamps are multiples of the rounded interval and start at zero: frame 3 starts at 999999,
    // not 1000000, and ends at 1333332.
    EXPECT_EQ(frames[i].start, static_cast<REFERENCE_TIME>(i) * 333333);
    EXPECT_EQ(frames[i].end, frames[i].start + 333333);
  }
  // Paced, not as fast as possible: 20 frames at 30 fps span at least 19 frame times.
  EXPECT_GE(elapsed, std::chrono::milliseconds(19 * 33 - 50));
}

TEST_F(Streaming, FastPacingDeliversAtOnceWithTheSameStamps) {
  auto g = graphFor(camera("fast", "RGB24", R"("pacing": "fast",)"), L"fast");
  ASSERT_TRUE(g);
  ASSERT_TRUE(SUCCEEDED(g->control->Run()));
  ASSERT_TRUE(g->log->waitFor(60));
  g->control->Stop();
  auto frames = g->log->seen();
  const auto counters = countersOf(frames, g->connected);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(counters[i], i);
    // Pacing changes when frames are sent, not how they are stamped: frame 59 still starts at
    // 19666647, almost two seconds into the stream.
    EXPECT_EQ(frames[i].start, static_cast<REFERENCE_TIME>(i) * 333333);
  }
}

TEST_F(Streaming, DroppedFramesCountWhatWentOutAndRestartWithTheStream) {
  auto g = graphFor(camera("counted", "RGB24", R"("pacing": "fast",)"), L"counted");
  ASSERT_TRUE(g);
  auto pins = pinsOf(g->source.get());
  ComPtr<IAMDroppedFrames> dropped = pins[0].as<IAMDroppedFrames>();
  ASSERT_TRUE(dropped);
  LONG before = 0;  // the log keeps the frames of every run
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(SUCCEEDED(g->control->Run()));
    // The log is not cleared between runs, so the second run has to wait for 30 frames beyond
    // those already there.
    ASSERT_TRUE(g->log->waitFor(static_cast<std::size_t>(before) + 30));
    ASSERT_EQ(g->control->Stop(), S_OK);
    const auto total = static_cast<LONG>(g->log->seen().size());
    // Starting at -1 exposes a call that reports success without writing its output.
    LONG notDropped = -1, lost = -1, average = -1, copied = -1;
    LONG numbers[4] = {};
    EXPECT_EQ(dropped->GetNumNotDropped(&notDropped), S_OK);
    EXPECT_EQ(dropped->GetNumDropped(&lost), S_OK);
    EXPECT_EQ(dropped->GetAverageFrameSize(&average), S_OK);
    EXPECT_EQ(dropped->GetDroppedInfo(4, numbers, &copied), S_OK);
    // A generated frame is never lost; each run counts its own from zero.
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(copied, 0);
    // The frame being handed over when Stop came may not have reached the grabber.
    EXPECT_GE(notDropped, total - before);
    // If the first run logged 34 frames and the log holds 70 after the second, that run must
    // report 36 or 37. A counter that carried on from the first run would give at least 70.
    EXPECT_LE(notDropped, total - before + 1);
    EXPECT_EQ(average, 320 * 240 * 3);
    before = total;
  }
  EXPECT_EQ(dropped->GetNumDropped(nullptr), E_POINTER);
}

// Mean luma of an 8x8 block at (x, y) of a frame, for the colour bars.
int barLuma(const AM_MEDIA_TYPE& mt, const std::vector<BYTE>& f, int x, int y) {
  const BITMAPINFOHEADER* bih = platform::bitmapHeaderOf(mt);
  const int w = bih->biWidth, h = bih->biHeight;
  const GUID& st = mt.subtype;
  if (st == MEDIASUBTYPE_RGB24 || st == MEDIASUBTYPE_RGB32) {
    const int bpp = st == MEDIASUBTYPE_RGB24 ? 3 : 4;
    // RGB rows are stored from the bottom, so y = 120 of 240 is stored row 119. The offset has no
    // room for row padding, which is right at this width: 320 * 3 = 960 is already a multiple of
    // 4.
    const BYTE* p = f.data() + static_cast<long>(h - 1 - y) * w * bpp + x * bpp;  // bottom-up
    // A plain average of the channels, not a weighted luma, is enough to tell white from black.
    return (p[0] + p[1] + p[2]) / 3;
  }
  if (st == MEDIASUBTYPE_Y800) return f[static_cast<std::size_t>(y) * w + x];
  // Both packed formats take two bytes per pixel; luma is the even byte in YUY2 and the odd one in
  // UYVY. Any subtype not handled above is read as UYVY.
  return f[(static_cast<std::size_t>(y) * w + x) * 2 + (st == MEDIASUBTYPE_YUY2 ? 0 : 1)];
}

TEST_F(Streaming, EveryUncompressedSubtypeCarriesBarsAndTheCounter) {
  const std::pair<const char*, long> kinds[] = {
      {"RGB24", 320 * 240 * 3}, {"RGB32", 320 * 240 * 4}, {"YUY2", 320 * 240 * 2},
      {"UYVY", 320 * 240 * 2},  {"Y800", 320 * 240},
  };
  for (auto [subtype, bytes] : kinds) {
    SCOPED_TRACE(subtype);
    vcam::removeAllDevices();
    // The subtype doubles as the device id. It is widened character by character, which works
    // because these names are ASCII.
    auto g = graphFor(camera(subtype, subtype, R"("pacing": "fast",)"),
                      std::wstring(subtype, subtype + std::strlen(subtype)).c_str());
    ASSERT_TRUE(g);
    ASSERT_TRUE(SUCCEEDED(g->control->Run()));
    ASSERT_TRUE(g->log->waitFor(3));
    g->control->Stop();
    auto frames = g->log->seen();
    // Further frames may follow the first three at fast pacing, so only those three are compared.
    EXPECT_EQ(countersOf({frames.begin(), frames.begin() + 3}, g->connected), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(static_cast<long>(frames[0].bytes.size()), bytes);
    // White bar on the left, black on the right.
    EXPECT_GT(barLuma(g->connected, frames[0].bytes, 10, 120), 150);
    EXPECT_LT(barLuma(g->connected, frames[0].bytes, 310, 120), 40);
  }
}

// mgr has to stay the first member: the error handler receives a pointer to it and casts that back
// to JpegError to reach jump.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// Decodes a JPEG to 8-bit grey; false when libjpeg refuses it.
bool decodeGrey(const std::vector<BYTE>& data, int& w, int& h, std::vector<std::uint8_t>& grey) {
  jpeg_decompress_struct ci{};
  JpegError err{};
  ci.err = jpeg_std_error(&err.mgr);
  // libjpeg's default handler ends the process, and a replacement must not return, so this one
  // jumps back to the setjmp below.
  err.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
  // The jump target is set before the first call that can fail. setjmp returns 0 here and 1 after
  // an error, and since ci starts zeroed it can be destroyed even if creating it failed.
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_decompress(&ci);
    return false;
  }
  jpeg_create_decompress(&ci);
  jpeg_mem_src(&ci, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&ci, TRUE);
  // This goes between the two calls: reading the header resets the output colour space to its
  // default, and starting the decompression fixes it. The output size is valid only after the
  // start.
  ci.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&ci);
  w = static_cast<int>(ci.output_width);
  h = static_cast<int>(ci.output_height);
  grey.resize(static_cast<std::size_t>(w) * h);
  while (ci.output_scanline < ci.output_height) {
    // libjpeg advances output_scanline by the rows it delivered, which both moves the row pointer
    // and ends the loop. Rows are packed with no padding, so the stride is w.
    JSAMPROW row = grey.data() + static_cast<std::size_t>(ci.output_scanline) * w;
    jpeg_read_scanlines(&ci, &row, 1);
  }
  jpeg_finish_decompress(&ci);
  jpeg_destroy_decompress(&ci);
  return true;
}

TEST_F(Streaming, MjpgFramesAreRealJpegsWithTheCounter) {
  auto g = graphFor(camera("mjpg", "MJPG", R"("pacing": "fast",)"), L"mjpg");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->connected.subtype, MEDIASUBTYPE_MJPG);
  ASSERT_TRUE(SUCCEEDED(g->control->Run()));
  ASSERT_TRUE(g->log->waitFor(5));
  g->control->Stop();
  auto frames = g->log->seen();
  for (std::uint32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const auto& f = frames[i].bytes;
    ASSERT_GT(f.size(), 4u);
    EXPECT_LT(f.size(), 320u * 240 * 3);  // compressed
    int w = 0, h = 0;
    std::vector<std::uint8_t> grey;
    ASSERT_TRUE(decodeGrey(f, w, h, grey));
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 240);
    std::uint32_t c = 0;
    ASSERT_TRUE(vcam::readCounterFromLuma(grey.data(), w, h, w, c));
    EXPECT_EQ(c, i);
    // Decoded rows run from the top, so no flip is needed: 120 * 320 + 10 is row 120, column 10,
    // inside the white bar.
    EXPECT_GT(grey[120 * w + 10], 150);
    EXPECT_LT(grey[120 * w + 310], 40);
  }
}

TEST_F(Streaming, ExternalTriggerGivesOneFramePerTrigger) {
  auto g = graphFor(camera("trig", "Y800", R"("externalTrigger": true,)"), L"trig");
  ASSERT_TRUE(g);
  ASSERT_TRUE(SUCCEEDED(g->control->Run()));
  // 300 ms is about nine frame times at 30 fps, so a camera that ignored the trigger setting would
  // have delivered by now.
  EXPECT_FALSE(g->log->waitFor(1, 300ms));  // nothing without a trigger
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(vcam::trigger(L"trig"));
    // Waiting after each trigger ties one frame to one trigger; the wait for a fourth frame below
    // then shows that none was sent twice.
    ASSERT_TRUE(g->log->waitFor(static_cast<std::size_t>(i) + 1));
  }
  EXPECT_FALSE(g->log->waitFor(4, 200ms));
  g->control->Stop();
  auto frames = g->log->seen();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(countersOf(frames, g->connected), (std::vector<std::uint32_t>{0, 1, 2}));
  for (std::size_t i = 1; i < frames.size(); ++i) {
    // The distance between starts depends on when the test fired the triggers, so only their order
    // is checked, while the length of a frame stays fixed.
    EXPECT_GT(frames[i].start, frames[i - 1].start);  // stamped when triggered
    EXPECT_EQ(frames[i].end, frames[i].start + 333333);
  }
}

TEST_F(Streaming, ADeviceThatVanishesAfterItsFramesIsLostAndGone) {
  auto g = graphFor(camera("brief", "RGB32", R"("pacing": "fast", "vanishAfterFrames": 5,)"), L"brief");
  ASSERT_TRUE(g);
  ASSERT_TRUE(SUCCEEDED(g->control->Run()));
  LONG_PTR who = 0;
  ASSERT_TRUE(g->waitForEvent(EC_DEVICE_LOST, &who));
  // COM promises one pointer per object only for IUnknown, so both sides are compared through that
  // interface.
  EXPECT_EQ(reinterpret_cast<IUnknown*>(who), g->source.as<IUnknown>().get());
  g->control->Stop();
  // The list is compared whole: exactly five frames, numbered 0 to 4, with none after the loss.
  EXPECT_EQ(countersOf(g->log->seen(), g->connected), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(listDevices().empty());
  EXPECT_TRUE(vcam::deviceIds().empty());
  EXPECT_TRUE(FAILED(g->control->Run()));  // the device stays gone
}

TEST_F(Streaming, VanishingThroughTheApiWakesAWaitingSource) {
  // The two passes cover two kinds of waiting: for the next frame time and for a trigger.
  for (const char* extra : {"", R"("externalTrigger": true,)"}) {
    SCOPED_TRACE(extra);
    vcam::removeAllDevices();
    auto g = graphFor(camera("away", "YUY2", extra), L"away");
    ASSERT_TRUE(g);
    ASSERT_TRUE(SUCCEEDED(g->control->Run()));
    // The result is ignored, because only the second pass has a camera that needs a trigger to
    // deliver its first frame.
    vcam::trigger(L"away");
    ASSERT_TRUE(g->log->waitFor(1));
    ASSERT_TRUE(vcam::vanish(L"away"));
    EXPECT_TRUE(g->waitForEvent(EC_DEVICE_LOST));
    EXPECT_TRUE(listDevices().empty());
    g->control->Stop();
  }
}

// At 0.01 fps the next frame is 100 s away: the loss must end the paced wait, not the
// frame time, for the event to arrive within the wait below.
TEST_F(Streaming, VanishingDuringASlowFrameIntervalIsLostAtOnce) {
  auto g = graphFor(
      R"({"devices": [{"id": "slow", "friendlyName": "Slow Camera", "capabilities": [{"subtype": "YUY2", "size": [64, 48],
                        "frameRates": [0.01]}]}]})",
      L"slow");
  ASSERT_TRUE(g);
  ASSERT_TRUE(SUCCEEDED(g->control->Run()));
  ASSERT_TRUE(g->log->waitFor(1));  // the first frame is due at once
  ASSERT_TRUE(vcam::vanish(L"slow"));
  // 10 s is far below the 100 s frame interval, so an event that waited for the next frame would
  // come too late.
  EXPECT_TRUE(g->waitForEvent(EC_DEVICE_LOST, nullptr, 10s));
  g->control->Stop();
  // Cutting the wait short must not release the frame that was being waited for.
  EXPECT_EQ(g->log->seen().size(), 1u);
}

}  // namespace
