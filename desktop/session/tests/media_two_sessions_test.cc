// A host's screen pictures reaching a viewer through the relay doubles over
// loopback: the WebSocket double for the room, its QUIC side for the
// datagrams, which drops chosen fragments to show parity and NACK repair and
// the key picture request after a gap that cannot be repaired.
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "base/media_clock.h"
#include "desktop/records/feedback.h"
#include "desktop/relay/relay.h"
#include "desktop/session/media/screen_picture_send.h"
#include "desktop/session/src/session_impl.h"
#include "desktop/session/tests/quic_two_sessions.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;

class SharedSink final : public FrameSink {
 public:
  explicit SharedSink(std::shared_ptr<testing::Notifier> shown) : shown_(std::move(shown)) {}
  void picture(ReceivedPicture p) override {
    {
      std::lock_guard lock(mu_);
      pictures_.push_back(std::move(p.picture));
    }
    shown_->notify();
  }
  void camera(uint32_t, records::CompletedPicture) override {}
  void tiles(ByteSpan) override {}
  void stream_ended(PictureStream) override {}
  std::vector<records::CompletedPicture> pictures() {
    std::lock_guard lock(mu_);
    return pictures_;
  }

 private:
  std::shared_ptr<testing::Notifier> shown_;
  std::mutex mu_;
  std::vector<records::CompletedPicture> pictures_;
};

// The host's picture send over its own session's link.
class LinkHooks final : public PictureSendHooks {
 public:
  explicit LinkHooks(Session& s) : s_(s) {}
  void record_picture(ByteSpan, bool, uint16_t, uint16_t) override {}
  std::optional<Bytes> damage_payload(uint32_t, bool) override { return std::nullopt; }
  std::optional<PendingClick> take_click(uint64_t) override { return std::nullopt; }
  uint16_t note_captured_size(uint32_t, uint32_t) override { return 1; }
  bool path_up() override { return s_.link.state->quic->path_up.load(); }
  void send_video(Bytes message) override { relay::relay_send(s_.link, relay::SendClass::kVideo, std::move(message)); }
  uint64_t now_us() override { return media_clock_us(); }

 private:
  Session& s_;
};

// Which screen fragments the relay loses; a fragment is told by its picture,
// kind and index, so a resent copy matches the original.
class LossPlan {
 public:
  void drop_once(uint32_t frame_id, uint16_t index) {
    std::lock_guard lock(mu_);
    once_.insert({frame_id, index});
  }
  void drop_picture(uint32_t frame_id) {
    std::lock_guard lock(mu_);
    pictures_.insert(frame_id);
  }
  // Loses every NACK, so that only parity can repair.
  void drop_nacks(bool drop) {
    std::lock_guard lock(mu_);
    nacks_ = drop;
  }
  bool drops(ByteSpan d) {
    if (d.size() > 20 && d[0] == records::kMediaMagic && d[2] == uint8_t(records::MediaKind::kFeedback) && d[20] == 1) {
      std::lock_guard lock(mu_);
      return nacks_;
    }
    if (d.size() < 36 || d[0] != records::kMediaMagic || d[2] != uint8_t(records::MediaKind::kScreenVideo)) {
      return d.size() >= 36 && d[0] == records::kMediaMagic && d[2] == uint8_t(records::MediaKind::kParity) &&
             dropped_picture(frame_of(d));
    }
    const uint32_t frame_id = frame_of(d);
    const uint16_t index = uint16_t(d[24] | d[25] << 8);
    std::lock_guard lock(mu_);
    return pictures_.contains(frame_id) || once_.erase({frame_id, index}) == 1;
  }

 private:
  static uint32_t frame_of(ByteSpan d) { return uint32_t(d[20] | d[21] << 8 | d[22] << 16 | uint32_t(d[23]) << 24); }
  bool dropped_picture(uint32_t frame_id) {
    std::lock_guard lock(mu_);
    return pictures_.contains(frame_id);
  }
  std::mutex mu_;
  std::set<std::pair<uint32_t, uint16_t>> once_;
  std::set<uint32_t> pictures_;
  bool nacks_ = false;
};

class MediaTwoSessionsTest : public QuicTwoSessionsTest {
 protected:
  MediaTwoSessionsTest() {
    quic_.set_drop([this](ByteSpan d) { return loss_.drops(d); });
  }

  std::shared_ptr<Session> join(size_t conn) {
    std::shared_ptr<Session> s = start(conn, "owner");
    if (!s) return nullptr;
    EXPECT_TRUE(eventually([&] { return session_snapshot(*s).status == "live"; }));
    return s;
  }

  // Pictures of more than four fragments always get parity when asked to.
  void send(uint32_t frame_id, bool key, bool fec_on) {
    Bytes au = {0, 0, 0, 1, uint8_t(key ? 0x65 : 0x41)};
    au.resize(key ? 9000 : 6000, uint8_t(frame_id));
    ScreenPicture p;
    p.bytes = au;
    p.key = key;
    p.width = p.captured_width = 1280;
    p.height = p.captured_height = 720;
    p.frame_id = frame_id;
    p.capture_us = p.encode_start_us = media_clock_us();
    p.fec_on = fec_on;
    sender_->send(p);
    sent_[frame_id] = std::move(au);
  }

  bool shown_up_to(uint32_t frame_id) {
    return eventually([&] {
      const auto got = sink_->pictures();
      return !got.empty() && got.back().frame_id == frame_id;
    });
  }

  records::ReassemblerCounters viewer_counters() {
    RoomLock lock(*viewer_);
    return viewer_->room.media_reassembly.counters();
  }

  LossPlan loss_;
  std::shared_ptr<SharedSink> sink_ = std::make_shared<SharedSink>(wake_);
  std::unique_ptr<LinkHooks> hooks_;
  FecBook fec_;
  std::unique_ptr<ScreenPictureSender> sender_;
  std::map<uint32_t, Bytes> sent_;
};

TEST_F(MediaTwoSessionsTest, PicturesArriveInOrderRepairedByParityAndNackAndAGapAsksForAKeyPicture) {
  host_ = join(0);
  viewer_ = join(1);
  ASSERT_TRUE(host_ && viewer_);
  session_set_frame_sink(*viewer_, sink_);
  ASSERT_TRUE(eventually([&] {
    return host_->link.state->quic->path_up.load() && viewer_->link.state->quic->path_up.load() &&
           quic_.connection_count() == 2 && quic_.connection(0).accepted && quic_.connection(1).accepted;
  }));
  hooks_ = std::make_unique<LinkHooks>(*host_);
  sender_ = std::make_unique<ScreenPictureSender>(*hooks_, fec_);

  // Parity: a lost fragment of picture 2 is rebuilt without a round trip.
  loss_.drop_nacks(true);
  loss_.drop_once(2, 1);
  for (uint32_t id = 0; id < 5; ++id) send(id, id == 0, /*fec_on=*/true);
  ASSERT_TRUE(shown_up_to(4));
  EXPECT_EQ(host_->link.state->quic->resent.load(), 0u);
  loss_.drop_nacks(false);

  // NACK: without parity the viewer asks and the host's path resends.
  loss_.drop_once(7, 2);
  for (uint32_t id = 5; id < 10; ++id) send(id, false, /*fec_on=*/false);
  ASSERT_TRUE(shown_up_to(9));
  EXPECT_GE(viewer_counters().after_nack, 1u);
  EXPECT_GE(viewer_->link.state->quic->nack_tx.load(), 1u);
  EXPECT_GE(host_->link.state->quic->resent.load(), 1u);

  const auto got = sink_->pictures();
  ASSERT_EQ(got.size(), 10u);
  for (uint32_t id = 0; id < 10; ++id) {
    EXPECT_EQ(got[id].frame_id, id);
    EXPECT_EQ(got[id].data, sent_[id]) << id;
  }

  // A picture lost for good: the viewer gives it up and asks for a key picture.
  loss_.drop_picture(11);
  for (uint32_t id = 10; id < 13; ++id) send(id, false, /*fec_on=*/false);
  const Bytes kf_request = records::proto_encode_kf_request(kHostId);
  ASSERT_TRUE(quic_.wait_until([&] {
    const auto d = quic_.connection(1).datagrams;
    return std::count(d.begin(), d.end(), kf_request) >= 2;
  }));
  EXPECT_GE(viewer_->link.state->quic->key_tx.load(), 1u);
  send(13, true, /*fec_on=*/false);
  ASSERT_TRUE(shown_up_to(13));
  const auto after = sink_->pictures();
  EXPECT_EQ(after[after.size() - 2].frame_id, 10u);
}

}  // namespace
}  // namespace hv::session
