// SPDX-License-Identifier: LGPL-2.1-or-later
// The Bayer converter's bilinear kernel on one 8-bit frame to bottom-up RGB24 and RGB32, at
// the fake GigE camera's largest size (2048x2048) and at 1920x1080. Counters: ns_per_frame,
// ns_per_pixel.
#include "filters/BayerConversion.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

void convert(benchmark::State& state) {
  const auto width = static_cast<LONG>(state.range(0));
  const auto height = static_cast<LONG>(state.range(1));
  const int bits = static_cast<int>(state.range(2));
  platform::detail::BayerConversion c;
  if (!c.prepare(platform::detail::BayerPattern::GRBG, bits, width, height)) {
    state.SkipWithError("size refused");
    return;
  }
  std::vector<BYTE> in(c.inputBytes());
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<BYTE>(i * 7 + (i >> 11));
  std::vector<BYTE> out(c.outputBytes());
  for (auto _ : state) {
    c.convert(in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  const double frames = double(state.iterations());
  state.counters["ns_per_frame"] =
      benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["ns_per_pixel"] = benchmark::Counter(frames * double(width) * double(height),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(convert)
    ->Args({2048, 2048, 24})
    ->Args({2048, 2048, 32})
    ->Args({1920, 1080, 24})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
