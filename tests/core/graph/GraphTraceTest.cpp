// SPDX-License-Identifier: LGPL-2.1-or-later
// startGraph writes "Graph to be started :" and the graph dump to the trace file. The trace
// service reads its setting once per load, so the graph runs in a probe process against copies
// of the libraries in a scratch directory.
#include "ScratchInstall.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

using orvex_test::readFile;

TEST(GraphTrace, StartedGraphIsDumpedToTheTraceFileAndRuns) {
  orvex_test::ScratchInstall scratch;
  ASSERT_TRUE(scratch.create("graph-trace"));
  scratch.setting("dbgOutputFile=1");

  const fs::path out = scratch.outputFile();
  const std::string cmd = scratch.commandPrefix() + " '" + ORVEX_GRAPH_PROBE + "' > '" + out.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string printed = readFile(out);
  const std::string trace = readFile(scratch.traceFile());

  // The probe's own dump after the run: three filter lines, two connections.
  ASSERT_NE(printed.find("complete\n"), std::string::npos) << printed;
  const std::string dump = printed.substr(0, printed.rfind("complete\n"));
  EXPECT_NE(dump.find("<Filter id=\"Grabber\" clsid =\"{C1F400A0-3F08-11D3-9F0B-006008039E37}\" />\n"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("<Filter id=\"Sink\" clsid =\"{C1F400A4-3F08-11D3-9F0B-006008039E37}\" />\n"), std::string::npos)
      << dump;
  EXPECT_NE(dump.find("<connect direct=\"yes\" src=\"Source\" srcpin=\"Out\" dest=\"Grabber\" destpin=\""),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find(" src=\"Grabber\" srcpin=\""), std::string::npos) << dump;
  EXPECT_NE(dump.find(" dest=\"Sink\" destpin=\""), std::string::npos) << dump;
  // startGraph's five writes: line end, the title, line end, the dump, line end.
  EXPECT_NE(trace.find("\nGraph to be started :\n\n" + dump + "\n"), std::string::npos) << trace;
}

}  // namespace
