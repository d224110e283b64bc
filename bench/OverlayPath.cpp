// SPDX-License-Identifier: LGPL-2.1-or-later
// The overlay blender's cost per 1920x1080 frame, RGB32 and YUY2, against a copy of the
// frame (the limit: a full blend is at most a copy of the drawn bytes).
//
//   empty    a bitmap with nothing drawn (all drop-out colour)
//   caption  one line of 20 characters, drawn once
//   redraw   the same caption drawn anew before every frame (a frame counter): the text
//            drawing plus the conversion of its rows plus the blend
//   full     every pixel drawn, drawn once
// RGB32 video takes an RGB32 bitmap (conversion off); YUY2 video an RGB24 bitmap converted
// with BT.601 (conversion on). The frame and the bitmap are distinct 8 MB buffers, bigger
// than the caches, so the copy is a cold one.
#include <benchmark/benchmark.h>

#include "filters/OverlayComposer.h"
#include "gdi/DibPixels.h"

#include <platform/gdi.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using platform::detail::FrameKind;
using platform::detail::FrameLayout;
using platform::detail::OverlayComposer;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
const char kCaption[] = "Frame 000123 12:34:5";  // 20 characters
static_assert(sizeof kCaption == 21);

enum class Scene { Empty, Caption, Redraw, Full };

struct Surface {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HFONT font = nullptr;
  HGDIOBJ oldBitmap = nullptr, oldFont = nullptr;

  explicit Surface(int bits) {
    BITMAPINFOHEADER h{sizeof(BITMAPINFOHEADER), kWidth, kHeight, 1, static_cast<WORD>(bits), BI_RGB, 0, 0, 0, 0, 0};
    void* memory = nullptr;
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS, &memory, nullptr, 0);
    LOGFONTA l{};
    l.lfHeight = -13;  // Arial 10 at 96 dpi, the container's default font
    l.lfWeight = FW_NORMAL;
    std::strcpy(l.lfFaceName, "Arial");
    font = CreateFontIndirectA(&l);
    oldBitmap = SelectObject(dc, bitmap);
    oldFont = SelectObject(dc, font);
    SetTextColor(dc, RGB(255, 255, 0));
    SetBkColor(dc, RGB(20, 20, 20));
    SetBkMode(dc, OPAQUE);
  }
  ~Surface() {
    SelectObject(dc, oldBitmap);
    SelectObject(dc, oldFont);
    DeleteObject(font);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  void caption() const { TextOutA(dc, 16, 16, kCaption, 20); }
  void fill() const {
    HBRUSH b = CreateSolidBrush(RGB(40, 90, 200));
    HGDIOBJ old = SelectObject(dc, b);
    Rectangle(dc, 0, 0, kWidth, kHeight);
    SelectObject(dc, old);
    DeleteObject(b);
    caption();
  }
};

void blend(benchmark::State& state, FrameKind kind, Scene scene) {
  Surface surface(kind == FrameKind::Rgb32 ? 32 : 24);
  if (surface.font == nullptr || surface.bitmap == nullptr) {
    state.SkipWithError("no bitmap or no Arial face");
    return;
  }
  if (scene == Scene::Caption || scene == Scene::Redraw) surface.caption();
  if (scene == Scene::Full) surface.fill();
  OverlayComposer composer;
  const FrameLayout layout{kind, kWidth, kHeight, kind != FrameKind::Rgb32};
  if (!composer.configure(layout)) {
    state.SkipWithError("configure failed");
    return;
  }
  composer.setSource(platform::gdi::dibPixelsOf(surface.bitmap));
  composer.setDropOut(0);
  std::vector<BYTE> frame(layout.frameBytes(), 0x40);
  composer.blend(frame.data(), frame.size());  // the first conversion is not a frame's cost
  for (auto _ : state) {
    if (scene == Scene::Redraw) surface.caption();
    composer.blend(frame.data(), frame.size());
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(frame.size()));
}

void frameCopy(benchmark::State& state, FrameKind kind) {
  const FrameLayout layout{kind, kWidth, kHeight, true};
  std::vector<BYTE> from(layout.frameBytes(), 0x11);
  std::vector<BYTE> to(layout.frameBytes(), 0x22);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), to.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(to.size()));
}

void textOut(benchmark::State& state) {
  Surface surface(32);
  for (auto _ : state) surface.caption();
}

}  // namespace

BENCHMARK_CAPTURE(frameCopy, RGB32, FrameKind::Rgb32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(frameCopy, YUY2, FrameKind::Yuy2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(blend, RGB32_empty, FrameKind::Rgb32, Scene::Empty)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(blend, RGB32_caption, FrameKind::Rgb32, Scene::Caption)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(blend, RGB32_redraw, FrameKind::Rgb32, Scene::Redraw)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(blend, RGB32_full, FrameKind::Rgb32, Scene::Full)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(blend, YUY2_empty, FrameKind::Yuy2, Scene::Empty)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(blend, YUY2_caption, FrameKind::Yuy2, Scene::Caption)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(blend, YUY2_redraw, FrameKind::Yuy2, Scene::Redraw)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(blend, YUY2_full, FrameKind::Yuy2, Scene::Full)->Unit(benchmark::kMillisecond);
BENCHMARK(textOut)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
