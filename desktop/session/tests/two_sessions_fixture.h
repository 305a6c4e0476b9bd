// Two sessions, a host and a member, through the relay double over loopback
// TLS: the test plays the relay's room logic, answering what each sends.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "desktop/records/media_header.h"
#include "desktop/relay/relay.h"
#include "desktop/session/remote_control.h"
#include "desktop/session/session.h"
#include "desktop/session/share.h"
#include "desktop/session/src/session_impl.h"
#include "desktop/session/tests/state_log.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/relay_test_net.h"
#include "testing/relay/scripted_ticket_source.h"
#include "testing/relay/test_ca.h"

namespace hv::session {

struct Member {
  StateLog states;
  std::shared_ptr<Session> session;
};

class TwoSessionsTest : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  TwoSessionsTest()
      : relay_(ca_),
        relay_runtime_(SystemClock::instance(), SystemRandom::instance(), testing::relay_test_net(relay_.port(), ca_.ca_pem())),
        runtime_(SystemClock::instance()),
        tickets_(std::make_shared<testing::ScriptedTicketSource>(relay::RelayTicket{testing::test_relay_url(), "tok"})) {}

  void join(Member& m, const std::string& welcome, size_t conn) {
    relay_.set_welcome(welcome);
    auto r = session_start(runtime_, relay_runtime_, JoinConfig{.cid = "cid-" + std::to_string(conn), .daw_receive = false}, tickets_,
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
  relay::RelayRuntime relay_runtime_;
  ThreadedSessionRuntime runtime_;
  std::shared_ptr<testing::ScriptedTicketSource> tickets_;
};

// Two sessions where the member views the host's share and takes control.
class RemoteControlTwoSessionsBase : public TwoSessionsTest {
 protected:
  // Texts of type `t` that connection `conn` has sent.
  size_t num_sent(size_t conn, const std::string& t) {
    size_t n = 0;
    for (const auto& text : relay_.connection(conn).texts) {
      auto j = json::parse(text, nullptr, false);
      if (j.is_object() && j.value("t", "") == t) ++n;
    }
    return n;
  }
  void wait_sent(size_t conn, const std::string& t, size_t n) {
    EXPECT_TRUE(relay_.wait_until([&] { return num_sent(conn, t) >= n; })) << "no " << t << " #" << n;
  }

  // Both join, the host (replaying input with `injector`) shares, and the
  // viewer has shown a picture of the share.
  void join_and_share(Member& host, Member& viewer, std::shared_ptr<video::InputInjector> injector) {
    join(host, R"({"t":"welcome","peer":$ME,"role":"owner","host":101})", 0);
    join(viewer, R"({"t":"welcome","peer":$ME,"role":"musician","host":101})", 1);
    {
      RoomLock lock(*host.session);
      host.session->room.injector = std::move(injector);
    }
    to_both(peers(false));
    to_both({{"t", "host"}, {"peer", 101}, {"name", "Hana"}});
    ASSERT_TRUE(host.states.wait([](const UiState& s) { return s.peers.size() == 2 && s.i_am_host; }));
    share(host, viewer);
  }

  // The host shares; the viewer has shown a picture of this share.
  void share(Member& host, Member& viewer) {
    session_start_share(*host.session, "Screen", 1280, 720, std::nullopt);
    uint16_t generation = 0;
    {
      RoomLock lock(*host.session);
      generation = host.session->room.input_guard.generation;
    }
    ASSERT_NE(generation, 0);
    RoomLock lock(*viewer.session);
    viewer.session->room.shown_generation = generation;
  }

  // The viewer asks, the host grants, the relay names the viewer holder.
  void grant(Member& host, Member& viewer) {
    const size_t asked = num_sent(1, "control_request"), granted = num_sent(0, "control_grant");
    session_request_control(*viewer.session);
    wait_sent(1, "control_request", asked + 1);
    relay_.send_text(0, R"({"t":"control_request","peer":102,"name":"Milo"})");
    ASSERT_TRUE(host.states.wait([](const UiState& s) { return s.control_requests.size() == 1; }));
    session_allow_control(*host.session, 102);
    wait_sent(0, "control_grant", granted + 1);
    to_both({{"t", "control"}, {"peer", 102}, {"name", "Milo"}});
    ASSERT_TRUE(viewer.states.wait([](const UiState& s) { return s.i_have_control; }));
    ASSERT_TRUE(host.states.wait([](const UiState& s) { return s.control_holder == 102; }));
  }

  // Input messages (batch and pointer) the viewer has sent through the relay.
  size_t num_input_sent() {
    size_t n = 0;
    for (const Bytes& m : relay_.connection(1).binaries) {
      if (m.size() > 2 && (m[2] == uint8_t(records::MediaKind::kInput) || m[2] == uint8_t(records::MediaKind::kPointer))) {
        ++n;
      }
    }
    return n;
  }
  // Sends one list from the viewer and waits until the relay has passed on
  // its `num_messages` input messages, so that lists reach the host in order.
  void send(Member& viewer, std::vector<records::InputEvent> events, size_t num_messages = 1) {
    session_send_input(*viewer.session, events);
    input_sent_ += num_messages;
    ASSERT_TRUE(relay_.wait_until([&] { return num_input_sent() >= input_sent_; }));
  }

  // The relay tells both that nobody holds control any more.
  void end_control(Member& host, Member& viewer, const std::string& reason) {
    to_both({{"t", "control"}, {"peer", 0}, {"reason", reason}});
    ASSERT_TRUE(host.states.wait([](const UiState& s) { return s.control_holder == 0; }));
    ASSERT_TRUE(viewer.states.wait([](const UiState& s) { return !s.i_have_control; }));
  }

  size_t input_sent_ = 0;
};

}  // namespace hv::session
