// SPDX-License-Identifier: LGPL-2.1-or-later
// Programs we did not write (ffmpeg, v4l2-ctl, v4l2-compliance) run against the emulated device
// through the LD_PRELOAD shim: what they list, stream and check is what the emulator answers.
// Each is skipped only when the program is not installed; all are skipped in sanitizer builds,
// whose shim needs a runtime the uninstrumented programs do not load.
#include "devices/v4l2/emulator/TestPattern.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace v4l2_test {
namespace {

namespace emu = platform::v4l2::emu;

// Runs installed V4L2 programs as child processes against a device described in JSON, and judges
// them by exit status, printed text and captured bytes. SetUp() writes the description into a
// fresh directory, run() hands it to the shim through the environment and collects the output, and
// TearDown() removes the directory. The tests that capture raw video pass the file to counters(),
// which reads the frame numbers back. The path here must stay equal to the one in kDescription,
// and the expected texts and sizes below follow from that description too.
constexpr const char* kDevice = "/dev/video42";

// Every FOURCC of the family, with each kind of frame size and interval.
constexpr const char* kDescription = R"({"devices": [{
  "paths": ["/dev/video42"], "card": "Orvex Outside Cam", "bus_info": "usb-0000:00:14.0-3",
  "pacing": "fast",
  "formats": [
    {"fourcc": "YUYV", "sizes": [[320, 240], [640, 480]], "intervals": [[1, 30], [1, 15]]},
    {"fourcc": "MJPG", "size_kind": "stepwise",
     "size_range": {"min": [160, 120], "max": [1280, 720], "step": [16, 8]},
     "interval_kind": "stepwise", "interval_range": {"min": [1, 60], "max": [1, 5], "step": [1, 60]}},
    {"fourcc": "GREY", "size_kind": "continuous", "size_range": {"min": [8, 8], "max": [640, 480]},
     "interval_kind": "continuous", "interval_range": {"min": [1, 120], "max": [1, 1]}},
    {"fourcc": "UYVY", "sizes": [[320, 240]]},
    {"fourcc": "NV12", "sizes": [[320, 240]]},
    {"fourcc": "YU12", "sizes": [[320, 240]]},
    {"fourcc": "BGR3", "sizes": [[320, 240]]},
    {"fourcc": "H264", "sizes": [[320, 240]]},
    {"fourcc": "QZX9", "sizes": [[320, 240]]}
  ]
}]})";

// Looks through the directories of PATH in order for an executable of that name, with a short
// default list when PATH is unset.
bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// A file that can't be opened gives an empty string and no error, so callers notice it through
// their checks of size or content.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class OutsideTools : public ::testing::Test {
 protected:
  // A skip leaves this function before dir_ is set, and TearDown() relies on that to know there is
  // nothing to remove.
  void SetUp() override {
#if defined(ORVEX_SANITIZED)
    GTEST_SKIP() << "sanitizer build: the shim cannot be preloaded into uninstrumented programs";
#endif
    // A writable array is needed because mkdtemp puts the chosen name in place of the X
    // characters.
    char pattern[] = "/tmp/orvex-v4l2-tools-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The temporary stream closes at the end of this statement, so the description is fully on
    // disk before a program starts.
    std::ofstream(dir_ + "/device.json") << kDescription;
  }
  void TearDown() override {
    // An empty dir_ means that no directory was made, either after a skip or because mkdtemp
    // failed.
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  void requireTool(const std::string& program) {
    if (!onPath(program)) GTEST_SKIP() << program << " is not installed (Debian: ffmpeg, v4l-utils)";
  }

  // Runs `command` with the shim preloaded; its exit status, its output in `out`.
  int run(const std::string& command, std::string& out) {
    // Each run overwrites the same log, so `out` never holds text of an earlier command.
    const std::string log = dir_ + "/log.txt";
    // The assignments before the command apply to it alone, so the test process itself runs
    // without the shim. `timeout` passes them on to the program and ends it after 60 seconds, so a
    // program that hangs fails the test instead of stopping the suite.
    const std::string line = "ORVEX_V4L2_EMULATE='" + dir_ + "/device.json' ORVEX_V4L2_SHIM_DEVICE=" + kDevice +
                             " LD_PRELOAD='" ORVEX_V4L2_SHIM_PATH "' timeout 60 " + command + " >'" + log + "' 2>&1";
    const int status = std::system(line.c_str());
    out = readAll(log);
    // A shell that did not exit normally gives -1, which no real exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The counters of the raw frames of `size` bytes in a file; false at the first broken one.
  static bool counters(const std::string& data, std::size_t size, std::vector<std::uint32_t>& out) {
    // Only whole frames are read: two and a half frames of data give two counters. Callers compare
    // the total size first, so that a cut-off tail doesn't go unnoticed.
    for (std::size_t at = 0; at + size <= data.size(); at += size) {
      std::uint32_t c = 0;
      if (!emu::readRawCounter(reinterpret_cast<const std::uint8_t*>(data.data() + at), size, c)) return false;
      out.push_back(c);
    }
    return true;
  }

  // Empty until SetUp() has made the directory.
  std::string dir_;
};

TEST_F(OutsideTools, FfmpegCapturesWholeFramesInOrder) {
  requireTool("ffmpeg");
  std::string out;
  const std::string file = dir_ + "/frames.yuv";
  ASSERT_EQ(run(std::string("ffmpeg -hide_banner -nostdin -f v4l2 -input_format yuyv422 -video_size 640x480 -i ") +
                    kDevice + " -frames:v 8 -f rawvideo -y '" + file + "'",
                out),
            0)
      << out;
  const std::string data = readAll(file);
  // YUYV takes two bytes a pixel, so a frame is 614400 bytes and the eight together are 4915200.
  const std::size_t frame = 640 * 480 * 2;
  ASSERT_EQ(data.size(), 8 * frame) << out;
  std::vector<std::uint32_t> seen;
  ASSERT_TRUE(counters(data, frame, seen)) << "frame " << seen.size() << " is not the emulator's";
  // The numbers only have to rise. A gap is accepted, but a repeated or swapped frame fails.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
}

TEST_F(OutsideTools, FfmpegDecodesTheMjpgFrames) {
  requireTool("ffmpeg");
  std::string out;
  const std::string file = dir_ + "/frames.rgb";
  // The size must lie on the stepwise grid of the MJPG format: 160 + 10 * 16 = 320 and 120 + 15 *
  // 8 = 240.
  ASSERT_EQ(run(std::string("ffmpeg -hide_banner -nostdin -f v4l2 -input_format mjpeg -video_size 320x240 -i ") +
                    kDevice + " -frames:v 3 -pix_fmt gray -f rawvideo -y '" + file + "'",
                out),
            0)
      << out;
  const std::string data = readAll(file);
  // Grey output has one byte a pixel, so three frames make 230400 bytes.
  ASSERT_EQ(data.size(), 3u * 320 * 240) << out;
  // The grey ramp, dark at the left, light at the right.
  EXPECT_LT(static_cast<unsigned char>(data[320 * 120 + 2]), 40);
  // 320 * 120 is the start of row 120, halfway down the first frame, and column 317 is the third
  // from the right edge. The limits are loose because JPEG does not keep exact values.
  EXPECT_GT(static_cast<unsigned char>(data[320 * 120 + 317]), 215);
  // Leaving out the first letter matches both "Error" and "error". The exit status alone is not
  // enough, as ffmpeg can report a damaged frame and still carry on.
  EXPECT_EQ(out.find("rror"), std::string::npos) << out;
}

TEST_F(OutsideTools, V4l2CtlShowsTheDevice) {
  requireTool("v4l2-ctl");
  std::string out;
  ASSERT_EQ(run(std::string("v4l2-ctl -d ") + kDevice + " --all", out), 0) << out;
  // No format is set first, so the values are those of the first format, size and interval in
  // kDescription: YUYV, 320x240 and 1/30 s. The padding inside the strings is v4l2-ctl's own and
  // must match exactly.
  for (const char* expected :
       {"Card type        : Orvex Outside Cam", "Bus info         : usb-0000:00:14.0-3", "Video Capture", "Streaming",
        "Pixel Format      : 'YUYV'", "Width/Height      : 320/240", "Frames per second: 30.000",
        "Video input : 0 (Camera 1: ok)", "brightness 0x00980900"})
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
}

TEST_F(OutsideTools, V4l2CtlListsFormatsOfEachSizeKind) {
  requireTool("v4l2-ctl");
  std::string out;
  ASSERT_EQ(run(std::string("v4l2-ctl -d ") + kDevice + " --list-formats-ext", out), 0) << out;
  // The list covers all three size kinds, and a FOURCC without a known meaning must be listed like
  // the others. The interval 1/15 s is printed rounded, as 0.067s.
  for (const char* expected :
       {"'YUYV'", "'MJPG' (Motion-JPEG, compressed)", "'GREY'", "'UYVY'", "'NV12'", "'YU12'", "'BGR3'", "'H264'",
        "'QZX9'", "Size: Discrete 640x480", "Interval: Discrete 0.067s (15.000 fps)",
        "Size: Stepwise 160x120 - 1280x720 with step 16/8", "Size: Continuous 8x8 - 640x480"})
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
}

TEST_F(OutsideTools, V4l2CtlListsControlsWithClusterFlags) {
  requireTool("v4l2-ctl");
  std::string out;
  ASSERT_EQ(run(std::string("v4l2-ctl -d ") + kDevice + " --list-ctrls-menus", out), 0) << out;
  // gain and white_balance_temperature must show as inactive before anything is written. The write
  // further down then changes this for gain.
  for (const char* expected :
       {"brightness 0x00980900 (int)    : min=-64 max=64 step=1 default=0 value=0",
        "gain 0x00980913 (int)    : min=0 max=100 step=1 default=0 value=0 flags=inactive",
        "white_balance_temperature 0x0098091a (int)    : min=2800 max=6500 step=10 default=4600 value=4600 "
        "flags=inactive",
        "auto_exposure 0x009a0901 (menu)   : min=0 max=3 default=3 value=3 (Aperture Priority Mode) flags=update",
        "1: Manual Mode", "pan_absolute", "zoom_absolute", "iris_absolute", "focus_automatic_continuous",
        "horizontal_flip", "power_line_frequency"})
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
  EXPECT_EQ(out.find("2: Shutter Priority Mode"), std::string::npos) << "a skipped menu item";
  // A write goes through and changes the cluster.
  ASSERT_EQ(run(std::string("v4l2-ctl -d ") + kDevice + " -c gain_automatic=0 -C gain -l", out), 0) << out;
  // The line break right after the value matters: it shows that "flags=inactive" is gone, which a
  // search for the value alone would not.
  EXPECT_NE(out.find("gain 0x00980913 (int)    : min=0 max=100 step=1 default=0 value=0\n"), std::string::npos) << out;
}

TEST_F(OutsideTools, V4l2CtlStreamsMappedBuffers) {
  requireTool("v4l2-ctl");
  std::string out;
  const std::string file = dir_ + "/stream.yuv";
  ASSERT_EQ(
      run(std::string("v4l2-ctl -d ") + kDevice + " --stream-mmap=4 --stream-count=12 --stream-to='" + file + "'", out),
      0)
      << out;
  const std::string data = readAll(file);
  // The command names no format, so the frames have the default one, YUYV at 320x240, which makes
  // 153600 bytes each.
  const std::size_t frame = 320 * 240 * 2;
  ASSERT_EQ(data.size(), 12 * frame) << out;
  std::vector<std::uint32_t> seen;
  ASSERT_TRUE(counters(data, frame, seen));
  // Stricter than the ffmpeg capture: the numbers must start at 0 and have no gap. Twelve frames
  // pass through four buffers, so buffers have to be queued again for the stream to go on.
  for (std::uint32_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i) << "each buffer requeued in time";
}

TEST_F(OutsideTools, V4l2ComplianceFindsNoFault) {
  requireTool("v4l2-compliance");
  std::string out;
  // The exit status is ignored; the result is read from the printed report, and -s adds the
  // streaming checks to it.
  run(std::string("v4l2-compliance -d ") + kDevice + " -s", out);
  EXPECT_NE(out.find("Failed: 0"), std::string::npos) << out;
  // The count of failures doesn't tell which checks were reached, so the streaming and event
  // results are looked for by name as well.
  EXPECT_NE(out.find("test MMAP (select): OK"), std::string::npos) << out;
  EXPECT_NE(out.find("test VIDIOC_(UN)SUBSCRIBE_EVENT/DQEVENT: OK"), std::string::npos) << out;
}

}  // namespace
}  // namespace v4l2_test
