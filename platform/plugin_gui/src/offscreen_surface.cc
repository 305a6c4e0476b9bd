/*
 * Owns a cairo image surface of the scaled pixel size and gives out a new canvas on it for each
 * frame. Draw through the canvas from begin_frame(), then read the result with data() or image().
 * The next begin_frame() destroys that canvas, so a reference to it must not be kept.
 */
#include "platform/plugin_gui/offscreen_surface.h"

#include <cairo.h>

#include <cmath>

#include "platform/plugin_gui/src/argb.h"

namespace hv::gui {

OffscreenSurface::OffscreenSurface(int width, int height, float scale, const FontSet& fonts)
    : fonts_(fonts),
      scale_(scale),
      pixel_width_(static_cast<int>(std::lround(width * scale))),
      pixel_height_(static_cast<int>(std::lround(height * scale))),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixel_width_, pixel_height_)) {}

OffscreenSurface::~OffscreenSurface() {
  canvas_.reset();
  cairo_surface_destroy(surface_);
}

Canvas& OffscreenSurface::begin_frame() {
  canvas_.reset();
  cairo_t* cr = cairo_create(surface_);
  // Wipes the last frame to transparent, then returns to normal blending.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  canvas_ = std::make_unique<CairoCanvas>(cr, fonts_, scale_);
  cairo_destroy(cr);  // the canvas holds its own reference
  return *canvas_;
}

const uint8_t* OffscreenSurface::data() const {
  // Completes pending drawing before the pixels are read directly.
  cairo_surface_flush(surface_);
  return cairo_image_surface_get_data(surface_);
}

int OffscreenSurface::stride() const { return cairo_image_surface_get_stride(surface_); }

Image OffscreenSurface::image() const { return image_from_argb(data(), pixel_width_, pixel_height_, stride()); }

}  // namespace hv::gui
