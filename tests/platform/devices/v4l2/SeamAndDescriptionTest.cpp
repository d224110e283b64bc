// SPDX-License-Identifier: LGPL-2.1-or-later
// The seam's current I/O (replaceIo, ORVEX_V4L2_EMULATE) and the JSON form of descriptions.
#include "EmulatorSupport.h"

#include "devices/v4l2/DeviceIo.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

namespace v4l2_test {
namespace {

using platform::v4l2::currentIo;
using platform::v4l2::kernelIo;
using platform::v4l2::replaceIo;

// The seam is shared by the whole process, so the test keeps what was current and puts it back
// last; otherwise later tests in this binary would run against the devices added here.
TEST(Seam, ReplaceIoSwapsTheCurrentSeamAndRestoresTheKernel) {
  auto io = std::make_shared<emu::EmulatedIo>();
  io->add(emu::DeviceDescription{});
  // replaceIo hands back the seam it displaced. Holding it here keeps it alive and allows the
  // restore at the end.
  const auto before = replaceIo(io);
  EXPECT_EQ(currentIo(), io);
  const int fd = currentIo()->open("/dev/video0", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_NE(io->deviceOf(fd), nullptr);
  EXPECT_EQ(currentIo()->close(fd), 0);
  // Null stands for the kernel's seam. The return value is again the displaced seam, which shows
  // that io had stayed current through the open and close above.
  EXPECT_EQ(replaceIo(nullptr), io);
  EXPECT_EQ(currentIo().get(), &kernelIo());
  // If the kernel's seam was current before, it goes back in as null, the same form used above; an
  // emulated seam goes back as the pointer that was kept.
  replaceIo(before.get() == &kernelIo() ? nullptr : before);
  // The kernel's seam refuses what does not exist, with the system's reason.
  EXPECT_EQ(kernelIo().open("/nonexistent/video0", O_RDWR), -1);
  // errno must be read straight after the failed open, because a later library call may overwrite
  // it.
  EXPECT_EQ(errno, ENOENT);
}

// The environment is read once per process: each case runs in a fresh one.
TEST(SeamDeathTest, EnvironmentInstallsTheDescribedDevices) {
  // The threadsafe style starts the test binary again for each death statement and runs the body
  // from the top up to it. The plain forking style would copy a parent that may already have read
  // its environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // mkstemp writes the generated name over the six X's, so this must be a writable array and not a
  // pointer to a literal.
  char path[] = "/tmp/orvex-v4l2-env-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  close(file);
  // The stream is a temporary: it is destroyed at the end of the statement, so the text is flushed
  // and closed before the child reads the file.
  std::ofstream(path) << R"({"devices": [{"paths": ["/dev/video9"], "card": "From The Environment"}]})";
  // The child can report only through its exit code. The cast gives null when the kernel's seam is
  // current, and the && chain then stops before anything is dereferenced, so a missing
  // installation ends as code 1 and not as a crash.
  EXPECT_EXIT(
      {
        setenv("ORVEX_V4L2_EMULATE", path, 1);
        auto io = std::dynamic_pointer_cast<emu::EmulatedIo>(currentIo());
        const bool ok =
            io && io->device("/dev/video9") && io->device("/dev/video9")->description().card == "From The Environment";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Opening the file again truncates it, so this text replaces the first one. It is valid JSON,
  // but "paths" is a number where a list belongs.
  std::ofstream(path) << R"({"devices": [{"paths": 7}]})";
  EXPECT_EXIT(
      {
        setenv("ORVEX_V4L2_EMULATE", path, 1);
        std::exit(currentIo().get() == &kernelIo() ? 0 : 1);  // a bad file leaves the kernel
      },
      ::testing::ExitedWithCode(0), "");
  unlink(path);
}

TEST(Description, ReadsEveryPacing) {
  const std::pair<const char*, emu::Pacing> cases[] = {{"realtime", emu::Pacing::RealTime},
                                                       {"fast", emu::Pacing::Fast},
                                                       {"manual", emu::Pacing::Manual},
                                                       {"ondemand", emu::Pacing::OnDemand}};
  for (const auto& [name, pacing] : cases) {
    std::string error;
    // The two literals leave the quotes open around the name: "fast" yields {"devices":
    // [{"pacing": "fast"}]}.
    const std::string json = std::string(R"({"devices": [{"pacing": ")") + name + R"("}]})";
    const auto devices = emu::descriptionsFromJson(json, "test.json", error);
    // Fatal, because the next line indexes the list, which is empty when the text was refused.
    ASSERT_EQ(devices.size(), 1u) << name << ": " << error;
    EXPECT_EQ(devices[0].pacing, pacing) << name;
  }
}

TEST(Description, ReadsEveryField) {
  std::string error;
  const auto devices = emu::descriptionsFromJson(R"({"devices": [{
      "paths": ["/dev/video3", "/dev/v4l/by-path/x"], "card": "C", "driver": "D", "bus_info": "B",
      "capabilities": ["video_capture_mplane"], "pacing": "manual", "silent": true,
      "buffers": {"min": 3, "max": 8},
      "formats": [{"fourcc": "MJPG", "size_kind": "stepwise",
                   "size_range": {"min": [16, 16], "max": [64, 48], "step": [16, 16]},
                   "interval_kind": "continuous", "interval_range": {"min": [1, 60], "max": [1, 2]}},
                  {"fourcc": "GREY", "sizes": [[8, 8], {"size": [16, 8], "intervals": [[1, 7]]}]}],
      "controls": [{"control": "brightness", "max": 10, "default": 2}, {"control": "gain"},
                   {"id": 10096640, "name": "Mine", "type": "menu", "min": 0, "max": 1, "default": 0,
                    "menu": [[0, "Zero"], [1, "One"]], "grabbed_while_streaming": true}],
      "inputs": [{"name": "Tuner", "type": "tuner", "status": ["no_h_lock", "no_signal"], "standards": ["PAL"]}],
      "standards": ["PAL", "NTSC-M"]}]})",
                                                 "test.json", error);
  ASSERT_EQ(devices.size(), 1u) << error;
  // A reference into devices, so that list has to outlive the checks below.
  const emu::DeviceDescription& d = devices[0];
  EXPECT_EQ(d.paths.size(), 2u);
  // The comparison is exact: naming one capability leaves no other bit set.
  EXPECT_EQ(d.capabilities, static_cast<std::uint32_t>(V4L2_CAP_VIDEO_CAPTURE_MPLANE));
  EXPECT_EQ(d.pacing, emu::Pacing::Manual);
  EXPECT_TRUE(d.silent);
  EXPECT_EQ(d.minBuffers, 3u);
  ASSERT_EQ(d.formats.size(), 2u);
  EXPECT_EQ(d.formats[0].sizeKind, emu::SizeKind::Stepwise);
  // Sizes are written as width, then height, so "max": [64, 48] gives a maxHeight of 48.
  EXPECT_EQ(d.formats[0].range.maxHeight, 48u);
  EXPECT_EQ(d.formats[0].intervals.kind, emu::IntervalKind::Continuous);
  // The second format mixes both ways to write a size: a bare pair, and an object with its own
  // intervals. Index 1 is the object, and [1, 7] is a numerator and a denominator.
  EXPECT_EQ(d.formats[1].sizes[1].intervals[0].denominator, 7u);
  ASSERT_EQ(d.controls.size(), 3u);
  EXPECT_EQ(d.controls[0].id, static_cast<std::uint32_t>(V4L2_CID_BRIGHTNESS));
  EXPECT_EQ(d.controls[0].maximum, 10);
  EXPECT_EQ(d.controls[1].autoControl, static_cast<std::uint32_t>(V4L2_CID_AUTOGAIN)) << "the cluster comes along";
  // The third control is given by number with its own name, type and menu, while the first two go
  // by a standard control's name.
  EXPECT_TRUE(d.controls[2].grabbedWhileStreaming);
  EXPECT_EQ(d.inputs[0].status, static_cast<std::uint32_t>(V4L2_IN_ST_NO_H_LOCK | V4L2_IN_ST_NO_SIGNAL));
  EXPECT_EQ(d.inputs[0].type, static_cast<std::uint32_t>(V4L2_INPUT_TYPE_TUNER));
  EXPECT_EQ(d.standards[1].id, V4L2_STD_NTSC_M);
}

// Each faulty text must give an empty list and a message that names the place. One bad device
// voids the whole list: in the "round" case device 0 is an acceptable {} and the fault is in
// device 1, counted from zero, yet nothing is returned.
TEST(Description, FaultsNameTheDeviceAndTheField) {
  struct Case {
    const char* text;
    // Looked for anywhere in the message, so a row holds just the telling part of it.
    const char* expected;
  };
  const Case cases[] = {
      {"not json", "test.json: not JSON"},
      {R"({"cameras": []})", "\"devices\" array"},
      {R"({"devices": [{"paths": ["/dev/video5"], "formats": [{"fourcc": "TOOLONG"}]}]})",
       "device 0 (/dev/video5): fourcc: not four characters"},
      {R"({"devices": [{}, {"formats": [{"fourcc": "YUYV", "size_kind": "round"}]}]})", "device 1: size_kind"},
      {R"({"devices": [{"formats": [{"fourcc": "YUYV", "size_kind": "stepwise"}]}]})", "size_range: missing"},
      {R"({"devices": [{"controls": [{"control": "loudness"}]}]})", "no standard control \"loudness\""},
      {R"({"devices": [{"controls": [{"control": "brightness", "default": 900}]}]})", "the default must lie"},
      {R"({"devices": [{"standards": ["PAL", "MARS"]}]})", "unknown standard \"MARS\""},
      {R"({"devices": [{"inputs": [{"name": "x", "status": ["on_fire"]}]}]})", "unknown input status"},
      {R"({"devices": [{"buffers": {"min": 5, "max": 2}}]})", "buffers: need"},
      {R"({"devices": [{"pacing": "sometimes"}]})", "pacing: \"sometimes\""},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_TRUE(emu::descriptionsFromJson(c.text, "test.json", error).empty()) << c.text;
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.text << " -> " << error;
  }
  std::string error;
  // The file reader reports failure the same way, with an empty list and the reason in error, here
  // led by the path.
  EXPECT_TRUE(emu::descriptionsFromFile("/nonexistent/cams.json", error).empty());
  EXPECT_EQ(error, "/nonexistent/cams.json: cannot be read");
}

}  // namespace
}  // namespace v4l2_test
