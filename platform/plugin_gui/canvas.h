// What the editor draws with: shapes, text by font id and drawn size, SVG
// documents, and a stack of clip and transform states. Coordinates are in
// layout space (560 x 760 for the plug-in's editor); a back end maps them to
// its pixels at the editor scale. [main] only.
#pragma once

#include <string_view>

#include "platform/plugin_gui/geometry.h"

namespace hv::gui {

class SvgDocument;

class Canvas {
 public:
  virtual ~Canvas() = default;

  // A radius of 0 gives plain corners; a radius beyond half a side is cut to it.
  virtual void fill_rounded_rect(const Rect& rect, float radius, Color color) = 0;
  virtual void stroke_rounded_rect(const Rect& rect, float radius, Color color, float line_width) = 0;
  virtual void fill_circle(float cx, float cy, float radius, Color color) = 0;
  virtual void stroke_circle(float cx, float cy, float radius, Color color, float line_width) = 0;
  virtual void line(float x1, float y1, float x2, float y2, Color color, float line_width) = 0;
  // One line of UTF-8 text at `size` layout units, aligned in `rect` and
  // centred vertically from the face's ascender and descender; not clipped.
  // An unknown font draws nothing.
  virtual void text(std::string_view font, float size, Color color, std::string_view text, const Rect& rect,
                    Align align) = 0;
  // The advance width of `text` in layout units; 0 for an unknown font.
  virtual float text_width(std::string_view font, float size, std::string_view text) = 0;
  // Fits the document's own size into `rect` (aspect kept, centred).
  virtual void svg(const SvgDocument& doc, const Rect& rect) = 0;

  // save and restore bracket clip and transform changes; they nest.
  virtual void save() = 0;
  virtual void restore() = 0;
  virtual void clip(const Rect& rect) = 0;
  virtual void translate(float dx, float dy) = 0;
  virtual void scale(float sx, float sy) = 0;
};

}  // namespace hv::gui
