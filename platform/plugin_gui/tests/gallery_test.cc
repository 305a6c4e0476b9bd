/*
 * Checks drawing from three sides. The gallery scene goes through an offscreen surface to be
 * compared with stored images, and through a recording canvas to be compared call by call with a
 * written list. Smaller tests measure text against its ink, upset the save and restore balance,
 * and free fonts after use. The last ones load SVG documents and compare reused rasters with fresh
 * drawing.
 */
#include <gtest/gtest.h>

#include "platform/plugin_gui/embedded_fonts.h"
#include "platform/plugin_gui/offscreen_surface.h"
#include "platform/plugin_gui/recording_canvas.h"
#include "testing/plugin_gui/gallery.h"
#include "testing/plugin_gui/reference_image.h"

namespace hv::gui {
namespace {

using testing::Gallery;
using testing::kGalleryHeight;
using testing::kGalleryWidth;

// The macro has to expand to a string literal, since it is joined to the path by literal
// concatenation.
const std::filesystem::path kImages = HV_SOURCE_DIR "/platform/plugin_gui/tests/images";
const std::filesystem::path kOutput = HV_TEST_OUTPUT_DIR;

Image draw_gallery(const Gallery& g, float scale) {
  OffscreenSurface surface(kGalleryWidth, kGalleryHeight, scale, g.fonts());
  g.draw(surface.begin_frame());
  return surface.image();
}

TEST(GalleryTest, FramesMatchTheirReferences) {
  const Gallery g;
  const struct {
    float scale;
    const char* file;
    int width, height;
  } kCases[] = {{1, "gallery_1x.png", 560, 760}, {2, "gallery_2x.png", 1120, 1520}};
  // The checks do not stop the test, so a mismatch at scale 1 still lets scale 2 be drawn and
  // reported.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    const Image img = draw_gallery(g, c.scale);
    EXPECT_EQ(img.width, c.width);
    EXPECT_EQ(img.height, c.height);
    EXPECT_TRUE(hv::testing::matches_reference(img, kImages / c.file, kOutput));
  }
}

// The rightmost column with ink in rows top..bottom, or -1.
int ink_right(const Image& img, int top, int bottom) {
  int right = -1;
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < img.width; ++x) {
      // Four bytes a pixel, alpha last: x 2, y 1 in an image 560 wide is byte (560 + 2) * 4 + 3 =
      // 2251. Faint edge pixels count as ink, and the background must have zero alpha for the
      // result to mean anything.
      if (img.rgba[(static_cast<size_t>(y) * img.width + x) * 4 + 3] > 0) right = std::max(right, x);
    }
  }
  return right;
}

TEST(GalleryTest, TextScalesLinearly) {
  const Gallery g;
  for (const char* face : testing::kGalleryFaces) {
    SCOPED_TRACE(face);
    const std::string text = "Halvern Session \xe2\x80\x94 60 frames at scale";
    OffscreenSurface one(560, 40, 1, g.fonts()), two(560, 40, 2, g.fonts());
    Canvas& c1 = one.begin_frame();
    Canvas& c2 = two.begin_frame();
    // Widths are layout units at every scale, so pixels at scale 2 are exactly twice.
    const float w1 = c1.text_width(face, 14.82f, text);
    EXPECT_EQ(c2.text_width(face, 14.82f, text), w1);
    // Exact equality can be asked because 29.64f is exactly twice 14.82f: doubling a float changes
    // only its exponent.
    EXPECT_EQ(c1.text_width(face, 29.64f, text), 2 * w1);
    // And the drawn ink follows the measured width at both scales.
    c1.text(face, 14.82f, {255, 255, 255}, text, {10, 0, 550, 40}, Align::kLeft);
    c2.text(face, 14.82f, {255, 255, 255}, text, {10, 0, 550, 40}, Align::kLeft);
    // The same 40 layout units are 80 rows at scale 2, hence the different bottom edges.
    const int r1 = ink_right(one.image(), 0, 40), r2 = ink_right(two.image(), 0, 80);
    // The text starts at x 10. The width is a sum of advances, while the last glyph's ink can end
    // a little before or after its advance, so a few pixels are allowed.
    EXPECT_NEAR(r1, 10 + w1, 3);
    EXPECT_NEAR(r2, 2 * r1, 3);
  }
}

// The expected list follows the gallery's drawing order exactly, so a change to the scene needs
// the same change here.
TEST(GalleryTest, RecordsEveryCallAsDrawn) {
  const Gallery g;
  RecordingCanvas rec(g.fonts());
  g.draw(rec);
  const Color page{0x0E, 0x0F, 0x11}, text{0xEC, 0xED, 0xEF}, ring{0x4A, 0x4E, 0x57}, amber{0xE8, 0xB0, 0x4B, 46};
  const std::string sample = "Session ready \xe2\x80\x94 \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 42";
  // An advance is measured for size 1, so multiplying by the text size gives the layout width that
  // the box behind "Measured" must have.
  const float measured = g.fonts().advance("sans-bold", "Measured") * 20.52f;
  using enum DrawOp;
  std::vector<DrawCall> want = {
      {kFillRoundedRect, {0, 0, 560, 760}, page},
      {kFillRoundedRect, {20, 20, 180, 80}, {0x3A, 0x6A, 0xF0}, 12},
      {kStrokeRoundedRect, {200, 20, 360, 80}, ring, 8, 1},
      {kFillRoundedRect, {380, 20, 540, 80}, amber, 0},
      {kFillCircle, {30, 100, 90, 160}, {0x63, 0xD6, 0x9B}, 30},
      {kStrokeCircle, {110, 100, 170, 160}, {0xF2, 0x70, 0x6A}, 30, 2.5f},
      {kLine, {200, 100, 540, 160}, text, 0, 1.5f},
  };
  // Each row is a box 30 high with a gap of 6, one for each alignment of each face, and its
  // outline is drawn before its text.
  float y = 190;
  for (const char* face : testing::kGalleryFaces) {
    for (Align a : {Align::kLeft, Align::kCenter, Align::kRight}) {
      want.push_back({kStrokeRoundedRect, {20, y, 540, y + 30}, ring, 0, 1});
      want.push_back({kText, {20, y, 540, y + 30}, text, 0, 0, face, 17.1f, sample, a});
      y += 36;
    }
  }
  // Translate and scale carry their two numbers in the first two fields of the rectangle. The icon
  // drawn from -28 to 28 is thus centred on 140,608 and, at 1.5, covers 98 to 182 across.
  const std::vector<DrawCall> rest = {
      {kFillRoundedRect, {20, 530, 20 + measured, 560}, amber, 3},
      {kText, {20, 530, 540, 560}, text, 0, 0, "sans-bold", 20.52f, "Measured", Align::kLeft},
      {kSvg, {20, 580, 76, 636}},
      {kSave},
      {kTranslate, {140, 608, 0, 0}},
      {kScale, {1.5f, 1.5f, 0, 0}},
      {kSvg, {-28, -28, 28, 28}},
      {kRestore},
      {kSave},
      {kClip, {260, 580, 380, 640}},
      {kFillCircle, {270, 590, 370, 690}, {0xF2, 0x70, 0x6A}, 50},
      {kText, {260, 580, 500, 640}, text, 0, 0, "mono", 26, "clipped text", Align::kLeft},
      {kRestore},
      {kText, {20, 680, 540, 720}, {0x63, 0xD6, 0x9B}, 0, 0, "sans", 14.82f, "after restore", Align::kCenter},
  };
  want.insert(want.end(), rest.begin(), rest.end());
  // Must stop the test when the counts differ, as the loop below would otherwise index past the
  // end of the recorded calls.
  ASSERT_EQ(rec.calls().size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(rec.calls()[i], want[i]) << "call " << i;
}

TEST(GalleryTest, UnbalancedRestoreKeepsDrawing) {
  FontSet fonts;
  OffscreenSurface surface(10, 10, 1, fonts);
  Canvas& c = surface.begin_frame();
  // A restore without a save puts a cairo context into an error state, after which it ignores all
  // drawing; the red pixel checked below shows that this did not happen.
  c.restore();  // no save: ignored rather than breaking the context
  c.fill_rounded_rect({0, 0, 10, 10}, 0, {255, 0, 0});
  EXPECT_EQ(surface.image().rgba[0], 255);
}

// cairo keeps faces in its caches after drawing; they must stay valid after
// the set and the surface are gone (ASan reports otherwise).
TEST(GalleryTest, DrawnFacesOutliveTheirSet) {
  // Later rounds load the same font while cairo's caches may still hold faces from the earlier
  // ones. The surface was built on the set, so it is released first.
  for (int round = 0; round < 3; ++round) {
    auto fonts = std::make_unique<FontSet>();
    ASSERT_TRUE(fonts->load("sans", font_sans()));
    auto surface = std::make_unique<OffscreenSurface>(100, 30, 1.5f, *fonts);
    surface->begin_frame().text("sans", 12, {255, 255, 255}, "cached", {0, 0, 100, 30}, Align::kLeft);
    surface.reset();
    fonts.reset();
  }
}

TEST(SvgDocumentTest, RefusesWhatIsNoSvg) {
  for (const char* text : {"", "not svg", "<svg"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(SvgDocument::load(text));
  }
  // Shows that the refusals above come from the texts and not from a loader that refuses
  // everything.
  EXPECT_TRUE(SvgDocument::load(testing::gallery_icon("#FFFFFF")));
}

// A document drawn again paints a raster it kept; at more sizes and pixel
// phases than it keeps, twice over, it draws what a new document draws.
TEST(SvgDocumentTest, KeptRastersDrawAsANewDocumentDoes) {
  FontSet fonts;
  const std::string icon = testing::gallery_icon("#FFFFFF");
  auto kept_doc = SvgDocument::load(icon);
  ASSERT_TRUE(kept_doc);
  // The third and last places have the same size, 24 by 24, and the same pixel phase at both
  // scales: .25,.75 at scale 1 and .375,.625 at 1.5. One raster can therefore serve both, while
  // the other places differ in size or phase.
  const Rect kPlaces[] = {{3, 3, 27, 27},       {30.5f, 3, 54.5f, 27}, {60.25f, 3.75f, 84.25f, 27.75f},
                          {90, 3, 110, 23},     {3, 30.5f, 21, 48.5f}, {30.3f, 31.1f, 52.3f, 53.1f},
                          {60.25f, 33.75f, 84.25f, 57.75f}};
  for (float scale : {1.0f, 1.5f}) {
    SCOPED_TRACE(scale);
    OffscreenSurface kept(120, 60, scale, fonts), fresh(120, 60, scale, fonts);
    Canvas& k = kept.begin_frame();
    Canvas& f = fresh.begin_frame();
    for (int round = 0; round < 2; ++round) {
      for (const Rect& r : kPlaces) {
        k.svg(*kept_doc, r);
        // A document loaded for this one call holds no rasters yet, so what it draws is the
        // reference for the kept one.
        f.svg(*SvgDocument::load(icon), r);
      }
    }
    EXPECT_EQ(kept.image().rgba, fresh.image().rgba);
  }
}

}  // namespace
}  // namespace hv::gui
