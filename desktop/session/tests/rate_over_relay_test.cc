// A sharing host and a viewer through the relay doubles (WebSocket over
// loopback TLS and the QUIC side on the same port): the viewer's reception
// reports reach the host, and a lossy one makes the host step its rate
// down, pace the video queue and turn picture parity on.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "desktop/relay/relay.h"
#include "desktop/relay/relay_runtime.h"
#include "desktop/session/src/session_impl.h"
#include "testing/relay/quic_relay_double.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/relay_test_net.h"
#include "testing/relay/scripted_ticket_source.h"
#include "testing/relay/test_ca.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

relay::RelayTimings quick_timings() {
  relay::RelayTimings t;
  t.tick = 100ms;
  t.quic.handshake = 2000ms;
  t.quic.hello = 500ms;
  t.quic.watchdog_tick = 50ms;
  return t;
}

testing::QuicRelayDoubleOptions quic_options(uint16_t port) {
  testing::QuicRelayDoubleOptions o;
  o.port = port;
  o.idle_every = 100ms;
  return o;
}

// Polls figures that the sessions' own threads write.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

class RateOverRelayTest : public ::testing::Test {
 protected:
  RateOverRelayTest()
      : relay_(ca_),
        quic_(ca_, quic_options(relay_.port())),
        net_(relay_.port(), ca_.ca_pem()),
        relay_runtime_(SystemClock::instance(), SystemRandom::instance(), quick_timings()),
        runtime_(SystemClock::instance()),
        tickets_(std::make_shared<testing::ScriptedTicketSource>(relay::RelayTicket{testing::test_relay_url(), "tok"})) {
    tickets_->set_quic_address(std::string("relay1.hv.test:443"));
  }

  ~RateOverRelayTest() override {
    for (auto& s : {host_, viewer_}) {
      if (!s) continue;
      session_stop(*s);
      EXPECT_TRUE(session_wait_finished(*s, 10s));
    }
  }

  std::shared_ptr<Session> join(const std::string& welcome, size_t conn) {
    relay_.set_welcome(welcome);
    auto r = session_start(runtime_, relay_runtime_, JoinConfig{.cid = "cid-" + std::to_string(conn)}, tickets_,
                           nullptr, nullptr, nullptr);
    EXPECT_TRUE(r) << r.error();
    if (!r) return nullptr;
    EXPECT_TRUE(eventually([&] { return session_snapshot(**r).status == "live"; }));
    return *r;
  }

  // The newest "rx_stats" the relay received on connection `conn`.
  std::optional<json> last_rx_stats(size_t conn) {
    std::optional<json> found;
    for (const auto& text : relay_.connection(conn).texts) {
      auto j = json::parse(text, nullptr, false);
      if (j.is_object() && j.value("t", "") == "rx_stats") found = j;
    }
    return found;
  }

  static bool path_up(Session& s) { return s.link.state->quic->path_up.load(); }
  static uint32_t rate_of(Session& s) {
    MutexLock lock(s.video_rate.mu);
    return s.video_rate.rc.rate;
  }

  testing::TestCa ca_;
  testing::RelayDouble relay_;
  testing::QuicRelayDouble quic_;
  testing::ScopedRelayNet net_;
  relay::RelayRuntime relay_runtime_;
  ThreadedSessionRuntime runtime_;
  std::shared_ptr<testing::ScriptedTicketSource> tickets_;
  std::shared_ptr<Session> host_, viewer_;
};

TEST_F(RateOverRelayTest, LossyViewerReportStepsTheRateDownAndTurnsParityOn) {
  quic_.set_report(0xFFFF, 40, 0xFFFF);  // the worst listener loses 4 %
  host_ = join(R"({"t":"welcome","peer":101,"role":"owner","host":101})", 0);
  viewer_ = join(R"({"t":"welcome","peer":102,"role":"musician","host":101})", 1);
  ASSERT_TRUE(host_ && viewer_);
  const json peers = {{"t", "peers"},
                      {"peers", json::array({{{"peer", 101}, {"uid", 1}, {"name", "Hana"}, {"role", "owner"}},
                                             {{"peer", 102}, {"uid", 2}, {"name", "Milo"}, {"role", "musician"}}})}};
  relay_.send_text(0, peers.dump());
  relay_.send_text(1, peers.dump());
  relay_.send_text(1, json({{"t", "screen"}, {"on", true}, {"w", 1920}, {"h", 1080}}).dump());
  host_->fec_on = true;
  {
    RoomLock lock(*host_);
    host_->room.ui.sharing = true;
    host_->room.ui.screen_w = 1920;
    host_->room.ui.screen_h = 1080;
  }
  ASSERT_TRUE(eventually([&] { return path_up(*host_) && host_->link.state->quic->room_loss_pm.load() == 40; }));

  // The viewer reports its reception every 500 ms; the relay hands it to the
  // sharer with the sender's member id, here with losses the path had.
  ASSERT_TRUE(relay_.wait_until([&] { return last_rx_stats(1).has_value(); }));
  json report = *last_rx_stats(1);
  EXPECT_EQ(report["needW"], 0);
  EXPECT_EQ(report["rf"], 1);
  const uint32_t start_rate = rate_of(*host_);
  report["peer"] = 102;
  report["lost"] = 4;
  report["lateMs"] = 420;
  report["kbps"] = 900;
  report["fec"] = 1;
  relay_.send_text(0, report.dump());

  ASSERT_TRUE(eventually([&] { return session_parity_on(*host_); }));
  EXPECT_LT(rate_of(*host_), start_rate);
  EXPECT_EQ(rate_of(*host_), 630000u);  // 0.7 x the viewer's 900 kbit/s
  EXPECT_EQ(host_->link.state->pace_bps.load(), 1260000u);
  const FecState fec = host_->fec.snapshot();
  EXPECT_DOUBLE_EQ(fec.loss, 0.04);
  EXPECT_DOUBLE_EQ(fec.backoff, 0.5);
  EXPECT_TRUE(eventually([&] { return session_snapshot(*host_).quality.video_kbps_target == 630; }));
  EXPECT_EQ(session_snapshot(*host_).quality.path, "QUIC (UDP)");
}

}  // namespace
}  // namespace hv::session
