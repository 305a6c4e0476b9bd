// A canvas that draws nothing and logs each call with its geometry, colour,
// font, size, text and alignment, for tests of where things go. Text widths
// come from a real FontSet, so layouts that measure come out as drawn.
// [main] only; the font set must outlive the canvas.
#pragma once

#include <string>
#include <vector>

#include "platform/plugin_gui/canvas.h"
#include "platform/plugin_gui/font_set.h"

namespace hv::gui {

enum class DrawOp : uint8_t {
  kFillRoundedRect,
  kStrokeRoundedRect,
  kFillCircle,
  kStrokeCircle,
  kLine,
  kText,
  kSvg,
  kSave,
  kRestore,
  kClip,
  kTranslate,
  kScale,
};

// One call. Circles give their bounding square as `rect`; a line its end
// points as (left, top) to (right, bottom); translate and scale their two
// values as (left, top). Fields a call does not have stay at their defaults.
struct DrawCall {
  DrawOp op = DrawOp::kSave;
  Rect rect;
  Color color;
  float radius = 0;
  float line_width = 0;
  std::string font;
  float size = 0;
  std::string text;
  Align align = Align::kLeft;
  bool operator==(const DrawCall&) const = default;
};

class RecordingCanvas final : public Canvas {
 public:
  explicit RecordingCanvas(const FontSet& fonts) : fonts_(fonts) {}

  void fill_rounded_rect(const Rect& rect, float radius, Color color) override;
  void stroke_rounded_rect(const Rect& rect, float radius, Color color, float line_width) override;
  void fill_circle(float cx, float cy, float radius, Color color) override;
  void stroke_circle(float cx, float cy, float radius, Color color, float line_width) override;
  void line(float x1, float y1, float x2, float y2, Color color, float line_width) override;
  void text(std::string_view font, float size, Color color, std::string_view text, const Rect& rect,
            Align align) override;
  float text_width(std::string_view font, float size, std::string_view text) override;
  void svg(const SvgDocument& doc, const Rect& rect) override;
  void save() override;
  void restore() override;
  void clip(const Rect& rect) override;
  void translate(float dx, float dy) override;
  void scale(float sx, float sy) override;

  const std::vector<DrawCall>& calls() const { return calls_; }
  void clear() { calls_.clear(); }

 private:
  const FontSet& fonts_;
  std::vector<DrawCall> calls_;
};

}  // namespace hv::gui
