// Two sessions, a host and a member, through the relay double over loopback
// TLS: the test plays the relay's room logic, answering what each sends.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>

#include "desktop/relay/relay.h"
#include "desktop/session/session.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/relay_test_net.h"
#include "testing/relay/scripted_ticket_source.h"
#include "testing/relay/test_ca.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Collects one session's published states and waits for a wanted one.
class StateLog {
 public:
  StateCallback callback() {
    return [this](const UiState& s) {
      {
        std::lock_guard lock(mu_);
        last_ = s;
      }
      cv_.notify_all();
    };
  }
  bool wait(const std::function<bool(const UiState&)>& pred) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return pred(last_); });
  }
  UiState last() {
    std::lock_guard lock(mu_);
    return last_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  UiState last_;
};

struct Member {
  StateLog states;
  std::shared_ptr<Session> session;
};

class TwoSessionsTest : public ::testing::Test {
 protected:
  TwoSessionsTest()
      : relay_(ca_),
        net_(relay_.port(), ca_.ca_pem()),
        relay_runtime_(SystemClock::instance(), SystemRandom::instance()),
        runtime_(SystemClock::instance()),
        tickets_(std::make_shared<testing::ScriptedTicketSource>(relay::RelayTicket{testing::test_relay_url(), "tok"})) {}

  void join(Member& m, const std::string& welcome, size_t conn) {
    relay_.set_welcome(welcome);
    auto r = session_start(runtime_, relay_runtime_, JoinConfig{.cid = "cid-" + std::to_string(conn)}, tickets_,
                           nullptr, nullptr, m.states.callback());
    ASSERT_TRUE(r) << r.error();
    m.session = *r;
    const bool live = m.states.wait([](const UiState& s) { return s.status == "live"; });
    ASSERT_TRUE(live);
  }

  // Waits for connection `conn` to have sent a message of type `t`, then returns it.
  json expect_sent(size_t conn, const std::string& t) {
    json found;
    const bool ok = relay_.wait_until([&] {
      for (const auto& text : relay_.connection(conn).texts) {
        auto j = json::parse(text, nullptr, false);
        if (j.is_object() && j.value("t", "") == t) {
          found = j;
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(ok) << "no " << t << " from connection " << conn;
    return found;
  }

  void to_both(const json& m) {
    relay_.send_text(0, m.dump());
    relay_.send_text(1, m.dump());
  }

  json peers(bool hand) {
    return {{"t", "peers"},
            {"peers", json::array({{{"peer", 101}, {"uid", 1}, {"name", "Hana"}, {"role", "owner"}, {"talk", true}, {"conn", 1}},
                                   {{"peer", 102}, {"uid", 2}, {"name", "Milo"}, {"role", "musician"}, {"talk", true},
                                    {"hand", hand}, {"handPos", hand ? 1 : 0}, {"conn", 2}}})}};
  }

  testing::TestCa ca_;
  testing::RelayDouble relay_;
  testing::ScopedRelayNet net_;
  relay::RelayRuntime relay_runtime_;
  ThreadedSessionRuntime runtime_;
  std::shared_ptr<testing::ScriptedTicketSource> tickets_;
};

TEST_F(TwoSessionsTest, JoinHandsHostingControlAndLeave) {
  Member host, member;
  join(host, R"({"t":"welcome","peer":$ME,"role":"owner","host":101})", 0);
  join(member, R"({"t":"welcome","peer":$ME,"role":"musician","host":101})", 1);
  EXPECT_EQ(host.states.last().me, 101u);
  EXPECT_EQ(member.states.last().me, 102u);

  to_both(peers(false));
  to_both({{"t", "host"}, {"peer", 101}, {"name", "Hana"}});
  ASSERT_TRUE(host.states.wait([](const UiState& s) { return s.peers.size() == 2 && s.i_am_host; }));
  ASSERT_TRUE(member.states.wait([](const UiState& s) { return s.peers.size() == 2 && s.host_name == "Hana"; }));

  session_raise_hand(*member.session, true);
  EXPECT_EQ(expect_sent(1, "hand")["up"], true);
  to_both(peers(true));
  ASSERT_TRUE(host.states.wait([](const UiState& s) { return s.hands.size() == 1 && s.hands[0].peer == 102; }));
  ASSERT_TRUE(member.states.wait([](const UiState& s) { return s.my_hand; }));
  session_dismiss_hand(*host.session, 102);
  EXPECT_EQ(expect_sent(0, "hand_lower")["uid"], 2);
  to_both(peers(false));
  ASSERT_TRUE(member.states.wait([](const UiState& s) { return !s.my_hand; }));

  session_give_host(*host.session, 102);
  EXPECT_EQ(expect_sent(0, "host_give")["peer"], 102);
  to_both({{"t", "host"}, {"peer", 102}, {"name", "Milo"}});
  ASSERT_TRUE(member.states.wait([](const UiState& s) { return s.i_am_host; }));
  ASSERT_TRUE(host.states.wait([](const UiState& s) { return !s.i_am_host && s.host == 102; }));

  session_request_control(*host.session);
  expect_sent(0, "control_request");
  ASSERT_TRUE(host.states.wait([](const UiState& s) { return s.control_requested; }));
  relay_.send_text(1, R"({"t":"control_request","peer":101,"name":"Hana"})");
  ASSERT_TRUE(member.states.wait([](const UiState& s) { return s.control_requests.size() == 1; }));
  session_allow_control(*member.session, 101);
  EXPECT_EQ(expect_sent(1, "control_grant")["peer"], 101);
  to_both({{"t", "control"}, {"peer", 101}, {"name", "Hana"}});
  ASSERT_TRUE(host.states.wait([](const UiState& s) { return s.i_have_control && !s.control_requested; }));
  ASSERT_TRUE(member.states.wait([](const UiState& s) { return s.control_holder == 101; }));

  for (Member* m : {&host, &member}) {
    session_stop(*m->session);
    ASSERT_TRUE(m->states.wait([](const UiState& s) { return s.status == "stopped"; }));
    EXPECT_EQ(m->states.last().stop_reason, "You left the session");
    EXPECT_TRUE(session_wait_finished(*m->session, 10s));
  }
  expect_sent(0, "leave");
  expect_sent(1, "leave");
}

}  // namespace
}  // namespace hv::session
