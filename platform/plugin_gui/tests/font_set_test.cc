#include "platform/plugin_gui/font_set.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/plugin_gui/embedded_fonts.h"

namespace hv::gui {
namespace {

TEST(FontSetTest, RefusesBadFontsAndTakenIds) {
  FontSet fonts;
  ASSERT_TRUE(fonts.load("sans", font_sans()));
  const std::vector<uint8_t> junk(4096, 0x5a);
  const auto sans = font_sans();
  const std::vector<uint8_t> cut(sans.begin(), sans.begin() + 200);
  const struct {
    const char* name;
    const char* id;
    std::span<const uint8_t> bytes;
    FontError want;
  } kCases[] = {
      {"empty", "a", {}, FontError::kBadFont},
      {"junk", "b", junk, FontError::kBadFont},
      {"cut short", "c", cut, FontError::kBadFont},
      {"id taken", "sans", font_mono(), FontError::kDuplicateId},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto st = fonts.load(c.id, c.bytes);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), c.want);
  }
  EXPECT_FALSE(fonts.has("a"));
  EXPECT_FALSE(fonts.has("c"));
  // The taken id still measures as the first face did.
  FontSet sans_only;
  ASSERT_TRUE(sans_only.load("sans", font_sans()));
  EXPECT_EQ(fonts.advance("sans", "Wide mmm"), sans_only.advance("sans", "Wide mmm"));
}

TEST(FontSetTest, ShapesUtf8AndMeasuresInSizeUnits) {
  FontSet fonts;
  ASSERT_TRUE(fonts.load("sans", font_sans()));
  ASSERT_TRUE(fonts.load("mono", font_mono()));
  std::vector<ShapedGlyph> glyphs;
  // One glyph per character, two-byte characters included.
  const float w = fonts.shape("sans", "a\xd0\x96z", glyphs);
  ASSERT_EQ(glyphs.size(), 3u);
  EXPECT_EQ(glyphs[0].x, 0);
  EXPECT_GT(glyphs[1].x, 0);
  EXPECT_LT(glyphs[2].x, w);
  EXPECT_EQ(w, fonts.advance("sans", "a\xd0\x96z"));
  // A monospaced face gives every character the same advance.
  EXPECT_FLOAT_EQ(fonts.advance("mono", "iiii"), fonts.advance("mono", "WWWW"));
  EXPECT_FLOAT_EQ(fonts.advance("mono", "iiii"), 4 * fonts.advance("mono", "i"));
  const FontMetrics m = fonts.metrics("sans");
  EXPECT_GT(m.ascender, 0.5f);
  EXPECT_LT(m.descender, 0);
  // Unknown fonts and empty texts measure nothing.
  EXPECT_EQ(fonts.advance("none", "abc"), 0);
  EXPECT_EQ(fonts.advance("sans", ""), 0);
  EXPECT_EQ(fonts.cairo_face("none"), nullptr);
}

// Shaped texts are kept; a text shaped again, before or after the kept runs
// fill up and are dropped, gives what a set that never saw it gives.
TEST(FontSetTest, KeptRunsMatchFreshShaping) {
  FontSet fonts, fresh;
  for (FontSet* set : {&fonts, &fresh}) {
    ASSERT_TRUE(set->load("sans", font_sans()));
    ASSERT_TRUE(set->load("mono", font_mono()));
  }
  const std::vector<std::pair<const char*, std::string>> kTexts = {
      {"sans", "Wide mmm"}, {"mono", "Wide mmm"}, {"sans", "a\xd0\x96z"}, {"sans", "Wide"}};
  std::vector<ShapedGlyph> got, want;
  auto expect_fresh = [&] {
    for (const auto& [font, text] : kTexts) {
      SCOPED_TRACE(text);
      EXPECT_EQ(fonts.shape(font, text, got), fresh.shape(font, text, want));
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].index, want[i].index);
        EXPECT_EQ(got[i].x, want[i].x);
      }
      EXPECT_EQ(fonts.advance(font, text), fresh.advance(font, text));
    }
  };
  expect_fresh();
  expect_fresh();
  for (int i = 0; i < 10000; ++i) (void)fonts.advance(i % 2 ? "sans" : "mono", "text " + std::to_string(i));
  expect_fresh();
}

}  // namespace
}  // namespace hv::gui
