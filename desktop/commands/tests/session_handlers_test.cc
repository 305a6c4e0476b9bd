// The session commands through the dispatcher: the lobby list against the
// service double, leaving a real session in a room of the relay double, and
// stopping a screen capture.
#include "desktop/commands/src/session_handlers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>

#include "desktop/commands/src/service_handlers.h"
#include "desktop/session/session.h"
#include "desktop/shell/device_token.h"
#include "desktop/video/screen_capture.h"
#include "testing/bridge/bridge_fixture.h"
#include "testing/notifier.h"
#include "testing/session/room_net.h"
#include "testing/video/scripted_capture.h"

namespace hv::commands {
namespace {

using namespace std::chrono_literals;
using hv::testing::BridgeFixture;
using nlohmann::json;

using hv::testing::answer_text;

// Joins the bridge, with its App and service double, to a relay double that a real session
// connects to. join_room() puts such a session into App, call() runs a command as the "main"
// window, and relay_got() searches what has reached the relay.
class SessionHandlersTest : public ::testing::Test {
 protected:
  SessionHandlersTest() { add_service_handlers(f_.dispatcher()); }
  ~SessionHandlersTest() override {
    // App lets go first, then each session is told to stop before the first wait, so that several
    // could wind down side by side. The waits belong in this body: the state callback uses mu_,
    // status_ and states_, which are destroyed before sessions_.
    f_.app().session.set(nullptr);
    for (auto& s : sessions_) session::session_stop(*s);
    for (auto& s : sessions_) EXPECT_TRUE(session::session_wait_finished(*s, 10s));
  }
  std::string call(const char* name) { return answer_text(f_.invoke("main", name)); }

  // A live session in the relay double's room, held by App.
  void join_room() {
    auto s = session::session_start(net_.runtime, net_.relay_runtime, {.cid = "me", .daw_receive = false},
                                    net_.tickets, nullptr, nullptr, [this](const session::UiState& state) {
                                      {
                                        // The lock ends before notify(), because the waiter it
                                        // wakes takes mu_ in its own predicate.
                                        std::lock_guard lock(mu_);
                                        status_ = state.status;
                                      }
                                      states_.notify();
                                    });
    ASSERT_TRUE(s.ok());
    // This second reference lets the destructor stop and await the session after leave or signout
    // has emptied App.
    sessions_.push_back(*s);
    f_.app().session.set(*s);
    f_.app().current_session.set(shell::CurrentSession{"abcdefghijklmnopqrstuv", "Jam"});
    // Waits for "live", so that the command under test meets a joined session and not one still
    // connecting.
    ASSERT_TRUE(states_.wait([&] {
      std::lock_guard lock(mu_);
      return status_ == "live";
    }));
  }
  bool relay_got(std::string_view t) {
    for (const std::string& text : net_.relay.connection(0).texts) {
      // With exceptions off, text that is not JSON parses to a discarded value, which is_object()
      // turns away, and the scan goes on.
      const json m = json::parse(text, nullptr, false);
      if (m.is_object() && m.value("t", "") == t) return true;
    }
    return false;
  }

  BridgeFixture f_;
  hv::testing::RoomNet net_;
  std::vector<std::shared_ptr<session::Session>> sessions_;
  std::mutex mu_;
  std::string status_;
  hv::testing::Notifier states_;
};

TEST_F(SessionHandlersTest, ListsSessionsAndForgetsARefusedToken) {
  EXPECT_EQ(call("list_sessions"), "error: signed_out");
  EXPECT_EQ(f_.service().requests().size(), 0u);

  f_.sign_in();
  const json list = json::parse(call("list_sessions"));
  EXPECT_EQ(list["user"]["handle"], "ada");
  ASSERT_EQ(list["sessions"].size(), 1u);
  EXPECT_EQ(list["sessions"][0]["sid"], "abcdefghijklmnopqrstuv");
  EXPECT_EQ(list["invites"], json::array());
  EXPECT_EQ(f_.service().requests().back().headers.at("authorization"), "Bearer device-token-1");

  f_.service().reply("GET", "/session/api/sessions", {401, "{}"});
  EXPECT_EQ(call("list_sessions"), "error: signed_out");
  EXPECT_FALSE(f_.app().device_token.get());
  EXPECT_FALSE(shell::device_token_load(f_.credentials()));
  // The refused token is gone by now, so an unchanged count shows that the next answer came
  // without asking the service.
  const size_t asked = f_.service().requests().size();
  EXPECT_EQ(call("list_sessions"), "error: signed_out");
  EXPECT_EQ(f_.service().requests().size(), asked);

  f_.sign_in();
  // Unlike the 401 above, a 500 keeps the token, and the error names the service and the status.
  f_.service().reply("GET", "/session/api/sessions", {500, "{}"});
  EXPECT_EQ(call("list_sessions"), std::string("error: ") + hv::testing::kBridgeTestDomain + " answered 500");
  EXPECT_TRUE(f_.app().device_token.get());
}

TEST_F(SessionHandlersTest, LeaveTellsTheRelayAndEmptiesApp) {
  join_room();
  EXPECT_EQ(call("leave"), "null");
  // The message travels over the session's connection, so the test waits for it instead of looking
  // once.
  ASSERT_TRUE(net_.relay.wait_until([&] { return relay_got("leave"); }));
  EXPECT_FALSE(f_.app().session.get());
  EXPECT_FALSE(f_.app().current_session.get());
  // Leaving again with App already emptied still succeeds.
  EXPECT_EQ(call("leave"), "null");
}

TEST_F(SessionHandlersTest, SignOutInsideASessionLeavesItFirst) {
  f_.sign_in();
  join_room();
  EXPECT_EQ(call("signout"), "null");
  ASSERT_TRUE(net_.relay.wait_until([&] { return relay_got("leave"); }));
  EXPECT_FALSE(f_.app().session.get());
  EXPECT_EQ(f_.service().request_count("/session/api/signout"), 1u);
  // No final diagnostics go up for a sign-out.
  EXPECT_EQ(f_.service().request_count("/session/api/diag"), 0u);
  EXPECT_FALSE(f_.app().device_token.get());
}

TEST_F(SessionHandlersTest, StopShareOutsideASessionStopsTheCapture) {
  hv::testing::ScriptedCapture scripted;
  auto capture = scripted.start();
  ASSERT_TRUE(capture);
  // App takes over the capture; the test keeps `scripted` to watch it end.
  f_.app().screen_capture.set(std::shared_ptr<video::ScreenCapture>(std::move(*capture)));
  // The command fails for want of a session, yet it must still take the capture out of App and end
  // it.
  EXPECT_EQ(call("stop_share"), "error: not in a session");
  EXPECT_FALSE(f_.app().screen_capture.get());
  EXPECT_TRUE(scripted.consumer_gone()) << "the capture thread has ended and let its consumer go";
}

}  // namespace
}  // namespace hv::commands
