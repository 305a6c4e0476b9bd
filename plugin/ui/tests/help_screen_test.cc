/*
 * Tests the help screen's home, topic, article and result views and the moves between them.
 * helpCategory, helpEntry and helpQuery hold where the user is, with -1 for no topic or entry.
 * Most tests bring the root view into a state, draw a frame, then read draw calls, hit regions or
 * those fields; regions belong to the last frame, so a state must be set before drawing. One test
 * clicks and types through a headless editor instead, and the last compares frames with stored
 * images.
 */
#include <gtest/gtest.h>

#include "platform/plugin_gui/headless_platform.h"
#include "platform/plugin_gui/offscreen_surface.h"
#include "plugin/ui/tests/ui_test_util.h"
#include "testing/plugin_gui/reference_image.h"

namespace hv::plugin::hui {
namespace {

using testing::HelpView;

// A help document whose second topic holds one question only.
constexpr const char* kSmallHelp =
    "# Help\n## Getting started\n### First\nOne.\n### Second\nTwo.\n"
    "## Plans\n### Is it free?\nYes, **free** to start:\n- sessions\n- chat\n";

TEST(HelpScreenTest, HomeOfTheShippedTextScrollsBySixPixels) {
  UiTest t;
  testing::showHelp(t.root, HelpView::kHome);
  t.frame();
  EXPECT_FLOAT_EQ(t.root.contentHeight[3], 710);
  const auto fills = t.ofKind(DrawOp::kFillRoundedRect);
  // The scroll thumb is the last rounded fill of the frame. Its height is the visible share of the
  // page: 704 * 704 / 710 - 4, about 694 px.
  const DrawCall& thumb = fills.back();
  EXPECT_FLOAT_EQ(thumb.rect.left, 554);
  EXPECT_NEAR(thumb.rect.height(), 704.0 * 704 / 710 - 4, 1e-3);
  EXPECT_EQ(thumb.color, (Color{255, 255, 255, 60}));
  for (const char* id : {"topic0", "topic8", "full-help", "search"}) EXPECT_TRUE(t.region(id)) << id;
  EXPECT_TRUE(t.region("start-" + std::to_string(t.root.help.findByTitle("I hear nothing"))));
  // The page is 710 px high and 704 are visible, so five wheel steps stop at the remaining 6.
  t.root.OnMouseWheel(0, 300, -5);
  EXPECT_EQ(t.root.scrollOffset[3], 6);
  // The full-help button opens the site's help page.
  ASSERT_TRUE(t.region("full-help"));
  EXPECT_EQ(t.region("full-help")->rect, (Rect{20, 702, 540, 742}));
}

// Each topic button shows its whole title, on two lines where one is too
// short, clear of its count and inside the button.
TEST(HelpScreenTest, TopicTitlesAreNeverCut) {
  UiTest t;
  testing::showHelp(t.root, HelpView::kHome);
  t.frame();
  ASSERT_EQ(t.root.help.categories.size(), 9u);
  for (size_t i = 0; i < t.root.help.categories.size(); ++i) {
    const std::string& title = t.root.help.categories[i].title;
    SCOPED_TRACE(title);
    const HitRegion* button = t.region("topic" + std::to_string(i));
    ASSERT_TRUE(button);
    const Rect b = button->rect;
    const std::string count = std::to_string(t.root.help.categories[i].entries.size());
    std::string drawn;
    for (const DrawCall& d : t.ofKind(DrawOp::kText)) {
      // Keeps only title text inside this button, with a pixel of slack; the count uses another
      // font and so stays out.
      if (d.font != "geist-500" || d.rect.left < b.left || d.rect.right > b.right + 1 || d.rect.top < b.top - 1 ||
          d.rect.bottom > b.bottom + 1) {
        continue;
      }
      // Joins wrapped lines with a space, so "Audio quality" and "and delay" would equal the full
      // title again.
      drawn += (drawn.empty() ? "" : " ") + d.text;
      // Takes off the 2 spare pixels of a text box. The title must end 8 px before the count's
      // space: for a count 9 px wide, at most 244 - 9 - 8 = 227 px from the button's left edge.
      EXPECT_LE(d.rect.right - 2, b.left + 244 - t.rec.text_width("geist-mono-500", 14.82f, count) - 8) << d.text;
    }
    EXPECT_EQ(drawn, title);
  }
}

TEST(HelpScreenTest, ResultHeadingsCountAnswers) {
  const struct {
    const char* query;
    const char* heading;
  } kCases[] = {{"smartscreen", "1 answer"},
                {"logic cubase", "2 answers"},
                {"zzzz", "No answers found. Try other words, or browse the topics."},
                {"   ", "No answers found. Try other words, or browse the topics."}};
  // One answer takes the singular. A query of spaces still counts as a search, so it shows the
  // message for no answers and not the home view.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query);
    UiTest t;
    testing::showHelp(t.root, HelpView::kQuery, c.query);
    t.frame();
    EXPECT_TRUE(t.text(c.heading));
  }
}

TEST(HelpScreenTest, ArticleShowsAtMostFourOthersOfItsTopic) {
  UiTest t;
  t.root.openHelpAt("What is Halvern Session?");
  ASSERT_GE(t.root.helpEntry, 0);
  t.frame();
  int more = 0;
  for (const HitRegion& r : t.root.hits) {
    // Regions carry only the hitId of their name, so each entry of the article's topic is tried in
    // turn. Index 0 is "Getting started", the topic of the article opened above.
    for (int32_t e : t.root.help.categories[0].entries) {
      if (r.id == hitId("more-" + std::to_string(e))) {
        ++more;
        EXPECT_NE(e, t.root.helpEntry);
      }
    }
  }
  EXPECT_EQ(more, 4);
  EXPECT_TRUE(t.text("More in Getting started"));
  EXPECT_TRUE(t.text("Help - Getting started"));
  EXPECT_TRUE(t.text("Still stuck?"));
}

TEST(HelpScreenTest, OnlyQuestionOfItsTopicShowsMoreInWithoutRows) {
  UiTest t;
  // Replaced before openHelpAt, which looks the title up in the current document.
  t.root.help = parseHelpDocument(kSmallHelp, "plugin");
  t.root.openHelpAt("Is it free?");
  t.frame();
  EXPECT_TRUE(t.text("More in Plans"));
  // Entry 0 belongs to the other topic; the list must not be filled up from there.
  for (const HitRegion& r : t.root.hits) EXPECT_NE(r.id, hitId("more-0"));
  EXPECT_EQ(t.root.hits.size(), 1u);  // the back button only
}

TEST(HelpScreenTest, BackWalksArticleTopicHomeThenLeaves) {
  UiTest t;
  t.root.openHelpAt("My firewall or office network blocks it");
  ASSERT_GE(t.root.helpEntry, 0);
  // openHelpAt sets the topic along with the entry, so Back has a topic to return to even though
  // the user never opened one.
  const int32_t topic = t.root.helpCategory;
  EXPECT_EQ(t.root.help.categories[static_cast<size_t>(topic)].title, "Troubleshooting");
  // Draws first, so that the button and its callback belong to the view now showing. A failed
  // ASSERT leaves only the lambda, and the test goes on.
  auto back = [&] {
    t.frame();
    const HitRegion* b = t.region("ib-chevron-leftBack");
    ASSERT_TRUE(b);
    b->onClick();
  };
  back();
  EXPECT_EQ(t.root.helpEntry, -1);
  EXPECT_EQ(t.root.helpCategory, topic);
  back();
  EXPECT_EQ(t.root.helpCategory, -1);
  EXPECT_EQ(t.root.screen, 3);
  back();
  EXPECT_EQ(t.root.screen, 0);
  // A title that is not there opens the home view.
  t.root.openHelpAt("No such question");
  EXPECT_EQ(t.root.screen, 3);
  EXPECT_EQ(t.root.helpEntry, -1);
  EXPECT_EQ(t.root.helpCategory, -1);
}

TEST(HelpScreenTest, HoverLooksAndHighlights) {
  UiTest t;
  testing::showHelp(t.root, HelpView::kQuery, "LOGIC a");
  // Set by hand in place of a mouse move, and before the frame that has to show it.
  t.root.hoverId = hitId("search");
  t.frame();
  EXPECT_EQ(t.ofKind(DrawOp::kStrokeRoundedRect)[0].color, kMuted);
  // Capitals highlight all the same; the one-letter word counts in the search but is not marked.
  int marks = 0;
  for (const auto& f : t.ofKind(DrawOp::kFillRoundedRect)) marks += f.color == Color{0xE8, 0xB0, 0x4B, 46};
  EXPECT_EQ(marks, 1);
  const HitRegion* row = nullptr;
  // Finds the first result row by its shape, left edge 20 and height 64, so the test needs no
  // entry index.
  for (const HitRegion& r : t.root.hits) {
    if (r.rect.left == 20 && r.rect.height() == 64) row = row ? row : &r;
  }
  ASSERT_TRUE(row);
  t.root.hoverId = row->id;
  // Copied before the next frame, which may rebuild the regions that row points into.
  const float top = row->rect.top;
  t.frame();
  bool lit = false;
  // The hover fill reaches 8 px further left than the row, from 12 instead of 20.
  for (const auto& f : t.ofKind(DrawOp::kFillRoundedRect)) lit |= f.color == kHover && f.rect == Rect{12, top, 548, top + 64};
  EXPECT_TRUE(lit);
}

// Drives the help screen through the kit as a user would, in a headless editor.
TEST(HelpScreenTest, InputScriptSearchOpenBackAndClear) {
  // The editor takes its clock from the port, so the port is declared first and destroyed after
  // it.
  testing::FakePluginPort port;
  gui::Editor editor(560, 760, 1, port.fakeClock);
  gui::HeadlessPlatform platform;
  editor.set_platform(&platform);
  for (const auto& [id, bytes] : editorFonts()) ASSERT_TRUE(editor.load_font(id, bytes));
  HRoot& root = static_cast<HRoot&>(
      editor.attach_control(std::make_unique<HRoot>(Rect{0, 0, 560, 760}, port, editor.fonts())));
  root.openHelpHome();
  auto click = [&](std::string_view id) {
    editor.frame();
    const HitRegion* hit = nullptr;
    for (const HitRegion& r : root.hits) {
      if (r.id == hitId(id)) hit = &r;
    }
    ASSERT_TRUE(hit) << id;
    // Regions in the page keep unscrolled coordinates: one centred at 722 is clicked at 716 when
    // the page has scrolled by 6. Regions outside the page need no shift.
    const float off = hit->inPage ? root.scrollOffset[3] : 0;
    const float x = hit->rect.mid_x(), y = hit->rect.mid_y() - off;
    editor.mouse_down(x, y);
    editor.mouse_up(x, y);
    port.fakeClock.advance(std::chrono::seconds(1));  // no double clicks
  };
  const std::string back = "ib-chevron-leftBack";

  click("search");
  ASSERT_TRUE(editor.text_entry_open());
  editor.text_input("Firewall");
  // Enter commits the typed text; the query is checked only after it.
  editor.key(gui::Key::kEnter);
  EXPECT_EQ(root.helpQuery, "Firewall");
  const int32_t firewall = root.help.findByTitle("My firewall or office network blocks it");
  click("res-" + std::to_string(firewall));
  EXPECT_EQ(root.helpEntry, firewall);
  // Back from an article reached through a search keeps the query, so the user returns to the
  // results.
  click(back);
  EXPECT_EQ(root.helpEntry, -1);
  EXPECT_EQ(root.helpQuery, "Firewall");
  // Clearing also closes the text entry, not just the query.
  click("ib-xClear search");
  EXPECT_EQ(root.helpQuery, "");
  EXPECT_FALSE(editor.text_entry_open());
  // Index 6 is "Troubleshooting", which holds the same article. Reached this way, Back leads to
  // the topic, then to the home view, then off the help screen.
  click("topic6");
  EXPECT_EQ(root.helpCategory, 6);
  click("cat-" + std::to_string(firewall));
  EXPECT_EQ(root.helpEntry, firewall);
  click(back);
  EXPECT_EQ(root.helpCategory, 6);
  click(back);
  EXPECT_EQ(root.helpCategory, -1);
  click(back);
  EXPECT_EQ(root.screen, 0);
}

TEST(HelpScreenTest, FramesMatchTheirReferences) {
  const struct {
    const char* file;
    HelpView view;
    const char* query;
    bool small;
  } kCases[] = {{"help_home.png", HelpView::kHome, "", false},
                {"help_topic.png", HelpView::kTopic, "", false},
                {"help_one_answer.png", HelpView::kQuery, "smartscreen", false},
                {"help_two_answers.png", HelpView::kQuery, "logic cubase", false},
                {"help_no_answers.png", HelpView::kQuery, "zzzz", false},
                {"help_lone_article.png", HelpView::kHome, "", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    testing::UiBench bench;
    testing::showHelp(*bench.root, c.view, c.query);
    // The small document is put in after showHelp, and openHelpAt then moves from the home view to
    // its lone article.
    if (c.small) {
      bench.root->help = parseHelpDocument(kSmallHelp, "plugin");
      bench.root->openHelpAt("Is it free?");
    }
    gui::OffscreenSurface surface(560, 760, 1, bench.fonts);
    bench.root->Draw(surface.begin_frame());
    EXPECT_TRUE(hv::testing::matches_reference(surface.image(),
                                               std::string(HV_SOURCE_DIR "/plugin/ui/tests/reference/") + c.file,
                                               HV_TEST_OUTPUT_DIR));
  }
}

}  // namespace
}  // namespace hv::plugin::hui
