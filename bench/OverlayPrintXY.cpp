// SPDX-License-Identifier: LGPL-2.1-or-later
// COverlayBitmapContainer::PrintXY of a 20-character line into a 1920x1080 RGB32 bitmap, in
// the container's default font (Arial 10, opaque background), through the library.
#include <benchmark/benchmark.h>

#include <filter/overlaybitmap/OverlayBitmapContainer.h>

namespace {

void printXY(benchmark::State& state) {
  Orvex::COverlayBitmapContainer overlay;
  Orvex::CVideoFormat format;
  Orvex::CVideoFormat::createVideoFormat(MEDIASUBTYPE_RGB32, 1920, 1080, format);
  if (overlay.OnChangeVideoFormat(&format, Orvex::COverlayBitmapContainer::eRGB32) != 0) {
    state.SkipWithError("no bitmap");
    return;
  }
  overlay.setFontBKColor(RGB(20, 20, 20));
  for (auto _ : state) overlay.PrintXY(RGB(255, 255, 0), 16, 16, "Frame 000123 12:34:5");
}

}  // namespace

BENCHMARK(printXY)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
