// A sharing host and a viewer through the relay doubles (WebSocket over
// loopback TLS and the QUIC side on the same port): the relay loses some of
// the host's pictures on the way, the viewer's reception reports carry the
// losses back, and the host steps its rate down, paces its video and
// protects its pictures with parity that reaches the viewer.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "desktop/records/media_header.h"
#include "desktop/session/share.h"
#include "desktop/session/src/session_impl.h"
#include "desktop/session/tests/quic_two_sessions.h"
#include "testing/video/fake_video_encoder.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The relay loses every fragment of the screen pictures it is told, parity included.
class PictureLoss {
 public:
  void lose(std::set<uint32_t> frame_ids) {
    std::lock_guard lock(mu_);
    lost_ = std::move(frame_ids);
  }
  bool drops(ByteSpan d) {
    if (d.size() < 36 || d[0] != records::kMediaMagic) return false;
    const auto kind = records::MediaKind(d[2]);
    if (kind != records::MediaKind::kScreenVideo && kind != records::MediaKind::kParity) return false;
    const uint32_t frame_id = uint32_t(d[20] | d[21] << 8 | d[22] << 16 | uint32_t(d[23]) << 24);
    std::lock_guard lock(mu_);
    return lost_.contains(frame_id);
  }

 private:
  std::mutex mu_;
  std::set<uint32_t> lost_;
};

class RateOverRelayTest : public QuicTwoSessionsTest {
 protected:
  RateOverRelayTest() : QuicTwoSessionsTest(100ms) {
    quic_.set_drop([this](ByteSpan d) { return loss_.drops(d); });
    MutexLock lock(encoder_->mu);
    encoder_->picture_len = 5000;  // five datagram fragments: enough for parity
  }

  std::shared_ptr<Session> join(size_t conn, const std::string& role) {
    video::EncoderFactory encoders = [this](uint32_t, float, uint8_t) { return testing::fake_encoder(encoder_); };
    std::shared_ptr<Session> s = start(conn, role, std::move(encoders));
    if (!s) return nullptr;
    EXPECT_TRUE(eventually([&] { return session_snapshot(*s).status == "live"; }));
    return s;
  }

  // Plays the capture's and the relay's part while waiting: feeds the host a
  // captured frame every 20 ms (the capture's clock) and hands the viewer's
  // new reception reports to the host with the viewer's member id, as the
  // relay does.
  bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout = testing::kWaitBound) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pred()) return true;
      if (host_ && viewer_) {
        session_push_screen_frame(*host_, Bytes(640 * 360 * 4, uint8_t(frames_++)), 640, 360, 640 * 4);
        forward_rx_stats();
      }
      std::this_thread::sleep_for(20ms);
    }
    return pred();
  }

  void forward_rx_stats() {
    const auto texts = relay_.connection(1).texts;
    for (; texts_seen_ < texts.size(); ++texts_seen_) {
      json j = json::parse(texts[texts_seen_], nullptr, false);
      if (!j.is_object() || j.value("t", "") != "rx_stats") continue;
      reports_.push_back(j);
      j["peer"] = kViewerId;
      relay_.send_text(0, j.dump());
    }
  }

  uint32_t host_rate() {
    MutexLock lock(host_->video_rate.mu);
    return host_->video_rate.rc.rate;
  }
  bool parity_reached_viewer() {
    RoomLock lock(*viewer_);
    return viewer_->room.report_room.parity_seen_at.has_value();
  }

  std::shared_ptr<testing::FakeEncoderState> encoder_ = std::make_shared<testing::FakeEncoderState>();
  PictureLoss loss_;
  size_t texts_seen_ = 0;
  uint8_t frames_ = 0;
  std::vector<json> reports_;
};

TEST_F(RateOverRelayTest, LostPicturesStepTheRateDownAndBringParity) {
  quic_.set_report(0xFFFF, 40, 0xFFFF);  // the worst listener loses 4 %
  host_ = join(0, "owner");
  viewer_ = join(1, "musician");
  ASSERT_TRUE(host_ && viewer_);
  const json peers = {{"t", "peers"},
                      {"peers", json::array({{{"peer", kHostId}, {"uid", 1}, {"name", "Hana"}, {"role", "owner"}},
                                             {{"peer", kViewerId}, {"uid", 2}, {"name", "Milo"}, {"role", "musician"}}})}};
  relay_.send_text(0, peers.dump());
  relay_.send_text(1, peers.dump());
  ASSERT_TRUE(eventually([&] {
    return host_->link.state->quic->path_up.load() && viewer_->link.state->quic->path_up.load() &&
           quic_.connection_count() == 2 && quic_.connection(0).accepted && quic_.connection(1).accepted;
  }));
  loss_.lose({3, 4, 5});
  const size_t logged_before = log_->num_messages();
  session_start_share(*host_, "Screen 1", 640, 360, std::nullopt);
  relay_.send_text(1, json({{"t", "screen"}, {"on", true}, {"w", 640}, {"h", 360}}).dump());

  // The viewer's reports reach the sharer: the losses step the rate down,
  // and the viewer's wish for parity turns it on. The rate ramps up while
  // nothing is lost, by how much depends on how fast the machine is: the step
  // down is measured from the rate it left, as the host logs it ("screen rate
  // down:viewer-lost 8400->300", in kbit/s).
  auto lossy_report = [&] {
    return std::find_if(reports_.begin(), reports_.end(), [](const json& r) { return r.value("lost", 0) > 0; });
  };
  std::optional<std::string> step;
  ASSERT_TRUE(wait_for([&] {
    step = log_->find(logged_before, "screen rate down:");
    return step && lossy_report() != reports_.end();
  }));
  const size_t arrow = step->find("->");
  ASSERT_NE(arrow, std::string::npos) << *step;
  const uint32_t kbps_before = static_cast<uint32_t>(std::stoul(step->substr(step->rfind(' ', arrow) + 1)));
  const uint32_t rate = host_rate();
  EXPECT_EQ(host_->link.state->pace_bps.load(), std::max<uint64_t>(2 * uint64_t(rate), 1000000));
  // Each loss is reported once: the reports after it count from there.
  const size_t lossy = static_cast<size_t>(lossy_report() - reports_.begin());
  EXPECT_EQ(reports_[lossy]["fec"], 1);
  EXPECT_TRUE(wait_for([&] { return reports_.size() > lossy + 1 && reports_.back().value("lost", 0) == 0; }));

  ASSERT_TRUE(wait_for([&] { return session_parity_on(*host_) && parity_reached_viewer(); }));
  // The share's log shows its pictures leaving with parity, beside the path that carries them.
  EXPECT_TRUE(wait_for([&] { return log_->find(logged_before, "screen parity: on, media path: QUIC (UDP)").has_value(); }));
  EXPECT_GT(host_->fec.snapshot().parity_messages, 0u);
  EXPECT_DOUBLE_EQ(host_->fec.snapshot().loss, 0.04);
  EXPECT_TRUE(wait_for([&] { return session_snapshot(*host_).quality.video_kbps_target < kbps_before; }));
  EXPECT_EQ(session_snapshot(*host_).quality.path, "QUIC (UDP)");
}

}  // namespace
}  // namespace hv::session
