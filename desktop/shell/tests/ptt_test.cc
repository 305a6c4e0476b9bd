/*
 * Tests how a setting becomes a talk key and how the poller turns that key's state into "held" and
 * "released" reports. The poller works in rounds: each reads the settings and the key anew and
 * calls back only on a change from what it remembered. Most tests set a fake key state and run
 * single rounds; the last one presses real keys on an Xvfb display to cover the X11 reader as
 * well.
 */
#include "desktop/shell/src/ptt.h"

#include <gtest/gtest.h>

#include "desktop/shell/tests/shell_fixture.h"
#include "platform/keys/x11_key_state.h"
#include "testing/desktop/child_process.h"
#include "testing/desktop/x_typist/x_key_typist.h"
#include "testing/desktop/xvfb.h"

namespace hv::shell {
namespace {

using platform::TalkKey;

// A name that isn't known, such as "right_cmd" or "q", gives right Alt whatever the layout. Only
// an empty name looks at the layout, and only a definite false leads to right Ctrl; an unknown
// layout counts as English.
TEST(PttKeyTest, NamesAndDefaults) {
  const struct {
    const char* key;
    std::optional<bool> english;
    TalkKey want;
  } kCases[] = {
      {"right_ctrl", true, TalkKey::kRightCtrl}, {"f13", false, TalkKey::kF13},
      {"f14", true, TalkKey::kF14},              {"right_alt", false, TalkKey::kRightAlt},
      {"right_cmd", true, TalkKey::kRightAlt},   {"q", false, TalkKey::kRightAlt},
      {"", true, TalkKey::kRightAlt},            {"", false, TalkKey::kRightCtrl},
      {"", std::nullopt, TalkKey::kRightAlt},
  };
  for (const auto& c : kCases) EXPECT_EQ(ptt_talk_key(c.key, c.english), c.want) << c.key;
}

class PttPollerTest : public ::testing::Test {
 protected:
  void set(bool ptt, std::string key) {
    t_.app->settings.with([&](Settings& s) {
      s.ptt = ptt;
      s.ptt_key = std::move(key);
    });
  }
  // One round; what it reported ("" for nothing).
  std::string round() {
    // The callback writes to this local, so it must run before round() returns. If it never runs,
    // "" is left and means that nothing changed.
    std::string said;
    poller_.round(*t_.app, [&](bool held) { said = held ? "held" : "released"; });
    return said;
  }

  // Declared before poller_, which takes its key reader from this App.
  testing::TestApp t_ = testing::make_test_app();
  PttPoller poller_{t_.app->ports.keys()};
};

TEST_F(PttPollerTest, ReportsChangesOnlyWhileOn) {
  platform::FakeKeys& keys = *t_.keys;
  keys.set_held(TalkKey::kRightAlt, true);
  set(false, "");
  EXPECT_EQ(round(), "");  // off: nothing read, nothing said
  set(true, "");
  EXPECT_EQ(round(), "held");  // already held when switched on
  EXPECT_EQ(round(), "");
  keys.set_held(TalkKey::kRightAlt, false);
  EXPECT_EQ(round(), "released");
  keys.set_held(TalkKey::kRightAlt, true);
  EXPECT_EQ(round(), "held");
  set(false, "");
  EXPECT_EQ(round(), "");
  // Because the state was dropped, the key that was never let go is reported as held again once
  // talking is switched back on.
  EXPECT_FALSE(poller_.last_held());  // forgotten without telling anyone
  set(true, "");
  EXPECT_EQ(round(), "held");
}

TEST_F(PttPollerTest, TheChosenKeyOnly) {
  platform::FakeKeys& keys = *t_.keys;
  set(true, "f13");
  keys.set_held(TalkKey::kRightAlt, true);
  EXPECT_EQ(round(), "");
  keys.set_held(TalkKey::kF13, true);
  EXPECT_EQ(round(), "held");
  keys.set_held(TalkKey::kRightAlt, false);
  // Both keys are up now, but the one "released" belongs to F13; right Alt was never reported as
  // held.
  keys.set_held(TalkKey::kF13, false);
  EXPECT_EQ(round(), "released");
  // An empty key on a German layout talks with right Ctrl.
  keys.set_english(false);
  set(true, "");
  keys.set_held(TalkKey::kRightAlt, true);
  EXPECT_EQ(round(), "");
  keys.set_held(TalkKey::kRightCtrl, true);
  EXPECT_EQ(round(), "held");
}

TEST_F(PttPollerTest, HeldWithoutASessionIsRememberedForTheJoin) {
  set(true, "");
  t_.keys->set_held(TalkKey::kRightAlt, true);
  int sessions_told = 0;
  // No session runs: the report finds none, but the state is remembered.
  poller_.round(*t_.app, [&](bool) {
    if (t_.app->session.get()) ++sessions_told;
  });
  // What is remembered is the key's state, not whether anyone could be told, so the next round has
  // no change to report.
  EXPECT_TRUE(poller_.last_held());
  EXPECT_EQ(round(), "");  // still held after the join: nothing to tell
  EXPECT_EQ(sessions_told, 0);
}

TEST(PttUnderXvfbTest, RightAltAndF13) {
  HV_REQUIRE_TOOLS("Xvfb");
  hv::testing::XvfbServer x;
  ASSERT_TRUE(x.ok()) << x.error();
  hv::testing::XKeyTypist typist(x.display());
  ASSERT_TRUE(typist.ok());
  // The ASSERT leaves only this lambda when it fails, not the test, which then goes on.
  auto press = [&](const char* name, bool down) { ASSERT_TRUE(typist.press(name, down)) << name; };
  testing::TestApp t = testing::make_test_app();
  // The source is called once to get a reader for the Xvfb display; the App's fake keys play no
  // part here.
  PttPoller poller(platform::x11_key_reader_source(x.display())());
  std::vector<bool> told;
  auto round = [&] { poller.round(*t.app, [&](bool held) { told.push_back(held); }); };
  t.app->settings.with([](Settings& s) { s.ptt = true; });  // empty key, English layout: right Alt
  press("RALT", true);
  round();
  press("RALT", false);
  round();
  t.app->settings.with([](Settings& s) { s.ptt_key = "f13"; });
  press("RALT", true);
  round();
  press("FK13", true);
  round();
  press("RALT", false);
  press("FK13", false);
  round();
  // Five rounds, four reports: right Alt down and up give true and false, right Alt after the
  // switch to "f13" gives nothing, then F13 down and up give true and false.
  EXPECT_EQ(told, (std::vector<bool>{true, false, true, false}));
}

}  // namespace
}  // namespace hv::shell
