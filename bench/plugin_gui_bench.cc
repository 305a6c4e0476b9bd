// The editor kit's drawing and text measuring beside the libraries under it:
// the gallery frame drawn through the canvas, beside cairo replaying the
// same frame from its own recording (rasterising alone, no canvas, no
// shaping); and a 60-character width through the canvas beside one
// HarfBuzz shaping of that text.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <hb.h>

#include <string>

#include "platform/plugin_gui/cairo_canvas.h"
#include "platform/plugin_gui/embedded_fonts.h"
#include "platform/plugin_gui/offscreen_surface.h"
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
  const double scale = static_cast<double>(state.range(0));
  const int w = static_cast<int>(kGalleryWidth * scale), h = static_cast<int>(kGalleryHeight * scale);
  cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
  {
    cairo_t* cr = cairo_create(recording);
    hv::gui::CairoCanvas canvas(cr, gallery().fonts(), static_cast<float>(scale));
    gallery().draw(canvas);
    cairo_destroy(cr);
  }
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  for (auto _ : state) {
    cairo_t* cr = cairo_create(target);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_surface(cr, recording, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(target));
  }
  cairo_surface_destroy(target);
  cairo_surface_destroy(recording);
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
  const auto bytes = hv::gui::font_sans();
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  hb_buffer_t* buf = hb_buffer_create();
  for (auto _ : state) {
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf8(buf, kText60.data(), static_cast<int>(kText60.size()), 0, static_cast<int>(kText60.size()));
    hb_buffer_guess_segment_properties(buf);
    hb_shape(font, buf, nullptr, 0);
    benchmark::DoNotOptimize(hb_buffer_get_length(buf));
  }
  hb_buffer_destroy(buf);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
}
BENCHMARK(BM_HarfBuzzShape60);

}  // namespace

BENCHMARK_MAIN();
