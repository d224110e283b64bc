// SPDX-License-Identifier: LGPL-2.1-or-later
// Device and codec adapter plug-ins. The loaded flags are per process, so each scenario runs
// adapter_probe against a scratch installation holding the plug-ins it needs.
#include "ScratchInstall.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using orvex_test::countOf;
using orvex_test::readFile;
namespace fs = std::filesystem;

// Checks how adapter plug-ins are found, chosen, kept loaded and released, by copying them into a
// scratch installation and reading what a probe process prints. A test places the plug-ins it
// needs first, since the probe sees only what is there when it starts, then runs a scenario and
// looks for result lines in the output. Device classes are compared by mangled type name; the
// constant is the library's own class, expected when no plug-in supplies one.
const std::string kPlain = "N5Orvex19CVideoCaptureDeviceE";

class Adapters : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
  // directory.
  void SetUp() override { ASSERT_TRUE(scratch_.create("adapters")); }

  void plugin(const char* built, const std::string& as, const fs::path& dir = {}) {
    fs::copy_file(built, (dir.empty() ? scratch_.libraryDir() : dir) / as, fs::copy_options::overwrite_existing);
  }

  // The command prefix changes to the scratch root, which becomes the probe's working directory. A
  // failing exit status is recorded without ending the test, and the output is still returned. The
  // next run overwrites the output file.
  std::string run(const std::string& scenario) {
    const std::string cmd = scratch_.commandPrefix() + " ORVEX_DEBUG_OUTPUT='" + scratch_.channelFile().string() +
                            "' '" + ORVEX_ADAPTER_PROBE + "' " + scenario + " > '" + scratch_.outputFile().string() +
                            "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd << "\n" << readFile(scratch_.outputFile());
    return readFile(scratch_.outputFile());
  }

  // The added newline anchors the end of the line: "libraries:1" is not found in "libraries:12".
  // The start is not anchored.
  static bool has(const std::string& out, const std::string& line) {
    return out.find(line + "\n") != std::string::npos;
  }

  orvex_test::ScratchInstall scratch_;
};

TEST_F(Adapters, WithoutPlugInsThePlainObjectsAreMade) {
  std::string out = run("devices");
  EXPECT_TRUE(has(out, "device:" + kPlain)) << out;
  EXPECT_TRUE(has(out, "libraries:0")) << out;
  out = run("codecs");
  EXPECT_TRUE(has(out, "compressor:yes")) << out;
  EXPECT_TRUE(has(out, "dialog:no")) << out;
  EXPECT_TRUE(has(out, "data:invalid")) << out;
}

TEST_F(Adapters, TheLastMatchWinsAndFactoriesProbeWithoutMatchingFunction) {
  plugin(ORVEX_ADAPTER_FACTORY, "a-factory.vda");
  plugin(ORVEX_ADAPTER_MATCHING, "b-matching.vda");
  plugin(ORVEX_ADAPTER_REFUSING, "c-refuses.vda");
  const std::string out = run("devices");
  // The refusing plug-in is loaded and counted among the three, but b remains the last one to
  // match.
  EXPECT_TRUE(has(out, "device:13TaggedDeviceB")) << out;
  EXPECT_TRUE(has(out, "libraries:3")) << out;
  // The probe reads this counter after a single CreateAdapter.
  EXPECT_TRUE(has(out, "a-factory-calls:1")) << out;
  // Only the instance that loaded holds the libraries; a second one never loads again.
  EXPECT_TRUE(has(out, "second:" + kPlain)) << out;
  // A copy keeps them loaded after the original is gone, until it goes itself.
  EXPECT_TRUE(has(out, "after-original:loaded")) << out;
  EXPECT_TRUE(has(out, "copy:13TaggedDeviceB")) << out;
  EXPECT_TRUE(has(out, "after-copy:unloaded")) << out;
}

TEST_F(Adapters, AFileThatIsNoLibraryIsLoggedOnceAndSkipped) {
  std::ofstream(scratch_.libraryDir() / "a-broken.vda") << "not a library\n";
  plugin(ORVEX_ADAPTER_MATCHING, "b-matching.vda");
  const std::string out = run("devices");
  EXPECT_TRUE(has(out, "device:13TaggedDeviceB")) << out;
  EXPECT_TRUE(has(out, "libraries:1")) << out;
  const std::string channel = readFile(scratch_.channelFile());
  const std::string line = "Could not load \"" + (scratch_.libraryDir() / "a-broken.vda").string() + "\"\n";
  // The scenario makes three managers, yet the failed load is reported a single time.
  EXPECT_EQ(countOf(channel, line), 1u) << channel;
}

TEST_F(Adapters, PlugInsInTheWorkingDirectoryAreNotLoaded) {
  // The probe runs in the scratch root, so a search of the working directory would find this
  // plug-in.
  plugin(ORVEX_ADAPTER_MATCHING, "b-matching.vda", scratch_.root());
  const std::string out = run("devices");
  EXPECT_TRUE(has(out, "device:" + kPlain)) << out;
  EXPECT_TRUE(has(out, "libraries:0")) << out;
}

TEST_F(Adapters, TheVirtualCameraAdapterMakesItsPresetDevice) {
  plugin(ORVEX_VCAM_PLUGIN, "orvex-vcam.vda");
  const std::string out = run("devices");
  EXPECT_TRUE(has(out, "device:N12OrvexPlugins17CVcamPresetDeviceE")) << out;
}

TEST_F(Adapters, TheLibavcodecAdapterCarriesACompressorsSettingsToAnother) {
  plugin(ORVEX_AVCODEC_PLUGIN, "orvex-avcodec.tca");
  const std::string out = run("codecs");
  EXPECT_TRUE(has(out, "compressor:yes")) << out;
  EXPECT_TRUE(has(out, "dialog:no")) << out;
  EXPECT_TRUE(has(out, "data:valid")) << out;
  EXPECT_TRUE(has(out, "corresponds:yes")) << out;
  // The probe sets 0.25 on the first compressor and reads it from the second; binary floating
  // point holds it exactly, so it prints unchanged.
  EXPECT_TRUE(has(out, "restored-quality:0.25")) << out;
}

}  // namespace
