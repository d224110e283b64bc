// SPDX-License-Identifier: LGPL-2.1-or-later
// A recording beyond 1 GB: libavformat continues in OpenDML RIFF-AVIX parts with super
// indexes, and ffmpeg reads the file to its last frame. 1080p YUY2 frames without a picture
// (pacing fast), written in the build directory and removed afterwards.
#include "RecordingSupport.h"

#include <Orvex/Orvex.h>

#include <platform/recording.h>
#include <platform/virtualcamera.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace {

using namespace recording_test;
using namespace Orvex;

constexpr long kFrameBytes = 1920 * 1080 * 2;

std::atomic<long> frames{0};
void count(void* /*context*/, smart_com<IMediaSample>& /*sample*/) { ++frames; }

TEST(LargeFile, BeyondOneGigabyteEveryFrameIsReadable) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffprobe/ffmpeg not installed (scripts/setup-deps)";
  ScratchDir dir(ORVEX_BUILD_DIR);
  const std::string path = dir.file("large.avi");
  platform::vcam::addDevices(R"({"devices":[{"id":"large","friendlyName":"Large","pacing":"fast","pattern":"none",
      "capabilities":[{"subtype":"YUY2","size":[1920,1080],"frameRates":[30]}]}]})",
                             "large_file_test");
  const long target = (1100L << 20) / kFrameBytes + 1;  // about 1.1 GB
  {
    const auto devices = CVideoCaptureDevice::getSystemCaptureDevices();
    CVideoCaptureDeviceInfo info;
    for (const auto& d : *devices)
      if (d.getDisplayName() == L"@device:vcam:large") info = d;
    CVideoCaptureDevice camera(info);
    CFilterGraph graph;
    CFrameGrabber grabber;
    CAviFileWriter writer;
    graph.addFilter(camera);
    graph.addFilter(grabber);
    graph.addFilter(writer);
    smart_ptr<CPin> capture = camera.getCategoryPin(PIN_CATEGORY_CAPTURE);
    smart_ptr<CPin> in = grabber.getInputPin(0);
    graph.connect(*capture, *in);
    smart_ptr<CPin> out = grabber.getOutputPin(0);
    smart_ptr<CPin> mux = writer.getInputPin(0);
    graph.connectDirect(*out, *mux);
    writer.connect();
    writer.setFilename(std::wstring(path.begin(), path.end()));
    grabber.addCB(nullptr, &count);
    graph.startGraph();
    for (int i = 0; i < 6000 && frames.load() < target; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    graph.stopGraph();
  }
  platform::vcam::removeDevice(L"large");
  ASSERT_GE(frames.load(), target);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_GT(info.st_size, 1L << 30);

  // A second RIFF part begins past the first gigabyte.
  std::ifstream file(path, std::ios::binary);
  std::string head(12, '\0');
  file.read(head.data(), 12);
  EXPECT_EQ(head.substr(0, 4), "RIFF");
  EXPECT_EQ(head.substr(8, 4), "AVI ");
  const std::uint32_t firstSize = static_cast<unsigned char>(head[4]) | static_cast<unsigned char>(head[5]) << 8 |
                                  static_cast<unsigned char>(head[6]) << 16 |
                                  static_cast<std::uint32_t>(static_cast<unsigned char>(head[7])) << 24;
  file.seekg(static_cast<std::streamoff>(firstSize) + 8);
  file.read(head.data(), 12);
  EXPECT_EQ(head.substr(0, 4), "RIFF");
  EXPECT_EQ(head.substr(8, 4), "AVIX");

  // Every frame, the last one included, is read whole; the header counts them all.
  const auto stream = probeStream(path);
  const auto packets = readPackets(path);
  long whole = 0;
  for (const Packet& p : packets) whole += p.size == kFrameBytes ? 1 : 0;
  EXPECT_GE(whole + 1, frames.load());  // a frame in flight at the stop may be flushed
  EXPECT_EQ(whole, static_cast<long>(packets.size()));
  EXPECT_EQ(stream.at("nb_frames"), std::to_string(whole));
  EXPECT_EQ(stream.at("nb_read_frames"), std::to_string(whole));
}

}  // namespace
