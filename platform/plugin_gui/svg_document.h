// An SVG document loaded from memory by librsvg at 72 dpi, drawn by a canvas
// into a rectangle (scaled to fit, centred, aspect kept). [main] only; the
// document copies nothing it needs after loading. A cairo canvas keeps the
// last few rasters of a document (by device size and pixel phase) and paints
// those in place of drawing it again.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/result.h"

typedef struct _RsvgHandle RsvgHandle;
typedef struct _cairo_surface cairo_surface_t;

namespace hv::gui {

enum class SvgError { kBadDocument };

class SvgDocument {
 public:
  // Parses `text`; kBadDocument when librsvg refuses it.
  static Result<SvgDocument, SvgError> load(std::string_view text);
  ~SvgDocument();
  SvgDocument(SvgDocument&& other) noexcept;
  SvgDocument& operator=(SvgDocument&& other) noexcept;

  RsvgHandle* handle() const { return handle_; }

  // One drawing of the document into device pixels: its size in device
  // units and the fraction of a pixel its top left corner falls on.
  struct Raster {
    float width = 0, height = 0, phase_x = 0, phase_y = 0;
    cairo_surface_t* surface = nullptr;  // owned
  };
  // The raster drawn with these values, or null.
  cairo_surface_t* raster(float width, float height, float phase_x, float phase_y) const;
  // Keeps `surface` (taking its reference) in place of the oldest raster once there are a few.
  void keep_raster(const Raster& raster) const;

 private:
  explicit SvgDocument(RsvgHandle* handle) : handle_(handle) {}
  void drop_rasters();
  RsvgHandle* handle_ = nullptr;
  mutable std::vector<Raster> rasters_;
};

}  // namespace hv::gui
