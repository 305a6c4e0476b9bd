/*
 * Appends drawing calls to calls_ in the order they are made, instead of painting. Coordinates are
 * stored as given: a clip, translation or scale is an entry of its own and does not alter later
 * ones. Text is measured with the loaded fonts, so layout gets real widths, and measuring leaves
 * no entry.
 */
#include "platform/plugin_gui/recording_canvas.h"

namespace hv::gui {
namespace {

// A circle at 50, 40 with radius 10 is stored as 40, 30, 60, 50.
Rect circle_box(float cx, float cy, float r) { return {cx - r, cy - r, cx + r, cy + r}; }

}  // namespace

void RecordingCanvas::fill_rounded_rect(const Rect& rect, float radius, Color color) {
  // Here and below, fields a call does not name keep their defaults.
  calls_.push_back({.op = DrawOp::kFillRoundedRect, .rect = rect, .color = color, .radius = radius});
}

void RecordingCanvas::stroke_rounded_rect(const Rect& rect, float radius, Color color, float line_width) {
  calls_.push_back(
      {.op = DrawOp::kStrokeRoundedRect, .rect = rect, .color = color, .radius = radius, .line_width = line_width});
}

void RecordingCanvas::fill_circle(float cx, float cy, float radius, Color color) {
  calls_.push_back({.op = DrawOp::kFillCircle, .rect = circle_box(cx, cy, radius), .color = color, .radius = radius});
}

void RecordingCanvas::stroke_circle(float cx, float cy, float radius, Color color, float line_width) {
  calls_.push_back({.op = DrawOp::kStrokeCircle,
                    .rect = circle_box(cx, cy, radius),
                    .color = color,
                    .radius = radius,
                    .line_width = line_width});
}

void RecordingCanvas::line(float x1, float y1, float x2, float y2, Color color, float line_width) {
  // rect holds the two end points in call order, so its right may lie left of its left.
  calls_.push_back({.op = DrawOp::kLine, .rect = {x1, y1, x2, y2}, .color = color, .line_width = line_width});
}

void RecordingCanvas::text(std::string_view font, float size, Color color, std::string_view text, const Rect& rect,
                           Align align) {
  // The font and text are copied, since the views may end with the call.
  calls_.push_back({.op = DrawOp::kText,
                    .rect = rect,
                    .color = color,
                    .font = std::string(font),
                    .size = size,
                    .text = std::string(text),
                    .align = align});
}

float RecordingCanvas::text_width(std::string_view font, float size, std::string_view text) {
  // advance() is for size 1, so 0.5 at size 12 gives 6; an unknown font gives 0.
  return fonts_.advance(font, text) * size;
}

void RecordingCanvas::svg(const SvgDocument&, const Rect& rect) {
  // Only the place is recorded, not which document was drawn.
  calls_.push_back({.op = DrawOp::kSvg, .rect = rect});
}

void RecordingCanvas::save() { calls_.push_back({.op = DrawOp::kSave}); }
void RecordingCanvas::restore() { calls_.push_back({.op = DrawOp::kRestore}); }
void RecordingCanvas::clip(const Rect& rect) { calls_.push_back({.op = DrawOp::kClip, .rect = rect}); }
void RecordingCanvas::translate(float dx, float dy) {
  // The offset sits in the first two fields of rect; scale() stores its factors likewise.
  calls_.push_back({.op = DrawOp::kTranslate, .rect = {dx, dy, 0, 0}});
}
void RecordingCanvas::scale(float sx, float sy) { calls_.push_back({.op = DrawOp::kScale, .rect = {sx, sy, 0, 0}}); }

}  // namespace hv::gui
