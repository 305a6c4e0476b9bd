#include <gtest/gtest.h>

#include "desktop/records/feedback.h"
#include "desktop/relay/quic_path.h"
#include "desktop/relay/src/quic_run.h"
#include "testing/hex.h"

namespace hv::relay {
namespace {

using hv::testing::from_hex;
using Kind = HelloVerdict::Kind;

TEST(QuicHelloTest, LineHasSortedCompactMembersAndLineFeed) {
  EXPECT_EQ(quic_hello_line("t\"k", "c1"), "{\"cid\":\"c1\",\"token\":\"t\\\"k\",\"v\":1}\n");
}

TEST(QuicHelloTest, JudgesReplies) {
  const struct {
    const char* name;
    const char* reply;
    HelloVerdict want;
  } kCases[] = {
      {"ok", "{\"ok\":true}\n", {Kind::kOk, ""}},
      {"ok with bytes after the line", "{\"ok\":true}\nmore junk", {Kind::kOk, ""}},
      {"ok without a line feed", "{\"ok\":true}", {Kind::kOk, ""}},
      {"ok as a string", "{\"ok\":\"true\"}\n", {Kind::kFailed, "relay said 0"}},
      {"forbidden", "{\"ok\":false,\"code\":403}\n", {Kind::kRefused, "relay said 403"}},
      {"unauthorised", "{\"ok\":false,\"code\":401}\n", {Kind::kRefused, "relay said 401"}},
      {"gone", "{\"ok\":false,\"code\":410}\n", {Kind::kRefused, "relay said 410"}},
      {"server error", "{\"ok\":false,\"code\":500}\n", {Kind::kFailed, "relay said 500"}},
      {"negative code", "{\"ok\":false,\"code\":-403}\n", {Kind::kFailed, "relay said 0"}},
      {"fractional code", "{\"ok\":false,\"code\":403.5}\n", {Kind::kFailed, "relay said 0"}},
      {"not an object", "[true]\n", {Kind::kFailed, "relay said 0"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quic_judge_hello(as_bytes(std::string_view(c.reply))), c.want);
  }
}

TEST(QuicHelloTest, UnparsableReplyIsAHelloError) {
  const auto v = quic_judge_hello(as_bytes(std::string_view("not json\n")));
  EXPECT_EQ(v.kind, Kind::kFailed);
  EXPECT_TRUE(v.reason.starts_with("hello: ")) << v.reason;
}

TEST(QuicParseNackTest, ReadsLittleEndianIndicesAfterTheFixedBody) {
  const auto body = from_hex("01 65000000 02 03 07000000 0100 0201 ffff");
  EXPECT_EQ(quic_parse_nack(body, 3), (std::vector<uint16_t>{1, 0x0102, 0xFFFF}));
  // Never reads past the body, even when asked for more than it holds.
  EXPECT_EQ(quic_parse_nack(body, 5).size(), 3u);
}

TEST(QuicSendDatagramTest, DropsWhileDownAndPastTheBound) {
  auto q = quic_state_new(true);
  quic_send_datagram(*q, Bytes{1});
  EXPECT_TRUE(q->datagram_queue.empty());
  EXPECT_FALSE(q->datagram_wake.pending());
  q->path_up.store(true);
  for (size_t i = 0; i < kFeedbackQueueCap + 1; ++i) quic_send_datagram(*q, Bytes{uint8_t(i)});
  MutexLock lock(q->queue_mu);
  ASSERT_EQ(q->datagram_queue.size(), kFeedbackQueueCap);
  EXPECT_EQ(q->datagram_queue.back(), Bytes{uint8_t(kFeedbackQueueCap - 1)});
  EXPECT_TRUE(q->datagram_wake.pending());
}

class FakeConnection final : public QuicConnection {
 public:
  void close(uint64_t, std::string_view) override {}
  QuicConnectionStats stats() const override { return s; }
  QuicConnectionStats s;
};

TEST(QuicPathStatsTest, LossNeedsMoreThan24NewPackets) {
  auto q = quic_state_new(true);
  quic_update_path_stats(*q);  // no connection: nothing changes
  EXPECT_EQ(q->own_loss_pm.load(), -1);
  auto conn = std::make_shared<FakeConnection>();
  {
    MutexLock lock(q->conn_mu);
    q->conn = conn;
  }
  conn->s = {std::chrono::milliseconds(1234) + std::chrono::microseconds(999), 20, 1};
  quic_update_path_stats(*q);
  EXPECT_EQ(q->rtt_ms.load(), 1234u);
  EXPECT_EQ(q->own_loss_pm.load(), -1);
  conn->s = {std::chrono::milliseconds(5), 25, 1};
  quic_update_path_stats(*q);
  EXPECT_EQ(q->own_loss_pm.load(), 40);
  EXPECT_EQ(q->last_sent_packets.load(), 25u);
  // A new connection starts its totals at 0: the last figure stays.
  conn->s = {std::chrono::milliseconds(5), 30, 0};
  quic_update_path_stats(*q);
  EXPECT_EQ(q->own_loss_pm.load(), 40);
  conn->s = {std::chrono::milliseconds(5), 75, 100};  // more lost than sent: capped
  quic_update_path_stats(*q);
  EXPECT_EQ(q->own_loss_pm.load(), 1000);
}

}  // namespace
}  // namespace hv::relay
