/*
 * Drives leaving and quitting with a real threaded session that is joined to a relay double.
 * join() waits until the session is live and stores it in App, and quit_sequence finds that App
 * through the shell it was built with. Success shows in three places: the fields cleared in App,
 * the "leave" message the relay received and the captured log lines. The QuitFlags are shared by
 * all calls within a test, which is what lets racing quits agree on one run.
 */
#include "desktop/shell/quit.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <nlohmann/json.hpp>
#include <thread>

#include "desktop/relay/relay.h"
#include "desktop/session/session.h"
#include "desktop/shell/tests/shell_fixture.h"
#include "platform/webview/headless_shell.h"
#include "testing/log_capture.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/relay_test_net.h"
#include "testing/relay/scripted_ticket_source.h"
#include "testing/relay/test_ca.h"

namespace hv::shell {
namespace {

using namespace std::chrono_literals;

// Waits for the published states of one session.
class States {
 public:
  // The callback keeps `this`, so the object must outlive the session that publishes to it. The
  // lock is there because states may arrive on the session's threads while the test waits.
  session::StateCallback callback() {
    return [this](const session::UiState& s) {
      std::lock_guard lock(mu_);
      statuses_.push_back(s.status);
      cv_.notify_all();
    };
  }
  // Searches every status seen so far, not just the newest, so one that came and went before the
  // call still counts. Gives false after 10 seconds.
  bool wait_for(const std::string& status) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return std::find(statuses_.begin(), statuses_.end(), status) != statuses_.end(); });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> statuses_;
};

class QuitTest : public ::testing::Test {
 protected:
  QuitTest()
      : relay_(ca_),
        relay_runtime_(SystemClock::instance(), SystemRandom::instance(),
                       hv::testing::relay_test_net(relay_.port(), ca_.ca_pem())),
        runtime_(SystemClock::instance()) {
    // Replaces the pauses of the quit sequence with nothing, so the tests don't sit them out.
    flags_.sleep = [](std::chrono::steady_clock::duration) {};
    log_set_sink(log_);
  }
  // The sink is global; left in place, it would go on collecting the lines of later tests.
  ~QuitTest() override { log_set_sink(nullptr); }

  void SetUp() override {
    platform::ShellHooks hooks;
    // Hands App to the shell, which is how quit_sequence gets from a shell to its App; the last
    // test leaves this out.
    hooks.manage(t_.app);
    auto app = shell_.build({.windows = {platform::WindowConfig{.label = "main"}}}, std::move(hooks));
    ASSERT_TRUE(app.ok());
    shell_app_ = *app;
    t_.app->set_handle(shell_app_);
  }

  // Joins a session through the relay doubles and puts it into App as the join does.
  std::shared_ptr<session::Session> join() {
    auto tickets = std::make_shared<hv::testing::ScriptedTicketSource>(relay::RelayTicket{hv::testing::test_relay_url(), "tok"});
    auto r = session::session_start(runtime_, relay_runtime_, session::JoinConfig{.cid = "cid-1", .daw_receive = false}, tickets, nullptr,
                                    nullptr, states_.callback());
    EXPECT_TRUE(r.ok());
    if (!r) return nullptr;
    EXPECT_TRUE(states_.wait_for("live"));
    t_.app->session.set(*r);
    t_.app->current_session.set(CurrentSession{"AAAAAAAAAAAAAAAAAAAAAA", "Jam"});
    t_.app->auto_allow.set({{7, true}});
    return *r;
  }

  bool relay_heard_leave() {
    // Polls because the message arrives some time after the leave call. Texts that don't parse
    // come back as discarded values instead of throwing, and are passed over like any other
    // non-object.
    return relay_.wait_until([&] {
      if (relay_.connection_count() == 0) return false;
      for (const auto& text : relay_.connection(0).texts) {
        auto j = nlohmann::json::parse(text, nullptr, false);
        if (j.is_object() && j.value("t", "") == "leave") return true;
      }
      return false;
    });
  }

  hv::testing::TestCa ca_;
  hv::testing::RelayDouble relay_;
  relay::RelayRuntime relay_runtime_;
  session::ThreadedSessionRuntime runtime_;
  States states_;
  testing::DataFolder folder_;
  testing::TestApp t_ = testing::make_test_app();
  platform::HeadlessShell shell_;
  std::shared_ptr<platform::ShellApp> shell_app_;
  // Declared before flags_, which keeps its address, and atomic because two threads quit at once.
  std::atomic<bool> door_{false};
  QuitFlags flags_{.door_open = &door_};
  std::shared_ptr<hv::testing::LogCapture> log_ = std::make_shared<hv::testing::LogCapture>();
};

TEST_F(QuitTest, LeaveStopsASessionJoinedThroughTheRelayDoubles) {
  std::shared_ptr<session::Session> s = join();
  ASSERT_NE(s, nullptr);
  // The context has to come from the leave itself, since App no longer has the session afterwards.
  // `s` keeps the session alive for the checks below.
  const std::optional<DiagContext> context = leave_current_session(*t_.app);
  ASSERT_TRUE(context);  // what the final diagnostics upload sends
  EXPECT_EQ(context->log, session::session_diag_log(*s));
  EXPECT_EQ(t_.app->session.get(), nullptr);
  EXPECT_EQ(t_.app->current_session.get(), std::nullopt);
  EXPECT_TRUE(t_.app->auto_allow.get().empty());
  auto not_in = app_session(*t_.app);
  ASSERT_FALSE(not_in.ok());
  EXPECT_EQ(not_in.error(), "not in a session");
  EXPECT_TRUE(relay_heard_leave());
  EXPECT_TRUE(states_.wait_for("stopped"));
  EXPECT_TRUE(session::session_wait_finished(*s, 10s));
  // Leaving again with nothing running changes nothing.
  t_.app->pending_deeplink.set("x");
  // No session is left, so the clearing of session fields must not touch a deeplink that came in
  // since.
  leave_current_session(*t_.app);
  EXPECT_EQ(t_.app->pending_deeplink.get(), "x");
}

TEST_F(QuitTest, QuitsOnceWhenRaced) {
  std::shared_ptr<session::Session> s = join();
  ASSERT_NE(s, nullptr);
  // Signs the user in; the door's log line expected below doesn't appear without a token, as
  // DoorOpenButSignedOutClosesNothing shows.
  t_.app->device_token.set(DeviceTokenRecord{"tok", "Ada", "ada"});
  door_ = true;
  std::thread a([&] { quit_sequence(*shell_app_, flags_); });
  std::thread b([&] { quit_sequence(*shell_app_, flags_); });
  a.join();
  b.join();
  // A third, late call on the same flags: the counts of 1 below cover it as well as the race.
  quit_sequence(*shell_app_, flags_);
  EXPECT_TRUE(flags_.quitting.load());
  EXPECT_FALSE(door_.load());
  EXPECT_EQ(log_->count("HalvernSession::door", "quitting: closed the open door"), 1u);
  EXPECT_EQ(log_->count("HalvernSession", "quitting: leaving the session first"), 1u);
  EXPECT_EQ(t_.app->session.get(), nullptr);
  EXPECT_TRUE(relay_heard_leave());
  EXPECT_TRUE(session::session_wait_finished(*s, 10s));
}

TEST_F(QuitTest, NothingToDoMeansNoLineNoWait) {
  quit_sequence(*shell_app_, flags_);
  for (const std::string& line : log_->lines()) EXPECT_EQ(line.find("quitting"), std::string::npos) << line;
}

TEST_F(QuitTest, DoorOpenButSignedOutClosesNothing) {
  door_ = true;
  quit_sequence(*shell_app_, flags_);
  // The flag goes down even though no close is logged: clearing it doesn't depend on being signed
  // in.
  EXPECT_FALSE(door_.load());
  EXPECT_EQ(log_->count("HalvernSession::door", "quitting: closed the open door"), 0u);
}

TEST_F(QuitTest, AShellWithoutTheAppDoesNothing) {
  platform::HeadlessShell bare;
  auto app = bare.build({}, {});
  ASSERT_TRUE(app.ok());
  door_ = true;
  quit_sequence(**app, flags_);
  // With no App to find, the sequence must return before it touches the door flag.
  EXPECT_TRUE(door_.load());
}

}  // namespace
}  // namespace hv::shell
