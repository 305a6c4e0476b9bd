// The session's state callback through the headless shell: the "state" event
// to every window, then the shell's reactions.
#include "desktop/ui/state_callback.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

#include "desktop/shell/state_reactions.h"
#include "platform/webview/headless_shell.h"
#include "testing/session/host_state.h"

namespace hv::ui {
namespace {

using namespace std::chrono_literals;
using hv::testing::host_state;

// Drives the callback that state_callback returns against a shell::App on a headless shell, then
// reads back the events and window requests that shell recorded. A test calls start first, with
// the reactions it wants, because the app, its handle and the callback do not exist before that.
// It then passes UiState values to callback_ as a session would and compares the recorded events,
// or the effects of the reactions, with what it expects.
class StateEventTest : public ::testing::Test {
 protected:
  void start(std::vector<shell::StateReaction> reactions) {
    platform::AppContext context;
    context.windows.push_back({"main", "index.html", "Halvern Session"});
    shell_app_ = *shell_.build(context, {});
    shell::AppParts parts;
    parts.settings = shell::settings_default();
    // Waits that go through this port return at once, so no test spends real time in them.
    parts.ports.sleep = [](Clock::Duration) {};
    parts.ports.state_reactions = std::move(reactions);
    app_ = std::make_shared<shell::App>(std::move(parts));
    app_->set_handle(shell_app_);
    callback_ = state_callback(app_);
  }
  size_t count(const std::string& request) const {
    const auto all = shell_.window_requests();
    return static_cast<size_t>(std::count(all.begin(), all.end(), request));
  }

  platform::HeadlessShell shell_;
  std::shared_ptr<platform::ShellApp> shell_app_;
  std::shared_ptr<shell::App> app_;
  session::StateCallback callback_;
};

TEST_F(StateEventTest, SendsTheStateThenRunsTheReactionsInOrderWhateverFails) {
  std::vector<std::string> ran;
  start({[&](shell::App&, const session::UiState& s) { ran.push_back("first " + s.status); },
         [&](shell::App&, const session::UiState&) {
           ran.push_back("second");
           throw std::runtime_error("a reaction that fails");
         },
         [&](shell::App&, const session::UiState&) { ran.push_back("third"); }});
  session::UiState s;
  s.screen_label = "caf\xE9";  // a Latin-1 window title
  callback_(s);
  const auto events = shell_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "state");
  EXPECT_EQ(events[0].payload_json, session::ui_state_json(s));
  // The byte E9 on its own is not valid UTF-8, so the payload carries the replacement character
  // U+FFFD in its place, encoded EF BF BD.
  EXPECT_NE(events[0].payload_json.find("\"screen_label\":\"caf\xEF\xBF\xBD\""), std::string::npos);
  // The status was left at its default, "connecting". "third" shows that the exception from the
  // second reaction neither stops the later ones nor leaves the callback.
  EXPECT_EQ(ran, (std::vector<std::string>{"first connecting", "second", "third"}));

  // A failed emit must not hold back the reactions: the event count stays at 1, while three more
  // entries bring ran from 3 to 6, so ran[3] opens the second round.
  shell_.fail_requests({"emit"});  // no window takes the event
  s.status = "live";
  callback_(s);
  EXPECT_EQ(shell_.events().size(), 1u);
  EXPECT_EQ(ran.size(), 6u);
  EXPECT_EQ(ran[3], "first live");
}

TEST_F(StateEventTest, BannerWindowsShowOnceAndHideOnce) {
  start(shell::shell_state_reactions());
  app_->settings.with([](shell::Settings& st) { st.share_frame = false; });
  auto area = std::make_shared<video::CaptureSource>();
  area->w = 800, area->h = 600;
  app_->share_target->set(area);
  const auto publish = [&](const session::UiState& s) {
    callback_(s);
    shell_.drain();
    shell_.drain();
  };
  publish(host_state(true, 2));
  // The show request may come after the drains have returned, so the test waits up to 20 s for it
  // before it repeats the state.
  ASSERT_TRUE(shell_.wait_request("control-banner show", 20s));
  publish(host_state(true, 2));
  publish(host_state(true, 2));
  EXPECT_EQ(count("control-banner create"), 1u);
  EXPECT_EQ(count("control-edge create"), 1u);
  // The second argument falling from 2 to 0 closes both windows. The repeat finds them closed
  // already and must not ask again.
  publish(host_state(true, 0));
  publish(host_state(true, 0));
  EXPECT_EQ(shell_.open_windows(), std::vector<std::string>{"main"});
  EXPECT_EQ(count("control-banner close"), 1u);
  EXPECT_EQ(count("control-edge close"), 1u);
  // Three states with 2 and two with 0 make five events: a repeated state is still sent, even
  // though it changes no window.
  EXPECT_EQ(shell_.events().size(), 5u);
}

TEST_F(StateEventTest, TwoPublishingThreadsEachSendWholeStates) {
  start({});
  constexpr int kEach = 200;
  auto publish = [&](uint32_t me) {
    session::UiState s;
    s.me = me;
    s.peers.resize(3);
    // Each thread fills its own UiState, so the callback and what lies behind it are all that the
    // two share.
    for (int i = 0; i < kEach; ++i) callback_(s);
  };
  std::thread a(publish, 1), b(publish, 2);
  a.join();
  b.join();
  const auto events = shell_.events();
  ASSERT_EQ(events.size(), 2u * kEach);
  int from_a = 0;
  for (const auto& e : events) {
    // With exceptions off, broken text parses to a discarded value, which is not an object, so a
    // torn payload fails the next check instead of throwing.
    const auto j = nlohmann::json::parse(e.payload_json, nullptr, false);
    ASSERT_TRUE(j.is_object());
    ASSERT_EQ(j.size(), 60u);
    from_a += j["me"] == 1;
  }
  EXPECT_EQ(from_a, kEach);
}

TEST_F(StateEventTest, DoesNothingOnceAppIsGone) {
  start({});
  std::weak_ptr<shell::App> weak = app_;
  app_.reset();
  EXPECT_TRUE(weak.expired());  // the callback does not keep App alive
  callback_(session::UiState{});
  EXPECT_TRUE(shell_.events().empty());
}

}  // namespace
}  // namespace hv::ui
