#include "testing/plugin_gui/gallery.h"

#include <cstdlib>

#include "platform/plugin_gui/embedded_fonts.h"

namespace hv::testing {
namespace {

constexpr gui::Color kPage{0x0E, 0x0F, 0x11};
constexpr gui::Color kText{0xEC, 0xED, 0xEF};
constexpr gui::Color kAccent{0x3A, 0x6A, 0xF0};
constexpr gui::Color kRing{0x4A, 0x4E, 0x57};
constexpr gui::Color kGreen{0x63, 0xD6, 0x9B};
constexpr gui::Color kCoral{0xF2, 0x70, 0x6A};
constexpr gui::Color kAmberSoft{0xE8, 0xB0, 0x4B, 46};

constexpr const char* kIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 256 256" fill="currentColor">)"
    R"(<path d="M128 24a104 104 0 1 0 104 104A104.11 104.11 0 0 0 128 24Zm45.66 85.66-56 56a8 8 0 0 1-11.32 0l-24-24)"
    R"(a8 8 0 0 1 11.32-11.32L112 148.69l50.34-50.35a8 8 0 0 1 11.32 11.32Z"/></svg>)";

gui::SvgDocument load_icon() {
  auto doc = gui::SvgDocument::load(gallery_icon("#63D69B"));
  if (!doc) std::abort();  // the gallery's own document
  return std::move(doc).value();
}

}  // namespace

void load_gallery_fonts(gui::FontSet& fonts) {
  if (!fonts.load(kGalleryFaces[0], gui::font_sans()) || !fonts.load(kGalleryFaces[1], gui::font_sans_bold()) ||
      !fonts.load(kGalleryFaces[2], gui::font_mono())) {
    std::abort();  // the built-in fonts are part of the build
  }
}

std::string gallery_icon(std::string_view hex) {
  std::string text = kIcon;
  for (size_t at = text.find("currentColor"); at != std::string::npos; at = text.find("currentColor", at)) {
    text.replace(at, 12, hex);
  }
  return text;
}

Gallery::Gallery() : icon_(load_icon()) { load_gallery_fonts(fonts_); }

void Gallery::draw(gui::Canvas& c) const {
  c.fill_rounded_rect({0, 0, kGalleryWidth, kGalleryHeight}, 0, kPage);
  // Shapes: filled and stroked rounded rectangles and circles, lines.
  c.fill_rounded_rect({20, 20, 180, 80}, 12, kAccent);
  c.stroke_rounded_rect({200, 20, 360, 80}, 8, kRing, 1);
  c.fill_rounded_rect({380, 20, 540, 80}, 0, kAmberSoft);
  c.fill_circle(60, 130, 30, kGreen);
  c.stroke_circle(140, 130, 30, kCoral, 2.5f);
  c.line(200, 100, 540, 160, kText, 1.5f);
  // Text: three faces, three alignments, in boxes that show the rectangles.
  float y = 190;
  for (const char* face : kGalleryFaces) {
    const gui::Align aligns[] = {gui::Align::kLeft, gui::Align::kCenter, gui::Align::kRight};
    for (gui::Align a : aligns) {
      const gui::Rect box{20, y, 540, y + 30};
      c.stroke_rounded_rect(box, 0, kRing, 1);
      c.text(face, 17.1f, kText, "Session ready \xe2\x80\x94 \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 42", box,
             a);
      y += 36;
    }
  }
  // A width-sized highlight behind a measured text.
  const float w = c.text_width("sans-bold", 20.52f, "Measured");
  c.fill_rounded_rect({20, 530, 20 + w, 560}, 3, kAmberSoft);
  c.text("sans-bold", 20.52f, kText, "Measured", {20, 530, 540, 560}, gui::Align::kLeft);
  // The recoloured icon, twice, the second under a transform.
  c.svg(icon_, {20, 580, 76, 636});
  c.save();
  c.translate(140, 608);
  c.scale(1.5f, 1.5f);
  c.svg(icon_, {-28, -28, 28, 28});
  c.restore();
  // Clip: a circle cut by a rectangle, and text cut at the clip edge.
  c.save();
  c.clip({260, 580, 380, 640});
  c.fill_circle(320, 640, 50, kCoral);
  c.text("mono", 26, kText, "clipped text", {260, 580, 500, 640}, gui::Align::kLeft);
  c.restore();
  c.text("sans", 14.82f, kGreen, "after restore", {20, 680, 540, 720}, gui::Align::kCenter);
}

}  // namespace hv::testing
