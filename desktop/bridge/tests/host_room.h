// One real session, the host of its room on the relay double, held in a
// bridge fixture's App: what the share bodies act on. The test reads what
// the session sent to the relay and waits for the states it published.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/random.h"
#include "desktop/relay/relay.h"
#include "desktop/session/session.h"
#include "testing/bridge/bridge_fixture.h"
#include "testing/notifier.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/relay_test_net.h"
#include "testing/relay/scripted_ticket_source.h"
#include "testing/relay/test_ca.h"

namespace hv::bridge {

// A room on the relay double with the run times its sessions start on.
struct RoomRelay {
  hv::testing::TestCa ca;
  hv::testing::RelayDouble relay{ca, [] {
                                   hv::testing::RelayDoubleOptions options;
                                   options.room = true;
                                   return options;
                                 }()};
  relay::RelayRuntime relay_runtime{SystemClock::instance(), SystemRandom::instance(),
                                    hv::testing::relay_test_net(relay.port(), ca.ca_pem()),
                                    hv::testing::relay_test_timings()};
  session::ThreadedSessionRuntime runtime{SystemClock::instance()};
  std::shared_ptr<hv::testing::ScriptedTicketSource> tickets =
      std::make_shared<hv::testing::ScriptedTicketSource>(relay::RelayTicket{hv::testing::test_relay_url(), "tok"});
};

class HostRoom {
 public:
  explicit HostRoom(hv::testing::BridgeFixture& f, video::EncoderFactory encoders = nullptr) : f_(f) {
    auto s = session::session_start(runtime_, relay_runtime_, {.cid = "host", .daw_receive = false}, tickets_,
                                    nullptr, std::move(encoders), [this](const session::UiState& state) {
                                      {
                                        std::lock_guard lock(mu_);
                                        last_ = state;
                                      }
                                      states_.notify();
                                    });
    EXPECT_TRUE(s.ok());
    if (!s) return;
    session_ = *s;
    f_.app().session.set(session_);
    EXPECT_TRUE(wait_state([](const session::UiState& u) { return u.status == "live" && u.i_am_host; }));
  }
  ~HostRoom() {
    f_.app().session.set(nullptr);
    if (!session_) return;
    session::session_stop(*session_);
    EXPECT_TRUE(session::session_wait_finished(*session_, std::chrono::seconds(10)));
  }

  bool wait_state(const std::function<bool(const session::UiState&)>& pred) {
    return states_.wait([&] {
      std::lock_guard lock(mu_);
      return pred(last_);
    });
  }
  // The control messages of type `t` the session sent, in order.
  std::vector<nlohmann::json> sent_of(std::string_view t) {
    std::vector<nlohmann::json> out;
    if (relay_.connection_count() == 0) return out;
    for (const std::string& text : relay_.connection(0).texts) {
      nlohmann::json m = nlohmann::json::parse(text, nullptr, false);
      if (m.is_object() && m.value("t", "") == t) out.push_back(std::move(m));
    }
    return out;
  }
  bool wait_sent(std::string_view t, size_t count) {
    return relay_.wait_until([&] { return sent_of(t).size() >= count; });
  }
  // Waits until the last message of type `t` the session sent is `want`.
  bool wait_until_sent_last(std::string_view t, const nlohmann::json& want) {
    return relay_.wait_until([&] {
      const std::vector<nlohmann::json> sent = sent_of(t);
      return !sent.empty() && sent.back() == want;
    });
  }
  session::Session& session() { return *session_; }
  hv::testing::RelayDouble& relay() { return relay_; }

 private:
  hv::testing::BridgeFixture& f_;
  RoomRelay net_;
  hv::testing::RelayDouble& relay_ = net_.relay;
  relay::RelayRuntime& relay_runtime_ = net_.relay_runtime;
  session::ThreadedSessionRuntime& runtime_ = net_.runtime;
  std::shared_ptr<hv::testing::ScriptedTicketSource>& tickets_ = net_.tickets;
  std::shared_ptr<session::Session> session_;
  std::mutex mu_;
  session::UiState last_;
  hv::testing::Notifier states_;
};

}  // namespace hv::bridge
