// The offscreen back end: a frame of layout size times the editor scale in
// memory, drawn through a CairoCanvas, read out as an Image or a PNG. The
// X11 window shows these frames unchanged. [main] only.
#pragma once

#include <memory>

#include "platform/plugin_gui/cairo_canvas.h"
#include "platform/plugin_gui/image.h"

typedef struct _cairo_surface cairo_surface_t;

namespace hv::gui {

class OffscreenSurface {
 public:
  // Pixels: width * scale by height * scale, rounded to the nearest whole pixel.
  OffscreenSurface(int width, int height, float scale, const FontSet& fonts);
  ~OffscreenSurface();
  OffscreenSurface(const OffscreenSurface&) = delete;
  OffscreenSurface& operator=(const OffscreenSurface&) = delete;

  // Clears the frame to transparent and returns a canvas on it, valid until
  // the next begin_frame or the surface's end.
  Canvas& begin_frame();
  Image image() const;
  int pixel_width() const { return pixel_width_; }
  int pixel_height() const { return pixel_height_; }
  float scale() const { return scale_; }
  // The frame's pixels as cairo keeps them (premultiplied 32-bit ARGB in
  // native order, `stride` bytes a row), for a window to copy.
  const uint8_t* data() const;
  int stride() const;

 private:
  const FontSet& fonts_;
  float scale_;
  int pixel_width_;
  int pixel_height_;
  cairo_surface_t* surface_;
  std::unique_ptr<CairoCanvas> canvas_;
};

}  // namespace hv::gui
