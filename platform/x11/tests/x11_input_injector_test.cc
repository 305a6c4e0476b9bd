/*
 * Sends remote input events through the injector to an Xvfb server and checks them by the lines a
 * test window prints for what reaches it. The fixture shares the window's area, so event positions
 * from 0 to 65535 map onto its pixels, and inject ends each batch with a marker move to find the
 * end of its lines. Key and wheel input goes to the window under the pointer, so several tests
 * first move the pointer there.
 */
#include "platform/x11/x11_input_injector.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "testing/desktop/child_process.h"
#include "testing/desktop/x_typist/x_key_typist.h"
#include "testing/desktop/xvfb.h"
#include "testing/x11/test_window_process.h"

namespace hv::platform {
namespace {

using records::InputButton;
using records::InputKey;
using records::InputMove;
using records::InputText;
using records::InputWheel;
using hv::testing::TestWindow;
using Lines = std::vector<std::string>;

// A window of 201 × 151 pixels at (60, 40) on the 320 × 240 screen: area
// position 32768 lands on its pixel 100 (75 down).
class X11InputInjectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HV_REQUIRE_TOOLS("Xvfb");
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    window_ = std::make_unique<TestWindow>(xvfb_.display(), std::vector<std::string>{"--geometry", "201x151+60+40"});
    ASSERT_NE(window_->id(), 0);
    auto source = std::make_shared<video::CaptureSource>();
    source->id = "w:" + std::to_string(window_->id());
    // Must match the geometry the window was started with, or the expected pixels are off.
    source->x = 60, source->y = 40, source->w = 201, source->h = 151;
    area_->set(source);
    injector_ = open();
  }

  // Records a failed open as a test failure and gives null.
  std::unique_ptr<X11InputInjector> open() {
    auto injector = X11InputInjector::open(area_, xvfb_.display().c_str());
    EXPECT_TRUE(injector) << injector.error();
    return injector ? std::move(*injector) : nullptr;
  }

  // Injects `events`, then a move to the window's corner that ends the
  // lines to look at; the lines the window printed before it.
  Lines inject(const std::vector<records::InputEvent>& events) {
    // Events arrive in the order they were sent, so all lines before the marker belong to this
    // batch. A batch must not itself cause "motion 0 0", or the reading would stop too early.
    for (const auto& e : events) injector_->input_inject(e);
    injector_->input_inject(InputMove{0, 0});
    Lines lines = window_->lines_until([](const std::string& l) { return l == "motion 0 0"; });
    EXPECT_FALSE(lines.empty() || lines.back() != "motion 0 0") << "the marker move did not arrive";
    if (!lines.empty()) lines.pop_back();
    return lines;
  }

  // The first key symbol of `code` on the server's keymap now.
  uint32_t keysym_of(uint8_t code) {
    // A fresh connection reads the keymap the server holds now, whatever the injector believes it
    // to be. A result of 0 means that the key has no symbol.
    xcb_connection_t* c = xcb_connect(xvfb_.display().c_str(), nullptr);
    auto* r = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, code, 1), nullptr);
    const uint32_t sym = r && xcb_get_keyboard_mapping_keysyms_length(r) > 0 ? xcb_get_keyboard_mapping_keysyms(r)[0] : 0;
    std::free(r);
    xcb_disconnect(c);
    return sym;
  }

  // Members go in reverse order: the injector lets go of its keys before the window and then the
  // server end.
  hv::testing::XvfbServer xvfb_;
  std::unique_ptr<TestWindow> window_;
  std::shared_ptr<video::ShareAreaSlot> area_ = video::make_share_area();
  std::unique_ptr<X11InputInjector> injector_;
};

TEST_F(X11InputInjectorTest, PointerEventsLandAtTheMappedPlacesWithTheirButtons) {
  injector_->input_inject(InputMove{0, 0});  // onto the window first
  // Read here so that this line isn't taken for the marker of the first inject.
  EXPECT_EQ(window_->next_line(std::chrono::seconds(10)), "motion 0 0");
  // The end of the range lands on the last pixel, 200 across and 150 down, not one beyond it.
  EXPECT_EQ(inject({InputMove{65535, 65535}, InputMove{32768, 32768}}), (Lines{"motion 200 150", "motion 100 75"}));
  // A button event carries its own position, so a motion comes before each press and release.
  EXPECT_EQ(inject({InputButton{0, true, 32768, 32768}, InputButton{0, false, 65535, 0}}),
            (Lines{"motion 100 75", "button-down 1 100 75", "motion 200 0", "button-up 1 200 0"}));
  // Right, middle and the two extra buttons; every pointer event moves the
  // pointer, and the server reports a move to where it already is as well.
  const struct {
    uint8_t remote;
    const char* x;
  } kButtons[] = {{1, "3"}, {2, "2"}, {3, "8"}, {4, "9"}};
  for (const auto& b : kButtons) {
    EXPECT_EQ(inject({InputButton{b.remote, true, 0, 65535}, InputButton{b.remote, false, 0, 65535}}),
              (Lines{"motion 0 150", std::string("button-down ") + b.x + " 0 150", "motion 0 150",
                     std::string("button-up ") + b.x + " 0 150"}))
        << int(b.remote);
  }
}

TEST_F(X11InputInjectorTest, TheAreaIsReadAfreshAndPointerEventsNeedOne) {
  injector_->input_inject(InputMove{0, 0});
  EXPECT_EQ(window_->next_line(std::chrono::seconds(10)), "motion 0 0");
  // The shared window moved 10 pixels right: area position 0 is its pixel 10 now.
  auto moved = std::make_shared<video::CaptureSource>(*area_->get());
  moved->x = 70;
  area_->set(moved);
  // The window itself is still at 60 while the area starts at 70, so position 0 falls on its pixel
  // 10.
  injector_->input_inject(InputMove{0, 0});
  EXPECT_EQ(window_->next_line(std::chrono::seconds(10)), "motion 10 0");
  // Without an area the move and the button are dropped. That the key press is the very next line
  // proves that nothing came out before it: usage 0x04 is key code 38 with symbol 61, the letter
  // a.
  area_->set(nullptr);
  injector_->input_inject(InputMove{65535, 65535});
  injector_->input_inject(InputButton{0, true, 65535, 65535});
  injector_->input_inject(InputKey{0x04, true});  // keys still go out
  EXPECT_EQ(window_->next_line(std::chrono::seconds(10)), "key-down 38 61");
}

TEST_F(X11InputInjectorTest, WheelTurnsBecomeClicksWhereThePointerIs) {
  injector_->input_inject(InputMove{32768, 32768});
  EXPECT_EQ(window_->next_line(std::chrono::seconds(10)), "motion 100 75");
  Lines want;
  // One wheel click is a press and a release of its button.
  auto click = [&](int button, int times) {
    for (int i = 0; i < times; ++i) {
      want.push_back("button-down " + std::to_string(button) + " 100 75");
      want.push_back("button-up " + std::to_string(button) + " 100 75");
    }
  };
  // In the order of the events: 120 up, 240 down, 120 on dx to the left, nothing for the zero
  // turn, then two halves of 60 that make one click up and two of -60 on dx that make one to the
  // right.
  click(4, 1), click(5, 2), click(6, 1), click(4, 1), click(7, 1);
  EXPECT_EQ(inject({InputWheel{0, 120}, InputWheel{0, -240}, InputWheel{120, 0}, InputWheel{0, 0}, InputWheel{0, 60},
                    InputWheel{0, 60}, InputWheel{-60, 0}, InputWheel{-60, 0}}),
            (Lines{want.begin(), want.end()}))
      << "moves after the wheel clicks count as the marker, so the clicks come first";
}

TEST_F(X11InputInjectorTest, KeysGoOutByTheirCodesAndTextByItsKeysyms) {
  injector_->input_inject(InputMove{32768, 32768});  // key input follows the pointer
  EXPECT_EQ(window_->next_line(std::chrono::seconds(10)), "motion 100 75");
  // Usage 0x50 is the left arrow, 105 + 8 = 113. 0x32 has no key and leaves no line. 0xE1 is left
  // shift, 42 + 8 = 50.
  EXPECT_EQ(inject({InputKey{0x50, true}, InputKey{0x32, true}, InputKey{0x50, false}, InputKey{0xE1, true},
                    InputKey{0xE1, false}}),
            (Lines{"key-down 113 ff51", "key-up 113 ff51", "key-down 50 ffe1", "key-up 50 ffe1"}));

  // Five characters make ten lines, a press and a release each, and the empty text adds none. The
  // é keeps its Latin-1 value e9, while € (20AC) and the emoji (1F600) get 0x01000000 added.
  const Lines typed = inject({InputText{"hé€😀h"}, InputText{""}});
  const char* const want_syms[] = {"68", "e9", "10020ac", "101f600", "68"};
  ASSERT_EQ(typed.size(), 10u) << ::testing::PrintToString(typed);
  std::vector<int> codes;
  for (size_t i = 0; i < 5; ++i) {
    // "key-down " is nine characters long, so the code runs from there to the next space. It is
    // read from the line because the test doesn't fix which key codes the injector picks.
    const std::string code = typed[2 * i].substr(9, typed[2 * i].find(' ', 9) - 9);
    EXPECT_EQ(typed[2 * i], "key-down " + code + " " + want_syms[i]);
    EXPECT_EQ(typed[2 * i + 1], "key-up " + code + " " + want_syms[i]);
    codes.push_back(std::stoi(code));
  }
  EXPECT_EQ(codes[4], codes[0]) << "a character typed again keeps its key code";
  EXPECT_EQ(keysym_of(uint8_t(codes[2])), 0x10020ACu);

  // Going away must clear the symbols the injector put on spare key codes. The loop includes the
  // code used for h, so plain letters in typed text go through spare codes too.
  injector_.reset();
  for (int code : codes) EXPECT_EQ(keysym_of(uint8_t(code)), 0u) << "spare key code " << code << " restored";
}

TEST_F(X11InputInjectorTest, NothingStaysDownWhenTheInjectorGoes) {
  // Both are left pressed on purpose; no release is sent.
  EXPECT_EQ(inject({InputKey{0x04, true}, InputButton{1, true, 32768, 32768}}),
            (Lines{"key-down 38 61", "motion 100 75", "button-down 3 100 75"}));
  injector_.reset();
  const Lines after = window_->lines_until([](const std::string& l) { return l.starts_with("button-up"); });
  // The key is released before the button. The button comes up at 0 0 rather than 100 75 because
  // inject's marker moved the pointer there.
  EXPECT_EQ(after, (Lines{"key-up 38 61", "button-up 3 0 0"}));
}

TEST_F(X11InputInjectorTest, EscapeHeldFollowsTheHostsEscapeKey) {
  // Presses keys as a separate client, so escape_held has to see the state of the server's
  // keyboard and not just keys the injector sent.
  hv::testing::XKeyTypist host(xvfb_.display());
  ASSERT_TRUE(host.ok());
  EXPECT_FALSE(injector_->escape_held());
  ASSERT_TRUE(host.press("ESC", true));
  EXPECT_TRUE(injector_->escape_held());
  ASSERT_TRUE(host.press("ESC", false));
  EXPECT_FALSE(injector_->escape_held());
}

// A plain TEST without the fixture, as no server is needed to see the open fail.
TEST(X11InputInjectorOpenTest, FailsWithoutADisplay) {
  auto injector = X11InputInjector::open(video::make_share_area(), ":4097");
  ASSERT_FALSE(injector);
  EXPECT_EQ(injector.error(), "no X display");
}

}  // namespace
}  // namespace hv::platform
