// Two real sessions through the relay doubles over loopback: the WebSocket
// double for the room and its QUIC side on the same port for the datagrams.
// Connection 0 ("cid-0") is member 101, connection 1 member 102.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "desktop/relay/relay.h"
#include "desktop/relay/relay_runtime.h"
#include "desktop/session/session.h"
#include "testing/relay/quic_relay_double.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/relay_test_net.h"
#include "testing/relay/scripted_ticket_source.h"
#include "testing/relay/test_ca.h"

namespace hv::session {

inline constexpr uint32_t kHostId = 101;
inline constexpr uint32_t kViewerId = 102;

// Link timings short enough for the QUIC path to come up within a test.
inline relay::RelayTimings quick_quic_timings() {
  using namespace std::chrono_literals;
  relay::RelayTimings t;
  t.tick = 100ms;
  t.quic.handshake = 2000ms;
  t.quic.hello = 1000ms;
  return t;
}

class QuicTwoSessionsTest : public ::testing::Test {
 protected:
  explicit QuicTwoSessionsTest(std::chrono::milliseconds idle_every = std::chrono::milliseconds(500))
      : relay_(ca_),
        quic_(ca_, testing::QuicRelayDoubleOptions{.port = relay_.port(),
                                                   .idle_every = idle_every,
                                                   .member_id = [](const std::string& cid) {
                                                     return cid == "cid-0" ? kHostId : kViewerId;
                                                   }}),
        relay_runtime_(SystemClock::instance(), SystemRandom::instance(),
                       testing::relay_test_net(relay_.port(), ca_.ca_pem()), quick_quic_timings()),
        runtime_(SystemClock::instance()),
        tickets_(std::make_shared<testing::ScriptedTicketSource>(relay::RelayTicket{testing::test_relay_url(), "tok"})) {
    tickets_->set_quic_address(std::string(testing::kTestRelayHost) + ":443");
  }

  // Both sessions end before the derived fixture's members (drop rules,
  // sinks) go away.
  void TearDown() override {
    using namespace std::chrono_literals;
    for (auto* s : {&host_, &viewer_}) {
      if (!*s) continue;
      session_stop(**s);
      EXPECT_TRUE(session_wait_finished(**s, 10s));
    }
  }

  // Starts the session of connection `conn`, welcomed with `role`; null when
  // it cannot start.
  std::shared_ptr<Session> start(size_t conn, const std::string& role, video::EncoderFactory encoders = nullptr) {
    relay_.set_welcome(R"({"t":"welcome","peer":$ME,"role":")" + role + R"(","host":101})");
    auto r = session_start(runtime_, relay_runtime_, JoinConfig{.cid = "cid-" + std::to_string(conn)}, tickets_,
                           nullptr, std::move(encoders), [](const UiState&) {});
    EXPECT_TRUE(r) << r.error();
    return r ? *r : nullptr;
  }

  testing::TestCa ca_;
  testing::RelayDouble relay_;
  testing::QuicRelayDouble quic_;
  relay::RelayRuntime relay_runtime_;
  ThreadedSessionRuntime runtime_;
  std::shared_ptr<testing::ScriptedTicketSource> tickets_;
  std::shared_ptr<Session> host_, viewer_;
};

}  // namespace hv::session
