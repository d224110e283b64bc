// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ScratchInstall.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

using orvex_test::countOf;
using orvex_test::readFile;
namespace fs = std::filesystem;

// The probe run against a scratch installation (ScratchInstall.h).
class TraceSession : public ::testing::Test {
 protected:
  // A failed create() ends SetUp with a fatal failure and the test body does not run, so the tests
  // can rely on root_ being set.
  void SetUp() override {
    ASSERT_TRUE(scratch_.create("trace"));
    root_ = scratch_.root();
  }

  fs::path lib() const { return scratch_.library(); }
  fs::path traceFile() const { return scratch_.traceFile(); }
  fs::path channelFile() const { return scratch_.channelFile(); }

  void setting(const std::string& line) { scratch_.setting(line); }

  // Runs the probe in the scratch directory; returns its stdout.
  std::string runProbe(const std::string& line = "probe line") {
    // std::system gives back only an exit status, so stdout goes to a file that is read
    // afterwards. The paths and the probe text stand in single quotes for the shell, so none of
    // them may contain a single quote.
    const fs::path out = scratch_.outputFile();
    const std::string cmd = scratch_.commandPrefix() + " ORVEX_DEBUG_OUTPUT='" + channelFile().string() + "' '" +
                            ORVEX_TRACE_PROBE + "' '" + line + "' > '" + out.string() + "'";
    int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc, 0) << cmd;
    return readFile(out);
  }

  // The header the library writes for one session, up to the version text.
  std::regex header(const std::string& version) const {
    // The time stamp is matched by shape only, as groups of two digits, because its value changes
    // with each run. The paths and the version go into the pattern as they are.
    return std::regex(
        "\nSession started : \\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\n\n"
        "Current working dir at : " +
        root_.string() +
        "\n"
        "Loaded file : " +
        lib().string() + " Version : " + version + "\n");
  }

  orvex_test::ScratchInstall scratch_;
  fs::path root_;
};

TEST_F(TraceSession, WithoutSettingOnlyTheDebugChannelGetsTheSession) {
  std::string out = runProbe();
  EXPECT_NE(out.find("file:off"), std::string::npos);
  // The "/\n" at the end pins the trailing slash of the module directory: the probe prints the
  // newline straight after the path.
  EXPECT_NE(out.find("dir:" + (root_ / "lib").string() + "/\n"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(traceFile()));

  std::string channel = readFile(channelFile());
  EXPECT_TRUE(std::regex_search(channel, header(ORVEX_TEST_VERSION))) << channel;
  EXPECT_NE(channel.find("probe line\n"), std::string::npos);
  EXPECT_NE(channel.find("\nSession ended : "), std::string::npos) << channel;
}

TEST_F(TraceSession, SettingOnAppendsEverySessionToTheModuleDirectory) {
  setting("dbgOutputFile=1");
  // Each runProbe call starts a new process, so these are two complete sessions, and the second
  // one must append to what the first left behind.
  EXPECT_NE(runProbe("first run").find("file:on"), std::string::npos);
  runProbe("second run");

  std::string trace = readFile(traceFile());
  // rfind with position 0 can match only at the very start, so this is a "starts with" check.
  EXPECT_EQ(trace.rfind("\nSession started : ", 0), 0u) << trace;
  EXPECT_EQ(countOf(trace, "\nSession started : "), 2u);
  EXPECT_EQ(countOf(trace, "\nSession ended : "), 2u);
  EXPECT_TRUE(std::regex_search(trace, header(ORVEX_TEST_VERSION))) << trace;
  EXPECT_LT(trace.find("first run"), trace.find("second run"));
  // The footer of the first session comes before the header of the second.
  EXPECT_LT(trace.find("\nSession ended : "), trace.find("second run"));
  EXPECT_TRUE(std::regex_search(trace, std::regex("\nSession ended : \\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\n\n$")));
}

TEST_F(TraceSession, ZeroOrNonNumericSettingLeavesFileTracingOff) {
  for (const char* value : {"dbgOutputFile=0", "dbgOutputFile=yes", "otherValue=1"}) {
    setting(value);
    // The trace file is looked for after every run, so a file that should not be there is reported
    // with the setting that produced it.
    EXPECT_NE(runProbe().find("file:off"), std::string::npos) << value;
    EXPECT_FALSE(fs::exists(traceFile())) << value;
  }
}

TEST_F(TraceSession, LibraryWithoutVersionRecordEndsTheLineWithVersionLabel) {
  std::string cmd = std::string("'") + ORVEX_OBJCOPY + "' --remove-section .orvex_version '" + lib().string() + "'";
  // Fatal on purpose: if objcopy failed, the record would still be in the library and the check
  // below would fail for a misleading reason.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  setting("dbgOutputFile=1");
  runProbe();
  std::string trace = readFile(traceFile());
  // The label keeps its trailing space and the newline follows at once, so a missing version adds
  // no text but does not swallow the end of the line.
  EXPECT_NE(trace.find("Loaded file : " + lib().string() + " Version : \n"), std::string::npos) << trace;
}

TEST_F(TraceSession, UnopenableTraceFileIsHarmless) {
  fs::create_directory(traceFile());  // a directory where the file should be
  setting("dbgOutputFile=1");
  std::string out = runProbe();
  EXPECT_NE(out.find("file:on"), std::string::npos);  // the stream exists, in its failed state
  // The directory must outlive the session, and the debug channel must still get the line although
  // the file could not be opened.
  EXPECT_TRUE(fs::is_directory(traceFile()));
  EXPECT_NE(readFile(channelFile()).find("probe line"), std::string::npos);
}

}  // namespace
