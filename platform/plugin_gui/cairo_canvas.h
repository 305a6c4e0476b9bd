// The canvas on a cairo context: layout space scaled by the editor scale,
// grey antialiasing, unhinted text from a FontSet. The context and the font
// set must outlive the canvas. [main] only.
#pragma once

#include <vector>

#include "platform/plugin_gui/canvas.h"
#include "platform/plugin_gui/font_set.h"

typedef struct _cairo cairo_t;

namespace hv::gui {

class CairoCanvas final : public Canvas {
 public:
  // Takes a reference on `cr` and multiplies its transform by `scale`.
  CairoCanvas(cairo_t* cr, const FontSet& fonts, float scale);
  ~CairoCanvas() override;
  CairoCanvas(const CairoCanvas&) = delete;
  CairoCanvas& operator=(const CairoCanvas&) = delete;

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

  cairo_t* context() const { return cr_; }

 private:
  void rounded_path(const Rect& rect, float radius);
  void set_color(Color color);

  cairo_t* cr_;
  const FontSet& fonts_;
  std::vector<ShapedGlyph> glyphs_;  // reused between texts
  int depth_ = 0;                    // open saves; a restore past them is ignored
};

}  // namespace hv::gui
