/*
 * Opens and closes the helper windows around a shared area (banner, edge, frame and control
 * request) in a headless shell and checks their geometry, lifetime and requests. Session states go
 * in through react(), which runs the shell's reactions on the App and then drains the queue, so
 * the window list can be read straight after. Threads started by the App sleep through a port that
 * waits on a gate; a test closes it with hold() to freeze them at that point.
 */
#include "desktop/shell/src/helper_windows.h"

#include <gtest/gtest.h>

#include <future>

#include "desktop/session/ui_state.h"
#include "desktop/shell/state_reactions.h"
#include "platform/webview/headless_shell.h"
#include "testing/session/host_state.h"

namespace hv::shell {
namespace {

using namespace std::chrono_literals;
using hv::testing::host_state;
using platform::Monitor;

constexpr auto kWait = 20s;

std::shared_ptr<const video::CaptureSource> area(double x, double y, double w, double h) {
  auto s = std::make_shared<video::CaptureSource>();
  s->x = x, s->y = y, s->w = w, s->h = h;
  return s;
}

// A headless shell with a main window and an App registered with it, whose
// threads' sleeps return at once unless a test holds them.
class HelperWindowsTest : public ::testing::Test {
 protected:
  HelperWindowsTest() {
    platform::AppContext context;
    context.windows.push_back({"main", "index.html", "Halvern Session"});
    shell_app_ = *shell_.build(context, {});
    AppParts parts;
    parts.settings = settings_default();
    // The lambda shares ownership of the gate, so a thread can still sleep on it when the fixture
    // is gone. hold() puts a new future into the same object, which is how later sleeps come to
    // wait; call it before the reaction that starts the thread.
    parts.ports.sleep = [gate = gate_](Clock::Duration) { gate->wait(); };
    app_ = std::make_shared<App>(std::move(parts));
    app_->set_handle(shell_app_);
    release_->set_value();
  }
  // Opens the gate so that threads still held by a test can end.
  ~HelperWindowsTest() override { release(); }
  // Threads that sleep from now on wait until release().
  void hold() {
    release_ = std::make_shared<std::promise<void>>();
    *gate_ = release_->get_future().share();
  }
  // A promise takes its value only once and throws on the second try. Swallowing that lets the
  // destructor call this even when the gate is already open.
  void release() {
    try {
      release_->set_value();
    } catch (const std::future_error&) {
    }
  }
  std::vector<std::string> open() const { return shell_.open_windows(); }
  void react(const session::UiState& state) {
    for (const StateReaction& r : shell_state_reactions()) r(*app_, state);
    shell_.drain();
    shell_.drain();  // closes queued by the closures
  }

  platform::HeadlessShell shell_;
  std::shared_ptr<platform::ShellApp> shell_app_;
  std::shared_ptr<std::promise<void>> release_ = std::make_shared<std::promise<void>>();
  // Must stay declared after release_, since members are initialised in that order and this one
  // takes its future from the promise.
  std::shared_ptr<std::shared_future<void>> gate_ =
      std::make_shared<std::shared_future<void>>(release_->get_future().share());
  std::shared_ptr<App> app_;
};

TEST_F(HelperWindowsTest, BannerAndEdgeOnAScaledMonitor) {
  shell_.set_monitors({{0, 0, 1920, 1080, 1.5}});
  app_->settings.with([](Settings& s) { s.share_frame = false; });
  app_->share_target->set(area(0, 0, 1920, 1080));
  react(host_state(true, 2));

  const auto edge = shell_.window_view("control-edge");
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->spec.page, "edge.html");
  EXPECT_EQ(edge->spec.title, "Halvern Session - remote control");
  EXPECT_EQ(edge->spec.x, 0.0);
  // The spec is in logical units and the live view in pixels: 1920 / 1.5 = 1280 and 1080 / 1.5 =
  // 720.
  EXPECT_EQ(edge->spec.width, 1280.0);
  EXPECT_EQ(edge->spec.height, 720.0);
  EXPECT_FALSE(edge->spec.focused);
  EXPECT_TRUE(edge->spec.content_protected && edge->spec.always_on_top && edge->spec.skip_taskbar &&
              edge->spec.transparent && !edge->spec.decorations && !edge->spec.shadow && !edge->spec.resizable);
  EXPECT_EQ(std::tie(edge->x, edge->y, edge->width, edge->height), std::tuple(0, 0, 1920u, 1080u));
  EXPECT_TRUE(edge->ignore_cursor);

  // The banner is created hidden and shown later by its own thread, so the test has to wait for
  // the request before it looks at the live window.
  ASSERT_TRUE(shell_.wait_request("control-banner show", kWait));
  const auto banner = shell_.window_view("control-banner");
  ASSERT_TRUE(banner);
  EXPECT_FALSE(banner->spec.visible);
  // Centred on the 1280 wide logical area: (1280 - 420) / 2 = 430, which is 645 pixels at scale
  // 1.5. The top offset of 10 becomes 15 and the width of 420 becomes 630.
  EXPECT_EQ(banner->spec.x, (1280.0 - 420) / 2);
  EXPECT_EQ(banner->spec.y, 10.0);
  EXPECT_EQ(std::tie(banner->x, banner->y, banner->width, banner->height), std::tuple(645, 15, 630u, 78u));
  EXPECT_TRUE(banner->visible);

  react(host_state(true, 0));
  EXPECT_EQ(open(), std::vector<std::string>{"main"});
}

TEST_F(HelperWindowsTest, ScaleOfTheMonitorHoldingTheCentre) {
  const std::vector<Monitor> two = {{0, 0, 1920, 1080, 1.0}, {1920, 0, 2560, 1440, 2.0}};
  // The scale comes from the monitor that holds the centre of the area, whichever is primary. An
  // area at x 1800 with width 400 has its centre at 2000, on the second monitor; 1500 with width
  // 800 gives 1900, on the first. A centre at exactly 1920 is on the second, as a monitor's right
  // edge is exclusive.
  const struct { const char* name; std::vector<Monitor> monitors; std::optional<size_t> primary; ScreenArea a; double want; } kCases[] = {
      {"straddling, centre on the right", two, 0, {1800, 100, 400, 300}, 2.0},
      {"straddling, centre on the left", two, 1, {1500, 100, 800, 300}, 1.0},
      {"right edge belongs to the next", two, 0, {1919, 0, 2, 2}, 2.0},
      {"outside every monitor: the primary", two, 1, {-500, -500, 10, 10}, 2.0},
      {"no primary either", two, std::nullopt, {-500, -500, 10, 10}, 1.0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    shell_.set_monitors(c.monitors, c.primary);
    EXPECT_EQ(monitor_scale_for_rect(*shell_app_, c.a), c.want);
  }
  // With neither query answered there is no scale to take, and the result falls back to 1.0.
  shell_.fail_requests({"monitors", "primary_monitor"});
  EXPECT_EQ(monitor_scale_for_rect(*shell_app_, {0, 0, 10, 10}), 1.0);
}

TEST_F(HelperWindowsTest, ControlEndingBeforeTheBannerShowsClosesBoth) {
  // Keeps the banner's thread in its sleep, so that control can end before the banner is shown.
  hold();
  app_->settings.with([](Settings& s) { s.share_frame = false; });
  app_->share_target->set(area(100, 100, 800, 600));
  react(host_state(true, 2));
  // Fetched while the banner is open, because the thread function is called with this handle after
  // the window has closed.
  auto banner = shell_app_->window("control-banner");
  ASSERT_TRUE(banner);
  react(host_state(true, 0));
  EXPECT_EQ(open(), std::vector<std::string>{"main"});
  banner_show_thread(banner, [](Clock::Duration) {});  // what the held thread does once released
  const auto requests = shell_.window_requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "control-banner show"), 0);
}

TEST_F(HelperWindowsTest, FrameFollowsTheShareTargetEveryHalfSecond) {
  auto frame = *shell_app_->create_window({.label = "share-frame"});
  std::vector<Clock::Duration> sleeps;
  // Each sleep stands for 0.5 s in which the shared window moves or goes.
  std::vector<std::function<void()>> script = {
      [&] { app_->share_target->set(area(10, 20, 800, 600)); },
      [&] { app_->share_target->set(area(10, 20, 800, 600)); },  // unchanged: no request
      [&] { app_->share_target->set(nullptr); },                  // empty: the frame stays
      [&] { app_->share_frame_shown.store(false); },
  };
  AppParts parts;
  parts.settings = settings_default();
  size_t round = 0;
  // The follower runs on the test's own thread, so each sleep is the moment to change the target.
  // The fourth step clears share_frame_shown, which ends the loop; a fifth sleep would run past
  // the script.
  parts.ports.sleep = [&](Clock::Duration d) {
    sleeps.push_back(d);
    script[round++]();
  };
  // A separate App is needed because the sleep port is handed over at construction.
  auto app = std::make_shared<App>(std::move(parts));
  app->share_frame_shown.store(true);
  app->share_target->set(area(0, 0, 800, 600));
  app_ = app;
  share_frame_follow_thread(frame, *app, {0, 0, 800, 600});
  EXPECT_EQ(sleeps, std::vector<Clock::Duration>(4, 500ms));
  // Only the first step causes requests. Position and size are sent together, although the size is
  // still 800 by 600.
  EXPECT_EQ(shell_.window_requests(),
            (std::vector<std::string>{"share-frame create", "share-frame position 10 20", "share-frame size 800 600"}));
}

TEST_F(HelperWindowsTest, ReactionsToASequenceOfStates) {
  hold();  // the frame's follower waits until the end
  // With share_frame off and ctl_marker on, the frame is tied to control: it is missing while
  // nobody controls and opens with the banner and edge below.
  app_->settings.with([](Settings& s) { s.share_frame = false, s.ctl_marker = true; });
  app_->share_target->set(area(0, 0, 1920, 1080));
  shell_.set_window_monitor("main", Monitor{0, 0, 2880, 1800, 2.0});
  session::UiState asked = host_state(true, 0);
  asked.peers = {{.peer = 2, .uid = 12, .name = "Ana"}, {.peer = 3, .uid = 13, .name = "Bo"}};
  asked.control_requests = {{2, "Ana"}};

  react(host_state(true, 0));
  EXPECT_EQ(open(), std::vector<std::string>{"main"});  // no frame until someone controls

  react(asked);
  EXPECT_EQ(open(), (std::vector<std::string>{"control-request", "main"}));
  const auto request = shell_.window_view("control-request");
  // The main window's monitor is 2880 pixels wide at scale 2, so 1440 logical, and the request
  // window of 500 starts at 470.
  EXPECT_EQ(request->spec.x, (1440.0 - 500) / 2);
  EXPECT_EQ(request->spec.y, 36.0);
  EXPECT_TRUE(request->spec.focused);
  ASSERT_TRUE(app_->shown_control_request.get());
  EXPECT_EQ(app_->shown_control_request.get()->peer, 2u);

  session::UiState renamed = asked;
  // Same peer, other name: a request is recognised by its peer, so this is not a new one and must
  // not ask for attention again.
  renamed.control_requests = {{2, "Ana B."}};
  const size_t before = shell_.window_requests().size();
  react(renamed);
  EXPECT_EQ(shell_.window_requests().size(), before);  // nothing at all

  session::UiState other = asked;
  other.control_requests = {{3, "Bo"}};
  react(other);
  EXPECT_EQ(app_->shown_control_request.get()->name, "Bo");
  const auto requests = shell_.window_requests();
  // One attention request for Ana and one for Bo, while the window created for Ana is reused.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "main attention critical"), 2);
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "control-request create"), 1);

  session::UiState controlled = host_state(true, 3);
  controlled.peers = asked.peers;
  react(controlled);
  EXPECT_EQ(open(), (std::vector<std::string>{"control-banner", "control-edge", "main", "share-frame"}));
  // Once a member controls, the open request is dropped along with its window.
  EXPECT_FALSE(app_->shown_control_request.get());

  // A member remembered for the session is granted without a window (no
  // session here, so the grant does nothing).
  app_->auto_allow.set({{13, true}});
  // The map is keyed by uid, not by peer number: 13 is Bo, whose peer number is 3.
  react(other);
  EXPECT_FALSE(shell_.window_view("control-request"));

  // Leaving: banner and frame reactions with an empty state.
  sync_control_banner(*shell_app_, *app_, {}, nullptr);
  sync_share_frame(*shell_app_, *app_, {});
  shell_.drain();
  shell_.drain();
  EXPECT_EQ(open(), std::vector<std::string>{"main"});
}

TEST(ControlRequestWindowTest, WithoutAMainWindowItOpensAt590By40) {
  platform::HeadlessShell shell;
  auto shell_app = *shell.build({}, {});
  AppParts parts;
  parts.settings = settings_default();
  App app(std::move(parts));
  // With no main window there is no monitor to centre on, so a fixed position is used. The second
  // call finds the window open and must not create another.
  open_control_request_window(*shell_app, app, PendingControlRequest{2, "Ana"});
  open_control_request_window(*shell_app, app, PendingControlRequest{3, "Bo"});
  const auto view = shell.window_view("control-request");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->spec.x, 590.0);
  EXPECT_EQ(view->spec.y, 40.0);
  EXPECT_EQ(shell.window_requests(), std::vector<std::string>{"control-request create"});
}

}  // namespace
}  // namespace hv::shell
