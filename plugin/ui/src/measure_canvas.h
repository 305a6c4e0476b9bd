// A canvas that only measures: text widths come from the canvas it wraps,
// everything else is dropped. Screens lay out wrapped text with it before
// they draw (a card's height depends on its body's lines).
#pragma once

#include "platform/plugin_gui/canvas.h"

namespace hv::plugin::hui {

class MeasureCanvas final : public gui::Canvas {
 public:
  explicit MeasureCanvas(gui::Canvas& inner) : inner_(inner) {}
  void fill_rounded_rect(const gui::Rect&, float, gui::Color) override {}
  void stroke_rounded_rect(const gui::Rect&, float, gui::Color, float) override {}
  void fill_circle(float, float, float, gui::Color) override {}
  void stroke_circle(float, float, float, gui::Color, float) override {}
  void line(float, float, float, float, gui::Color, float) override {}
  void text(std::string_view, float, gui::Color, std::string_view, const gui::Rect&, gui::Align) override {}
  float text_width(std::string_view font, float size, std::string_view text) override {
    return inner_.text_width(font, size, text);
  }
  void svg(const gui::SvgDocument&, const gui::Rect&) override {}
  void save() override {}
  void restore() override {}
  void clip(const gui::Rect&) override {}
  void translate(float, float) override {}
  void scale(float, float) override {}

 private:
  gui::Canvas& inner_;
};

}  // namespace hv::plugin::hui
