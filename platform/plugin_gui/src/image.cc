/*
 * Converts between cairo's premultiplied ARGB32 pixels and images of plain RGBA bytes, and reads
 * and writes these as PNG through cairo. Writing premultiplies and reading divides again, so faint
 * pixels lose colour precision and those with alpha 0 come back black. cairo's rows are stepped by
 * stride, as they may be padded, while image rows are packed.
 */
#include "platform/plugin_gui/image.h"

#include <cairo.h>

#include <cstring>

#include "platform/plugin_gui/src/argb.h"

namespace hv::gui {
namespace {

// cairo keeps premultiplied ARGB in a native-endian 32-bit word.
uint8_t unpremultiply(uint32_t c, uint32_t a) { return a == 0 ? 0 : static_cast<uint8_t>((c * 255 + a / 2) / a); }
// Rounds to nearest: 200 at alpha 128 is stored as 25727 / 255 = 100, and unpremultiply() turns
// that into 199.
uint8_t premultiply(uint32_t c, uint32_t a) { return static_cast<uint8_t>((c * a + 127) / 255); }

}  // namespace

Image image_from_argb(const uint8_t* data, int width, int height, int stride) {
  Image img{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = data + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      uint32_t px;
      // Copies the pixel as a native word, so the shifts find the channels on either byte order
      // and no alignment is assumed.
      std::memcpy(&px, row + x * 4, 4);
      const uint32_t a = px >> 24;
      uint8_t* out = &img.rgba[(static_cast<size_t>(y) * width + x) * 4];
      out[0] = unpremultiply((px >> 16) & 0xff, a);
      out[1] = unpremultiply((px >> 8) & 0xff, a);
      out[2] = unpremultiply(px & 0xff, a);
      out[3] = static_cast<uint8_t>(a);
    }
  }
  return img;
}

Status<ImageError> write_png(const Image& image, const std::filesystem::path& path) {
  // The size test keeps the loops below inside rgba.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
    return ImageError::kUnwritable;
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
  cairo_surface_flush(s);
  uint8_t* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
      const uint32_t px = static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(premultiply(p[0], p[3])) << 16 |
                          static_cast<uint32_t>(premultiply(p[1], p[3])) << 8 | premultiply(p[2], p[3]);
      std::memcpy(data + static_cast<ptrdiff_t>(y) * stride + x * 4, &px, 4);
    }
  }
  // cairo has to be told of pixels written behind its back.
  cairo_surface_mark_dirty(s);
  const cairo_status_t st = cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
  if (st != CAIRO_STATUS_SUCCESS) return ImageError::kUnwritable;
  return {};
}

Result<Image, ImageError> read_png(const std::filesystem::path& path) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  // cairo reports failure through an error surface, not null, and that is released as well.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return ImageError::kUnreadable;
  }
  // Whatever format the PNG held, paint it into ARGB32 to read one layout.
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(argb);
  // Replaces the target pixels, alpha included, instead of blending over them.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, s, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(argb);
  // The pixels are copied here, before their surface is destroyed.
  Image img = image_from_argb(cairo_image_surface_get_data(argb), w, h, cairo_image_surface_get_stride(argb));
  cairo_surface_destroy(argb);
  cairo_surface_destroy(s);
  return img;
}

}  // namespace hv::gui
