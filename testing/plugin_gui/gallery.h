// The kit gallery: one 560 x 760 frame that uses every drawing call (shapes,
// text in three faces and three alignments, a recoloured SVG, clip and
// transform), for the reference-image tests and the drawing benchmark.
#pragma once

#include <string>

#include "platform/plugin_gui/canvas.h"
#include "platform/plugin_gui/font_set.h"
#include "platform/plugin_gui/svg_document.h"

namespace hv::testing {

inline constexpr int kGalleryWidth = 560;
inline constexpr int kGalleryHeight = 760;
inline constexpr const char* kGalleryFaces[] = {"sans", "sans-bold", "mono"};

// Loads the three built-in faces under the ids of kGalleryFaces.
void load_gallery_fonts(gui::FontSet& fonts);
// The gallery's icon with every "currentColor" replaced by `hex` ("#RRGGBB").
std::string gallery_icon(std::string_view hex);

class Gallery {
 public:
  Gallery();
  const gui::FontSet& fonts() const { return fonts_; }
  void draw(gui::Canvas& canvas) const;

 private:
  gui::FontSet fonts_;
  gui::SvgDocument icon_;
};

}  // namespace hv::testing
