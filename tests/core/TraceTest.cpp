// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// A scratch installation: copies of the libraries in lib/ (the module directory the trace
// file goes to), a settings directory, and the probe run against them.
class TraceSession : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orvex-trace-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "lib");
    fs::create_directories(root_ / "config" / "Pentavo");
    fs::copy_file(ORVEX_LIB_FILE, lib(), fs::copy_options::overwrite_existing);
    fs::copy_file(ORVEX_PLATFORM_LIB_FILE, root_ / "lib" / "liborvex_platform.so.0",
                  fs::copy_options::overwrite_existing);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path lib() const { return root_ / "lib" / "liborvex.so.0"; }
  fs::path traceFile() const { return root_ / "lib" / "debug_output.txt"; }
  fs::path channelFile() const { return root_ / "channel.log"; }

  void setting(const std::string& line) {
    std::ofstream(root_ / "config" / "Pentavo" / "registry.ini") << "[Software\\Pentavo]\n" << line << "\n";
  }

  // Runs the probe in the scratch directory; returns its stdout.
  std::string runProbe(const std::string& line = "probe line") {
    fs::path out = root_ / "probe.out";
    std::string cmd = "cd '" + root_.string() + "' && env XDG_CONFIG_HOME='" + (root_ / "config").string() +
                      "' LD_LIBRARY_PATH='" + (root_ / "lib").string() + "' ORVEX_DEBUG_OUTPUT='" +
                      channelFile().string() + "' '" + ORVEX_TRACE_PROBE + "' '" + line + "' > '" + out.string() + "'";
    int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc, 0) << cmd;
    return readFile(out);
  }

  // The header the library writes for one session, up to the version text.
  std::regex header(const std::string& version) const {
    return std::regex(
        "\nSession started : \\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\n\n"
        "Current working dir at : " +
        root_.string() +
        "\n"
        "Loaded file : " +
        lib().string() + " Version : " + version + "\n");
  }

  fs::path root_;
};

TEST_F(TraceSession, WithoutSettingOnlyTheDebugChannelGetsTheSession) {
  std::string out = runProbe();
  EXPECT_NE(out.find("file:off"), std::string::npos);
  EXPECT_NE(out.find("dir:" + (root_ / "lib").string() + "/\n"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(traceFile()));

  std::string channel = readFile(channelFile());
  EXPECT_TRUE(std::regex_search(channel, header(ORVEX_TEST_VERSION))) << channel;
  EXPECT_NE(channel.find("probe line\n"), std::string::npos);
  EXPECT_NE(channel.find("\nSession ended : "), std::string::npos) << channel;
}

TEST_F(TraceSession, SettingOnAppendsEverySessionToTheModuleDirectory) {
  setting("dbgOutputFile=1");
  EXPECT_NE(runProbe("first run").find("file:on"), std::string::npos);
  runProbe("second run");

  std::string trace = readFile(traceFile());
  EXPECT_EQ(trace.rfind("\nSession started : ", 0), 0u) << trace;
  EXPECT_EQ(count(trace, "\nSession started : "), 2u);
  EXPECT_EQ(count(trace, "\nSession ended : "), 2u);
  EXPECT_TRUE(std::regex_search(trace, header(ORVEX_TEST_VERSION))) << trace;
  EXPECT_LT(trace.find("first run"), trace.find("second run"));
  // The footer of the first session comes before the header of the second.
  EXPECT_LT(trace.find("\nSession ended : "), trace.find("second run"));
  EXPECT_TRUE(std::regex_search(trace, std::regex("\nSession ended : \\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\n\n$")));
}

TEST_F(TraceSession, ZeroOrNonNumericSettingLeavesFileTracingOff) {
  for (const char* value : {"dbgOutputFile=0", "dbgOutputFile=yes", "otherValue=1"}) {
    setting(value);
    EXPECT_NE(runProbe().find("file:off"), std::string::npos) << value;
    EXPECT_FALSE(fs::exists(traceFile())) << value;
  }
}

TEST_F(TraceSession, LibraryWithoutVersionRecordEndsTheLineWithVersionLabel) {
  std::string cmd = std::string("'") + ORVEX_OBJCOPY + "' --remove-section .orvex_version '" + lib().string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  setting("dbgOutputFile=1");
  runProbe();
  std::string trace = readFile(traceFile());
  EXPECT_NE(trace.find("Loaded file : " + lib().string() + " Version : \n"), std::string::npos) << trace;
}

TEST_F(TraceSession, UnopenableTraceFileIsHarmless) {
  fs::create_directory(traceFile());  // a directory where the file should be
  setting("dbgOutputFile=1");
  std::string out = runProbe();
  EXPECT_NE(out.find("file:on"), std::string::npos);  // the stream exists, in its failed state
  EXPECT_TRUE(fs::is_directory(traceFile()));
  EXPECT_NE(readFile(channelFile()).find("probe line"), std::string::npos);
}

}  // namespace
