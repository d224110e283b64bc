// SPDX-License-Identifier: LGPL-2.1-or-later
// Independent graphs on several threads at once, with tracing off and on. The trace service
// reads its setting once per load, so the graphs run in a probe process against copies of the
// libraries in a scratch directory (as in the trace tests of tests/core).
#include "ScratchInstall.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kThreads = 8;
constexpr int kRounds = 4;

using orvex_test::countOf;
using orvex_test::readFile;

class GraphThreads : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.create("graph-threads")); }

  // Runs the probe; `channel` routes the diagnostic channel to a file. Returns its stdout.
  std::string run(bool fileTracing, bool channel) {
    scratch_.setting(std::string("dbgOutputFile=") + (fileTracing ? "1" : "0"));
    const fs::path out = scratch_.outputFile();
    const std::string cmd = scratch_.commandPrefix("-u ORVEX_DEBUG_OUTPUT") + " " +
                            (channel ? "ORVEX_DEBUG_OUTPUT='" + channelFile().string() + "' " : std::string()) + "'" +
                            ORVEX_THREADS_PROBE + "' " + std::to_string(kThreads) + " " + std::to_string(kRounds) +
                            " > '" + out.string() + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    const std::string printed = readFile(out);
    EXPECT_EQ(rc, 0) << cmd << "\n" << printed;
    return printed;
  }

  fs::path traceFile() const { return scratch_.traceFile(); }
  fs::path channelFile() const { return scratch_.channelFile(); }

  // Every thread's line reports frames.
  static void expectFramesOnEveryThread(const std::string& printed) {
    for (int t = 0; t < kThreads; ++t) {
      const std::regex line("thread " + std::to_string(t) + ": [1-9][0-9]* frames\n");
      EXPECT_TRUE(std::regex_search(printed, line)) << "thread " << t << "\n" << printed;
    }
  }

  // Each round's own line and each graph dump arrive whole, once per round.
  static void expectWholeTrace(const std::string& trace) {
    for (int t = 0; t < kThreads; ++t) {
      for (int r = 0; r < kRounds; ++r) {
        const std::string line = "thread " + std::to_string(t) + " round " + std::to_string(r) + " starts\n";
        EXPECT_EQ(countOf(trace, line), 1u) << line;
      }
      EXPECT_EQ(countOf(trace, "<Filter id=\"Thread Camera " + std::to_string(t) + "\""),
                static_cast<std::size_t>(kRounds))
          << t;
    }
    const std::string title = "\nGraph to be started :\n\n<Graph>\n";
    EXPECT_EQ(countOf(trace, title), static_cast<std::size_t>(kThreads * kRounds));
    for (std::size_t at = trace.find(title); at != std::string::npos; at = trace.find(title, at + 1)) {
      const std::size_t end = trace.find("</Graph>\n", at);
      ASSERT_NE(end, std::string::npos);
      const std::string dump = trace.substr(at + title.size(), end - at - title.size());
      EXPECT_EQ(dump.find("Graph"), std::string::npos) << dump;  // no other dump inside
      EXPECT_EQ(dump.find(" starts\n"), std::string::npos) << dump;
      EXPECT_EQ(countOf(dump, "<Filter id="), 3u) << dump;
      EXPECT_EQ(countOf(dump, "<connect "), 2u) << dump;
    }
  }

  orvex_test::ScratchInstall scratch_;
};

TEST_F(GraphThreads, TracingOffNothingIsWritten) {
  expectFramesOnEveryThread(run(false, false));
  EXPECT_FALSE(fs::exists(traceFile()));
  EXPECT_FALSE(fs::exists(channelFile()));
}

TEST_F(GraphThreads, TracingOnEveryDumpArrivesWholeInBothStreams) {
  expectFramesOnEveryThread(run(true, true));
  expectWholeTrace(readFile(traceFile()));
  expectWholeTrace(readFile(channelFile()));
}

}  // namespace
