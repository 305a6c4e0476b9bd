#include "platform/keys/x11_key_state.h"

#include <gtest/gtest.h>

#include <cstring>

#include "testing/desktop/child_process.h"
#include "testing/desktop/xvfb.h"

// Xlib's macros (None, Bool, Status) would break the test framework's headers: last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace hv::platform {
namespace {

// The key code of an XKB key name on the server's keymap, or 0.
int key_code(Display* d, const char* name) {
  XkbDescPtr xkb = XkbGetMap(d, 0, XkbUseCoreKbd);
  int found = 0;
  if (xkb && XkbGetNames(d, XkbKeyNamesMask, xkb) == Success) {
    for (int code = xkb->min_key_code; code <= xkb->max_key_code && !found; ++code)
      if (std::strncmp(xkb->names->keys[code].name, name, XkbKeyNameLength) == 0) found = code;
  }
  if (xkb) XkbFreeKeyboard(xkb, 0, True);
  return found;
}

class X11KeyStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HV_REQUIRE_TOOLS("Xvfb", "setxkbmap");
    ASSERT_TRUE(x_.ok()) << x_.error();
    typist_ = XOpenDisplay(x_.display().c_str());
    ASSERT_NE(typist_, nullptr);
  }
  void TearDown() override {
    if (typist_) XCloseDisplay(typist_);
  }
  void press(const char* name, bool down) {
    const int code = key_code(typist_, name);
    ASSERT_NE(code, 0) << name;
    XTestFakeKeyEvent(typist_, static_cast<unsigned>(code), down, CurrentTime);
    XSync(typist_, False);
  }

  testing::XvfbServer x_;
  Display* typist_ = nullptr;
};

TEST_F(X11KeyStateTest, ReadsTheHeldKeyByItsXkbName) {
  auto reader = x11_key_reader_source(x_.display())();
  EXPECT_FALSE(reader->held(TalkKey::kRightAlt));
  press("RALT", true);
  EXPECT_TRUE(reader->held(TalkKey::kRightAlt));
  EXPECT_FALSE(reader->held(TalkKey::kRightCtrl));
  EXPECT_FALSE(reader->held(TalkKey::kF13));
  press("RALT", false);
  press("FK13", true);
  EXPECT_FALSE(reader->held(TalkKey::kRightAlt));
  EXPECT_TRUE(reader->held(TalkKey::kF13));
  EXPECT_FALSE(reader->held(TalkKey::kF14));
  press("FK13", false);
  EXPECT_FALSE(reader->held(TalkKey::kF13));
}

TEST_F(X11KeyStateTest, LanguageOfTheActiveLayout) {
  auto reader = x11_key_reader_source(x_.display())();
  EXPECT_EQ(reader->layout_is_english(), std::optional<bool>(true));
  auto set = testing::run_child({"setxkbmap", "-display", x_.display(), "de"});
  ASSERT_EQ(set.exit_code, 0) << set.output;
  EXPECT_EQ(reader->layout_is_english(), std::optional<bool>(false));
  // The key names do not depend on the layout.
  press("RCTL", true);
  EXPECT_TRUE(reader->held(TalkKey::kRightCtrl));
  press("RCTL", false);
}

TEST(X11KeyStateNoDisplayTest, ReadsNothingHeld) {
  auto reader = x11_key_reader_source(":99999")();
  EXPECT_FALSE(reader->held(TalkKey::kRightAlt));
  EXPECT_EQ(reader->layout_is_english(), std::nullopt);
}

}  // namespace
}  // namespace hv::platform
