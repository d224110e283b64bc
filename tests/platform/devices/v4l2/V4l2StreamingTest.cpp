// SPDX-License-Identifier: LGPL-2.1-or-later
// The V4L2 source streaming from the emulated device through a real graph (source ->
// sample grabber -> null renderer): zero-copy samples, time stamps, samples that outlive the
// stream, stopping a silent device, frames the driver dropped or spoilt, and an unplug.
#include "V4l2SourceSupport.h"

#include "devices/v4l2/emulator/TestPattern.h"

#include <cstring>
#include <future>
#include <set>
#include <thread>

namespace v4l2_source_test {
namespace {

// Fixture that puts one emulated device behind the seam and connects a graph to it. `device` stays
// reachable so a test can steer the emulator (trigger, drop or spoil frames, unplug) while the
// graph is running.
class V4l2Streaming : public EmulatedSeam {
 protected:
  // Binds by the by-path link, which must be the second entry of the device's paths; its directory
  // prefix is cut off first. The result is null when binding fails, hence the check on `g` that
  // follows in the tests.
  std::unique_ptr<SourceGraph> graphOf(emu::DeviceDescription d) {
    device = io->add(std::move(d));
    auto source = bind(device->description().paths[1].substr(std::string("/dev/v4l/by-path/").size()));
    if (!source) return nullptr;
    auto g = std::make_unique<SourceGraph>(source);
    g->connect();
    return g;
  }
  // Starts at -1, so a call that leaves the count unset cannot pass for zero drops.
  static LONG droppedOf(const SourceGraph& g) {
    LONG n = -1;
    EXPECT_EQ(g.capture.as<IAMDroppedFrames>()->GetNumDropped(&n), S_OK);
    return n;
  }

  std::shared_ptr<emu::EmulatedDevice> device;
};

// Reads the counter the emulator wrote into the picture. It fits raw frames; the JPEG test has a
// reader of its own.
std::uint32_t sequenceOf(const Seen& s) {
  std::uint32_t n = 0;
  EXPECT_TRUE(emu::readRawCounter(s.bytes.data(), s.bytes.size(), n));
  return n;
}

TEST_F(V4l2Streaming, SamplesAreTheDriverBuffersInOrderAndStamped) {
  auto g = graphOf(camera("/dev/video0", "pci-0-usb-0:1:1.0-video-index0"));
  ASSERT_TRUE(g);
  // Run may report S_FALSE while the graph is still changing state, so success is tested rather
  // than S_OK.
  ASSERT_TRUE(SUCCEEDED(g->control->Run()));
  ASSERT_TRUE(g->log->waitFor(40));
  ASSERT_EQ(g->control->Stop(), S_OK);
  // Read after Stop, when no more frames are being added. There may be more than 40.
  const auto seen = g->log->seen();
  std::set<const BYTE*> buffers;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    // The sample's memory is the device's buffer mapped into the process, not a copy of it.
    if (i < 8) {
      EXPECT_EQ(seen[i].mapping.rfind("memfd:orvex-v4l2-buffer", 0), 0u) << seen[i].mapping;
    }
    buffers.insert(seen[i].pointer);
    ASSERT_EQ(seen[i].bytes.size(), 640u * 480 * 2);
    // Frame i must carry counter i, which rules out a lost, repeated or reordered frame in one
    // check.
    EXPECT_EQ(sequenceOf(seen[i]), i);
    ASSERT_TRUE(seen[i].timed);
    // In units of 100 ns: one frame at 30 per second.
    EXPECT_EQ(seen[i].end - seen[i].start, 333333);
    if (i > 0) {
      EXPECT_GE(seen[i].start, seen[i - 1].start);
    }
  }
  EXPECT_EQ(buffers.size(), 4u);  // the default count, each reused
  EXPECT_EQ(droppedOf(*g), 0);
}

TEST_F(V4l2Streaming, Bgr24RowsAreTurnedBottomUpAsRgb24Wants) {
  auto d = camera("/dev/video0", "bgr");
  // Leaves BGR24 at 64x48 as the one format, so the connection cannot settle on another.
  d.formats = {emu::Format{}};
  d.formats[0].fourcc = V4L2_PIX_FMT_BGR24;
  d.formats[0].sizes = {{64, 48, {}}};
  auto g = graphOf(d);
  ASSERT_TRUE(g);
  ASSERT_TRUE(SUCCEEDED(g->control->Run()));
  ASSERT_TRUE(g->log->waitFor(3));
  ASSERT_EQ(g->control->Stop(), S_OK);
  const auto seen = g->log->seen();
  for (std::uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(seen[i].bytes.size(), 64u * 48 * 3);
    // The device's first row (its counter) is the last row of the bottom-up frame.
    std::uint32_t n = 0;
    // A row is 64 * 3 = 192 bytes, already a multiple of 4 and so without padding; the last of 48
    // rows starts at 47 * 192 = 9024.
    std::memcpy(&n, seen[i].bytes.data() + 47 * 64 * 3, sizeof n);
    EXPECT_EQ(n, i);
  }
}

TEST_F(V4l2Streaming, ASampleHeldPastStopStaysReadableAndTheNextRunStreams) {
  auto g = graphOf(camera("/dev/video0", "held"));
  ASSERT_TRUE(g);
  // Must come before Run, as it is frame 0 that has to be kept.
  g->log->holdFirst();
  ASSERT_TRUE(SUCCEEDED(g->control->Run()));
  ASSERT_TRUE(g->log->waitFor(10));
  ASSERT_EQ(g->control->Stop(), S_OK);
  IMediaSample* held = g->log->held();
  ASSERT_NE(held, nullptr);
  // Taken after Stop, so a later change could come only from releasing the held sample.
  const auto queued = device->qbufCount();
  BYTE* p = nullptr;
  ASSERT_EQ(held->GetPointer(&p), S_OK);
  // Any value but 0 will do: a read that leaves `n` alone must not look like counter 0.
  std::uint32_t n = 99;
  EXPECT_TRUE(emu::readRawCounter(p, static_cast<std::size_t>(held->GetActualDataLength()), n));
  EXPECT_EQ(n, 0u);
  held->Release();  // after the stream ended: not queued again
  EXPECT_EQ(device->qbufCount(), queued);
  const auto before = g->log->seen().size();
  ASSERT_TRUE(SUCCEEDED(g->control->Run()));
  // waitFor takes a total, so the frames of the first run are added to the ten new ones.
  EXPECT_TRUE(g->log->waitFor(before + 10));
  EXPECT_EQ(g->control->Stop(), S_OK);
}

TEST_F(V4l2Streaming, StopReturnsFromADeviceThatDeliversNothing) {
  auto d = camera("/dev/video0", "silent");
  d.silent = true;
  auto g = graphOf(d);
  ASSERT_TRUE(g);
  ASSERT_TRUE(SUCCEEDED(g->control->Run()));
  // Without this wait Stop could come before the device streams, and the blocked wait for a frame
  // would go untested.
  ASSERT_TRUE(device->waitForStreaming(true, 5s));
  // Stop runs on a thread of its own so that the wait for it can have a time limit.
  auto stopped = std::async(std::launch::async, [&] { return g->control->Stop(); });
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready) << "Stop hangs on a silent device";
  EXPECT_EQ(stopped.get(), S_OK);
  EXPECT_TRUE(g->log->seen().empty());
  EXPECT_FALSE(device->streaming());
}

TEST_F(V4l2Streaming, SequenceGapsCountAsDroppedFrames) {
  auto d = camera("/dev/video0", "gaps");
  // Frames come only on trigger, which fixes where the gaps fall.
  d.pacing = emu::Pacing::Manual;
  auto g = graphOf(d);
  ASSERT_TRUE(g);
  ASSERT_TRUE(SUCCEEDED(g->control->Run()));
  ASSERT_TRUE(device->waitForStreaming(true, 5s));
  device->trigger(3);
  // Each batch must arrive before the next drop. Counters 0 to 2 are delivered, 3 to 7 dropped, 8
  // and 9 delivered, 10 dropped, 11 delivered.
  ASSERT_TRUE(g->log->waitFor(3));
  device->dropFrames(5);
  device->trigger(2);
  ASSERT_TRUE(g->log->waitFor(5));
  device->dropFrames(1);
  device->trigger(1);
  ASSERT_TRUE(g->log->waitFor(6));
  ASSERT_EQ(g->control->Stop(), S_OK);
  std::vector<std::uint32_t> sequences;
  for (const Seen& s : g->log->seen()) sequences.push_back(sequenceOf(s));
  EXPECT_EQ(sequences, (std::vector<std::uint32_t>{0, 1, 2, 8, 9, 11}));
  auto dropped = g->capture.as<IAMDroppedFrames>();
  LONG lost = 0, delivered = 0, copied = 0;
  // Larger than the six numbers expected, so a surplus would show in `copied`.
  LONG numbers[16] = {};
  EXPECT_EQ(dropped->GetNumDropped(&lost), S_OK);
  EXPECT_EQ(dropped->GetNumNotDropped(&delivered), S_OK);
  EXPECT_EQ(dropped->GetDroppedInfo(16, numbers, &copied), S_OK);
  EXPECT_EQ(lost, 6);
  EXPECT_EQ(delivered, 6);
  // Fatal on a mismatch, because the next check reads six entries.
  ASSERT_EQ(copied, 6);
  EXPECT_EQ(std::vector<LONG>(numbers, numbers + 6), (std::vector<LONG>{3, 4, 5, 6, 7, 10}));
}

TEST_F(V4l2Streaming, EmptyAndCutJpegFramesAreDroppedAndCounted) {
  auto d = camera("/dev/video0", "jpeg");
  d.pacing = emu::Pacing::Manual;
  d.formats = {emu::Format{}};
  d.formats[0].fourcc = V4L2_PIX_FMT_MJPEG;
  d.formats[0].sizes = {{320, 240, {}}};
  auto g = graphOf(d);
  ASSERT_TRUE(g);
  ASSERT_TRUE(SUCCEEDED(g->control->Run()));
  ASSERT_TRUE(device->waitForStreaming(true, 5s));
  device->trigger(2);
  ASSERT_TRUE(g->log->waitFor(2));
  device->injectEmptyFrames(2);
  device->injectCutFrames(3);
  // Two empty and three cut frames use up five of the seven; the other two are good and bring the
  // log to four.
  device->trigger(7);
  ASSERT_TRUE(g->log->waitFor(4));
  // The log can reach four before the device has finished; 2 + 7 = 9 frames must have been
  // produced before the drops are counted.
  ASSERT_TRUE(device->waitForFrames(9, 5s));
  ASSERT_EQ(g->control->Stop(), S_OK);
  const auto seen = g->log->seen();
  ASSERT_EQ(seen.size(), 4u);
  for (const Seen& s : seen) {
    ASSERT_GE(s.bytes.size(), 4u);
    // FF D8 is the marker that starts a JPEG image.
    EXPECT_EQ(s.bytes[0], 0xFF);
    EXPECT_EQ(s.bytes[1], 0xD8);
    std::uint32_t n = 0;
    EXPECT_TRUE(emu::readJpegCounter(s.bytes.data(), s.bytes.size(), n));
  }
  EXPECT_EQ(droppedOf(*g), 5);
}

TEST_F(V4l2Streaming, BytesUsedBeyondTheBufferIsNeverDelivered) {
  auto d = camera("/dev/video0", "overlong");
  d.pacing = emu::Pacing::Manual;
  auto g = graphOf(d);
  ASSERT_TRUE(g);
  // Set before Run, so the very first frame is already malformed.
  device->setMalformed(emu::kOversizeBytesused);
  ASSERT_TRUE(SUCCEEDED(g->control->Run()));
  ASSERT_TRUE(device->waitForStreaming(true, 5s));
  // Six is more than the four default buffers, so the device can fill them all only if refused
  // buffers are queued again.
  device->trigger(6);
  ASSERT_TRUE(device->waitForFrames(6, 5s));
  // Each bad frame goes back to the driver, so all six came and went.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (droppedOf(*g) < 6 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(g->control->Stop(), S_OK);
  EXPECT_TRUE(g->log->seen().empty());
  EXPECT_EQ(droppedOf(*g), 6);
}

TEST_F(V4l2Streaming, UnplugEndsTheStreamWithDeviceLostAndTheGraphStops) {
  auto g = graphOf(camera("/dev/video0", "unplugged"));
  ASSERT_TRUE(g);
  ASSERT_TRUE(SUCCEEDED(g->control->Run()));
  ASSERT_TRUE(g->log->waitFor(5));
  device->unplug();
  // The event has to arrive while the graph is still running, before Stop is called.
  EXPECT_TRUE(g->waitForEvent(EC_DEVICE_LOST));
  auto stopped = std::async(std::launch::async, [&] { return g->control->Stop(); });
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(stopped.get(), S_OK);
  EXPECT_TRUE(v4l2Devices().empty());  // gone from the next enumeration
  // The graph still holds the source of the removed device, so running it again must fail with
  // this code.
  EXPECT_EQ(g->control->Run(), HRESULT_DEVICE_NOT_CONNECTED);
}

}  // namespace
}  // namespace v4l2_source_test
