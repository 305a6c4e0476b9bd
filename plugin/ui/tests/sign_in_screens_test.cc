/*
 * Checks the welcome, pairing code and expired screens, from single drawn texts up to whole frames
 * compared with reference images. Some tests set the root's own account and call one draw method;
 * others set the port's account, which a refresh or a click carries over to the root. Clicks run
 * the handler of a hit region and show up as port calls, opened pages or clipboard text. Texts and
 * regions come from drawing, so the account has to be set first and the screen drawn before they
 * are looked up. The page address rule is tested both alone and through the screen that opens the
 * page.
 */
#include <gtest/gtest.h>

#include "plugin/ui/tests/headless_root.h"
#include "plugin/ui/tests/ui_test_util.h"
#include "plugin/ui/tests/reference_frame.h"

namespace hv::plugin::hui {
namespace {

// It lies on the built-in site, so the default port accepts it. A port set to another host must
// refuse it, which a later test relies on.
const std::string kVerify = "https://" + kSite + "/pair?code=ABCD-1234";

// Puts an account into the waiting state with a fixed code. The expired flag and the status fields
// keep their values, so a test can set a problem before or after this call. The default of 600
// seconds gives a full countdown bar.
void pairing(AccountState& a, int32_t secondsLeft = 600) {
  a.state = SignInState::waiting;
  a.userCode = "ABCD-1234";
  a.verifyUrl = kVerify;
  a.secondsLeft = secondsLeft;
}

TEST(WelcomeScreenTest, ButtonStartsPairingAndWaitsDisabledWhileContacting) {
  UiTest t;
  t.root.Draw(t.rec);
  ASSERT_TRUE(t.text("Sign in with Halvern"));
  ASSERT_TRUE(t.region("connect"));
  EXPECT_EQ(t.region("connect")->rect, (Rect{20, 546, 540, 594}));
  t.region("connect")->onClick();
  // The whole log is compared, so one click must make exactly one call.
  EXPECT_EQ(t.port.calls, (std::vector<std::string>{"startPairing"}));

  t.root.account.state = SignInState::contacting;
  t.frame();
  const auto label = t.text("Contacting " + kSite + "...");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->color, (Color{0x64, 0x69, 0x73}));
  // With no hit region there is nothing to click, so a second press can't start another pairing
  // while the first is under way.
  EXPECT_FALSE(t.region("connect"));
}

TEST(WelcomeScreenTest, HintShowsOnlyProblemsInCoral) {
  // A problem needs both the error flag and a text. The second and third rows each lack one of
  // them and must keep the usual hint, in its usual colour.
  const struct {
    const char* name;
    const char* status;
    bool isError;
    const char* shown;
    Color color;
  } kCases[] = {
      {"no message", "", false, "Have the Halvern Session app? Sign in there once - the plugin uses it.", kMuted},
      {"progress", "Contacting the service...", false,
       "Have the Halvern Session app? Sign in there once - the plugin uses it.", kMuted},
      {"empty problem", "", true, "Have the Halvern Session app? Sign in there once - the plugin uses it.", kMuted},
      {"problem", "The code expired. Press Sign in with Halvern to get a new one.", true,
       "The code expired. Press Sign in with Halvern to get a new one.", kCoral},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    UiTest t;
    t.root.account.status = c.status;
    t.root.account.statusIsError = c.isError;
    t.root.drawWelcome(t.rec);
    const auto hint = t.text(c.shown);
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->color, c.color);
    // The line keeps its place whatever it says: 8 px below the button, which ends at 594.
    EXPECT_EQ(hint->rect, (Rect{20, 602, 540, 622}));
  }
}

// The problem the welcome screen shows in place of its hint names the
// button right above it by that button's own label.
TEST(WelcomeScreenTest, ProblemNamesTheButtonAsLabelled) {
  UiTest t;
  t.root.account.status = "The code expired. Press Sign in with Halvern to get a new one.";
  t.root.account.statusIsError = true;
  t.root.drawWelcome(t.rec);
  ASSERT_TRUE(t.region("connect"));
  ASSERT_TRUE(t.text(kSignInLabel));
  // The space after the label matters: without it, a message naming a longer label that merely
  // starts the same way would pass. Renaming the button without changing the message fails here.
  EXPECT_NE(t.root.account.status.find("Press " + std::string(kSignInLabel) + " "), std::string::npos);
}

// Each button of the pairing card holds its icon and label with room to
// spare (16 px each side), the two 8 px apart and centred together.
TEST(CodeScreenTest, ButtonsHoldTheirLabels) {
  UiTest t;
  pairing(t.root.account);
  t.root.drawCode(t.rec);
  const HitRegion* open = t.region("open-again");
  const HitRegion* copy = t.region("copy-code");
  ASSERT_TRUE(open && copy);
  const struct {
    const HitRegion* button;
    std::string label;
  } kButtons[] = {{open, "Open " + kSite + " again"}, {copy, "Copy code"}};
  for (const auto& b : kButtons) {
    SCOPED_TRACE(b.label);
    const auto label = t.text(b.label);
    ASSERT_TRUE(label);
    const float w = t.rec.text_width("geist-600", 15.96f, b.label);
    // 18 is the icon's width, 8 the gap and 32 the two side margins. A label 100 px wide therefore
    // needs a button of at least 158 px.
    EXPECT_GE(b.button->rect.right - b.button->rect.left, w + 18 + 8 + 32);
    // The label's box is the group's, centred: it starts past the icon.
    EXPECT_GE(label->rect.left, b.button->rect.left + 16 + 18 + 8 - 0.5f);
  }
  EXPECT_FLOAT_EQ(copy->rect.left - open->rect.right, 8);
  // In a window 560 px wide, equal margins make the left edge and the right edge add up to 560,
  // for example 20 and 540.
  EXPECT_FLOAT_EQ(open->rect.left + copy->rect.right, 560);
}

TEST(CodeScreenTest, CodeIsCentredWithMutedHyphens) {
  UiTest t;
  pairing(t.root.account);
  t.root.drawCode(t.rec);
  std::vector<DrawCall> chars;
  for (const DrawCall& c : t.ofKind(DrawOp::kText)) {
    // Font and size tell the code's characters from the other texts. The size is compared exactly,
    // so changing it on the screen leaves this list empty and fails the count of nine.
    if (c.font == "geist-mono-600" && c.size == 50.16f) chars.push_back(c);
  }
  ASSERT_EQ(chars.size(), 9u);
  // Nine characters have eight gaps, but the loop adds 8 px for every character; starting at -8
  // takes the extra one off.
  float row = -8;
  for (const DrawCall& c : chars) row += t.rec.text_width(c.font, c.size, c.text) + 8;
  // 280 is the middle of the 560 px window, so the row starts half its width to the left of that.
  EXPECT_NEAR(chars[0].rect.left, 280 - row / 2, 1e-3);
  for (size_t i = 0; i < chars.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(chars[i].text, std::string(1, "ABCD-1234"[i]));
    // Index 4 is the hyphen in "ABCD-1234", the one character drawn in the muted colour.
    EXPECT_EQ(chars[i].color, i == 4 ? kMuted : kText);
    if (i > 0) {
      const float w = t.rec.text_width(chars[i - 1].font, chars[i - 1].size, chars[i - 1].text);
      EXPECT_NEAR(chars[i].rect.left, chars[i - 1].rect.left + w + 8, 1e-3);
    }
  }
}

// The bar is full for ten minutes; it starts past the countdown text.
TEST(CodeScreenTest, CountdownTextAndBar) {
  // 900 seconds is more than the bar can show, so the bar stays full while the text still says
  // 15:00. 75 of 600 seconds is an eighth.
  const struct {
    int32_t seconds;
    const char* text;
    float fraction;
  } kCases[] = {{600, "Code valid for 10:00", 1}, {900, "Code valid for 15:00", 1},
                {75, "Code valid for 1:15", 75 / 600.0f}, {0, "Code valid for 0:00", 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.seconds);
    UiTest t;
    pairing(t.root.account, c.seconds);
    t.root.drawCode(t.rec);
    const auto text = t.text(c.text);
    ASSERT_TRUE(text);
    // The countdown text starts at x = 64, so its end depends on the width of the digits.
    const float textEnd = 64 + t.rec.text_width("geist-mono-500", 14.82f, c.text);
    std::optional<Rect> track, bar;
    for (const DrawCall& f : t.ofKind(DrawOp::kFillRoundedRect)) {
      // Track and bar share the same top, so only the colour tells them apart.
      if (f.rect.top == 388 && f.color == Color{255, 255, 255, 26}) track = f.rect;
      if (f.rect.top == 388 && f.color == kSecondary) bar = f.rect;
    }
    // The bar has to be drawn even at 0 seconds, when it has no width; leaving it out would fail
    // here.
    ASSERT_TRUE(track && bar);
    EXPECT_FLOAT_EQ(track->right, 520);
    // The track starts at 192 or later. A text of 120 px ends at 184 and just fits with its 8 px
    // gap; a wider one pushes the track to the right.
    EXPECT_GE(track->left, std::max(192.0f, textEnd + 8) - 1e-3f);
    EXPECT_FLOAT_EQ(bar->left, track->left);
    // With a track from 192 to 520, 328 px wide, 75 seconds give a bar of 41 px that ends at 233.
    EXPECT_NEAR(bar->right, track->left + track->width() * c.fraction, 1e-3);
  }
}

TEST(CodeScreenTest, DeviceLineNamesThePluginOrTheApp) {
  for (bool standalone : {false, true}) {
    UiTest t;
    t.port.standalone = standalone;
    // The flag is set on the port before this root is built; the root inside t already exists by
    // then.
    HRoot root(Rect{0, 0, 560, 760}, t.port, t.bench.fonts);
    pairing(root.account);
    root.drawCode(t.rec);
    EXPECT_TRUE(t.text(standalone ? "Studio-PC - Halvern Session app" : "Studio-PC - Halvern Session plugin"));
  }
}

TEST(CodeScreenTest, ProblemLineOnlyForProblems) {
  UiTest t;
  pairing(t.root.account);
  t.root.account.status = "Waiting for approval";
  t.root.drawCode(t.rec);
  EXPECT_FALSE(t.text("Waiting for approval"));
  t.root.account.status = "The service did not answer.";
  t.root.account.statusIsError = true;
  // Dropping the first frame makes the search below see only what the second draw produced.
  t.rec.clear();
  t.root.drawCode(t.rec);
  const auto line = t.text("The service did not answer.");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->color, kAmber);
}

TEST(CodeScreenTest, ServicePagesOnly) {
  // The host ends at the first slash, question mark or hash, and must be the domain itself or end
  // in a dot and the domain. The comparison is literal, so a port, capitals, a user part or an
  // empty label is refused. The backslash row is there because browsers read a backslash as a
  // slash, which would make evil.example the host.
  const struct {
    const char* url;
    bool ok;
  } kCases[] = {
      {"https://hv.test/pair", true},
      {"https://hv.test", true},
      {"https://hv.test?code=1", true},
      {"https://www.hv.test/session/pair#x", true},
      {"https://a.b.hv.test/", true},
      {"http://hv.test/pair", false},
      {"https://hv.test.evil.example/pair", false},
      {"https://evilhv.test/pair", false},
      {"https://hv.test@evil.example/pair", false},
      {"https://evil.example/@hv.test", false},
      {"https://hv.test:8443/pair", false},
      {"https://HV.TEST/pair", false},
      {"https://.hv.test/", false},
      {"https://a..hv.test/", false},
      {"https://evil.example\\.hv.test/", false},
      {"https://", false},
      {"hv.test/pair", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(isServicePageUrl(c.url, "hv.test"), c.ok);
  }
  // Every string ends with the empty string, so an empty domain needs its own refusal or it would
  // match any host.
  EXPECT_FALSE(isServicePageUrl("https://hv.test/", ""));
}

TEST(CodeScreenTest, ApprovalPageOpensOnceForEachCode) {
  HeadlessRoot h;
  pairing(h.port.account);
  h.root->refresh();
  // The second refresh sees the same code and must not open the page again.
  h.root->refresh();
  EXPECT_EQ(h.platform.opened_urls, (std::vector<std::string>{kVerify}));
  // "Open ... again" opens it again.
  ASSERT_TRUE(h.click("open-again"));
  // The button is a direct request and isn't bound by the once-for-each-code rule.
  EXPECT_EQ(h.platform.opened_urls.size(), 2u);
  // A new code after a cancel opens its page once more.
  h.port.account = {};
  // This refresh lets the root see that the pairing has ended before the next one begins.
  h.root->refresh();
  pairing(h.port.account);
  // Only the code changes; the page address is the same as before, so a new address isn't what
  // opens the page the third time.
  h.port.account.userCode = "WXYZ-9876";
  h.root->refresh();
  EXPECT_EQ(h.platform.opened_urls.size(), 3u);
}

TEST(CodeScreenTest, PagesElsewhereNeverOpen) {
  // The rows are another host, the right host without https, and no address at all. The literals
  // around the macro are joined into one string when compiled.
  for (const char* url : {"https://evil.example/pair", "http://" HV_SERVICE_DOMAIN_TEXT "/pair", ""}) {
    SCOPED_TRACE(url);
    HeadlessRoot h;
    pairing(h.port.account);
    h.port.account.verifyUrl = url;
    h.root->refresh();
    // The button is still there and the click succeeds, so the address check has to hold on this
    // path as well as on refresh.
    ASSERT_TRUE(h.click("open-again"));
    EXPECT_TRUE(h.platform.opened_urls.empty());
  }
  // The port's host is what counts, not the built-in one.
  HeadlessRoot h;
  h.port.host = "hv.test";
  pairing(h.port.account);
  h.root->refresh();
  EXPECT_TRUE(h.platform.opened_urls.empty());
  // A page opens by itself once for each code, so the accepted address comes with a new code.
  h.port.account.userCode = "NEW-CODE";
  h.port.account.verifyUrl = "https://hv.test/pair";
  h.root->refresh();
  EXPECT_EQ(h.platform.opened_urls, (std::vector<std::string>{"https://hv.test/pair"}));
}

TEST(CodeScreenTest, CopyCancelAndTrouble) {
  HeadlessRoot h;
  pairing(h.port.account);
  // There is no refresh before this; the click itself has to bring the port's account to the
  // screen.
  ASSERT_TRUE(h.click("copy-code"));
  EXPECT_EQ(h.platform.clipboard_text, "ABCD-1234");
  EXPECT_EQ(h.root->notice, "Code copied");
  ASSERT_TRUE(h.click("cancel-pair"));
  // Comparing the whole log also shows that copying the code made no port call.
  EXPECT_EQ(h.port.calls, (std::vector<std::string>{"cancelPairing"}));
  // The port only records the cancel and leaves the account waiting, so the code screen and its
  // help button are still there.
  ASSERT_TRUE(h.click("trouble"));
  EXPECT_EQ(h.root->screen, 3);
  // A negative index cast to size_t would become huge and read far outside the entries, so the
  // test stops here first.
  ASSERT_GE(h.root->helpEntry, 0);
  // The entry is checked by its title, so the help entries can be reordered without breaking this.
  EXPECT_EQ(h.root->help.entries[static_cast<size_t>(h.root->helpEntry)].title,
            "My firewall or office network blocks it");
}

TEST(ExpiredScreenTest, SignsInAgainEachTimeAndExplains) {
  HeadlessRoot h;
  h.port.account.expired = true;
  ASSERT_TRUE(h.click("reconnect-h"));
  // The port only logs the call and the account stays expired, so the button must still work a
  // second time.
  ASSERT_TRUE(h.click("reconnect-h"));
  EXPECT_EQ(h.port.calls, (std::vector<std::string>{"startPairing", "startPairing"}));
  ASSERT_TRUE(h.click("why"));
  EXPECT_EQ(h.root->screen, 3);
  ASSERT_GE(h.root->helpEntry, 0);
  EXPECT_EQ(h.root->help.entries[static_cast<size_t>(h.root->helpEntry)].title, "\"Your sign-in expired\"");
}

// The expired screen's two texts come out whole within their line budgets.
TEST(ExpiredScreenTest, TextsAreDrawnWhole) {
  UiTest t;
  t.root.account.expired = true;
  t.root.drawExpired(t.rec);
  std::string words;
  // Joining the drawn lines with spaces undoes the wrapping, so each text can be searched for as
  // one sentence.
  for (const std::string& s : t.texts()) words += s + " ";
  for (const std::string& text :
       {"This computer was signed out of Halvern: it was not used for 90 days, or it was removed on " + kSite +
            ". Sign in again to carry on. Your settings stay as they are.",
        std::string("Your DAW audio is not being sent while you are signed out. Audio still passes through the "
                    "plugin untouched.")}) {
    // The space after the text makes sure its last word is whole. A line dropped or cut short for
    // lack of room breaks the match.
    EXPECT_NE(words.find(text + " "), std::string::npos) << text;
  }
}

TEST(SignInScreensTest, FramesMatchTheirReferences) {
  // The first and last rows differ only in the expired flag: both are signed out, and the flag
  // alone picks the screen.
  const struct {
    const char* file;
    SignInState state;
    bool expired;
    const char* problem;
    int32_t secondsLeft;
  } kCases[] = {
      {"welcome.png", SignInState::signedOut, false, "", 0},
      {"welcome_contacting.png", SignInState::contacting, false, "", 0},
      {"welcome_problem.png", SignInState::signedOut, false,
       "The code expired. Press Sign in with Halvern to get a new one.", 0},
      {"pairing_600.png", SignInState::waiting, false, "", 600},
      {"pairing_75.png", SignInState::waiting, false, "", 75},
      {"pairing_0.png", SignInState::waiting, false, "The code expired.", 0},
      {"expired.png", SignInState::signedOut, true, "", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    testing::UiBench bench;
    AccountState& a = bench.port.account;
    // Only waiting rows need a code and a page address. The helper leaves the fields set below
    // untouched, so a problem text can be combined with a countdown, as in the row with 0 seconds.
    if (c.state == SignInState::waiting) pairing(a, c.secondsLeft);
    a.state = c.state;
    a.expired = c.expired;
    a.status = c.problem;
    // Tests the first character, so any text that isn't empty counts as a problem.
    a.statusIsError = *c.problem != 0;
    // The row was written to the port's account; without this the root would still draw its
    // earlier state.
    bench.root->refresh();
    // A mismatch doesn't end the loop, so one run reports every frame that differs, each with its
    // file name from the trace.
    EXPECT_TRUE(frameMatchesReference(bench, c.file));
  }
}

}  // namespace
}  // namespace hv::plugin::hui
