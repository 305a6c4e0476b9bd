/*
 * Provides two baselines for drawing benchmarks. CairoReplay runs the draw callback once, in its
 * constructor, and replay() then only paints the stored recording. HarfBuzzShaper likewise creates
 * its font and buffer once, so that shape() can be repeated without setting them up again.
 */
#include "testing/plugin_gui/cairo_replay.h"

#include <cairo.h>
#include <hb.h>

#include "platform/plugin_gui/cairo_canvas.h"

namespace hv::testing {

CairoReplay::CairoReplay(int width, int height, float scale, const gui::FontSet& fonts,
                         const std::function<void(gui::Canvas&)>& draw)
    : recording_(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr)),
      target_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width * scale),
                                         static_cast<int>(height * scale))) {
  cairo_t* cr = cairo_create(recording_);
  {
    gui::CairoCanvas canvas(cr, fonts, scale);
    draw(canvas);
  }
  cairo_destroy(cr);
}

CairoReplay::~CairoReplay() {
  cairo_surface_destroy(target_);
  cairo_surface_destroy(recording_);
}

void CairoReplay::replay() {
  cairo_t* cr = cairo_create(target_);
  // The target keeps its pixels between calls, so without clearing, translucent parts would build
  // up.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_source_surface(cr, recording_, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(target_);
}

const uint8_t* CairoReplay::data() const { return cairo_image_surface_get_data(target_); }

HarfBuzzShaper::HarfBuzzShaper(std::span<const uint8_t> font) {
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(font.data()), static_cast<unsigned>(font.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  font_ = hb_font_create(face);
  // The font holds its own reference to the face, and the face to the blob.
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  buffer_ = hb_buffer_create();
}

HarfBuzzShaper::~HarfBuzzShaper() {
  hb_buffer_destroy(buffer_);
  hb_font_destroy(font_);
}

unsigned HarfBuzzShaper::shape(std::string_view text) {
  // Without this, glyphs from the previous call would stay in the reused buffer.
  hb_buffer_clear_contents(buffer_);
  hb_buffer_add_utf8(buffer_, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
  hb_buffer_guess_segment_properties(buffer_);
  hb_shape(font_, buffer_, nullptr, 0);
  return hb_buffer_get_length(buffer_);
}

}  // namespace hv::testing
