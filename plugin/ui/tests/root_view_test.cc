/*
 * Checks how the root view turns the port's state into what it shows. Most tests set fields of a
 * fake port, call refresh() and read what the root kept: titles, notices, meter levels, the chosen
 * screen. What it keeps depends on earlier refreshes too, so the order of changes and refreshes is
 * part of each such test. The stored scale needs a real editor, which AttachedRoot supplies with a
 * headless platform that records resize requests. Time comes from the port's fake clock and moves
 * only when a test advances it.
 */
#include <gtest/gtest.h>

#include "platform/plugin_gui/headless_platform.h"
#include "plugin/ui/tests/ui_test_util.h"

namespace hv::plugin::hui {
namespace {

using namespace std::chrono_literals;

// A root view in a headless editor at `scale`.
struct AttachedRoot {
  // The editor is built with the port's clock, so port must stay declared before editor: members
  // are initialised in order of declaration.
  explicit AttachedRoot(float scale = 1) : editor(560, 760, scale, port.fakeClock) {
    editor.set_platform(&platform);
    editor.set_scale_constraints(1, 2);
    // The editor takes the view over through the unique_ptr; root only points at it and must not
    // be used once the editor is gone.
    root = &static_cast<HRoot&>(
        editor.attach_control(std::make_unique<HRoot>(Rect{0, 0, 560, 760}, port, editor.fonts())));
  }
  testing::FakePluginPort port;
  gui::Editor editor;
  gui::HeadlessPlatform platform;
  HRoot* root = nullptr;
};

TEST(RootViewTest, StoredScaleResizesOnceAtTheFirstRefresh) {
  // A resize needs a stored number within the limits of 1 to 2 that differs enough from the
  // current scale. "1.505" against 1.5 and "1.01" against 1 are too close, and "big", "nan" and
  // "1,5" are not usable numbers. "2.01", a hundredth over the limit, still leads to a request,
  // while "3" does not.
  const struct {
    const char* stored;
    float current;
    bool resized;
  } kCases[] = {{"1.5", 1, true}, {"1", 1, false}, {"0.5", 1, false}, {"3", 1, false}, {"big", 1, false},
                {"1.50", 1.5f, false}, {"1.505", 1.5f, false}, {"2.01", 1, true}, {"1.01", 1, false},
                {"nan", 1, false}, {"1,5", 1, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stored);
    AttachedRoot a(c.current);
    a.port.uiFile["scale"] = c.stored;
    a.root->refresh();
    // The second refresh must add no request, or a size the user picks later would be undone.
    a.root->refresh();
    if (c.resized) {
      ASSERT_EQ(a.platform.resize_requests.size(), 1u);
      if (std::string(c.stored) == "1.5") {
        // 560 * 1.5 = 840 and 760 * 1.5 = 1140.
        EXPECT_EQ(a.platform.resize_requests[0], (gui::PixelSize{840, 1140}));
      }
    } else {
      EXPECT_TRUE(a.platform.resize_requests.empty());
    }
  }
}

// A host's editor draws its first state before it has a window.
TEST(RootViewTest, StoredScaleWaitsForTheEditorsWindow) {
  AttachedRoot a;
  a.editor.set_platform(nullptr);
  a.port.uiFile["scale"] = "1.5";
  // With no platform there is nobody to ask, and this refresh must not use up the one attempt; the
  // request comes at the first refresh after the platform is set, and only then.
  a.root->refresh();
  a.editor.set_platform(&a.platform);
  a.root->refresh();
  a.root->refresh();
  EXPECT_EQ(a.platform.resize_requests, (std::vector<gui::PixelSize>{{840, 1140}}));
}

TEST(RootViewTest, AnEndedSessionForcesTheMainFlow) {
  UiTest t;
  t.root.screen = 1;
  t.root.browsing = true;
  t.port.sid = "abcdefghijklmnopqrstuv";
  t.port.account.sessions = {{"abcdefghijklmnopqrstuv", "Band night", "owner", "Kim", "kim", 3, true}};
  // This refresh has to come before the end: it takes title and owner from the list row whose id
  // matches sid, and the ended screen shows those kept values.
  t.root.refresh();
  EXPECT_EQ(t.root.currentTitle, "Band night");
  t.port.endedReason = 2;
  t.port.notice = "The session owner ended this session.";
  t.root.refresh();
  EXPECT_EQ(t.root.screen, 0);
  EXPECT_FALSE(t.root.browsing);
  EXPECT_EQ(t.root.endedReason, 2);
  EXPECT_EQ(t.root.endedTitle, "Band night");
  EXPECT_EQ(t.root.endedOwner, "Kim");
  EXPECT_TRUE(t.root.notice.empty());  // the ended screen says it instead
  // The ended body wins even when the port still counts as joined.
  EXPECT_EQ(t.root.mainBody(true), HRoot::Body::kEnded);
}

TEST(RootViewTest, BodyAndFooterFollowTheState) {
  using B = HRoot::Body;
  const struct {
    const char* name;
    SignInState state;
    bool expired;
    const char* sid;
    bool joined;
    bool browsing;
    B body;
    std::optional<bool> footer;
  } kCases[] = {
      {"welcome", SignInState::signedOut, false, "", false, false, B::kWelcome, true},
      {"contacting", SignInState::contacting, false, "", false, false, B::kWelcome, true},
      {"pairing code", SignInState::waiting, false, "", false, false, B::kCode, std::nullopt},
      {"expired", SignInState::signedOut, true, "", false, false, B::kExpired, false},
      {"session list", SignInState::signedIn, false, "", false, false, B::kSessions, false},
      {"listed session", SignInState::signedIn, false, "s", false, false, B::kMain, false},
      {"pasted link", SignInState::signedOut, false, "", true, false, B::kMain, false},
      {"browsing signed in", SignInState::signedIn, false, "s", true, true, B::kSessions, false},
      {"browsing signed out", SignInState::signedOut, false, "", true, true, B::kWelcome, false},
      {"browsing pairing", SignInState::waiting, false, "", true, true, B::kCode, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    UiTest t;
    // The fields are set on the root itself with no refresh() from the port, so each row tests the
    // choice alone. Browsing turns a joined session's kMain into the body of the sign-in state:
    // kSessions, kWelcome or kCode.
    t.root.account.state = c.state;
    t.root.account.expired = c.expired;
    t.root.currentSid = c.sid;
    t.root.browsing = c.browsing;
    EXPECT_EQ(t.root.mainBody(c.joined), c.body);
    EXPECT_EQ(t.root.footerFlag(c.joined), c.footer);
  }
}

TEST(RootViewTest, TitleOfAnotherSessionIsNotKept) {
  UiTest t;
  t.port.account.sessions = {{"aaaaaaaaaaaaaaaaaaaaaa", "First", "owner", "Ann", "ann", 2, true}};
  t.port.sid = "aaaaaaaaaaaaaaaaaaaaaa";
  t.root.refresh();
  EXPECT_EQ(t.root.currentTitle, "First");
  t.port.sid.clear();  // the session ends: the ended screen still names it
  t.root.refresh();
  EXPECT_EQ(t.root.currentTitle, "First");
  EXPECT_EQ(t.root.currentOwner, "Ann");
  // An empty sid keeps the old title, but another session's id drops it; otherwise "First" would
  // label the wrong session until the list catches up.
  t.port.sid = "bbbbbbbbbbbbbbbbbbbbbb";  // not (yet) in the list
  t.root.refresh();
  EXPECT_EQ(t.root.currentTitle, "");
  EXPECT_EQ(t.root.currentOwner, "");
}

TEST(RootViewTest, ConnectionAndHostMemories) {
  UiTest t;
  t.port.sid = "aaaaaaaaaaaaaaaaaaaaaa";
  t.port.status.client.state = 2;
  t.port.status.client.hostName = "Kim";
  t.root.refresh();
  EXPECT_TRUE(t.root.hadConnection);
  // The whole client status is reset, so the connection and the host's name can now come only from
  // the root's memory.
  t.port.status.client = {};
  t.root.refresh();
  EXPECT_TRUE(t.root.hadConnection);
  EXPECT_EQ(t.root.lastHostName, "Kim");
  t.port.sid.clear();
  // Set before the refresh, because a refresh with neither sid nor joined forgets the connection,
  // as the last step shows.
  t.port.joined = true;
  t.root.refresh();
  EXPECT_TRUE(t.root.hadConnection);
  t.port.joined = false;
  t.root.refresh();
  EXPECT_FALSE(t.root.hadConnection);
}

TEST(RootViewTest, NoticesShowWithTheirTime) {
  UiTest t;
  t.port.fakeClock.advance(5s);
  t.port.notice = "Copied";
  t.root.refresh();
  EXPECT_EQ(t.root.notice, "Copied");
  EXPECT_DOUBLE_EQ(t.root.noticeTime,
                   std::chrono::duration<double>(t.port.fakeClock.now().time_since_epoch()).count());
}

TEST(RootViewTest, MetersRiseAtOnceFallAtMost6DbPerRefreshAndHoldPeaks) {
  UiTest t;
  t.root.refresh();
  // Silence reads as -90, since the logarithm of 0 has no finite value.
  EXPECT_EQ(t.root.meterDb[0], -90);  // a peak of exactly 0
  t.port.fakeClock.advance(100ms);
  t.port.status.peakLeft = 1.0f;
  t.port.status.peakRight = 0.5f;
  t.root.refresh();
  EXPECT_FLOAT_EQ(t.root.meterDb[0], 0);
  // 20 * log10(0.5) = -6.0206. Both channels rise within a single refresh; entry 2 is the held
  // peak.
  EXPECT_NEAR(t.root.meterDb[1], -6.0206, 1e-3);
  EXPECT_FLOAT_EQ(t.root.meterDb[2], 0);
  // A long pause counts as 0.25 s: 6 dB down; the held peak waits 1.5 s.
  t.port.fakeClock.advance(10s);
  t.root.refresh();
  EXPECT_FLOAT_EQ(t.root.meterDb[0], -6);
  EXPECT_FLOAT_EQ(t.root.meterDb[2], -6);  // hold expired long ago (10 s > 1.5 s)
  // Set again because a peak counts for one refresh: the level fell in the step above although the
  // test had not lowered peakLeft.
  t.port.status.peakLeft = 1.0f;
  t.port.fakeClock.advance(100ms);
  t.root.refresh();
  t.port.fakeClock.advance(1s);
  t.root.refresh();
  EXPECT_FLOAT_EQ(t.root.meterDb[0], -6);
  EXPECT_FLOAT_EQ(t.root.meterDb[2], 0);  // still held
  // Now 1.6 s after the peak, past the 1.5 s hold. The held peak falls by the same limited 6 dB
  // step, from 0 to -6, and does not jump down to the level, which is lower by then.
  t.port.fakeClock.advance(600ms);
  t.root.refresh();
  EXPECT_FLOAT_EQ(t.root.meterDb[2], -6);
}

TEST(RootViewTest, DrawFillsThePageAndOnlyTheChosenScreen) {
  UiTest t;
  size_t header_only_calls = 0;
  size_t drawn_calls[4] = {};
  // The unknown screen 9 comes first, because its call count is the baseline for the others. It
  // must not index drawn_calls, which has four entries.
  for (int screen : {9, 0, 1, 2, 3}) {
    SCOPED_TRACE(screen);
    t.rec.clear();
    t.root.screen = screen;
    t.root.Draw(t.rec);
    ASSERT_FALSE(t.rec.calls().empty());
    // The page background has to be the first call, or it would cover what was drawn before it.
    EXPECT_EQ(t.rec.calls()[0].rect, (Rect{0, 0, 560, 760}));
    EXPECT_EQ(t.rec.calls()[0].color, (Color{0x0E, 0x0F, 0x11}));
    // Each known screen draws its page below the header; an unknown one only the header.
    if (screen == 9) {
      header_only_calls = t.rec.calls().size();
    } else {
      drawn_calls[screen] = t.rec.calls().size();
      EXPECT_GT(drawn_calls[screen], header_only_calls);
    }
  }
}

}  // namespace
}  // namespace hv::plugin::hui
