/*
 * Sends input straight to the root view's handlers and checks which region's action runs and what
 * reaches the port. The mouse tests register their own regions with addHitRegion, holding inPage
 * set while they add regions that scroll with the page, and read the result from Clicks, the
 * root's fields or the fake port's recorded calls. Text entries are completed through
 * OnTextEntryCompletion after textTarget has named the box. The last test goes through a whole
 * editor instead, to cover the kit's own double click.
 */
#include <clocale>
#include <cstdlib>

#include <gtest/gtest.h>

#include "base/str_cat.h"
#include "platform/plugin_gui/headless_platform.h"
#include "plugin/ui/tests/ui_test_util.h"
#include "testing/temp_dir.h"

namespace hv::plugin::hui {
namespace {

// The low bit of an identifier is forced on, so a name cannot give 0, the value pressedId and
// hoverId hold when no region is meant. For "a" the last digit goes from c to d.
TEST(InputTest, IdentifierHash) {
  EXPECT_EQ(hitId(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(hitId("a"), 0xaf63dc4c8601ec8cull | 1);
  EXPECT_EQ(hitId("switch") & 1, 1u);
  EXPECT_NE(hitId("mode0"), hitId("mode1"));
}

// Records which region's click ran.
struct Clicks {
  std::vector<std::string> ran;
  // The name is captured by value but the list through `this`, so the Clicks object has to stay in
  // place while its actions can still run.
  std::function<void()> on(std::string name) {
    return [this, name] { ran.push_back(name); };
  }
};

// Page regions take part only inside a vertical band that depends on the screen. On screen 0 it
// runs from 132 up to but not including 713, on screen 1 it starts at 56, and on screen 7 a page
// region is not hit even at 300.
TEST(InputTest, BandsDecideWhetherPageRegionsTakePart) {
  UiTest t;
  Clicks c;
  HRoot& r = t.root;
  r.inPage = true;
  r.addHitRegion({0, 0, 560, 760}, hitId("page"), c.on("page"), {});
  r.inPage = false;
  const struct {
    int screen;
    float y;
    bool page;
  } kCases[] = {{0, 100, false}, {0, 131, false}, {0, 132, true}, {0, 712, true}, {0, 713, false},
                {1, 55, false},  {1, 56, true},   {3, 700, true}, {7, 300, false}};
  for (const auto& k : kCases) {
    SCOPED_TRACE(::testing::Message() << k.screen << " " << k.y);
    r.screen = k.screen;
    c.ran.clear();
    r.OnMouseDown(10, k.y);
    r.OnMouseUp(10, k.y);
    EXPECT_EQ(c.ran.size(), k.page ? 1u : 0u);
  }
}

TEST(InputTest, PageRegionsAreHitWithTheScrollOffset) {
  UiTest t;
  Clicks c;
  HRoot& r = t.root;
  r.screen = 1;
  r.scrollOffset[1] = 120;
  r.inPage = true;
  r.addHitRegion({20, 300, 540, 340}, hitId("row"), c.on("row"), {});
  r.inPage = false;
  r.addHitRegion({10, 10, 46, 46}, hitId("back"), c.on("back"), {});
  // Window y 200 plus the offset 120 is page y 320, inside the row. The back button was added
  // outside the page, so its click is compared without the offset.
  r.OnMouseDown(100, 200);
  r.OnMouseUp(100, 200);
  r.OnMouseDown(20, 20);
  r.OnMouseUp(20, 20);
  EXPECT_EQ(c.ran, (std::vector<std::string>{"row", "back"}));
}

// A click needs press and release on the same identifier. The first gesture ends on b, the second
// on bare ground at x 150.
TEST(InputTest, ReleaseOnAnotherControlRunsNeither) {
  UiTest t;
  Clicks c;
  t.root.addHitRegion({0, 200, 100, 240}, hitId("a"), c.on("a"), {});
  t.root.addHitRegion({200, 200, 300, 240}, hitId("b"), c.on("b"), {});
  t.root.OnMouseDown(50, 220);
  t.root.OnMouseDrag(250, 220, 0, 0);
  t.root.OnMouseUp(250, 220);
  t.root.OnMouseDown(50, 220);
  t.root.OnMouseUp(150, 220);
  EXPECT_TRUE(c.ran.empty());
  EXPECT_EQ(t.root.pressedId, 0u);
}

TEST(InputTest, LaterRegionsLieOnTopAndEmptyOnesNeverHit) {
  UiTest t;
  Clicks c;
  t.root.addHitRegion({0, 200, 300, 300}, hitId("under"), c.on("under"), {});
  t.root.addHitRegion({100, 200, 200, 300}, hitId("over"), c.on("over"), {});
  t.root.addHitRegion({0, 200, 0, 300}, hitId("empty"), c.on("empty"), {});
  // x 150 lies in both rectangles and goes to the one added later. x 0 shows that a left edge
  // belongs to its rectangle, while one of zero width holds no point even though it lies on top.
  for (float x : {150.0f, 50.0f, 0.0f}) {
    t.root.OnMouseDown(x, 250);
    t.root.OnMouseUp(x, 250);
  }
  EXPECT_EQ(c.ran, (std::vector<std::string>{"over", "under", "under"}));
}

TEST(InputTest, DoubleClickKeepsToTheBands) {
  // The settings header's title over the page's Buffer slider scrolled under it.
  UiTest t;
  HRoot& r = t.root;
  r.screen = 1;
  r.scrollOffset[1] = 100;
  int resets = 0;
  r.inPage = true;
  // addHitRegion hands back the stored region, so attach further actions before the next add,
  // which may move it. With offset 100 this slider covers window y 0 to 60, partly under the
  // header, which ends at 56.
  r.addHitRegion({0, 100, 560, 160}, hitId("buffer"), {}, {}).onDoubleClick = [&] { ++resets; };
  r.inPage = false;
  r.addHitRegion({50, 10, 440, 46}, hitId("title"), {}, {});
  r.OnMouseDblClick(30, 30);   // header band: the page does not take part
  r.OnMouseDblClick(300, 30);  // the title region has no double-click action
  EXPECT_EQ(resets, 0);
  r.OnMouseDblClick(300, 30 + 40);  // in the band: page y 170 is below the slider
  EXPECT_EQ(resets, 0);
  r.OnMouseDblClick(300, 56);  // page y 156
  EXPECT_EQ(resets, 1);
}

// An action may free `hits` and with it the region that owns the action. Called in place, the
// function would be destroyed during its own call, so the root has to run a copy.
TEST(InputTest, ActionsRunFromACopyOfTheirRegion) {
  UiTest t;
  HRoot& r = t.root;
  int runs = 0;
  // An action that redraws rebuilds `hits` under itself.
  r.addHitRegion({0, 200, 100, 300}, hitId("resize"), [&] {
    ++runs;
    r.hits.clear();
    for (int i = 0; i < 100; ++i) r.addHitRegion({0, 0, 1, 1}, hitId("x"), [] {}, {});
  }, {}).onDrag = [&](float, float) {
    r.hits.clear();
    r.hits.shrink_to_fit();
  };
  r.OnMouseDown(50, 250);  // the drag action frees the list
  r.hits.clear();
  r.addHitRegion({0, 200, 100, 300}, hitId("resize"), [&] {
    ++runs;
    r.hits.clear();
    r.hits.shrink_to_fit();
  }, {});
  // Set by hand so that the release matches the region just rebuilt, whatever the press left
  // behind.
  r.pressedId = hitId("resize");
  r.OnMouseUp(50, 250);
  EXPECT_EQ(runs, 1);
}

// A wheel step is 40 px and a negative delta scrolls down. The offset stays between 0 and content
// minus view, here 1000 - 704 = 296; content shorter than the view brings it back to 0.
TEST(InputTest, WheelScrollsWithinTheContent) {
  UiTest t;
  HRoot& r = t.root;
  r.screen = 2;
  r.contentHeight[2] = 1000;
  r.viewHeight[2] = 704;
  r.OnMouseWheel(0, 0, -1);
  EXPECT_EQ(r.scrollOffset[2], 40);
  r.OnMouseWheel(0, 0, 1);
  r.OnMouseWheel(0, 0, 1);
  EXPECT_EQ(r.scrollOffset[2], 0);
  r.OnMouseWheel(0, 0, -100);
  EXPECT_EQ(r.scrollOffset[2], 296);
  r.contentHeight[2] = 500;
  r.OnMouseWheel(0, 0, -1);
  EXPECT_EQ(r.scrollOffset[2], 0);
}

TEST(InputTest, HoverSetsTheTooltipOnlyWhenTheIdentifierChanges) {
  UiTest t;
  HRoot& r = t.root;
  r.addHitRegion({0, 200, 100, 300}, hitId("same"), {}, "First");
  r.addHitRegion({100, 200, 200, 300}, hitId("same"), {}, "Second");
  r.addHitRegion({200, 200, 300, 300}, hitId("other"), {}, "");
  r.OnMouseOver(50, 250);
  EXPECT_EQ(r.GetTooltip(), "First");
  // The neighbour has the same identifier, so this counts as no change and its own text is not
  // taken.
  r.OnMouseOver(150, 250);
  EXPECT_EQ(r.GetTooltip(), "First");
  r.OnMouseOver(250, 250);
  EXPECT_EQ(r.hoverId, hitId("other"));
  EXPECT_EQ(r.GetTooltip(), "");
  r.OnMouseOut();
  EXPECT_EQ(r.hoverId, 0u);
}

// Index 2 is one past the items and -1 names none, so both are dropped. The last call has a valid
// index but comes from a different menu.
TEST(InputTest, MenuChoiceReachesTheOutputDeviceHookOnlyForOwnItems) {
  UiTest t;
  HRoot& r = t.root;
  r.menuItems = {"Speakers", "Headphones"};
  gui::PopupMenu other;
  r.OnPopupMenuSelection(&r.menu, 1);
  r.OnPopupMenuSelection(&r.menu, 2);
  r.OnPopupMenuSelection(&r.menu, -1);
  r.OnPopupMenuSelection(&other, 0);
  EXPECT_EQ(t.port.calls, (std::vector<std::string>{"selectOutputDevice Headphones"}));
}

// The entry readers, as typed into the value boxes.
void checkEntryReaders(UiTest& t) {
  const std::string minus = "\xe2\x88\x92";
  // Levels are held to at most 6 dB, reserves to 100 to 1500 ms in whole numbers. Reading stops at
  // a character that does not belong to a decimal, so "4,2" is 4, which the reserve raises to 100.
  // An overflowing 1e999 is refused, not clamped.
  const struct {
    TextTarget target;
    std::string text;
    std::optional<double> want;
  } kCases[] = {
      {kTextStreamDb, minus + "12.5", -12.5}, {kTextStreamDb, "12", 6},     {kTextStreamDb, "loud", std::nullopt},
      {kTextStreamDb, "nan", std::nullopt},   {kTextStreamDb, "inf", std::nullopt},
      {kTextStreamDb, "1e999", std::nullopt}, {kTextStreamDb, "-0x10", std::nullopt},
      {kTextStreamDb, "4,2", 4},              {kTextStreamDb, " -3.25 dB", -3.25},
      {kTextStreamDb, "", std::nullopt},      {kTextStreamDb, "-", std::nullopt},
      {kTextReserveMs, "1600", 1500},         {kTextReserveMs, "99.4", 100}, {kTextReserveMs, "612.5", 613},
      {kTextReserveMs, "4,2", 100},           {kTextReserveMs, "1e999", std::nullopt},
      {kTextReserveMs, ".5e3", 500},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    t.port.calls.clear();
    // Completion resets the target even for refused text, so it is set again for each case.
    t.root.textTarget = c.target;
    t.root.OnTextEntryCompletion(c.text);
    EXPECT_EQ(t.root.textTarget, kTextNone);
    if (!c.want) {
      EXPECT_TRUE(t.port.calls.empty());
      continue;
    }
    const int index = c.target == kTextStreamDb ? 5 : 4;
    EXPECT_EQ(t.port.calls, (std::vector<std::string>{str_cat({"setParamFromUi ", std::to_string(index), " ",
                                                                formatText("%.3f", *c.want)})}));
  }
  EXPECT_EQ(formatText("%.2f", 1.5), "1.50");
}

TEST(InputTest, EntryReadersTakeOnlyFiniteDecimals) {
  UiTest t;
  checkEntryReaders(t);
}

TEST(InputTest, EntryReadersIgnoreTheProcessLocale) {
  // Hosts set LC_NUMERIC; a German one writes and reads "1,50".
  GermanNumbers german;
  ASSERT_TRUE(german.ok) << "localedef (Debian locales) could not build de_DE";
  char probe[16];
  // The comma proves that the locale is in force; without it the checks below would show nothing
  // new.
  std::snprintf(probe, sizeof probe, "%.2f", 1.5);
  EXPECT_STREQ(probe, "1,50");
  UiTest t;
  checkEntryReaders(t);
}

TEST(InputTest, HelpSearchCompletionCutsAtACharacterBoundary) {
  UiTest t;
  t.root.helpCategory = 2;
  t.root.helpEntry = 5;
  t.root.scrollOffset[3] = 60;
  t.root.textTarget = kTextHelpSearch;
  // The 79 letters leave one byte up to the limit of 80, too little for the two-byte character, so
  // the cut falls back to 79.
  std::string typed(79, 'a');
  typed += "\xc3\xa9\xc3\xa9";  // a two-byte character across byte 80
  t.root.OnTextEntryCompletion(typed);
  EXPECT_EQ(t.root.helpQuery, std::string(79, 'a'));
  EXPECT_EQ(t.root.helpCategory, -1);
  EXPECT_EQ(t.root.helpEntry, -1);
  EXPECT_EQ(t.root.scrollOffset[3], 0);
  t.root.OnTextEntryCompletion("ignored");  // no entry open any more
  EXPECT_EQ(t.root.helpQuery, std::string(79, 'a'));
}

TEST(InputTest, KitDoubleClickReachesTheRegion) {
  testing::FakePluginPort port;
  gui::Editor editor(560, 760, 1, port.fakeClock);
  gui::HeadlessPlatform platform;
  editor.set_platform(&platform);
  HRoot& r = static_cast<HRoot&>(
      editor.attach_control(std::make_unique<HRoot>(Rect{0, 0, 560, 760}, port, editor.fonts())));
  r.screen = 1;
  int clicks = 0, doubles = 0;
  r.addHitRegion({0, 200, 560, 240}, hitId("b"), [&] { ++clicks; }, {}).onDoubleClick = [&] { ++doubles; };
  // The fake clock stands still between the presses, so the second counts as a double click.
  for (int i = 0; i < 2; ++i) {
    editor.mouse_down(100, 220);
    editor.mouse_up(100, 220);
  }
  EXPECT_EQ(doubles, 1);
  EXPECT_EQ(clicks, 1);  // the kit hands the second press over as the double click
}

}  // namespace
}  // namespace hv::plugin::hui
