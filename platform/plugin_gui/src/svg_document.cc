/*
 * Parses SVG text into a librsvg handle and holds up to four rendered surfaces of it, found by
 * exact size and phase. raster() returns null on a miss, and keep_raster() takes ownership of a
 * new surface.
 */
#include "platform/plugin_gui/svg_document.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <utility>

namespace hv::gui {
namespace {

constexpr size_t kMaxRasters = 4;

}  // namespace

Result<SvgDocument, SvgError> SvgDocument::load(std::string_view text) {
  if (text.empty()) return SvgError::kBadDocument;
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &error);
  if (handle == nullptr) {
    if (error != nullptr) g_error_free(error);
    return SvgError::kBadDocument;
  }
  // At 72 dots per inch, one point is one pixel.
  rsvg_handle_set_dpi(handle, 72.0);
  return SvgDocument(handle);
}

SvgDocument::~SvgDocument() {
  drop_rasters();
  if (handle_ != nullptr) g_object_unref(handle_);
}

// Leaves the source with no handle and no rasters, so its destructor frees nothing.
SvgDocument::SvgDocument(SvgDocument&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), rasters_(std::exchange(other.rasters_, {})) {}

// Swaps, so the old contents are freed with other.
SvgDocument& SvgDocument::operator=(SvgDocument&& other) noexcept {
  std::swap(handle_, other.handle_);
  std::swap(rasters_, other.rasters_);
  return *this;
}

void SvgDocument::drop_rasters() {
  for (const Raster& r : rasters_) cairo_surface_destroy(r.surface);
  rasters_.clear();
}

cairo_surface_t* SvgDocument::raster(float width, float height, float phase_x, float phase_y) const {
  for (const Raster& r : rasters_) {
    if (r.width == width && r.height == height && r.phase_x == phase_x && r.phase_y == phase_y) return r.surface;
  }
  return nullptr;
}

void SvgDocument::keep_raster(const Raster& raster) const {
  // Drops the raster kept longest, however recently it was used; pointers to it from raster() end
  // here.
  if (rasters_.size() >= kMaxRasters) {
    cairo_surface_destroy(rasters_.front().surface);
    rasters_.erase(rasters_.begin());
  }
  rasters_.push_back(raster);
}

}  // namespace hv::gui
