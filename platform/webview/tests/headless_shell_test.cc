/*
 * Runs the headless shell the way a program and its pages would, without real windows. build()
 * makes the app from a context and hooks, and run() then calls the setup hook and turns the loop
 * until an exit gives it a code. Since run() blocks, a test that must act meanwhile puts either
 * the page or the loop on a second thread. Tests of plain state, such as kept events or content
 * protection, call the built app directly and start no loop. What the shell did is read back from
 * its event and request lists.
 */
#include "platform/webview/headless_shell.h"

#include <gtest/gtest.h>

#include <thread>

namespace hv::platform {
namespace {

using namespace std::chrono_literals;

// The tests below find windows by these two labels, so a changed label breaks their lookups and
// expected texts.
AppContext two_windows() {
  AppContext c;
  c.windows = {WindowConfig{.label = "main"}, WindowConfig{.label = "control-edge"}};
  return c;
}

// The lock lets hooks add from whichever thread calls them. get() returns a copy, so the caller
// compares it with no lock held.
struct Recorder {
  std::mutex mu;
  std::vector<std::string> seen;
  void add(std::string s) {
    std::lock_guard lock(mu);
    seen.push_back(std::move(s));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mu);
    return seen;
  }
};

// The switch has no default, so a compiler can warn when an enumerator is added; the last return
// serves values outside the enum.
const char* run_event_name(RunEvent e) {
  switch (e) {
    case RunEvent::kReady: return "ready";
    case RunEvent::kExitRequested: return "exit requested";
    case RunEvent::kExit: return "exit";
  }
  return "?";
}

TEST(HeadlessShellTest, SetUpThenReadyThenClosingTheLastWindowExits) {
  HeadlessShell shell;
  Recorder rec;
  ShellHooks hooks;
  // Managed state is looked up by its type: state<int>() finds this 7, while asking for a string
  // finds nothing.
  hooks.manage(std::make_shared<int>(7));
  hooks.setup = [&](ShellApp& app) -> Status<std::string> {
    rec.add("setup state " + std::to_string(*app.state<int>()));
    return {};
  };
  hooks.on_window_event = [&](ShellApp&, ShellWindow& w, WindowEvent e) {
    rec.add(w.label() + (e == WindowEvent::kCloseRequested ? " close requested" : " destroyed"));
  };
  auto app = shell.build(two_windows(), std::move(hooks));
  ASSERT_TRUE(app.ok());
  EXPECT_EQ((*app)->state<std::string>(), nullptr);  // another type gives none
  // run() holds the test's thread until the last window has closed, so the closing has to come
  // from another one.
  std::thread page([&] {
    ASSERT_TRUE(shell.wait_ready(5s));
    shell.request_close("control-edge");
    shell.request_close("main");
  });
  auto code = shell.run(**app, [&](ShellApp&, RunEvent e) { rec.add(run_event_name(e)); });
  page.join();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 0);
  // Each window is first asked and then destroyed. Destroying control-edge leaves main open, so
  // the exit events follow only after main has gone.
  EXPECT_EQ(rec.get(), (std::vector<std::string>{"setup state 7", "ready", "control-edge close requested",
                                                 "control-edge destroyed", "main close requested",
                                                 "main destroyed", "exit requested", "exit"}));
  EXPECT_TRUE(shell.open_windows().empty());
}

TEST(HeadlessShellTest, ExitCodeAndFailedSetUp) {
  {
    HeadlessShell shell;
    ShellHooks hooks;
    hooks.setup = [](ShellApp& app) -> Status<std::string> {
      // Posted from setup, this runs once the loop turns, and the 3 comes back as the result of
      // run().
      app.run_on_main([&app] { app.exit(3); });
      return {};
    };
    auto app = shell.build(two_windows(), std::move(hooks));
    ASSERT_TRUE(app.ok());
    auto code = shell.run(**app, {});
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(*code, 3);
  }
  {
    HeadlessShell shell;
    ShellHooks hooks;
    // build() still succeeds here because setup runs inside run(), which returns the hook's text
    // behind its own prefix and sends no run event, not even ready.
    hooks.setup = [](ShellApp&) -> Status<std::string> { return std::string("no glass"); };
    auto app = shell.build(two_windows(), std::move(hooks));
    ASSERT_TRUE(app.ok());
    bool ready = false;
    auto code = shell.run(**app, [&](ShellApp&, RunEvent) { ready = true; });
    ASSERT_FALSE(code.ok());
    EXPECT_EQ(code.error(), "Failed to setup app: no glass");
    EXPECT_FALSE(ready);
  }
}

// A long run keeps one payload per event name, the newest, while the counts
// that waits read still see every event.
TEST(HeadlessShellTest, LastEventOnlyKeepsTheNewestOfEachNameAndCountsAll) {
  HeadlessShell shell(HeadlessOptions{.last_event_only = true});
  auto app = shell.build(two_windows(), {});
  ASSERT_TRUE(app.ok());
  // These are 0 to 999, so with the one after the toast there are 1001 state events.
  for (int i = 0; i < 1000; ++i) (*app)->emit_all("state", "{\"n\":" + std::to_string(i) + "}");
  (*app)->emit_all("toast", "{}");
  (*app)->emit_all("state", "{\"n\":1000}");
  // The state entry stands first even though its newest payload was emitted after the toast.
  EXPECT_EQ(shell.events(), (std::vector<EmittedEvent>{{"state", "{\"n\":1000}"}, {"toast", "{}"}}));
  // With a zero timeout the wait is a plain check of the count: 1001 is reached, 1002 is not.
  EXPECT_TRUE(shell.wait_event("state", 1001, 0ms));
  EXPECT_FALSE(shell.wait_event("state", 1002, 0ms));
  EXPECT_TRUE(shell.wait_event("toast", 1, 0ms));
}

TEST(HeadlessShellTest, CommandsEventsAndWindowRequests) {
  HeadlessShell shell;
  ShellHooks hooks;
  hooks.commands = [](ShellApp& app, CommandCall call, CommandResponder reply) {
    if (call.command == "later") {
      // A reply may come from another thread after the handler has returned, so the thread takes
      // its own copy of the responder.
      std::thread([reply] { reply(std::string("\"late\"")); }).detach();
      return;
    }
    app.emit_all("seen", "{\"cmd\":\"" + call.command + "\"}");
    reply(Unexpected(std::string("unknown command")));
  };
  auto app = shell.build(two_windows(), std::move(hooks));
  ASSERT_TRUE(app.ok());
  // The loop gets its own thread because the test blocks on the futures that the loop has to
  // fulfil.
  std::thread loop([&] { (void)shell.run(**app, {}); });
  auto a = shell.invoke("main", "nope", "{}");
  auto b = shell.invoke("main", "later", "{}");
  EXPECT_EQ(a.get().error(), "unknown command");
  EXPECT_EQ(b.get().value(), "\"late\"");
  // The later command returned before emit_all, so one event is expected from two calls.
  EXPECT_EQ(shell.events(), (std::vector<EmittedEvent>{{"seen", "{\"cmd\":\"nope\"}"}}));

  auto main = (*app)->window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ((*app)->window("share-frame"), nullptr);
  // This sets the state from outside, as a user would, so it is absent from the requests compared
  // below; restore() is listed.
  shell.set_minimized("main", true);
  EXPECT_TRUE(main->is_minimized());
  EXPECT_TRUE(main->restore().ok());
  EXPECT_FALSE(main->is_minimized());
  EXPECT_TRUE(main->set_zoom(1.15).ok());
  EXPECT_TRUE(main->set_decorations(false).ok());
  EXPECT_FALSE(main->native_handle().has_value());
  EXPECT_EQ(shell.window_requests(),
            (std::vector<std::string>{"main restore", "main zoom 1.15", "main decorations off"}));
  (*app)->exit(0);
  loop.join();
  // After the loop: posted work is dropped and pending calls break.
  auto late = shell.invoke("main", "nope", "{}");
  EXPECT_THROW((void)late.get(), std::future_error);
}

TEST(HeadlessShellTest, ContentProtectionSwitchesAtRunTime) {
  HeadlessShell shell;
  auto app = shell.build(two_windows(), {});
  ASSERT_TRUE(app.ok());
  auto main = (*app)->window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_FALSE(main->content_protected());
  EXPECT_TRUE(main->set_content_protected(true).ok());
  EXPECT_TRUE(main->content_protected());
  EXPECT_TRUE(shell.window_view("main")->spec.content_protected);
  // Requests are refused by kind: protect covers switching on and off alike, until an empty list
  // lifts it.
  shell.fail_requests({"protect"});
  EXPECT_EQ(main->set_content_protected(false).error(), "refused");
  EXPECT_TRUE(main->content_protected()) << "a refused switch changes nothing";
  shell.fail_requests({});
  EXPECT_TRUE(main->set_content_protected(false).ok());
  EXPECT_FALSE(main->content_protected());
  // A refused request is recorded too, which is why off appears twice.
  EXPECT_EQ(shell.window_requests(),
            (std::vector<std::string>{"main protect on", "main protect off", "main protect off"}));
}

}  // namespace
}  // namespace hv::platform
