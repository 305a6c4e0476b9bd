/*
 * Checks the root view's drawing helpers on a UiTest, whose canvas records draw calls instead of
 * making pixels. A test calls a helper such as fitText, richText or drawAvatar, then reads back
 * the recorded texts, fills and icons with their fonts, colours and rectangles. Expected text
 * widths are measured on the same canvas, so they follow the fonts in use. Drawn font sizes
 * include a factor of 1.14: body text of 13 is recorded as 14.82.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "base/utf8.h"

#include "plugin/ui/tests/ui_test_util.h"

namespace hv::plugin::hui {
namespace {

TEST(PrimitivesTest, FitTextCutsAtCharactersWithDots) {
  UiTest t;
  const TextStyle style = kTitleStyle;
  const float size = style.drawnSize();
  const float headDots = t.rec.text_width("geist-600", size, "Head...");
  // The extra 0.01 keeps float rounding from deciding whether "Head..." just fits.
  EXPECT_EQ(t.root.fitText(t.rec, style, "Headphones", headDots + 0.01f), "Head...");
  EXPECT_EQ(t.root.fitText(t.rec, style, "Headphones", 1000), "Headphones");
  // Not even the dots fit in 1 px, so the first character stands alone; the result is never empty
  // here.
  EXPECT_EQ(t.root.fitText(t.rec, style, "Headphones", 1), "H");
  // A two-byte character is kept whole or left out, never split, and the
  // result fits unless one character is all that is left.
  const std::string cyrillic = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb8\xd1\x80";
  // The text has 10 characters in 19 bytes, so stepping the width by 3 px moves the cut through
  // many places, where counting bytes instead of characters would split a letter.
  for (float w = 10; w < 120; w += 3) {
    const std::string fitted = t.root.fitText(t.rec, style, cyrillic, w);
    EXPECT_TRUE(utf8_valid(fitted)) << w;
    if (utf8_length(fitted) > 1) {
      EXPECT_LE(t.rec.text_width("geist-600", size, fitted), w + 0.5f) << fitted;
    }
  }
  // A style without a font measures with the fallback face.
  EXPECT_EQ(t.root.fitText(t.rec, {13, 18, ""}, "Headphones", 1000), "Headphones");
}

TEST(PrimitivesTest, RichTextDrawsBoldRunsAndKeepsItsLineBudget) {
  UiTest t;
  // All the text fits in 500 px, so the returned height is one 18 px line even though the budget
  // allows two.
  const float h = t.root.richText(t.rec, kBodyStyle, kMuted, "**Send** streams `this` track", {0, 0, 500, 100}, 2);
  EXPECT_EQ(h, 18);
  const auto send = t.text("Send");
  ASSERT_TRUE(send);
  EXPECT_EQ(send->font, "geist-600");
  EXPECT_EQ(send->color, kText);
  EXPECT_FLOAT_EQ(send->size, 14.82f);
  ASSERT_TRUE(t.text("streams this track"));  // one run of one look, backquotes dropped
  EXPECT_EQ(t.text("streams this track")->color, kMuted);
  EXPECT_EQ(t.text("streams this track")->font, "geist-400");
  // The gap between the runs is one space of the regular font, measured as the width of "a b" less
  // that of "ab".
  EXPECT_NEAR(t.text("streams this track")->rect.left,
              send->rect.right - 2 + t.rec.text_width("geist-400", 14.82f, "a b") -
                  t.rec.text_width("geist-400", 14.82f, "ab"),
              1e-3);

  t.rec.clear();
  // At w + 1 a line holds exactly two words, so six words need three lines. With a budget of two,
  // the height is 2 * 18 = 36.
  const float w = t.rec.text_width("geist-400", 14.82f, "word word");
  const float two = t.root.richText(t.rec, kBodyStyle, kMuted, "word word word word word word", {0, 0, w + 1, 400}, 2);
  EXPECT_EQ(two, 36);
  EXPECT_EQ(t.texts(), (std::vector<std::string>{"word word", "word word"}));  // the third line is dropped
  EXPECT_EQ(t.root.richText(t.rec, kBodyStyle, kMuted, "", {0, 0, 100, 100}, 2), 0);
}

// Names and titles from outside go into richText through literalMarkup: each
// is drawn as it is, in the look around it, and the markup around it stays.
TEST(PrimitivesTest, LiteralMarkupDrawsOutsideTextAsItIs) {
  // Stray and paired asterisks, backquotes, and backslashes in the middle, at the end and before
  // asterisks: each would be lost or change the look if it reached richText unescaped.
  const char* kTexts[] = {"Mix **final** v2**", "*", "**", "a*b", "`code`", "back\\slash\\", "\\**", "trailing\\"};
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    UiTest t;
    t.root.richText(t.rec, kBodyStyle, kMuted, literalMarkup(text), {0, 0, 500, 100}, 2);
    std::string drawn;
    for (const DrawCall& d : t.ofKind(DrawOp::kText)) {
      EXPECT_EQ(d.font, "geist-400");
      drawn += d.text;
    }
    EXPECT_EQ(drawn, text);

    t.rec.clear();
    // Inside a bold run the text's own asterisks must not close the run early, and a trailing
    // backslash must not swallow the closing marks.
    t.root.richText(t.rec, kBodyStyle, kMuted, "The owner of **" + literalMarkup(text) + "** left", {0, 0, 500, 100},
                    2);
    const auto texts = t.ofKind(DrawOp::kText);
    // Stops here on a wrong count, as the checks below index three runs. The spaces around the
    // bold part belong to no run's text.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0].text, "The owner of");
    EXPECT_EQ(texts[1].text, text);
    EXPECT_EQ(texts[1].font, "geist-600");
    EXPECT_EQ(texts[2].text, "left");
    EXPECT_EQ(texts[2].font, "geist-400");
  }
}

TEST(PrimitivesTest, IconsAreCachedByNameColourAlphaAndStroke) {
  UiTest t;
  t.root.drawIcon(t.rec, "no-such-icon", {0, 0, 20, 20}, kText, 1.75f);
  EXPECT_TRUE(t.rec.calls().empty());
  EXPECT_TRUE(t.root.iconCache.empty());
  t.root.drawIcon(t.rec, "settings", {0, 0, 20, 20}, kText, 1.75f);
  t.root.drawIcon(t.rec, "settings", {0, 0, 20, 20}, kText, 1.75f);
  t.root.drawIcon(t.rec, "settings", {0, 0, 20, 20}, kMuted, 1.75f);
  // Alpha 46 is 2e in the key. The colour is that of the kMuted draw before it, so only alpha and
  // stroke tell these two entries apart.
  t.root.drawIcon(t.rec, "settings", {0, 0, 20, 20}, {0x91, 0x96, 0xA0, 46}, 2);
  std::vector<std::string> keys;
  for (const auto& [k, v] : t.root.iconCache) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"settings-9196a0-2e-2.00", "settings-9196a0-ff-1.75",
                                            "settings-ecedef-ff-1.75"}));
  // A cache hit still draws: four calls with a known name, three cached entries.
  EXPECT_EQ(t.ofKind(DrawOp::kSvg).size(), 4u);
}

TEST(PrimitivesTest, TheIconSetHasItsFortyTwoGlyphs) {
  const auto names = iconNames();
  ASSERT_EQ(names.size(), 42u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (std::string_view n : names) {
    SCOPED_TRACE(n);
    const std::string_view svg = iconSvg(n);
    EXPECT_NE(svg.find("viewBox=\"0 0 256 256\""), std::string_view::npos);
    EXPECT_NE(svg.find("fill=\"currentColor\""), std::string_view::npos);
    // Finding the attributes does not prove the markup parses, so each icon is loaded too.
    EXPECT_TRUE(gui::SvgDocument::load(svg));
  }
  EXPECT_TRUE(iconSvg("gear").empty());
}

TEST(PrimitivesTest, AvatarsTakeInitialsAndAColourByName) {
  // Initials come from at most two words, split at spaces, dashes and underscores. Digits count, a
  // leading "@" does not, and the Cyrillic first letter is passed over, which leaves "V". With
  // nothing usable the result is "?".
  const struct {
    const char* name;
    const char* initials;
  } kCases[] = {{"mix-desk", "MD"}, {"@studio", "S"}, {"", "?"}, {"anna  berg cole", "AB"},
                {"\xd0\x98van", "V"}, {"--", "?"}, {"1st_take", "1T"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    UiTest t;
    t.root.drawAvatar(t.rec, 50, 50, 40, c.name);
    ASSERT_EQ(t.ofKind(DrawOp::kText).size(), 1u);
    EXPECT_EQ(t.ofKind(DrawOp::kText)[0].text, c.initials);
    EXPECT_FLOAT_EQ(t.ofKind(DrawOp::kText)[0].size, 0.42f * 40 * 1.14f);
  }
  UiTest t;
  t.root.drawAvatar(t.rec, 50, 50, 20, "");
  EXPECT_EQ(t.ofKind(DrawOp::kFillCircle)[0].color, (Color{0x8E, 0xC5, 0xFF}));
  // A size of 20 would give 0.42 * 20 = 8.4, but the text stays at 13 before the 1.14 factor.
  EXPECT_FLOAT_EQ(t.ofKind(DrawOp::kText)[0].size, 13 * 1.14f);
}

TEST(PrimitivesTest, IconTileIsDarkRedForCoral) {
  UiTest t;
  t.root.iconTile(t.rec, 10, 20, "ban", {0xF2, 0x70, 0x6A});
  t.root.iconTile(t.rec, 10, 20, "ban", kText);
  const auto fills = t.ofKind(DrawOp::kFillRoundedRect);
  EXPECT_EQ(fills[0].color, (Color{0x2A, 0x1D, 0x1E}));
  EXPECT_EQ(fills[1].color, (Color{0x1C, 0x1D, 0x21}));
  // The tile is 56 px square from the given corner, and the icon is 24 px square, inset by 16: 10
  // + 16 = 26 and 66 - 16 = 50.
  EXPECT_EQ(fills[0].rect, (Rect{10, 20, 66, 76}));
  EXPECT_EQ(t.ofKind(DrawOp::kSvg)[0].rect, (Rect{26, 36, 50, 60}));
}

TEST(PrimitivesTest, NumberTexts) {
  const std::string minus = "\xe2\x88\x92";
  const struct {
    double db;
    std::string want;
  } kCases[] = {{-60, minus + "inf"}, {-59.95, minus + "inf"}, {-59.9, minus + "59.9"}, {-6.2, minus + "6.2"},
                {-0.03, "0.0"},       {-0.05, minus + "0.1"},  {2, "2.0"}};
  for (const auto& c : kCases) EXPECT_EQ(dbText(c.db), c.want) << c.db;
  EXPECT_EQ(formatText("%.2f", 1.5), "1.50");
  // 1e80 has 81 digits before the point, so a result of 63 characters shows that long output is
  // cut.
  EXPECT_EQ(formatText("%.0f", 1e80).size(), 63u);
}

TEST(PrimitivesTest, SearchHighlightMarksEachWordOfTwoBytesOrMore) {
  UiTest t;
  t.root.helpQuery = "SOUND a no";
  t.root.searchHighlight(t.rec, "No sound, no Sound", 20, 100);
  const auto marks = t.ofKind(DrawOp::kFillRoundedRect);
  ASSERT_EQ(marks.size(), 4u);  // "sound" twice, "no" twice; "a" is too short
  const float upTo = t.rec.text_width("geist-600", 17.1f, "No ");
  // Marks come in the order of the query's words, not of the text: "SOUND" is first in the query,
  // so the first mark lies behind "No " and starts 1 px before the word. Matching ignores case.
  EXPECT_FLOAT_EQ(marks[0].rect.left, 20 + upTo - 1);
  EXPECT_FLOAT_EQ(marks[0].rect.top, 101);
  EXPECT_FLOAT_EQ(marks[0].rect.bottom, 121);
  EXPECT_EQ(marks[0].color, (Color{0xE8, 0xB0, 0x4B, 46}));
}

}  // namespace
}  // namespace hv::plugin::hui
