/*
 * Drives an Editor of 560 by 760 layout units with pointer, key and host events, using a headless
 * platform and a clock that moves only when a test advances it. One control covers the whole area
 * and writes the handler calls it gets to a log; a test sends input, then compares the log it
 * takes, which also empties it. What goes to the host, such as resize requests, opened addresses
 * and key focus, is read from the platform instead.
 */
#include "platform/plugin_gui/editor.h"

#include <gtest/gtest.h>

#include "platform/plugin_gui/embedded_fonts.h"
#include "platform/plugin_gui/headless_platform.h"
#include "testing/fake_clock.h"

namespace hv::gui {
namespace {

using namespace std::chrono_literals;

// Logs every handler call as a short text.
class LogControl final : public Control {
 public:
  // The log is held by reference, so the vector must outlive the calls made to this control.
  LogControl(const Rect& r, std::vector<std::string>& log) : Control(r), log_(log) {}
  void Draw(Canvas& c) override { c.fill_rounded_rect(GetRect(), 0, {40, 40, 40}); }
  void OnMouseDown(float x, float y) override { add("down", x, y); }
  void OnMouseUp(float x, float y) override { add("up", x, y); }
  void OnMouseDrag(float x, float y, float, float) override { add("drag", x, y); }
  void OnMouseDblClick(float x, float y) override { add("dbl", x, y); }
  void OnMouseWheel(float, float, float d) override { log_.push_back("wheel " + std::to_string(int(d))); }
  // Logged without a position, so a test sees that the pointer moved over the control but not
  // where.
  void OnMouseOver(float, float) override { log_.push_back("over"); }
  void OnMouseOut() override { log_.push_back("out"); }
  // The text tells a null menu from a real one, so a test also checks that a dismissal still names
  // its menu.
  void OnPopupMenuSelection(PopupMenu* menu, int index) override {
    log_.push_back(std::string(menu != nullptr ? "menu " : "no menu ") + std::to_string(index));
  }
  void OnTextEntryCompletion(std::string_view text) override { log_.push_back("entry " + std::string(text)); }

 private:
  // Coordinates are cut to whole units, so 10.9 would log as 10; tests that need exact text use
  // points that come out whole.
  void add(const char* what, float x, float y) {
    log_.push_back(std::string(what) + " " + std::to_string(int(x)) + "," + std::to_string(int(y)));
  }
  std::vector<std::string>& log_;
};

// `clock` stands before `editor` because members are built in that order and the editor's
// constructor is given the clock. The control is attached in the constructor body, when `log`
// already exists.
struct EditorTest : ::testing::Test {
  EditorTest() : editor(560, 760, 1.0f, clock) {
    editor.set_platform(&platform);
    EXPECT_TRUE(editor.load_font("sans", font_sans()));
    control = &editor.attach_control(std::make_unique<LogControl>(Rect{0, 0, 560, 760}, log));
  }
  void click(float x, float y) {
    editor.mouse_down(x, y);
    editor.mouse_up(x, y);
  }
  std::vector<std::string> take() { return std::exchange(log, {}); }

  testing::FakeClock clock;
  HeadlessPlatform platform;
  Editor editor;
  std::vector<std::string> log;
  Control* control = nullptr;
};

using Log = std::vector<std::string>;

// Both limits are inclusive: 400 ms and 4 px still make a double click, while 401 ms or 5 px make
// a second plain press. The double click takes the place of "down", and the release after it is
// still reported as "up".
TEST_F(EditorTest, SecondPressSoonAndCloseIsADoubleClick) {
  const struct {
    const char* name;
    Clock::Duration gap;
    float dx;
    Log want;
  } kCases[] = {
      {"fast, same spot", 400ms, 0, {"down 10,10", "up 10,10", "dbl 10,10", "up 10,10"}},
      {"fast, 4 px off", 100ms, 4, {"down 10,10", "up 10,10", "dbl 14,10", "up 14,10"}},
      {"slow", 401ms, 0, {"down 10,10", "up 10,10", "down 10,10", "up 10,10"}},
      {"fast, 5 px off", 100ms, 5, {"down 10,10", "up 10,10", "down 15,10", "up 15,10"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    clock.advance(10s);  // forget the case before
    click(10, 10);
    clock.advance(c.gap);
    click(10 + c.dx, 10);
    EXPECT_EQ(take(), c.want);
  }
  // A third quick press starts a new click.
  clock.advance(10s);
  // The clock stands still across all three clicks, so the third is within both limits of the
  // second and is a plain press only because the pair before it is used up.
  click(10, 10), click(10, 10), click(10, 10);
  EXPECT_EQ(take(), (Log{"down 10,10", "up 10,10", "dbl 10,10", "up 10,10", "down 10,10", "up 10,10"}));
}

TEST_F(EditorTest, PointerInLayoutUnitsAtEveryScale) {
  editor.set_scale_constraints(1, 2);
  // At scale 2 a pixel is half a layout unit, so the press at 100,200 must arrive as 50,100 and
  // the move to 120 as 60. The constraints are set first so that 2 lies within them.
  ASSERT_TRUE(editor.resize_to_scale(2));
  editor.mouse_down(100, 200);
  editor.mouse_move(120, 200);
  editor.mouse_up(120, 200);
  editor.mouse_wheel(5, 5, -1);
  EXPECT_EQ(take(), (Log{"down 50,100", "drag 60,100", "up 60,100", "wheel -1"}));
}

// Each case opens an entry holding "ab" with the caret at its end, so typing "12" gives "ab12",
// and Home, "x", End, "y" gives "xaby". Escape reports nothing. A press outside completes the
// entry first and then reaches the control as an ordinary press, while one inside the entry is not
// passed on.
TEST_F(EditorTest, TextEntryEditsCompletesAndCancels) {
  const TextEntryStyle style{.font = "sans"};
  const struct {
    const char* name;
    std::function<void(Editor&)> act;
    Log want;
  } kCases[] = {
      {"enter", [](Editor& e) { e.text_input("12"); e.key(Key::kEnter); }, {"entry ab12"}},
      {"backspace", [](Editor& e) { e.key(Key::kBackspace); e.key(Key::kEnter); }, {"entry a"}},
      {"home then type",
       [](Editor& e) { e.key(Key::kHome); e.text_input("x"); e.key(Key::kEnd); e.text_input("y"); e.key(Key::kEnter); },
       {"entry xaby"}},
      {"escape", [](Editor& e) { e.text_input("zz"); e.key(Key::kEscape); }, {}},
      {"click elsewhere", [](Editor& e) { e.text_input("!"); e.mouse_down(300, 300); e.mouse_up(300, 300); },
       {"entry ab!", "down 300,300", "up 300,300"}},
      {"click inside stays open", [](Editor& e) { e.mouse_down(30, 30); e.mouse_up(30, 30); e.key(Key::kEnter); },
       {"entry ab"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    clock.advance(10s);
    editor.create_text_entry(*control, {20, 20, 120, 44}, style, "ab", 8);
    // Key focus is asked for while the entry is open and must be given back however it closes, or
    // the host would go on missing its keys.
    EXPECT_TRUE(platform.key_focus);
    c.act(editor);
    EXPECT_FALSE(editor.text_entry_open());
    EXPECT_FALSE(platform.key_focus);
    EXPECT_EQ(take(), c.want);
  }
  // Keys and text reach nothing while no entry is open.
  EXPECT_FALSE(editor.key(Key::kBackspace));
  // The return value tells the caller whether the input was used; false here means that no entry
  // took it.
  EXPECT_FALSE(editor.text_input("q"));
}

TEST_F(EditorTest, TextEntryLimitCountsCharacters) {
  editor.create_text_entry(*control, {20, 20, 120, 44}, {.font = "sans"}, "", 8);
  editor.text_input("123456\xd0\x96");  // seven characters, eight bytes
  // Seven of the eight places are taken, so the two-byte character fits and the "9" is refused.
  // The literal is split because a hex escape takes in the hex digits after it, and "9" is one.
  editor.text_input("\xd0\x96" "9");     // room for one more: the two-byte one
  EXPECT_EQ(editor.text_entry()->text(), "123456\xd0\x96\xd0\x96");
  editor.key(Key::kBackspace);  // removes the whole character
  EXPECT_EQ(editor.text_entry()->text(), "123456\xd0\x96");
  // Left steps back over both bytes of the last character, so Delete then finds a whole character
  // after the caret and removes it.
  editor.key(Key::kLeft), editor.key(Key::kDelete);
  EXPECT_EQ(editor.text_entry()->text(), "123456");
  editor.text_input("\t\x7f" "ab");  // control characters are dropped
  editor.key(Key::kEnter);
  EXPECT_EQ(take(), (Log{"entry 123456ab"}));
}

// Rows start at the anchor's bottom edge, 130, and are 28 high: 130 + 42 is the middle of the
// second item and 130 + 70 that of the third. The index reported counts disabled items too, so
// "Headphones" is 2, and a dismissal reports -1.
TEST_F(EditorTest, MenuChoosesDismissesAndSkipsDisabledItems) {
  PopupMenu menu;
  menu.add_item("Speakers");
  menu.add_item("Unplugged", false);
  menu.add_item("Headphones");
  const Rect anchor{100, 100, 300, 130};
  editor.create_popup_menu(*control, menu, anchor);
  ASSERT_TRUE(editor.menu_open());
  const float row = 28;  // items of 14.82 px text
  click(150, 130 + row * 1.5f);  // disabled: nothing, still open
  EXPECT_TRUE(editor.menu_open());
  click(150, 130 + row * 2.5f);
  EXPECT_FALSE(editor.menu_open());
  editor.create_popup_menu(*control, menu, anchor);
  click(500, 700);  // outside: dismissed, and the press goes no further
  EXPECT_EQ(take(), (Log{"menu 2", "menu -1"}));
  // A menu that does not fit below its anchor opens above it.
  editor.create_popup_menu(*control, menu, {100, 740, 300, 760});
  // Three rows below 760 would end at 844, outside the 760 high editor. Opened upwards, the last
  // item sits just above the anchor, so 740 - 14 falls in its middle and gives index 2.
  click(150, 740 - row * 0.5f);
  EXPECT_EQ(take(), (Log{"menu 2"}));
}

TEST_F(EditorTest, TooltipAfterHalfASecondAtRest) {
  editor.enable_tooltips(true);
  control->SetTooltip("Copy the link");
  editor.mouse_move(50, 50);
  EXPECT_EQ(take(), (Log{"over"}));
  // One millisecond short of the half second, so the next frame must still show nothing; the
  // single millisecond after it reaches the limit exactly.
  clock.advance(499ms);
  editor.frame();
  EXPECT_EQ(editor.shown_tooltip(), "");
  clock.advance(1ms);
  EXPECT_TRUE(editor.frame());
  EXPECT_EQ(editor.shown_tooltip(), "Copy the link");
  editor.mouse_move(51, 50);  // motion hides it and restarts the wait
  EXPECT_EQ(editor.shown_tooltip(), "");
  // 800 ms have now passed since the first move but only 300 since the second, so an empty tooltip
  // shows that the wait was counted afresh.
  clock.advance(300ms);
  editor.frame();
  EXPECT_EQ(editor.shown_tooltip(), "");
  editor.mouse_leave();
  clock.advance(1s);
  editor.frame();
  EXPECT_EQ(editor.shown_tooltip(), "");
  EXPECT_EQ(take(), (Log{"over", "out"}));
}

TEST_F(EditorTest, CornerDragAsksTheHostWithinTheConstraints) {
  editor.set_scale_constraints(1, 2);
  editor.attach_corner_resizer({});
  editor.mouse_down(555, 755);
  // 840 / 560 and 1140 / 760 are both 1.5, so the pointer's place gives the scale directly.
  editor.mouse_move(840, 1140);
  EXPECT_EQ(editor.scale(), 1.5f);
  EXPECT_EQ(editor.pixel_size(), (PixelSize{840, 1140}));
  // The ratios are 2.5 and about 2.1, both held to 2, which asks for 1120 by 1520. The next move
  // also ends at 2, the size already in place, so nothing more is asked.
  editor.mouse_move(1400, 1600);
  editor.mouse_move(1500, 2000);  // past 2.0: no further request
  editor.mouse_up(1500, 2000);
  EXPECT_EQ(platform.resize_requests, (std::vector<PixelSize>{{840, 1140}, {1120, 1520}}));
  EXPECT_EQ(editor.scale(), 2.0f);
  EXPECT_TRUE(take().empty());  // the control saw none of it
  // A host that refuses leaves the scale alone.
  platform.accept_resizes = false;
  // 1.25 lies within the constraints, so only the platform's refusal can make this fail.
  EXPECT_FALSE(editor.resize_to_scale(1.25f));
  EXPECT_EQ(editor.scale(), 2.0f);
}

// The smaller of the two ratios decides: 1000 by 1140 gives about 1.79 and 1.5, hence 840 by 1140.
// 300 by 300 falls below scale 1 and is raised to it, and 4000 by 4000 is held to 2.
TEST_F(EditorTest, HostSizesKeepTheAspectWithinTheConstraints) {
  editor.set_scale_constraints(1, 2);
  const struct {
    int w, h;
    PixelSize want;
  } kCases[] = {
      {560, 760, {560, 760}}, {840, 1140, {840, 1140}}, {1000, 1140, {840, 1140}},
      {300, 300, {560, 760}}, {4000, 4000, {1120, 1520}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
    EXPECT_EQ(editor.host_resized(c.w, c.h), c.want);
    EXPECT_EQ(editor.pixel_size(), c.want);
  }
}

TEST_F(EditorTest, OpensOnlyHttpsAddresses) {
  for (const char* url : {"file:///etc/passwd", "-x", "http://halvern.app/", "https://", "https://a b",
                          "https://a\nb", "HTTPS://x"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(editor.open_url(url));
  }
  EXPECT_TRUE(editor.open_url("https://halvern.app/help/session"));
  // The list holds the accepted address alone, so none of the refused ones reached the platform.
  EXPECT_EQ(platform.opened_urls, (std::vector<std::string>{"https://halvern.app/help/session"}));
  editor.set_clipboard("six lines");
  EXPECT_EQ(editor.clipboard(), "six lines");
}

// A new editor has everything still to draw, so its first frame reports true; after that a frame
// reports true only once something was marked dirty.
TEST_F(EditorTest, DrawsOnlyWhenSomethingChanged) {
  EXPECT_TRUE(editor.frame());
  EXPECT_FALSE(editor.frame());
  control->SetDirty();
  EXPECT_TRUE(editor.frame());
  EXPECT_FALSE(editor.frame());
}

}  // namespace
}  // namespace hv::gui
