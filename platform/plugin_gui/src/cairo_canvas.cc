/*
 * Draws shapes, text and SVG documents on a cairo context in layout units. The constructor folds
 * the editor scale into the context's matrix, so the drawing methods pass layout coordinates
 * straight on. Shapes build a fresh path, set the colour, then fill or stroke, which uses the path
 * up. Text is shaped by the FontSet and placed glyph by glyph, while SVG reads the matrix back to
 * work in device pixels and reuse rasters held by the document.
 */
#include "platform/plugin_gui/cairo_canvas.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/plugin_gui/svg_document.h"

namespace hv::gui {

CairoCanvas::CairoCanvas(cairo_t* cr, const FontSet& fonts, float scale) : cr_(cairo_reference(cr)), fonts_(fonts) {
  cairo_scale(cr_, scale, scale);
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  // cairo copies the options, so they can be destroyed straight after.
  cairo_set_font_options(cr_, options);
  cairo_font_options_destroy(options);
}

// Unwinds saves still open before dropping the reference, as the context may live on with its
// other holders. The constructor's scale and font options stay on it, since no save brackets them.
CairoCanvas::~CairoCanvas() {
  while (depth_ > 0) restore();
  cairo_destroy(cr_);
}

void CairoCanvas::set_color(Color c) {
  cairo_set_source_rgba(cr_, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

void CairoCanvas::rounded_path(const Rect& r, float radius) {
  // The callers turn away empty rectangles, which keeps the upper bound above 0 as clamp needs. A
  // 100 x 20 rectangle with radius 50 gets 10.
  const double rad = std::clamp<double>(radius, 0, std::min(r.width(), r.height()) / 2);
  cairo_new_path(cr_);
  if (rad <= 0) {
    cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
    return;
  }
  constexpr double kPi = std::numbers::pi;
  // Angles grow clockwise on screen, as y points down. cairo_arc joins each arc to the one before
  // with a straight line, which makes three sides; closing the path adds the top one.
  cairo_arc(cr_, r.right - rad, r.top + rad, rad, -kPi / 2, 0);
  cairo_arc(cr_, r.right - rad, r.bottom - rad, rad, 0, kPi / 2);
  cairo_arc(cr_, r.left + rad, r.bottom - rad, rad, kPi / 2, kPi);
  cairo_arc(cr_, r.left + rad, r.top + rad, rad, kPi, 3 * kPi / 2);
  cairo_close_path(cr_);
}

void CairoCanvas::fill_rounded_rect(const Rect& rect, float radius, Color color) {
  if (rect.empty()) return;
  rounded_path(rect, radius);
  set_color(color);
  cairo_fill(cr_);
}

void CairoCanvas::stroke_rounded_rect(const Rect& rect, float radius, Color color, float line_width) {
  if (rect.empty()) return;
  rounded_path(rect, radius);
  set_color(color);
  // The stroke is centred on the path, so a width of 2 reaches 1 unit outside the rectangle.
  cairo_set_line_width(cr_, line_width);
  cairo_stroke(cr_);
}

void CairoCanvas::fill_circle(float cx, float cy, float radius, Color color) {
  // Without a fresh path, cairo_arc would draw a line from any leftover current point to the
  // circle.
  cairo_new_path(cr_);
  cairo_arc(cr_, cx, cy, std::max(radius, 0.0f), 0, 2 * std::numbers::pi);
  set_color(color);
  cairo_fill(cr_);
}

void CairoCanvas::stroke_circle(float cx, float cy, float radius, Color color, float line_width) {
  cairo_new_path(cr_);
  cairo_arc(cr_, cx, cy, std::max(radius, 0.0f), 0, 2 * std::numbers::pi);
  set_color(color);
  cairo_set_line_width(cr_, line_width);
  cairo_stroke(cr_);
}

void CairoCanvas::line(float x1, float y1, float x2, float y2, Color color, float line_width) {
  cairo_new_path(cr_);
  cairo_move_to(cr_, x1, y1);
  cairo_line_to(cr_, x2, y2);
  set_color(color);
  cairo_set_line_width(cr_, line_width);
  cairo_stroke(cr_);
}

void CairoCanvas::text(std::string_view font, float size, Color color, std::string_view text, const Rect& rect,
                       Align align) {
  cairo_font_face_t* face = fonts_.cairo_face(font);
  if (face == nullptr || text.empty() || size <= 0) return;
  const float width = fonts_.shape(font, text, glyphs_) * size;
  const FontMetrics m = fonts_.metrics(font);
  float x = rect.left;
  // Text wider than the rectangle sticks out equally on both sides when centred, and past the left
  // edge when right-aligned.
  if (align == Align::kCenter) x = rect.mid_x() - width / 2;
  if (align == Align::kRight) x = rect.right - width;
  // The descender is negative and y points down. With ascender 0.9, descender -0.2 and size 10 the
  // baseline lies 3.5 below the middle, so the text spans 5.5 either way.
  const float baseline = rect.mid_y() + (m.ascender + m.descender) / 2 * size;
  std::vector<cairo_glyph_t> out(glyphs_.size());
  for (size_t i = 0; i < glyphs_.size(); ++i) {
    out[i] = {glyphs_[i].index, x + glyphs_[i].x * size, baseline + glyphs_[i].y * size};
  }
  cairo_set_font_face(cr_, face);
  cairo_set_font_size(cr_, size);
  set_color(color);
  cairo_show_glyphs(cr_, out.data(), static_cast<int>(out.size()));
}

float CairoCanvas::text_width(std::string_view font, float size, std::string_view text) {
  return fonts_.advance(font, text) * size;
}

// A document is drawn once per device size and pixel phase into a surface
// with room for antialiasing around it, then painted at whole pixels: the
// same coverage as drawing it in place, without librsvg on every frame.
// Rotated or mirrored transforms draw it in place.
void CairoCanvas::svg(const SvgDocument& doc, const Rect& rect) {
  if (doc.handle() == nullptr || rect.empty()) return;
  const RsvgRectangle viewport{rect.left, rect.top, rect.width(), rect.height()};
  cairo_matrix_t m;
  cairo_get_matrix(cr_, &m);
  // Without rotation or skew, device x depends on layout x alone, and y on y, which the arithmetic
  // below relies on.
  if (m.xy != 0 || m.yx != 0 || m.xx <= 0 || m.yy <= 0) {
    rsvg_handle_render_document(doc.handle(), cr_, &viewport, nullptr);
    return;
  }
  const double left = m.xx * rect.left + m.x0;
  const double top = m.yy * rect.top + m.y0;
  // At scale 1.5 with no offset, a left edge of 10.5 lands at 15.75: whole pixel 15, phase 0.75.
  // Rounding down keeps the phase from going negative left of the origin too.
  const double whole_x = std::floor(left);
  const double whole_y = std::floor(top);
  const auto width = static_cast<float>(m.xx * rect.width());
  const auto height = static_cast<float>(m.yy * rect.height());
  const auto phase_x = static_cast<float>(left - whole_x);
  const auto phase_y = static_cast<float>(top - whole_y);
  constexpr int kMargin = 2;
  cairo_surface_t* surface = doc.raster(width, height, phase_x, phase_y);
  if (surface == nullptr) {
    const int w = static_cast<int>(std::ceil(phase_x + width)) + 2 * kMargin;
    const int h = static_cast<int>(std::ceil(phase_y + height)) + 2 * kMargin;
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* raster = cairo_create(surface);
    cairo_set_antialias(raster, cairo_get_antialias(cr_));
    // Only the origin moves, so the scale matches the screen's. The edge from the example above
    // lands at 2.75, the margin plus the phase.
    cairo_matrix_t at = m;
    at.x0 = m.x0 - whole_x + kMargin;
    at.y0 = m.y0 - whole_y + kMargin;
    cairo_set_matrix(raster, &at);
    rsvg_handle_render_document(doc.handle(), raster, &viewport, nullptr);
    cairo_destroy(raster);
    // The surface is painted below and not released here, so the document must keep it alive
    // beyond this call.
    doc.keep_raster({width, height, phase_x, phase_y, surface});
  }
  cairo_save(cr_);
  // With the identity matrix and a whole-pixel offset, raster pixels map one to one without
  // resampling. The clip still applies, as cairo holds it in device space.
  cairo_identity_matrix(cr_);
  cairo_set_source_surface(cr_, surface, whole_x - kMargin, whole_y - kMargin);
  cairo_paint(cr_);
  cairo_restore(cr_);
}

void CairoCanvas::save() {
  cairo_save(cr_);
  ++depth_;
}

// cairo puts a context in a lasting error state on a restore without a save.
void CairoCanvas::restore() {
  if (depth_ == 0) return;
  cairo_restore(cr_);
  --depth_;
}

void CairoCanvas::clip(const Rect& rect) {
  cairo_new_path(cr_);
  // A negative width would make cairo span the rectangle the other way; cut to 0, it hides all
  // drawing until the matching restore. Clips intersect, so a later one cannot widen the area.
  cairo_rectangle(cr_, rect.left, rect.top, std::max(rect.width(), 0.0f), std::max(rect.height(), 0.0f));
  cairo_clip(cr_);
}

// Works in the current units: at an editor scale of 2, a dx of 10 moves later drawing by 20
// pixels.
void CairoCanvas::translate(float dx, float dy) { cairo_translate(cr_, dx, dy); }
void CairoCanvas::scale(float sx, float sy) { cairo_scale(cr_, sx, sy); }

}  // namespace hv::gui
