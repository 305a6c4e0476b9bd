// Two real sessions through the relay doubles over loopback: the WebSocket
// double for the room and its QUIC side on the same port for the datagrams.
// Connection 0 ("cid-0") is member 101, connection 1 member 102.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "desktop/relay/relay.h"
#include "desktop/relay/relay_runtime.h"
#include "desktop/session/session.h"
#include "testing/notifier.h"
#include "testing/relay/quic/quic_relay_double.h"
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

// Passes every log line on to standard error, keeps the messages and wakes
// the test's waits: the relay logs when a link's QUIC path comes up, the
// session each step of its video rate.
class WakingLogSink final : public LogSink {
 public:
  explicit WakingLogSink(std::shared_ptr<testing::Notifier> wake) : wake_(std::move(wake)) {}
  void write(const LogRecord& record) override {
    const std::string line = log_format_line(record) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    {
      std::lock_guard lock(mu_);
      messages_.emplace_back(record.message);
    }
    wake_->notify();
  }
  size_t num_messages() {
    std::lock_guard lock(mu_);
    return messages_.size();
  }
  // The first message from the `from`-th on that starts with `prefix`.
  std::optional<std::string> find(size_t from, std::string_view prefix) {
    std::lock_guard lock(mu_);
    for (size_t i = from; i < messages_.size(); ++i) {
      if (messages_[i].starts_with(prefix)) return messages_[i];
    }
    return std::nullopt;
  }

 private:
  std::shared_ptr<testing::Notifier> wake_;
  std::mutex mu_;
  std::vector<std::string> messages_;
};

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
    tickets_->set_quic_address(fmt::format("{}:443", testing::kTestRelayHost));
    log_set_sink(log_);
  }
  ~QuicTwoSessionsTest() override { log_set_sink(nullptr); }

  // Waits until `pred` holds, checking it again whenever a session publishes
  // its state or a line is logged: what the tests wait for changes with one
  // or the other.
  bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds bound = testing::kWaitBound) {
    return wake_->wait(pred, bound);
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
    auto r = session_start(runtime_, relay_runtime_, JoinConfig{.cid = "cid-" + std::to_string(conn), .daw_receive = false}, tickets_,
                           nullptr, std::move(encoders), [wake = wake_](const UiState&) { wake->notify(); });
    EXPECT_TRUE(r) << r.error();
    return r ? *r : nullptr;
  }

  std::shared_ptr<testing::Notifier> wake_ = std::make_shared<testing::Notifier>();
  std::shared_ptr<WakingLogSink> log_ = std::make_shared<WakingLogSink>(wake_);
  testing::TestCa ca_;
  testing::RelayDouble relay_;
  testing::QuicRelayDouble quic_;
  relay::RelayRuntime relay_runtime_;
  ThreadedSessionRuntime runtime_;
  std::shared_ptr<testing::ScriptedTicketSource> tickets_;
  std::shared_ptr<Session> host_, viewer_;
};

}  // namespace hv::session
