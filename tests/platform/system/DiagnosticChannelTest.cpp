// SPDX-License-Identifier: LGPL-2.1-or-later
// The diagnostic channel: filter, outputs, capture, debugger output.
#include "TestSupport.h"

#include <platform/diagnostics.h>
#include <platform/system.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace {

namespace diag = platform::diag;
using diag::Level;
using orvex_test::ChannelCapture;
using orvex_test::ChannelSettings;
using orvex_test::readFile;
using orvex_test::TempDir;
using orvex_test::writeFile;

TEST(DiagnosticChannel, CaptureSeesFormattedLinesWhileOutputIsDiscarded) {
  // Both settings are unset: the output is discarded and the default filter applies, which passes
  // Warning and Error but not Info.
  ChannelSettings settings(std::nullopt, std::nullopt);
  testing::internal::CaptureStderr();
  {
    ChannelCapture capture;
    diag::write(Level::Warning, "graph", L"pin \x00e9 refused");
    diag::write(Level::Error, "v4l2", std::string_view("device lost"));
    diag::write(Level::Info, "graph", L"below the default filter");
    // Each line is built as orvex[category] level: message, and write adds the newline itself.
    // Wide and narrow messages end up in the same wide capture.
    EXPECT_EQ(capture.text(), L"orvex[graph] warning: pin \x00e9 refused\norvex[v4l2] error: device lost\n");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(DiagnosticChannel, LevelSettingFiltersPerCategory) {
  struct Case {
    const char* setting;
    Level level;
    const char* category;
    bool passes;
  };
  // A bare level applies to every category, while category:level entries apply to the one they
  // name and `*` covers the rest. With "v4l2:debug,*:error", v4l2 passes Debug through its own
  // entry, but graph falls under `*`, so its Warning is dropped and its Error passes. Spaces
  // around names and levels are ignored.
  const Case cases[] = {
      {nullptr, Level::Warning, "graph", true},
      {nullptr, Level::Info, "graph", false},
      {"", Level::Warning, "graph", true},
      {"info", Level::Info, "graph", true},
      {"INFO", Level::Debug, "graph", false},
      {"error", Level::Warning, "graph", false},
      {"debug", Level::Debug, "anything", true},
      {"v4l2:debug,*:error", Level::Debug, "v4l2", true},
      {"v4l2:debug,*:error", Level::Warning, "graph", false},
      {"v4l2:debug,*:error", Level::Error, "graph", true},
      {" v4l2 : info , graph:error", Level::Info, "v4l2", true},
      {" v4l2 : info , graph:error", Level::Warning, "graph", false},
      {" v4l2 : info , graph:error", Level::Warning, "avi", true},  // unnamed categories keep the default
      {"v4l2:loud,*:error", Level::Debug, "v4l2", false},           // a bad entry is skipped, the rest holds
      {"v4l2:loud,*:error", Level::Warning, "graph", false},
  };
  ChannelCapture capture;  // a receiver, so that only the filter decides
  for (const Case& c : cases) {
    // The null check keeps unset apart from set but empty, and a std::string must not be built
    // from a null pointer. The settings last for one pass of the loop, so no row sees those of the
    // row before.
    ChannelSettings settings(std::nullopt, c.setting ? std::optional<std::string>(c.setting) : std::nullopt);
    EXPECT_EQ(diag::enabled(c.level, c.category), c.passes)
        << "ORVEX_DEBUG_LEVEL=" << (c.setting ? c.setting : "(unset)") << ", " << c.category << " level "
        << static_cast<int>(c.level);
  }
}

// A message given as a callable costs nothing unless it is wanted: it is called only when the
// level passes the filter and a file or a sink is there to receive the text.
TEST(DiagnosticChannel, MessagesAreBuiltOnlyWhenFilterAndReceiverLetThemThrough) {
  TempDir dir;
  const std::string file = (dir.path() / "built.log").string();
  struct Case {
    const char* output;  // ORVEX_DEBUG_OUTPUT, null: unset (discarded)
    bool sink;
    const char* setting;
    Level level;
    bool built;
  };
  const Case cases[] = {
      {nullptr, false, "debug", Level::Error, false},  // nothing receives it
      {nullptr, true, nullptr, Level::Info, false},    // below the default filter
      {nullptr, true, nullptr, Level::Warning, true},     {nullptr, true, "graph:debug", Level::Debug, true},
      {nullptr, true, "vcam:debug", Level::Debug, false},  // another category's level
      {file.c_str(), false, nullptr, Level::Error, true}, {file.c_str(), false, "error", Level::Warning, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "output " << (c.output ? c.output : "(unset)") << ", sink " << c.sink
                                    << ", ORVEX_DEBUG_LEVEL " << (c.setting ? c.setting : "(unset)") << ", level "
                                    << static_cast<int>(c.level));
    ChannelSettings settings(c.output ? std::optional<std::string>(c.output) : std::nullopt,
                             c.setting ? std::optional<std::string>(c.setting) : std::nullopt);
    // Optional, because having no sink is itself one of the cases: in the first row even an Error
    // at level debug is not built, as neither an output nor a sink exists.
    std::optional<ChannelCapture> capture;
    if (c.sink) capture.emplace();
    // The query and the write below must agree, so that callers can rely on enabled() to skip
    // costly work.
    EXPECT_EQ(diag::enabled(c.level, "graph"), c.built);
    int builds = 0;
    // The counter shows whether the callable ran, which also covers the rows that write to a file
    // and have no capture to look into.
    diag::write(c.level, "graph", [&] {
      ++builds;
      return std::wstring(L"built");
    });
    EXPECT_EQ(builds, c.built ? 1 : 0);
    if (capture) {
      EXPECT_EQ(capture->text().find(L": built\n") != std::wstring::npos, c.built) << capture->text();
    }
  }
}

TEST(DiagnosticChannel, BadLevelEntryIsReported) {
  // The capture has to exist before the settings do, because the warning is written while they are
  // being applied. In the opposite order it would be missed.
  ChannelCapture capture;
  ChannelSettings settings(std::nullopt, "graph:shout");
  EXPECT_NE(capture.text().find(L"orvex[diag] warning: ignoring ORVEX_DEBUG_LEVEL entry \"graph:shout\""),
            std::wstring::npos)
      << capture.text();
}

TEST(DiagnosticChannel, RawOutputIsNeverFiltered) {
  // The filter is set to error, yet all the raw text below has to arrive, as raw writes carry
  // neither level nor category.
  ChannelSettings settings(std::nullopt, "error");
  ChannelCapture capture;
  OutputDebugStringW(L"raw \x00e9 text");
  OutputDebugStringA("narrow\n");
  diag::writeRaw(L"direct");
  OutputDebugStringW(nullptr);
  // Raw text gets no prefix and no newline: the first two pieces run together, and the only line
  // break is the one that "narrow\n" brought along. The null pointer adds nothing.
  EXPECT_EQ(capture.text(), L"raw \x00e9 textnarrow\ndirect");
}

TEST(DiagnosticChannel, FileOutputAppendsUtf8AndFollowsReconfigure) {
  TempDir dir;
  const auto log = dir.path() / "debug.log";
  // Content that is already there must survive, which shows that the file is opened for appending
  // and not truncated.
  writeFile(log, "earlier\n");
  {
    ChannelSettings settings(log.string(), std::nullopt);
    diag::write(Level::Error, "avi", L"caf\x00e9");
    OutputDebugStringW(L"raw\n");
  }
  // The single wide character 0xE9 becomes the two UTF-8 bytes C3 A9. The formatted line gets its
  // newline from write, the raw one brings its own.
  EXPECT_EQ(readFile(log), "earlier\norvex[avi] error: caf\xC3\xA9\nraw\n");
  // Back to the process's settings (no output here): nothing more reaches the file.
  {
    ChannelSettings settings(std::nullopt, std::nullopt);
    diag::write(Level::Error, "avi", L"not in the file");
  }
  EXPECT_EQ(readFile(log), "earlier\norvex[avi] error: caf\xC3\xA9\nraw\n");
}

TEST(DiagnosticChannel, StderrOutput) {
  testing::internal::CaptureStderr();
  {
    // The word stderr selects the stream instead of naming a file.
    ChannelSettings settings("stderr", std::nullopt);
    diag::write(Level::Warning, "overlay", L"to stderr");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "orvex[overlay] warning: to stderr\n");
}

TEST(DiagnosticChannel, OutputFileThatCannotBeOpenedIsReportedAndDiscarded) {
  // Starts before the settings are applied so that the complaint about the file is caught whenever
  // it is written.
  testing::internal::CaptureStderr();
  ChannelCapture capture;
  {
    ChannelSettings settings("/nonexistent-dir/debug.log", std::nullopt);
    diag::write(Level::Error, "avi", L"still captured");
  }
  const std::string err = testing::internal::GetCapturedStderr();
  // Only the path is checked, which leaves the wording of the report free.
  EXPECT_NE(err.find("/nonexistent-dir/debug.log"), std::string::npos) << err;
  // The exact match shows two things: a failed output does not keep messages from the sink, and
  // the report about the file does not pass through the sink.
  EXPECT_EQ(capture.text(), L"orvex[avi] error: still captured\n");
}

TEST(DiagnosticChannel, SinkMayWriteAndSwapSinksWithoutDeadlock) {
  ChannelSettings settings(std::nullopt, std::nullopt);
  std::wstring seen;
  // Stops the recursion. The outer call sees 0 and writes again; the nested call made by that
  // write sees 1 and only appends its text. Without the counter the sink would call itself without
  // end.
  int depth = 0;
  diag::Sink previous = diag::setCaptureSink([&](std::wstring_view text) {
    seen += text;
    if (depth++ == 0) {
      diag::write(Level::Error, "sink", L"from inside");
      // The sink removes itself while it is running and is then put back. This would hang if the
      // channel held a non-recursive lock during the call that setCaptureSink also needs.
      diag::Sink mine = diag::setCaptureSink(nullptr);
      diag::setCaptureSink(mine);
    }
  });
  diag::write(Level::Error, "test", L"outer");
  // The lambda refers to locals of this test, so it must be uninstalled before they go out of
  // scope.
  diag::setCaptureSink(previous);
  // The outer line comes first because the sink appends its text before it writes the inner
  // message.
  EXPECT_EQ(seen, L"orvex[test] error: outer\norvex[sink] error: from inside\n");
}

TEST(DiagnosticChannel, ConcurrentWritersAndReconfigure) {
  TempDir dir;
  const auto log = dir.path() / "threads.log";
  ChannelSettings settings(log.string(), std::nullopt);
  // Atomic, since the sink may run on several writer threads at once.
  std::atomic<int> captured{0};
  diag::Sink previous = diag::setCaptureSink([&](std::wstring_view) { ++captured; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) diag::write(Level::Error, "thread", L"line " + std::to_wstring(t));
    });
  }
  // Swapping the configuration under the writers must be safe; it keeps the same file.
  for (int i = 0; i < 10; ++i) diag::reconfigure();
  // All writers must be finished before the sink is taken out and the file is read, or late lines
  // would be missing from the counts.
  for (std::thread& t : threads) t.join();
  diag::setCaptureSink(previous);
  // Four threads with 100 lines each: none may be lost or captured twice while the configuration
  // is swapped.
  EXPECT_EQ(captured.load(), 400);
  const std::string content = readFile(log);
  std::size_t lines = 0;
  // The increment steps past the start of the match just found; otherwise find would return the
  // same position for ever.
  for (std::size_t at = 0; (at = content.find("orvex[thread] error: line ", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 400u);
  // Together with the prefix count this shows that lines stay whole: 400 intact prefixes and
  // exactly 400 newlines leave no room for a stray break.
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 400);
}

}  // namespace
