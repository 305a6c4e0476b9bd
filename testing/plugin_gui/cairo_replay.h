// What the drawing benchmarks measure the editor against: a frame recorded
// once by cairo and painted again from that recording (rasterising alone,
// no canvas, no shaping), and one HarfBuzz shaping of a text. [main] only.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "platform/plugin_gui/canvas.h"
#include "platform/plugin_gui/font_set.h"

typedef struct _cairo_surface cairo_surface_t;
typedef struct hb_font_t hb_font_t;
typedef struct hb_buffer_t hb_buffer_t;

namespace hv::testing {

class CairoReplay {
 public:
  // Records `draw` through a CairoCanvas at `scale`; the target is width x height layout units at that scale.
  CairoReplay(int width, int height, float scale, const gui::FontSet& fonts,
              const std::function<void(gui::Canvas&)>& draw);
  ~CairoReplay();
  CairoReplay(const CairoReplay&) = delete;
  CairoReplay& operator=(const CairoReplay&) = delete;

  // Clears the target and paints the recording onto it.
  void replay();
  const uint8_t* data() const;

 private:
  cairo_surface_t* recording_;
  cairo_surface_t* target_;
};

class HarfBuzzShaper {
 public:
  // The face's bytes must outlive the shaper.
  explicit HarfBuzzShaper(std::span<const uint8_t> font);
  ~HarfBuzzShaper();
  HarfBuzzShaper(const HarfBuzzShaper&) = delete;
  HarfBuzzShaper& operator=(const HarfBuzzShaper&) = delete;

  // Shapes `text` once; the number of glyphs.
  unsigned shape(std::string_view text);

 private:
  hb_font_t* font_;
  hb_buffer_t* buffer_;
};

}  // namespace hv::testing
