/*
 * Checks the header's status pill, title and buttons, and the footer's forms. One table of pill
 * states serves two tests: one compares the computed pill and its drawn label, the other draws all
 * rows into a single picture. setUp carries a row into the root view and the fake port for both.
 * The remaining tests draw a view and look for texts and regions, then run a region's callback or
 * click through a headless editor.
 */
#include <gtest/gtest.h>

#include "platform/plugin_gui/offscreen_surface.h"
#include "plugin/ui/tests/headless_root.h"
#include "plugin/ui/tests/ui_test_util.h"
#include "testing/plugin_gui/reference_image.h"

namespace hv::plugin::hui {
namespace {

constexpr char kSid[] = "abcdefghijklmnopqrstuv";

// One row of inputs to the pill and the pill expected from them. Rows are filled by position, so a
// new field belongs at the end, with a default, or the existing rows shift.
struct PillCase {
  const char* name;
  // Any reason but 0 outranks the rest: the first row is joined and connected, yet expects "Not in
  // session".
  int32_t ended;
  const char* sid;
  bool joined;
  int32_t client;
  // The row for a dropped connection sets this and expects "Reconnecting"; the row whose client
  // has not started leaves it false and expects "Connecting".
  bool hadConnection;
  SignInState account;
  bool expired;
  StatusPill want;
  // The edge lies at zero: with 1 second left the pill still says "Waiting for you", with 0 it
  // says "Code expired".
  int32_t secondsLeft = 300;    // of the pairing code
  // Gives "Offline" only outside a session; the connected row with the same flag stays
  // "Connected".
  bool sessionsFailed = false;  // the list could not be had and none is loaded
};

// One case per row of the pill's table, first match winning, and the edges around them.
constexpr PillCase kPills[] = {
    {"ended while signed in", 2, kSid, true, kConnected, true, SignInState::signedIn, false,
     {"Not in session", "ban", 3}},
    {"stopped", 0, kSid, false, kStopped, true, SignInState::signedIn, false, {"Not connected", "plug", 0}},
    {"connected through a pasted link", 0, "", true, kConnected, true, SignInState::signedOut, false,
     {"Connected", "circle-check", 1}},
    {"dropped after a connection", 0, kSid, true, 3, true, SignInState::signedIn, false,
     {"Reconnecting", "refresh-cw", 2}},
    {"chosen, client not started", 0, kSid, false, 0, false, SignInState::signedIn, false,
     {"Connecting", "refresh-cw", 2}},
    {"contacting the service", 0, "", false, 0, false, SignInState::contacting, false,
     {"Waiting for you", "loader-circle", 4}},
    {"pairing code shown", 0, "", false, 0, false, SignInState::waiting, false,
     {"Waiting for you", "loader-circle", 4}},
    {"pairing code in its last second", 0, "", false, 0, false, SignInState::waiting, false,
     {"Waiting for you", "loader-circle", 4}, 1},
    {"pairing code past its time", 0, "", false, 0, false, SignInState::waiting, false,
     {"Code expired", "clock", 2}, 0},
    {"signed in", 0, "", false, 0, false, SignInState::signedIn, false, {"Signed in", "circle-check", 1}},
    {"signed in, the list out of reach", 0, "", false, 0, false, SignInState::signedIn, false,
     {"Offline", "wifi-off", 2}, 300, true},
    {"in a session, the list out of reach", 0, kSid, true, kConnected, true, SignInState::signedIn, false,
     {"Connected", "circle-check", 1}, 300, true},
    {"sign-in refused", 0, "", false, 0, false, SignInState::signedOut, true, {"Signed out", "lock", 0}},
    {"signed out", 0, "", false, 0, false, SignInState::signedOut, false, {"Not connected", "plug", 0}},
};

// Writes every input, also those at their defaults, because the picture test reuses one root for
// all rows and a skipped field would keep the previous row's value. The joined flag goes to the
// port, since drawHeader takes no argument for it.
void setUp(HRoot& root, testing::FakePluginPort& port, const PillCase& c) {
  root.endedReason = c.ended;
  root.currentSid = c.sid;
  port.joined = c.joined;
  root.status.client.state = c.client;
  root.hadConnection = c.hadConnection;
  root.account.state = c.account;
  root.account.expired = c.expired;
  root.account.secondsLeft = c.secondsLeft;
  root.account.sessionsFailed = c.sessionsFailed;
}

TEST(HeaderTest, PillShowsTheFirstMatchingRow) {
  for (const PillCase& c : kPills) {
    SCOPED_TRACE(c.name);
    UiTest t;
    setUp(t.root, t.port, c);
    // Tests the rule by itself first, so that a wrong pill can be told from a wrong drawing of it.
    EXPECT_EQ(t.root.statusPill(c.joined), c.want);
    t.root.drawHeader(t.rec);
    const auto label = t.text(c.want.label);
    ASSERT_TRUE(label);
    EXPECT_FLOAT_EQ(label->rect.right, 460 - 10);  // the pill ends at x 460, 10 px after its label
  }
}

TEST(HeaderTest, SecondWordStartsFivePixelsAfterTheFirst) {
  UiTest t;
  t.root.drawHeader(t.rec);
  const auto first = t.text("Halvern");
  const auto second = t.text("Session");
  ASSERT_TRUE(first && second);
  // Measured with the recorder that drew the word. The text box runs from 20 to 20 + w plus 2
  // spare pixels, and the second word starts at 20 + w + 5.
  const float w = t.rec.text_width("geist-head-600", 18.24f, "Halvern");
  EXPECT_EQ(first->rect, (Rect{20, 16, 22 + w, 40}));
  EXPECT_FLOAT_EQ(second->rect.left, 25 + w);
  EXPECT_EQ(second->color, (Color{0x91, 0x96, 0xA0}));
}

TEST(HeaderTest, HelpOpensTheHomeViewAndKeepsTheQuery) {
  UiTest t;
  // Values other than the defaults, so the checks can tell what the button resets (topic and
  // entry, to -1) from what it keeps (query and scroll offset).
  t.root.helpQuery = "latency";
  t.root.helpCategory = 2;
  t.root.helpEntry = 7;
  t.root.scrollOffset[3] = 40;
  t.root.Draw(t.rec);
  t.region("ib-circle-helpHelp")->onClick();
  EXPECT_EQ(t.root.screen, 3);
  EXPECT_EQ(t.root.helpCategory, -1);
  EXPECT_EQ(t.root.helpEntry, -1);
  EXPECT_EQ(t.root.helpQuery, "latency");
  EXPECT_EQ(t.root.scrollOffset[3], 40);

  t.root.screen = 0;
  // Regions come from the last drawn frame, so the view is drawn again after the screen changes.
  t.frame();
  t.region("ib-settingsSettings")->onClick();
  EXPECT_EQ(t.root.screen, 1);
}

TEST(FooterTest, WelcomeVariantInvitesAndTheOthersShowTheVersion) {
  const struct {
    const char* name;
    SignInState state;
    bool expired;
    int32_t ended;
    bool invitation;
    bool footer;
  } kCases[] = {
      {"welcome", SignInState::signedOut, false, 0, true, true},
      {"contacting", SignInState::contacting, false, 0, true, true},
      {"pairing code", SignInState::waiting, false, 0, false, false},
      {"expired", SignInState::signedOut, true, 0, false, true},
      {"session list", SignInState::signedIn, false, 0, false, true},
      {"ended", SignInState::signedOut, false, 1, false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    UiTest t;
    t.root.account.state = c.state;
    t.root.account.expired = c.expired;
    t.root.endedReason = c.ended;
    t.root.Draw(t.rec);
    // The invitation's text and its link must come and go together.
    EXPECT_EQ(t.text("No account yet? ").has_value(), c.invitation);
    EXPECT_EQ(t.region("join") != nullptr, c.invitation);
    // One form of the version wherever a footer shows it.
    EXPECT_EQ(t.text("v0.4.7").has_value(), c.footer);
    EXPECT_FALSE(t.text("Version 0.4.7"));
    EXPECT_EQ(t.region("foot-help") != nullptr, c.footer);
  }
}

TEST(FooterTest, LinksOpenTheSiteAndTheHelp) {
  HeadlessRoot h;
  ASSERT_TRUE(h.click("join"));
  EXPECT_EQ(h.platform.opened_urls, (std::vector<std::string>{"https://" + std::string(kServiceDomain) + "/"}));
  // An article left open beforehand shows that the footer link goes to the home view and not back
  // to that article.
  h.root->helpEntry = 3;
  ASSERT_TRUE(h.click("foot-help"));
  EXPECT_EQ(h.root->screen, 3);
  EXPECT_EQ(h.root->helpEntry, -1);
}

// The header of each pill row, stacked 80 px apart, over the welcome footer.
TEST(HeaderTest, PillRowsMatchTheirReference) {
  testing::UiBench bench;
  gui::OffscreenSurface surface(560, 760, 1, bench.fonts);
  gui::Canvas& g = surface.begin_frame();
  // Only header and footer are drawn here, not the whole view, so the test paints the background
  // itself.
  g.fill_rounded_rect({0, 0, 560, 760}, 0, {0x0E, 0x0F, 0x11});
  for (size_t i = 0; i < std::size(kPills); ++i) {
    setUp(*bench.root, bench.port, kPills[i]);
    // Without save and restore the shifts would add up: the third row would land at 48 + 96 = 144
    // instead of 96.
    g.save();
    g.translate(0, 48.0f * static_cast<float>(i));  // fourteen rows above the footer
    bench.root->drawHeader(g);
    g.restore();
  }
  bench.root->drawFooter(g, true);
  EXPECT_TRUE(testing::matches_reference(surface.image(), HV_SOURCE_DIR "/plugin/ui/tests/reference/header_pills.png",
                                         HV_TEST_OUTPUT_DIR));
}

}  // namespace
}  // namespace hv::plugin::hui
