// The editor kit's drawing and text measuring beside the libraries under it:
// the gallery frame drawn through the canvas, beside cairo replaying the
// same frame from its own recording (rasterising alone, no canvas, no
// shaping); and a 60-character width through the canvas beside one
// HarfBuzz shaping of that text.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/plugin_gui/embedded_fonts.h"
#include "platform/plugin_gui/offscreen_surface.h"
#include "testing/plugin_gui/cairo_replay.h"
#include "testing/plugin_gui/gallery.h"

namespace {

using hv::testing::Gallery;
using hv::testing::kGalleryHeight;
using hv::testing::kGalleryWidth;

const Gallery& gallery() {
  static const Gallery g;
  return g;
}

void BM_GalleryFrame(benchmark::State& state) {
  const float scale = static_cast<float>(state.range(0));
  hv::gui::OffscreenSurface surface(kGalleryWidth, kGalleryHeight, scale, gallery().fonts());
  for (auto _ : state) {
    gallery().draw(surface.begin_frame());
    benchmark::DoNotOptimize(surface.data());
  }
}
BENCHMARK(BM_GalleryFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_CairoReplayOfGallery(benchmark::State& state) {
  hv::testing::CairoReplay replay(kGalleryWidth, kGalleryHeight, static_cast<float>(state.range(0)), gallery().fonts(),
                                  [](hv::gui::Canvas& c) { gallery().draw(c); });
  for (auto _ : state) {
    replay.replay();
    benchmark::DoNotOptimize(replay.data());
  }
}
BENCHMARK(BM_CairoReplayOfGallery)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

const std::string kText60 = "Waiting for the host to start the session at 120 bpm (4/4) ";

void BM_TextWidth60(benchmark::State& state) {
  hv::gui::OffscreenSurface surface(100, 20, 1, gallery().fonts());
  hv::gui::Canvas& canvas = surface.begin_frame();
  for (auto _ : state) benchmark::DoNotOptimize(canvas.text_width("sans", 14.82f, kText60));
}
BENCHMARK(BM_TextWidth60);

void BM_HarfBuzzShape60(benchmark::State& state) {
  hv::testing::HarfBuzzShaper shaper(hv::gui::font_sans());
  for (auto _ : state) benchmark::DoNotOptimize(shaper.shape(kText60));
}
BENCHMARK(BM_HarfBuzzShape60);

}  // namespace

BENCHMARK_MAIN();
