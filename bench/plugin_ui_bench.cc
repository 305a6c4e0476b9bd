// The plug-in editor's frames beside cairo replaying each of them from its
// own recording (rasterising alone: no layout, no shaping, no icon look-up):
// the help screen's home, a two-word query's results and its longest
// article, the control gallery, the pairing code, a list of 50 sessions
// scrolled to its middle, the main screen with a connected stage, the
// settings and the connection details, at scale 1 and 2. And fitting a
// 120-byte title with an ellipsis (past the view's measure cache) beside one
// HarfBuzz shaping of it.
#include <benchmark/benchmark.h>
#include <string>

#include "platform/plugin_gui/offscreen_surface.h"
#include "testing/plugin_gui/cairo_replay.h"
#include "testing/plugin_ui/session_scenes.h"
#include "testing/plugin_ui/ui_frames.h"

namespace {

using hv::plugin::hui::HRoot;
using hv::testing::HelpView;
using hv::testing::UiBench;

enum Frame : int { kHelpHome, kHelpQuery, kHelpArticle, kGallery, kPairing, kSessions50, kMainStage, kSettings, kDetails };

// The session screens' snapshots, taken once as an idle tick would.
void prepareFrame(Frame frame, UiBench& ui) {
  if (frame < kMainStage) return;
  hv::testing::connectedScene(ui.port, 3);
  ui.root->screen = frame == kSettings ? 1 : frame == kDetails ? 2 : 0;
  ui.root->refresh();
}

void drawFrame(Frame frame, HRoot& root, hv::gui::Canvas& g) {
  switch (frame) {
    case kMainStage:
    case kSettings:
    case kDetails: break;
    case kHelpHome: hv::testing::showHelp(root, HelpView::kHome); break;
    case kHelpQuery: hv::testing::showHelp(root, HelpView::kQuery, "no sound"); break;
    case kHelpArticle: hv::testing::showHelp(root, HelpView::kLongestArticle); break;
    case kGallery: hv::testing::drawControlGallery(root, g); return;
    case kPairing: hv::testing::showPairing(root); break;
    case kSessions50: hv::testing::showSessionList(root, 50); break;
  }
  root.Draw(g);
}

void BM_EditorFrame(benchmark::State& state) {
  const auto frame = static_cast<Frame>(state.range(0));
  const float scale = static_cast<float>(state.range(1));
  UiBench ui;
  prepareFrame(frame, ui);
  hv::gui::OffscreenSurface surface(560, 760, scale, ui.fonts);
  drawFrame(frame, *ui.root, surface.begin_frame());  // loads the icons once, as an open editor has
  for (auto _ : state) {
    drawFrame(frame, *ui.root, surface.begin_frame());
    benchmark::DoNotOptimize(surface.data());
  }
}

void BM_CairoReplay(benchmark::State& state) {
  const auto frame = static_cast<Frame>(state.range(0));
  UiBench ui;
  prepareFrame(frame, ui);
  hv::testing::CairoReplay replay(560, 760, static_cast<float>(state.range(1)), ui.fonts,
                                  [&](hv::gui::Canvas& c) { drawFrame(frame, *ui.root, c); });
  for (auto _ : state) {
    replay.replay();
    benchmark::DoNotOptimize(replay.data());
  }
}

void frameArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"frame", "scale"});
  for (int frame : {kHelpHome, kHelpQuery, kHelpArticle, kGallery, kPairing, kSessions50, kMainStage, kSettings, kDetails}) {
    for (int scale : {1, 2}) b->Args({frame, scale});
  }
  b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_EditorFrame)->Apply(frameArgs);
BENCHMARK(BM_CairoReplay)->Apply(frameArgs);

// 120 bytes, cut to a row's 480 px minus a margin.
const std::string kTitle120 =
    "Why does the session keep the music in sync with the shared screen, the voices and the chat on a very slow link tonight?";

void BM_FitText120(benchmark::State& state) {
  UiBench ui;
  hv::gui::OffscreenSurface surface(100, 20, 1, ui.fonts);
  hv::gui::Canvas& canvas = surface.begin_frame();
  // A new width each time, so that the view's measure cache never answers.
  float width = 400;
  for (auto _ : state) {
    width += 0.001f;
    benchmark::DoNotOptimize(ui.root->fitText(canvas, hv::plugin::hui::kTitleStyle, kTitle120, width));
  }
}
BENCHMARK(BM_FitText120);

void BM_HarfBuzzShape120(benchmark::State& state) {
  std::span<const uint8_t> bytes;
  for (const auto& [id, b] : hv::plugin::hui::editorFonts()) {
    if (id == "geist-600") bytes = b;
  }
  hv::testing::HarfBuzzShaper shaper(bytes);
  for (auto _ : state) benchmark::DoNotOptimize(shaper.shape(kTitle120));
}
BENCHMARK(BM_HarfBuzzShape120);

}  // namespace

BENCHMARK_MAIN();
