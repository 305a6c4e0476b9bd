/*
 * Checks the screen a user gets once a session is over for them: its wording, its way back, its
 * site button and its pixels. The wording tests set reason, title and owner straight on the root
 * view, draw into a recorder and read the drawn texts back. The way-back test runs the button's
 * callback itself, while the site test puts the reason on the port and clicks through a headless
 * editor, so it also covers the reason's way from port to root. The last test compares whole
 * frames with stored images.
 */
#include <gtest/gtest.h>

#include "plugin/ui/tests/headless_root.h"
#include "plugin/ui/tests/ui_test_util.h"
#include "plugin/ui/tests/reference_frame.h"

namespace hv::plugin::hui {
namespace {

TEST(EndedScreenTest, TextsByReasonTitleAndOwner) {
  const struct {
    int32_t reason;
    const char* title;
    const char* owner;
    const char* heading;
    std::string text;
    std::string hint;  // its first sentence; empty: none
  } kCases[] = {
      {1, "Band night", "Kim", "You were removed from this session",
       "The owner of **Band night** removed you or changed your role. Nothing from your DAW is sent any more.",
       "If this was a mistake, ask Kim to add you again on " + kSite + "."},
      {3, "", "", "You were removed from this session",
       "The owner of this session removed you or changed your role. Nothing from your DAW is sent any more.",
       "If this was a mistake, ask The owner to add you again on " + kSite + "."},
      {2, "Band night", "Kim", "Session ended",
       "Kim ended this session. Pick another one or start a new one on " + kSite + ".", ""},
      {2, "", "", "Session ended",
       "The owner ended this session. Pick another one or start a new one on " + kSite + ".", ""},
      {7, "", "Kim", "Session ended",
       "Kim ended this session. Pick another one or start a new one on " + kSite + ".", ""},
  };
  // Reasons 1 and 3 expect the removal heading, 2 and 7 the general one. With no title the
  // sentence says "this session" instead, and with no owner it says "The owner".
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason);
    UiTest t;
    t.root.endedReason = c.reason;
    t.root.endedTitle = c.title;
    t.root.endedOwner = c.owner;
    t.root.Draw(t.rec);
    EXPECT_TRUE(t.text(c.heading));
    // The wrapped texts come out as words; their run of words must be the text's.
    std::string words;
    // The added space keeps the last word of one drawn text from running into the first of the
    // next.
    for (const std::string& s : t.texts()) words += s + " ";
    // Brings drawn and expected text to one form: "of **Band night** removed" becomes "of Band
    // night removed", and runs of spaces shrink to one.
    auto plain = [](std::string s) {
      std::string out;
      for (size_t i = 0; i < s.size(); ++i) {
        // At the last character compare sees one character only, so a single closing asterisk is
        // kept. The extra step skips the second asterisk of a pair.
        if (s.compare(i, 2, "**") == 0) {
          ++i;
          continue;
        }
        if (s[i] != ' ' || (!out.empty() && out.back() != ' ')) out += s[i];
      }
      return out;
    };
    EXPECT_NE(plain(words).find(plain(c.text)), std::string::npos) << words;
    if (!c.hint.empty()) {
      EXPECT_NE(plain(words).find(plain(c.hint)), std::string::npos);
    }
    // Works both ways: a row without a hint must not show one, which the search above cannot
    // prove.
    EXPECT_EQ(plain(words).find("If this was a mistake") != std::string::npos, !c.hint.empty());
    // No invitation in the footer while the ended screen shows.
    EXPECT_TRUE(t.text("v0.4.7"));
    EXPECT_FALSE(t.text("No account yet? "));
    EXPECT_TRUE(t.text("Not in session"));
  }
}

// A title and an owner name are the user's own text: their asterisks are
// drawn, and only the title is bold.
TEST(EndedScreenTest, TitleAndOwnerWithAsterisksAreDrawnAsTheyAre) {
  UiTest t;
  t.root.endedReason = 1;
  t.root.endedTitle = "Mix **final** v2**";
  t.root.endedOwner = "*K*";
  t.root.Draw(t.rec);
  std::string bold, plain;
  for (const DrawCall& d : t.ofKind(DrawOp::kText)) {
    // Tops from 226 to 289 and from 386 to 425 pass; a text at 300 is skipped.
    if (d.rect.top < 226 || d.rect.top >= 426 || (d.rect.top >= 290 && d.rect.top < 386)) continue;  // the two texts
    (d.font == "geist-600" ? bold : plain) += d.text + " ";
  }
  EXPECT_EQ(bold, "Mix **final** v2** ");
  EXPECT_EQ(plain,
            "The owner of removed you or changed your role. Nothing from your DAW is sent any more. "
            "If this was a mistake, ask *K* to add you again on " + kSite +
                ". If only your role changed, you can join again straight away. ");
}

// A stored id or the port's joined flag is each enough to make Back leave first. The calls are
// compared in order, so the refresh must come last.
TEST(EndedScreenTest, BackLeavesWhatIsLeftThenRefreshes) {
  const struct {
    const char* name;
    const char* sid;
    bool joined;
    std::vector<std::string> calls;
  } kCases[] = {
      {"already left", "", false, {"refreshSessions"}},
      {"id still set", "abcdefghijklmnopqrstuv", false, {"leaveSession", "refreshSessions"}},
      {"engine still joined", "", true, {"leaveSession", "refreshSessions"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    UiTest t;
    t.root.endedReason = 2;
    // Starts as true so that the false expected below proves the click cleared it.
    t.root.browsing = true;
    t.root.currentSid = c.sid;
    t.port.joined = c.joined;
    t.root.Draw(t.rec);
    t.region("back-sessions")->onClick();
    EXPECT_EQ(t.port.calls, c.calls);
    EXPECT_EQ(t.root.endedReason, 0);
    EXPECT_FALSE(t.root.browsing);
  }
}

TEST(EndedScreenTest, OpenSiteKeepsTheScreen) {
  HeadlessRoot h;
  // Set on the port, not the root, because click() refreshes the root before it draws.
  h.port.endedReason = 1;
  ASSERT_TRUE(h.click("open-site-ended"));
  EXPECT_EQ(h.platform.opened_urls, (std::vector<std::string>{"https://" + kSite + "/studio/sessions/"}));
  EXPECT_EQ(h.root->endedReason, 1);
  EXPECT_TRUE(h.port.calls.empty());
  // Settings and back keep the reason: the ended screen returns.
  ASSERT_TRUE(h.click("ib-settingsSettings"));
  h.root->screen = 0;
  EXPECT_EQ(h.root->mainBody(false), HRoot::Body::kEnded);
}

TEST(EndedScreenTest, FramesMatchTheirReferences) {
  const struct {
    const char* file;
    int32_t reason;
    const char* title;
    const char* owner;
  } kCases[] = {
      {"ended_removed.png", 1, "Band night", "Kim"},
      {"ended_session.png", 2, "Band night", "Kim"},
      {"ended_no_member.png", 3, "Band night", "Kim"},
      {"ended_unnamed.png", 1, "", ""},
      {"ended_asterisks.png", 1, "Mix **final** v2**", "Kim"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    // A new bench for each row keeps one row's state out of the next picture.
    testing::UiBench bench;
    bench.root->endedReason = c.reason;
    bench.root->endedTitle = c.title;
    bench.root->endedOwner = c.owner;
    EXPECT_TRUE(frameMatchesReference(bench, c.file));
  }
}

}  // namespace
}  // namespace hv::plugin::hui
