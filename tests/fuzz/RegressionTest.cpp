// SPDX-License-Identifier: LGPL-2.1-or-later
// Replays every committed fuzz input (the seed corpus and the inputs that once failed)
// through the fuzz targets' entry functions; a sanitizer build turns any fault into a
// failure, a plain build still catches crashes and hangs.
#include "FuzzEntries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Target {
  const char* name;
  int (*entry)(const std::uint8_t*, std::size_t);
};

const Target kTargets[] = {{"description", orvex_fuzz::describeDevices},
                           {"video_format", orvex_fuzz::readVideoFormat},
                           {"drawing", orvex_fuzz::drawIntoBitmap}};

std::vector<fs::path> inputsOf(const std::string& target) {
  std::vector<fs::path> files;
  for (const char* kind : {"corpus", "regressions"}) {
    const fs::path dir = fs::path(ORVEX_FUZZ_DIR) / kind / target;
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file()) files.push_back(e.path());
  }
  return files;
}

class FuzzInputs : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzInputs, EveryCommittedInputRunsCleanly) {
  const Target& t = GetParam();
  const auto files = inputsOf(t.name);
  // An empty list would make this test pass for nothing.
  ASSERT_FALSE(files.empty()) << "no inputs under " << ORVEX_FUZZ_DIR << " for " << t.name;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read";
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(t.entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, FuzzInputs, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& param) { return std::string(param.param.name); });

}  // namespace

namespace {

// Between fuzz runs, the normal suite (and its sanitizer builds) draws a fixed sweep of
// pseudo-random inputs: the same every run, so a failure can be replayed.
TEST(FuzzSweep, RandomDrawingsStayInsideTheirBitmaps) {
  std::uint32_t state = 12345;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(state >> 24);
  };
  std::vector<std::uint8_t> input;
  for (int run = 0; run < 400; ++run) {
    input.resize(4 + next() % 200);
    for (auto& b : input) b = next();
    ASSERT_EQ(orvex_fuzz::drawIntoBitmap(input.data(), input.size()), 0) << "run " << run;
  }
}

}  // namespace
