/*
 * Checks the X11 reader against an Xvfb server of the test's own, where XKeyTypist presses the
 * keys by name. The fixture's members start both before SetUp checks that they work. One test
 * without the fixture covers a display that can't be opened.
 */
#include "platform/keys/x11_key_state.h"

#include <gtest/gtest.h>

#include "testing/desktop/child_process.h"
#include "testing/desktop/x_typist/x_key_typist.h"
#include "testing/desktop/xvfb.h"

namespace hv::platform {
namespace {

class X11KeyStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HV_REQUIRE_TOOLS("Xvfb", "setxkbmap");
    ASSERT_TRUE(x_.ok()) << x_.error();
    ASSERT_TRUE(typist_.ok());
  }
  // A failed ASSERT in here leaves only this helper; the test itself goes on.
  void press(const char* name, bool down) { ASSERT_TRUE(typist_.press(name, down)) << name; }

  testing::XvfbServer x_;
  // Must come after x_, whose display() it is initialised with.
  testing::XKeyTypist typist_{x_.display()};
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
  // The same reader sees the release, as held asks the server at each call.
  EXPECT_FALSE(reader->held(TalkKey::kRightAlt));
  EXPECT_TRUE(reader->held(TalkKey::kF13));
  EXPECT_FALSE(reader->held(TalkKey::kF14));
  press("FK13", false);
  EXPECT_FALSE(reader->held(TalkKey::kF13));
}

TEST_F(X11KeyStateTest, LanguageOfTheActiveLayout) {
  auto reader = x11_key_reader_source(x_.display())();
  // Relies on the new server starting with an English layout.
  EXPECT_EQ(reader->layout_is_english(), std::optional<bool>(true));
  auto set = testing::run_child({"setxkbmap", "-display", x_.display(), "de"});
  ASSERT_EQ(set.exit_code, 0) << set.output;
  // The reader was opened before the change, so this fails if the language is read only once.
  EXPECT_EQ(reader->layout_is_english(), std::optional<bool>(false));
  // The key names do not depend on the layout.
  press("RCTL", true);
  EXPECT_TRUE(reader->held(TalkKey::kRightCtrl));
  press("RCTL", false);
}

TEST(X11KeyStateNoDisplayTest, ReadsNothingHeld) {
  // No server is expected under this number, so XOpenDisplay gives null.
  auto reader = x11_key_reader_source(":99999")();
  EXPECT_FALSE(reader->held(TalkKey::kRightAlt));
  EXPECT_EQ(reader->layout_is_english(), std::nullopt);
}

}  // namespace
}  // namespace hv::platform
