// The synchronous commands as the pages call them: a BridgeFixture holding
// every synchronous entry, and -- for the commands that act on a session --
// a room of the relay double with two real sessions, App holding the first
// (the host). The shell's control-request reaction runs on App's states.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/random.h"
#include "desktop/bridge/sync_commands.h"
#include "desktop/relay/relay.h"
#include "desktop/session/session.h"
#include "desktop/shell/state_reactions.h"
#include "testing/bridge/bridge_fixture.h"
#include "testing/notifier.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/relay_test_net.h"
#include "testing/relay/scripted_ticket_source.h"
#include "testing/relay/test_ca.h"

namespace hv::bridge {

// The answer as tables compare it: the JSON text, or "error: " and the text.
inline std::string answer_text(const platform::CommandReply& reply) {
  return reply ? *reply : "error: " + reply.error();
}

// One call of a table and its exact answer.
struct CallCase {
  const char* window;
  const char* name;
  std::string payload;
  std::string want;
};

// Calls each case through `fixture` and compares the answer.
inline void expect_answers(hv::testing::BridgeFixture& fixture, std::initializer_list<CallCase> cases) {
  for (const CallCase& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.name + " " + c.payload);
    EXPECT_EQ(answer_text(fixture.invoke(c.window, c.name, c.payload)), c.want);
  }
}

class SyncRoom : public ::testing::Test {
 protected:
  SyncRoom() { add_sync_commands(f_.dispatcher()); }
  ~SyncRoom() override {
    f_.app().session.set(nullptr);
    for (auto& s : sessions_) session::session_stop(*s);
    for (auto& s : sessions_) EXPECT_TRUE(session::session_wait_finished(*s, std::chrono::seconds(10)));
  }

  // The answer of `name` called from `window`.
  std::string call_from(std::string_view window, std::string_view name, std::string_view payload = "{}") {
    return answer_text(f_.invoke(window, name, payload));
  }
  std::string call(std::string_view name, std::string_view payload = "{}") { return call_from("main", name, payload); }

  // The host joins first (connection 0), the guest second; App holds the
  // host's session unless `app_holds_guest`.
  void start_room(bool app_holds_guest = false) {
    app_conn_ = app_holds_guest ? 1 : 0;
    for (const char* cid : {"host", "guest"}) {
      const bool in_app = sessions_.size() == app_conn_;
      auto s = session::session_start(runtime_, relay_runtime_, {.cid = cid, .daw_receive = false}, tickets_, nullptr,
                                      nullptr, [this, in_app](const session::UiState& state) {
                                        if (!in_app) return;
                                        if (auto shell = f_.app().handle())
                                          shell::sync_control_request(*shell, f_.app(), state);
                                        {
                                          std::lock_guard lock(mu_);
                                          last_ = state;
                                          ++num_states_;
                                        }
                                        states_.notify();
                                      });
      ASSERT_TRUE(s.ok());
      sessions_.push_back(*s);
      if (in_app) {
        f_.app().session.set(*s);
        f_.app().current_session.set(shell::CurrentSession{"abcdefghijklmnopqrstuv", "Jam"});
      }
      ASSERT_TRUE(relay_.wait_until([&] { return relay_.connection_count() == sessions_.size(); }));
    }
    ASSERT_TRUE(wait_state([](const session::UiState& s) { return s.status == "live" && s.peers.size() == 2; }));
    // What the session sent on going live (its voice state) reaches the relay
    // before a test takes its mark.
    (void)sent_since(0);
  }

  bool wait_state(const std::function<bool(const session::UiState&)>& pred) {
    return states_.wait([&] {
      std::lock_guard lock(mu_);
      return pred(last_);
    });
  }
  session::UiState last_state() {
    std::lock_guard lock(mu_);
    return last_;
  }
  size_t num_states() {
    std::lock_guard lock(mu_);
    return num_states_;
  }
  uint32_t guest_peer() {
    const session::UiState s = last_state();
    for (const session::Peer& p : s.peers)
      if (p.peer != s.me) return p.peer;
    return 0;
  }

  // How many texts App's session has sent so far.
  size_t mark() { return relay_.connection(app_conn_).texts.size(); }
  // The control messages App's session sent after `from`: a fence message sent
  // now ({"t":"hand","up":false}) proves that all before it arrived; it and
  // the session's own reports are left out.
  std::vector<nlohmann::json> sent_since(size_t from) {
    session::session_raise_hand(*sessions_[app_conn_], false);
    const nlohmann::json fence = {{"t", "hand"}, {"up", false}};
    std::vector<nlohmann::json> out;
    EXPECT_TRUE(relay_.wait_until([&] {
      out.clear();
      const auto texts = relay_.connection(app_conn_).texts;
      for (size_t i = from; i < texts.size(); ++i) {
        nlohmann::json m = nlohmann::json::parse(texts[i], nullptr, false);
        if (m == fence) return true;
        if (m.is_object() && !is_report(m.value("t", ""))) out.push_back(std::move(m));
      }
      return false;
    }));
    return out;
  }
  static bool is_report(std::string_view t) { return t == "rx_stats" || t == "stats" || t == "ping"; }

  hv::testing::BridgeFixture f_;
  hv::testing::TestCa ca_;
  hv::testing::RelayDouble relay_{ca_, [] {
                                    hv::testing::RelayDoubleOptions options;
                                    options.room = true;
                                    return options;
                                  }()};
  relay::RelayRuntime relay_runtime_{SystemClock::instance(), SystemRandom::instance(),
                                     hv::testing::relay_test_net(relay_.port(), ca_.ca_pem()),
                                     hv::testing::relay_test_timings()};
  session::ThreadedSessionRuntime runtime_{SystemClock::instance()};
  std::shared_ptr<hv::testing::ScriptedTicketSource> tickets_ =
      std::make_shared<hv::testing::ScriptedTicketSource>(relay::RelayTicket{hv::testing::test_relay_url(), "tok"});
  std::vector<std::shared_ptr<session::Session>> sessions_;
  size_t app_conn_ = 0;
  std::mutex mu_;
  session::UiState last_;
  size_t num_states_ = 0;
  hv::testing::Notifier states_;
};

}  // namespace hv::bridge
