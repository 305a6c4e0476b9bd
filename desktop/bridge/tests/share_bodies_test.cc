// The own screen share on a scripted capture and a real host session: the
// target choice, protection of the main window, previews and thumbnails,
// the pointer rule, the watchdog's generations and restarts, the follower.
#include "desktop/bridge/share_bodies.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "base/thread_name.h"
#include "desktop/bridge/share_frames.h"
#include "desktop/bridge/host_bodies.h"
#include "desktop/bridge/src/share_watch.h"
#include "desktop/bridge/tests/host_room.h"
#include "desktop/session/share.h"
#include "testing/bridge/bridge_fixture.h"
#include "testing/fake_clock.h"
#include "testing/video/memory_window_list.h"
#include "testing/video/scripted_frame_source.h"

namespace hv::bridge {
namespace {

using namespace std::chrono_literals;
using hv::testing::BridgeFixture;
using hv::testing::MemoryWindowList;
using hv::testing::ScriptedFrameSource;
using nlohmann::json;
using R = video::ScreenRect;
using Pos = platform::PhysicalPosition;

// One recorded wait. The thread name lets a test separate the rounds of the watchdog thread from
// waits it causes itself by calling the code directly.
struct Sleep {
  std::string thread;
  std::chrono::milliseconds d;
  bool operator==(const Sleep&) const = default;
};

// Runs the real share code on fake clocks, a scripted capture and an in-memory window list. The
// callbacks below are called from share threads as well as the test thread, so the pointer,
// script, failure text, open count and recorded waits are touched only under mu_. The window list
// has no such lock: a test that changes it while a follower may be reading it must call
// end_share_threads() first.
class ShareBodies : public ::testing::Test {
 protected:
  ShareBodies()
      : f_([this](shell::AppParts& parts) {
          parts.ports.clock = &clock_;
          parts.ports.sleep = [this](std::chrono::steady_clock::duration d) { pace(d); };
          parts.ports.capture = environment();
          parts.ports.pointer = [this] {
            std::lock_guard lock(mu_);
            return pointer_;
          };
        }) {
    // The displays lie side by side: A covers x 0 to 1920 and B goes on from 1920 to 3200. A is
    // the primary one, which an empty wanted id selects.
    windows_.monitor_list = {{7, "A", R{0, 0, 1920, 1080}, true}, {8, "B", R{1920, 0, 3200, 1024}, false}};
    windows_.window_list = {MemoryWindowList::app_window(5, 20, R{100, 100, 900, 700}, "Synth")};
    windows_.image_names = {{20, "synth"}};
    f_.shell().set_monitors({{0, 0, 1920, 1080, 1.0}});
    // Taken once the fixture is complete, as the baseline that end_share_threads() compares with.
    // A higher count later means a share thread or callback still keeps App alive.
    app_holders_ = f_.app_ptr().use_count();
  }
  // The threads must end here, before members are destroyed: mu_, sleeps_ and paced_ are declared
  // after f_, so they go first, and a late wait would use them after their end.
  ~ShareBodies() override { end_share_threads(); }

  std::shared_ptr<video::CaptureEnvironment> environment() {
    auto env = std::make_shared<video::CaptureEnvironment>();
    env->unsupported = [this] {
      std::lock_guard lock(mu_);
      return unsupported_;
    };
    env->windows = &windows_;
    // Each open is counted before the script runs, so the script sees 1 for the first source and 2
    // for the one after a restart. The script is called with mu_ held and must not call the
    // locking helpers of this class, or it would deadlock. Any id other than 8 gets the rectangle
    // of display A.
    env->open_source = [this](int64_t monitor) -> Result<std::unique_ptr<video::FrameSource>, std::string> {
      std::lock_guard lock(mu_);
      ++opens_;
      const R rect = monitor == 8 ? R{1920, 0, 3200, 1024} : R{0, 0, 1920, 1080};
      auto source = std::make_unique<ScriptedFrameSource>(rect);
      if (script_) script_(*source, opens_);
      return std::unique_ptr<video::FrameSource>(std::move(source));
    };
    // The capture has a clock of its own, so its pacing never moves clock_. Time measured on
    // clock_ therefore counts only the waits made through the sleep port.
    env->clock = &capture_clock_;
    env->sleep = [this](Clock::Duration d) {
      capture_clock_.advance(d);
      std::this_thread::sleep_for(200us);  // the capture's pacing, not a wait of the test
    };
    return env;
  }
  // Each wait of the code under test: recorded, the clock moved, then a short real pause.
  void pace(std::chrono::steady_clock::duration d) {
    {
      // The lock covers only the recording. It is released before the pause and the notification,
      // so that other threads can read the pointer or open a source meanwhile.
      std::lock_guard lock(mu_);
      sleeps_.push_back({current_thread_name(), std::chrono::duration_cast<std::chrono::milliseconds>(d)});
    }
    // The fake clock moves by the full duration while the real cost is about 200 µs, so a wait of
    // 1 s passes at once for the test and still counts as 1 s for the code.
    clock_.advance(std::chrono::duration_cast<Clock::Duration>(d));
    std::this_thread::sleep_for(200us);
    paced_.notify();
  }
  // Returns a copy in recorded order, since other threads may go on adding waits while the test
  // looks at the result.
  std::vector<Sleep> sleeps_of(const std::string& thread) {
    std::lock_guard lock(mu_);
    std::vector<Sleep> out;
    for (const Sleep& s : sleeps_)
      if (s.thread == thread) out.push_back(s);
    return out;
  }
  void set_pointer(std::optional<Pos> p) {
    std::lock_guard lock(mu_);
    pointer_ = p;
  }
  // Takes effect at the next open; a source that is already open keeps the steps it was given.
  void set_script(std::function<void(ScriptedFrameSource&, int open)> script) {
    std::lock_guard lock(mu_);
    script_ = std::move(script);
  }
  void set_unsupported(std::string text) {
    std::lock_guard lock(mu_);
    unsupported_ = std::move(text);
  }
  int opens() {
    std::lock_guard lock(mu_);
    return opens_;
  }
  bool main_protected() { return f_.shell().window_view("main")->spec.content_protected; }
  // Empty while the slot holds no target, as before the first start. Stopping does not empty the
  // slot, so this tells which target was chosen last, not whether a share runs.
  std::string target_id() {
    auto t = f_.app().share_target->get();
    return t ? t->id : "";
  }
  // Ends every watchdog and follower (a new generation) and waits until they let App go.
  void end_share_threads() {
    // Only the generation changes; the target in the slot is left alone. Threads compare the
    // generation with the one they were started with and end on their next round.
    f_.app().share_target->with([&](auto&) { ++f_.app().share_generation; });
    // A thread notifies when it waits, not when it exits, so the last exit may come without a
    // notification. The 5 ms timeout makes the loop look again, and 4000 tries limit it to about
    // 20 s.
    for (int i = 0; i < 4000 && f_.app().threads.running() > 0; ++i)
      (void)paced_.wait([&] { return f_.app().threads.running() == 0; }, 5ms);
    EXPECT_EQ(f_.app().threads.running(), 0u) << "a share thread still runs";
    EXPECT_EQ(f_.app_ptr().use_count(), app_holders_) << "something still holds App";
  }

  // The clocks and the window list stand before f_ because the app is handed pointers to them:
  // they are built before it and destroyed after it.
  hv::testing::FakeClock clock_, capture_clock_;
  MemoryWindowList windows_;
  BridgeFixture f_;
  std::mutex mu_;
  std::optional<Pos> pointer_;
  // The default source gives a single opaque picture of 64 × 36. Its colour reads as alpha, red,
  // green, blue, so a preview in RGBA order starts with 10 20 30 ff.
  std::function<void(ScriptedFrameSource&, int open)> script_ = [](ScriptedFrameSource& s, int) {
    s.push_frame(64, 36, 0xff102030);
  };
  std::string unsupported_;
  int opens_ = 0;
  long app_holders_ = 0;  // the fixture's own holders of App
  std::vector<Sleep> sleeps_;
  hv::testing::Notifier paced_;
};

TEST_F(ShareBodies, ChoosesTheTargetAndLiftsTheProtectionOnFailure) {
  HostRoom room(f_);
  // The rows copy the monitor list while it is still the original one. The loop overwrites
  // windows_.monitor_list, so the rows after "only windows" could not get the two displays back
  // from there. That row also shows that a listed window is not taken as a substitute when no
  // display exists.
  const struct {
    const char* name;
    std::vector<video::MonitorFacts> monitors;
    std::string wanted;
    std::string want_id;    // empty: fails
    std::string want_error;
  } kCases[] = {
      {"primary display", windows_.monitor_list, "", "7", ""},
      {"first display without a primary", {{8, "B", R{0, 0, 640, 480}, false}, {9, "C", R{640, 0, 1280, 480}, false}}, "", "8", ""},
      {"only windows", {}, "", "", kNoDisplay},
      {"a named window", windows_.monitor_list, "w:5", "w:5", ""},
      {"a window no longer listed", windows_.monitor_list, "w:6", "", kTargetGone},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    windows_.monitor_list = c.monitors;
    const BodyResult r = cmd_start_share(f_.app(), c.wanted);
    if (c.want_id.empty()) {
      EXPECT_EQ(r, BodyResult::error(c.want_error));
      EXPECT_FALSE(main_protected());
      continue;
    }
    EXPECT_EQ(r, BodyResult::none());
    EXPECT_EQ(target_id(), c.want_id);
    EXPECT_TRUE(main_protected());
    EXPECT_EQ(cmd_stop_share(f_.app()), BodyResult::none());
    EXPECT_FALSE(main_protected());
    end_share_threads();  // a follower reads the window list the next case changes
  }
}

TEST_F(ShareBodies, StartAnnouncesPreviewsAndStopEndsIt) {
  HostRoom room(f_);
  // Before a share has produced a picture the preview is simply absent, which is a result without
  // a value and not an error.
  EXPECT_EQ(cmd_share_preview(f_.app()), BodyResult::none());
  ASSERT_EQ(cmd_start_share(f_.app(), "w:5"), BodyResult::none());
  ASSERT_TRUE(room.wait_sent("screen", 1));
  const json on = room.sent_of("screen")[0];
  EXPECT_EQ(on.value("on", false), true);
  EXPECT_EQ(on.value("label", ""), "Synth");
  // The window's own rectangle, not the list's picture size, is the shared area.
  auto target = f_.app().share_target->get();
  ASSERT_TRUE(target);
  EXPECT_TRUE(target->window);
  ASSERT_TRUE(paced_.wait([&] { return f_.app().latest_preview->get() != nullptr; }));
  auto preview = f_.app().latest_preview->get();
  // The first pixel of the scripted colour 0xff102030 in RGBA order, which shows that red and blue
  // were swapped from the capture's BGRA.
  EXPECT_EQ(Bytes(preview->rgba.begin(), preview->rgba.begin() + 4), (Bytes{0x10, 0x20, 0x30, 255}));
  EXPECT_TRUE(main_protected());

  EXPECT_EQ(cmd_stop_share(f_.app()), BodyResult::none());
  EXPECT_FALSE(f_.app().screen_capture.get());
  EXPECT_FALSE(main_protected());
  ASSERT_TRUE(room.wait_sent("screen", 2));
  // The whole message is compared: the end of a share carries no label or other field besides the
  // type and the flag.
  EXPECT_EQ(room.sent_of("screen")[1], (json{{"t", "screen"}, {"on", false}}));
  EXPECT_EQ(target_id(), "w:5") << "the last target stays in the slot";
}

TEST_F(ShareBodies, StopWithoutASessionStillStopsAndUnprotects) {
  {
    // The room lives only in this inner scope, so the session is gone at its end while the capture
    // still runs. Stopping must then report the missing session and nevertheless end the capture
    // and lift the protection, or the main window would stay protected with no share.
    HostRoom room(f_);
    ASSERT_EQ(cmd_start_share(f_.app(), ""), BodyResult::none());
  }
  ASSERT_TRUE(f_.app().screen_capture.get());
  EXPECT_EQ(cmd_stop_share(f_.app()), BodyResult::error("not in a session"));
  EXPECT_FALSE(f_.app().screen_capture.get());
  EXPECT_FALSE(main_protected());
  EXPECT_EQ(cmd_start_share(f_.app(), ""), BodyResult::error("not in a session"));
}

TEST_F(ShareBodies, HostReleaseStopsTheShareAndLiftsTheProtection) {
  HostRoom room(f_);
  ASSERT_EQ(cmd_start_share(f_.app(), ""), BodyResult::none());
  ASSERT_TRUE(main_protected());
  EXPECT_EQ(cmd_host_release(f_.app()), BodyResult::none());
  EXPECT_FALSE(f_.app().screen_capture.get());
  EXPECT_FALSE(main_protected());
  ASSERT_TRUE(room.wait_sent("host_release", 1));
}

TEST_F(ShareBodies, TheContactsRuleChangesNothing) {
  HostRoom room(f_);
  room.relay().send_text(0, R"({"t":"error","code":"not_contacts","lock":"screen"})");
  // The relay's message is handled asynchronously. Without this wait the start could run before
  // the rule has arrived and succeed.
  ASSERT_TRUE(room.wait_state([](const session::UiState& s) { return !s.control_note.empty(); }));
  EXPECT_EQ(cmd_start_share(f_.app(), ""), BodyResult::error(kShareBlocked));
  EXPECT_FALSE(main_protected());
  EXPECT_FALSE(f_.app().screen_capture.get());
  EXPECT_EQ(target_id(), "");
  // No source was opened and the slot is still empty, so the refusal comes before a target is
  // chosen or the capture is touched.
  EXPECT_EQ(opens(), 0);
}

TEST_F(ShareBodies, ListsAndCaptureStartFailures) {
  // Displays come first and windows after them; the window's id is its number with the prefix
  // "w:".
  const std::vector<video::CaptureSource> list = capture_sources_list(f_.app());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "7");
  EXPECT_EQ(list[1].id, "8");
  EXPECT_EQ(list[2].id, "w:5");
  EXPECT_EQ(cmd_share_thumb(f_.app(), "w:77"), BodyResult::error("gone"));

  set_unsupported("screen capture needs an X11 session");
  EXPECT_EQ(cmd_share_thumb(f_.app(), "7"), BodyResult::error("screen capture needs an X11 session"));
  HostRoom room(f_);
  EXPECT_EQ(cmd_start_share(f_.app(), ""), BodyResult::error("screen capture needs an X11 session"));
  EXPECT_FALSE(main_protected());
  // The target is stored before the capture starts, so a failed start leaves it there. The
  // protection is taken back and nothing is announced.
  EXPECT_EQ(target_id(), "7") << "the slot keeps the new target";
  EXPECT_TRUE(room.sent_of("screen").empty());
}

TEST_F(ShareBodies, ThumbnailOfTheFirstPictureOrNoneIn2500ms) {
  const BodyResult thumb = cmd_share_thumb(f_.app(), "8");
  ASSERT_TRUE(thumb.ok()) << thumb.text();
  const json j = json::parse(thumb.text());
  // The size is that of the scripted picture, not the 1280 × 1024 of display B.
  EXPECT_EQ(j["w"], 64);
  EXPECT_EQ(j["h"], 36);

  set_script([](ScriptedFrameSource&, int) {});  // never a picture
  const Clock::TimePoint before = clock_.now();
  EXPECT_EQ(cmd_share_thumb(f_.app(), "7"), BodyResult::error("no picture"));
  EXPECT_GE(clock_.now() - before, kThumbWait);
  // The limit is checked between short waits, so it may be passed by a little: with kThumbWait at
  // 2500 ms, anything from 2500 up to but not including 2600 ms is accepted.
  EXPECT_LT(clock_.now() - before, kThumbWait + 100ms);
}

TEST(CursorTrackerTest, SendsMovesOver32AndVisibilityChanges) {
  video::CaptureSource area;
  // Positions are scaled to 0..65535 over width - 1 and height - 1, so that the last pixel reaches
  // 65535. For x = 280 that is 180 / 200 × 65535 = 58981.5, rounded to 58982.
  area.x = 100, area.y = 50, area.w = 201, area.h = 101;  // 200 × 100 steps
  const struct {
    const char* name;
    std::optional<Pos> pointer;
    std::optional<CursorSend> want;
  } kSteps[] = {
      {"first reading", Pos{100, 50}, CursorSend{true, 0, 0}},
      {"right and bottom edge", Pos{300, 150}, CursorSend{true, 65535, 65535}},
      {"32 units back: nothing", Pos{300, 150}, std::nullopt},
      {"0.1 of the width: sent", Pos{280, 150}, CursorSend{true, 58982, 65535}},
      {"one pixel beyond: hidden at the last place", Pos{301, 150}, CursorSend{false, 58982, 65535}},
      {"still outside: nothing", Pos{0, 0}, std::nullopt},
      {"unreadable: stays hidden", std::nullopt, std::nullopt},
      {"back inside", Pos{200, 100}, CursorSend{true, 32768, 32768}},
      {"unreadable: hidden at the last place", std::nullopt, CursorSend{false, 32768, 32768}},
  };
  // One tracker goes through all steps in order, since each expectation depends on what was sent
  // before. A hidden cursor repeats the last sent place, and a further reading outside then sends
  // nothing.
  CursorTracker tracker;
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(tracker.update(step.pointer, area), step.want);
  }
  // Exactly 32 units on one axis is no move; 33 is.
  CursorTracker small;
  video::CaptureSource wide;
  // 65536 pixels make 65535 steps, so one pixel is exactly one unit. In the area above a pixel is
  // about 328 units, too coarse to test the limit of 32.
  wide.w = 65536, wide.h = 2;
  ASSERT_TRUE(small.update(Pos{0, 0}, wide));
  EXPECT_EQ(small.update(Pos{32, 0}, wide), std::nullopt);
  // The distance counts from the last sent place, 0, and not from the last reading. Had the unsent
  // 32 become the base, 33 would be only one unit away and nothing would be sent.
  EXPECT_EQ(small.update(Pos{33, 0}, wide), (CursorSend{true, 33, 0}));
}

TEST_F(ShareBodies, AWatchdogOrFollowerOfAnEarlierStartEnds) {
  HostRoom room(f_);
  // The middle of display A: 960 / 1919 × 65535 rounds to 32785 and 540 / 1079 × 65535 to 32798,
  // the values expected in the cursor message.
  set_pointer(Pos{960, 540});
  ASSERT_EQ(cmd_start_share(f_.app(), "7"), BodyResult::none());
  const uint64_t first = f_.app().share_generation.load();
  // A round ends the watchdog when the share is not announced, so the session state must show it
  // before a round is called by hand.
  ASSERT_TRUE(room.wait_state([](const session::UiState& u) { return u.sharing; }));
  // The running watchdog sends the pointer once and holds it while it stays.
  ASSERT_TRUE(room.wait_sent("cursor", 1));
  EXPECT_EQ(room.sent_of("cursor")[0], (json{{"t", "cursor"}, {"x", 32785}, {"y", 32798}}));
  auto s = shell::app_session(f_.app());
  ASSERT_TRUE(s);
  // A second watchdog for the same start, driven from the test thread, so that the result of a
  // single round can be checked without timing.
  ShareWatchdog watchdog(f_.app(), *s, "7", first);
  EXPECT_EQ(watchdog.round(), ShareWatchdog::Next::kGoOn);
  // The same target started again: the first start's threads end.
  ASSERT_EQ(cmd_start_share(f_.app(), "7"), BodyResult::none());
  // The target id is still "7", so only the generation can tell the old start from the new one.
  // Otherwise two watchdogs would serve the same share.
  EXPECT_EQ(watchdog.round(), ShareWatchdog::Next::kEnd);
  EXPECT_FALSE(ShareFollower(f_.app(), "7", first, {}).round());
  ShareWatchdog current(f_.app(), *s, "7", f_.app().share_generation.load());
  EXPECT_EQ(current.round(), ShareWatchdog::Next::kGoOn);
  EXPECT_EQ(cmd_stop_share(f_.app()), BodyResult::none());
  ASSERT_TRUE(room.wait_state([](const session::UiState& u) { return !u.sharing; }));
  EXPECT_EQ(current.round(), ShareWatchdog::Next::kEnd) << "the share is no longer announced";
}

TEST_F(ShareBodies, TheFollowerKeepsTheWindowsRectangle) {
  HostRoom room(f_);
  // Starting and stopping leaves a real target in the slot with no share running, so the follower
  // below is the only one that changes it.
  ASSERT_EQ(cmd_start_share(f_.app(), "w:5"), BodyResult::none());
  EXPECT_EQ(cmd_stop_share(f_.app()), BodyResult::none());
  end_share_threads();  // the follower reads the window list the test changes below
  // Must be read after end_share_threads(), which raises the generation; an earlier value would
  // end the follower on its first round.
  const uint64_t generation = f_.app().share_generation.load();
  const auto before = f_.app().share_target->get();
  ASSERT_TRUE(before);
  ShareFollower follower(f_.app(), "w:5", generation, {before->x, before->y, before->w, before->h});
  windows_.window_list[0].frame = R{110, 100, 910, 700};
  EXPECT_TRUE(follower.round());
  EXPECT_EQ(f_.app().share_target->get()->x, before->x + 10);
  EXPECT_EQ(f_.app().share_target->get()->id, "w:5");
  windows_.window_list.clear();  // gone: the rectangle stays, the follower goes on
  EXPECT_TRUE(follower.round());
  EXPECT_EQ(f_.app().share_target->get()->x, before->x + 10);
  // An empty slot ends the follower, unlike a window missing from the list.
  f_.app().share_target->set(nullptr);
  EXPECT_FALSE(follower.round());
}

TEST_F(ShareBodies, ACaptureThatEndsByItselfIsRestarted) {
  HostRoom room(f_);
  set_script([](ScriptedFrameSource& s, int open) {
    // Only the first source fails. The second open delivers pictures, so the restart succeeds on
    // its first try.
    if (open == 1) s.push({ScriptedFrameSource::Step::Kind::kFail, 0, 0, 0, "device lost"});
    else s.push_frame(64, 36, 0xff102030);
  });
  ASSERT_EQ(cmd_start_share(f_.app(), "7"), BodyResult::none());
  const uint64_t first = f_.app().share_generation.load();
  // Noticed on the tenth round, paused as "stopped", started again after 1 s.
  ASSERT_TRUE(paced_.wait([&] { return opens() == 2; }));
  ASSERT_TRUE(room.wait_sent("screen", 2));
  EXPECT_EQ(room.sent_of("screen")[1].value("paused", ""), "stopped");
  EXPECT_GT(f_.app().share_generation.load(), first);
  // The rounds before it: whole seconds of 100 ms rounds (the capture may end after the first check).
  const std::vector<Sleep> seen = sleeps_of("hv-cursor");
  // Counts the 100 ms rounds before the first longer wait, which must be the pause of the restart.
  // That pause is recorded before the source is opened again, so it is already in the list once
  // opens() is 2.
  size_t rounds = 0;
  while (rounds < seen.size() && seen[rounds].d == 100ms) ++rounds;
  ASSERT_LT(rounds, seen.size());
  EXPECT_EQ(seen[rounds].d, 1000ms);
  EXPECT_GT(rounds, 0u);
  EXPECT_EQ(rounds % kCaptureCheckRounds, 0u);
}

TEST_F(ShareBodies, RestartsFollowTheScheduleAndStopAtPermission) {
  HostRoom room(f_);
  ASSERT_EQ(cmd_start_share(f_.app(), "7"), BodyResult::none());
  ASSERT_TRUE(room.wait_state([](const session::UiState& u) { return u.sharing; }));
  // The share stays announced but its own watchdog is gone, so the restarts below come only from
  // the direct calls.
  end_share_threads();
  const struct {
    const char* failure;
    std::vector<int> want_ms;
  } kCases[] = {
      {"the capture is busy", {1000, 3000, 5000, 7000, 9000}},
      {"no permission to capture", {1000}},
  };
  const std::string me = current_thread_name();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.failure);
    // The recorded waits pile up over the cases, so each case compares only those added after this
    // point.
    const size_t earlier = sleeps_of(me).size();
    set_unsupported(c.failure);
    // Runs on the calling thread, which is why its waits are found under the test's own thread
    // name. A busy capture is tried five times, with pauses that grow by 2 s and add up to 25 s of
    // fake time; a missing permission ends the attempts after the first.
    share_restart(f_.app(), room.session(), "7");
    std::vector<int> ms;
    for (const Sleep& s : sleeps_of(me)) ms.push_back(int(s.d.count()));
    EXPECT_EQ(std::vector<int>(ms.begin() + ptrdiff_t(earlier), ms.end()), c.want_ms);
  }
}

}  // namespace
}  // namespace hv::bridge
