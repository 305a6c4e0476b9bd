#include <gtest/gtest.h>

#include "plugin/ui/tests/headless_root.h"
#include "plugin/ui/tests/ui_test_util.h"
#include "plugin/ui/tests/reference_frame.h"

namespace hv::plugin::hui {
namespace {

std::string sid(int i) {
  std::string s = "session" + std::to_string(i);
  s.resize(22, 'x');
  return s;
}

SessionEntry entry(int i, const char* title, const char* role, const char* owner, int32_t members, bool live) {
  return {sid(i), title, role, owner, "", members, live};
}

// Signed in as Ada with the three rows of the references.
void threeRows(AccountState& a) {
  a.state = SignInState::signedIn;
  a.userName = "Ada";
  a.userHandle = "ada";
  a.sessionsLoaded = true;
  a.sessions = {entry(0, "Band night", "owner", "Ada", 3, true),
                entry(1, "Mixing with Kim", "listener", "Kim", 2, false),
                entry(2, "", "listener", "", 12, true)};
}

void manyRows(AccountState& a, int n) {
  a.state = SignInState::signedIn;
  a.userName = "Ada";
  a.sessionsLoaded = true;
  for (int i = 0; i < n; ++i) a.sessions.push_back(entry(i, "Session number", "cohost", "Kim", 2, i % 3 == 0));
}

// The fill of the button whose region is `id`, or nothing.
std::optional<Color> buttonFill(UiTest& t, std::string_view id) {
  const HitRegion* r = t.region(id);
  if (r == nullptr) return std::nullopt;
  for (const DrawCall& f : t.ofKind(DrawOp::kFillRoundedRect)) {
    if (f.rect == r->rect) return f.color;
  }
  return std::nullopt;
}

TEST(SessionsScreenTest, PlaceholdersWhileLoadingThenTheFirstFailure) {
  UiTest t;
  t.root.account.state = SignInState::signedIn;
  t.frame();
  EXPECT_TRUE(t.text("Loading your sessions..."));
  EXPECT_TRUE(t.text("Signed in as your account"));
  EXPECT_TRUE(t.region("refresh"));
  EXPECT_FLOAT_EQ(t.root.contentHeight[0], 416 + 12 + 88 + 52 - 132);
  t.root.account.status = "The service did not answer.";
  t.root.account.statusIsError = true;
  t.frame();
  EXPECT_FALSE(t.text("Loading your sessions..."));
  ASSERT_TRUE(t.text("The service did not answer."));
  EXPECT_EQ(t.text("The service did not answer.")->color, kCoral);
  // Once loaded, a later failure shows no message.
  threeRows(t.root.account);
  t.frame();
  EXPECT_FALSE(t.text("The service did not answer."));
}

// A list that could not be had is not loading: the failure takes the
// loading rows' place, and the pill says the service is out of reach.
TEST(SessionsScreenTest, AFailedListShowsTheFailureInPlaceOfTheLoadingRows) {
  UiTest t;
  t.root.account.state = SignInState::signedIn;
  t.root.account.status = "Could not reach " + kSite + ". Check your connection.";
  t.root.account.statusIsError = true;
  t.root.account.sessionsFailed = true;
  t.frame();
  EXPECT_FALSE(t.text("Loading your sessions..."));
  for (const DrawCall& d : t.ofKind(DrawOp::kFillRoundedRect)) {
    EXPECT_NE(d.color, kRaised) << "a loading row at y " << d.rect.top;
  }
  const auto failure = t.text("Could not reach " + kSite + ". Check your connection.");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->color, kCoral);
  EXPECT_EQ(failure->rect.top, 140);
  EXPECT_TRUE(t.region("refresh"));
  EXPECT_FALSE(t.text("Signed in"));
  EXPECT_TRUE(t.text("Offline"));
  EXPECT_TRUE(t.text("Need a new session?"));

  // The next list clears the failure: rows and the pill come back.
  threeRows(t.root.account);
  t.root.account.sessionsFailed = false;
  t.frame();
  EXPECT_TRUE(t.text("Signed in"));
  EXPECT_TRUE(t.text("Band night"));
}

TEST(SessionsScreenTest, HeadCountsAgainstTheLimit) {
  const struct {
    int64_t members;
    const char* want;
  } kCases[] = {{0, "0 of 10"}, {1, "1 of 10"}, {10, "10 of 10"}, {11, "11"}, {12, "12"}};
  for (const auto& c : kCases) EXPECT_EQ(peopleOfLimit(c.members), c.want) << c.members;
}

TEST(SessionsScreenTest, EmptyListHasItsOwnCardAndNoClosingButtons) {
  UiTest t;
  t.root.account.state = SignInState::signedIn;
  t.root.account.sessionsLoaded = true;
  t.frame();
  EXPECT_TRUE(t.text("No sessions yet"));
  EXPECT_FALSE(t.region("refresh"));
  EXPECT_FALSE(t.region("create"));
  EXPECT_FALSE(t.text("Need a new session?"));
  const float w = t.rec.text_width("geist-600", 15.96f, "Create on " + kSite);
  ASSERT_TRUE(t.region("create-empty"));
  EXPECT_EQ(t.region("create-empty")->rect, (Rect{44, 320, 104 + w, 360}));
  ASSERT_TRUE(t.region("refresh-empty"));
  EXPECT_EQ(t.region("refresh-empty")->rect, (Rect{112 + w, 320, 220 + w, 360}));
  EXPECT_FLOAT_EQ(t.root.contentHeight[0], 401 - 132);
  t.region("refresh-empty")->onClick();
  EXPECT_EQ(t.port.calls, (std::vector<std::string>{"refreshSessions"}));
}

TEST(SessionsScreenTest, RowsShowRolesOwnersAndPresence) {
  UiTest t;
  threeRows(t.root.account);
  t.root.account.sessions.push_back(entry(3, "Guest spot", "guest", "Ada", 1, false));
  t.root.account.sessions.push_back(entry(4, "Other Ada's", "cohost", "Ada", 4, false));
  t.frame();
  for (const char* s : {"Signed in as Ada (@ada)", "Band night", "Owner", "You  -  3 of 10 people", "Mixing with Kim",
                        "Listener", "Hosted by Kim", "Untitled session", "12 people", "Musician",
                        "You  -  1 of 10 people", "Co-host", "You  -  4 of 10 people", "Live", "Nobody in"}) {
    EXPECT_TRUE(t.text(s)) << s;
  }
  EXPECT_FLOAT_EQ(t.root.contentHeight[0], 136 + 84 * 5 + 12 + 88 + 52 - 132);
}

TEST(SessionsScreenTest, SignedInLineThroughTheApp) {
  UiTest t;
  threeRows(t.root.account);
  t.root.account.viaApp = true;
  t.root.account.appTitle = "Band night";
  t.frame();
  // The line is cut to 390 px.
  const auto line = std::find_if(t.rec.calls().begin(), t.rec.calls().end(), [](const DrawCall& c) {
    return c.text.starts_with("Signed in through the Halvern Session app as Ada - app");
  });
  ASSERT_NE(line, t.rec.calls().end()) << ::testing::PrintToString(t.texts());
  EXPECT_TRUE(line->text.ends_with("..."));
  t.root.account.viaApp = false;
  t.root.account.userHandle.clear();
  t.frame();
  EXPECT_TRUE(t.text("Signed in as Ada"));
}

TEST(SessionsScreenTest, OneSuggestedRowAtMost) {
  const struct {
    const char* name;
    const char* current;
    std::string saved;
    int primary;  // -1 none
  } kCases[] = {
      {"first live row", "", "", 0},
      {"saved id, not live", "", sid(1), 1},
      {"saved id not listed", "", sid(9), -1},
      {"a session current", "", "", -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    UiTest t;
    threeRows(t.root.account);
    t.root.account.sessions[0].live = false;  // the first live row is the third
    t.port.savedSid = c.saved;
    const bool current = std::string(c.name) == "a session current";
    if (current) {
      t.root.currentSid = sid(0);
      t.root.browsing = true;
    }
    t.frame();
    const int firstLive = std::string(c.name) == "first live row" ? 2 : c.primary;
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      if (current && i == 0) {
        ASSERT_TRUE(t.region("open-" + sid(0)));
        EXPECT_EQ(t.region("open-" + sid(0))->rect, (Rect{464, 158, 524, 190}));
        EXPECT_FALSE(t.region("join-" + sid(0)));
        continue;
      }
      ASSERT_TRUE(t.region("join-" + sid(i)));
      EXPECT_FLOAT_EQ(t.region("join-" + sid(i))->rect.left, 472);
      EXPECT_EQ(buttonFill(t, "join-" + sid(i)), i == firstLive ? kAccent : kSurface);
    }
  }
}

TEST(SessionsScreenTest, JoinKeepsTheSessionItDrew) {
  UiTest t;
  threeRows(t.root.account);
  t.frame();
  const HitRegion join = *t.region("join-" + sid(1));
  t.root.account.sessions.erase(t.root.account.sessions.begin() + 1);
  t.frame();
  join.onClick();
  EXPECT_EQ(t.port.calls, (std::vector<std::string>{"joinSession " + sid(1) + " remember"}));
  EXPECT_FALSE(t.root.browsing);
  EXPECT_EQ(t.root.notice, "Joining...");
}

TEST(SessionsScreenTest, WhileBrowsingOpenAndBackReturnToTheSession) {
  for (const char* id : {"open-", "back-to-session"}) {
    SCOPED_TRACE(id);
    UiTest t;
    threeRows(t.root.account);
    t.root.currentSid = sid(0);
    t.root.browsing = true;
    t.frame();
    const HitRegion* r = t.region(std::string(id) == "open-" ? "open-" + sid(0) : std::string(id));
    ASSERT_TRUE(r);
    r->onClick();
    EXPECT_FALSE(t.root.browsing);
    EXPECT_TRUE(t.port.calls.empty());
  }
  // Without a session there is nothing to go back to.
  UiTest t;
  threeRows(t.root.account);
  t.root.browsing = true;
  t.frame();
  EXPECT_FALSE(t.region("back-to-session"));
}

// The thumb shows for pages two or more pixels taller than their view: the
// session list (580 px from y 132), a 660 px view from y 56 (the connection
// details) and the help's 704 px from y 56.
TEST(ScrollThumbTest, OnlyForPagesTallerThanTheViewByTwo) {
  const struct {
    float top, view, content;
    bool thumb;
  } kCases[] = {{132, 580, 580, false}, {132, 580, 581, false}, {132, 580, 582, true}, {132, 580, 1160, true},
                {56, 660, 661, false},  {56, 660, 662, true},  {56, 704, 705, false},  {56, 704, 706, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.content);
    UiTest t;
    drawScrollThumb(t.rec, c.top, c.view, c.content, 0);
    ASSERT_EQ(t.rec.calls().size(), c.thumb ? 1u : 0u);
    if (c.thumb) {
      const DrawCall& thumb = t.rec.calls()[0];
      EXPECT_EQ(thumb.rect.left, 554);
      EXPECT_EQ(thumb.rect.right, 557);
      EXPECT_FLOAT_EQ(thumb.rect.top, c.top + 2);
      EXPECT_NEAR(thumb.rect.height(), c.view * c.view / c.content - 4, 1e-3);
      EXPECT_EQ(thumb.color, (Color{255, 255, 255, 60}));
    }
  }
  // At the end of the page the thumb ends at the view's bottom, less 2.
  UiTest t;
  drawScrollThumb(t.rec, 132, 580, 1160, 580);
  EXPECT_FLOAT_EQ(t.rec.calls()[0].rect.bottom, 712 - 2);
}

// Rows out of the view are left undrawn but keep their places and regions.
TEST(SessionsScreenTest, RowsOutOfViewKeepTheirRegions) {
  UiTest t;
  manyRows(t.root.account, 50);
  t.frame();
  t.frame();
  int drawn = 0;
  for (const std::string& s : t.texts()) drawn += s == "Join";
  EXPECT_EQ(drawn, 7);  // rows 0 to 6 reach into the 580 px view
  for (int i = 0; i < 50; ++i) {
    const HitRegion* r = t.region("join-" + sid(i));
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->rect, (Rect{472, 158 + 84.0f * i, 524, 190 + 84.0f * i}));
    EXPECT_TRUE(r->inPage);
  }
  t.region("join-" + sid(49))->onClick();
  EXPECT_EQ(t.port.calls, (std::vector<std::string>{"joinSession " + sid(49) + " remember"}));
}

// 50 rows scroll under the fixed top; the regions of scrolled rows follow.
TEST(SessionsScreenTest, FiftyRowsScrollByWheelAndClicksFollow) {
  HeadlessRoot h;
  manyRows(h.port.account, 50);
  h.root->refresh();
  h.editor.frame();
  h.editor.frame();  // the content height lags one frame behind
  const float content = 136 + 84 * 50 + 12 + 88 + 52 - 132;
  EXPECT_FLOAT_EQ(h.root->contentHeight[0], content);
  h.editor.mouse_wheel(280, 400, -10);
  EXPECT_FLOAT_EQ(h.root->scrollOffset[0], 400);
  // The fixed "Refresh" stays clickable over the scrolled page.
  ASSERT_TRUE(h.click("refresh"));
  ASSERT_TRUE(h.click("join-" + sid(6)));  // at y 640 on the page, 240 in the view
  EXPECT_EQ(h.port.calls,
            (std::vector<std::string>{"refreshSessions", "joinSession " + sid(6) + " remember"}));
  // Far down the wheel stops at the end, where the create button is.
  h.port.sid.clear();
  h.editor.mouse_wheel(280, 400, -1000);
  EXPECT_FLOAT_EQ(h.root->scrollOffset[0], content - 580);
  ASSERT_TRUE(h.click("create"));
  EXPECT_EQ(h.platform.opened_urls, (std::vector<std::string>{"https://" + kSite + "/studio/sessions/"}));
}

TEST(SessionsScreenTest, FramesMatchTheirReferences) {
  const struct {
    const char* file;
    int rows;  // -1 not loaded, -2 failed first load, 3 the three rows
    bool current;
    bool saved;
  } kCases[] = {
      {"sessions_loading.png", -1, false, false}, {"sessions_failed.png", -2, false, false},
      {"sessions_empty.png", 0, false, false},    {"sessions_current.png", 3, true, false},
      {"sessions_saved.png", 3, false, true},     {"sessions_50_scrolled.png", 50, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    testing::UiBench bench;
    AccountState& a = bench.port.account;
    a.state = SignInState::signedIn;
    a.userName = "Ada";
    if (c.rows == -2) {
      a.status = "Could not reach " + kSite + ". Check your connection.";
      a.statusIsError = true;
      a.sessionsFailed = true;
    }
    a.sessionsLoaded = c.rows >= 0;
    if (c.rows == 3) threeRows(a);
    if (c.rows == 50) manyRows(a, 50);
    if (c.current) {
      bench.port.sid = sid(0);
      bench.root->browsing = true;
    }
    if (c.saved) bench.port.savedSid = sid(1);
    bench.root->refresh();
    gui::RecordingCanvas measure(bench.fonts);
    bench.root->Draw(measure);  // the page's height, which the next frame's scroll is clamped to
    bench.root->scrollOffset[0] = 1000;
    EXPECT_TRUE(frameMatchesReference(bench, c.file));
  }
}

}  // namespace
}  // namespace hv::plugin::hui
