/*
 * Checks the steps of the QUIC path one by one, without a network: the hello line and the judging
 * of its reply, the retry waits, the sorting of incoming datagrams, the outgoing datagram queue
 * and the loss figures. The parsing tests pass bytes straight to plain functions. The queue and
 * statistics tests work on a shared state object instead, whose queue and connection are reached
 * under their own mutexes, while flags and figures are read as atomics.
 */
#include <gtest/gtest.h>

#include "desktop/records/feedback.h"
#include "desktop/relay/policy/quic_readers.h"
#include "desktop/relay/quic_path.h"
#include "desktop/relay/src/quic_run.h"
#include "testing/hex.h"

namespace hv::relay {
namespace {

using hv::testing::from_hex;
using Kind = HelloVerdict::Kind;

TEST(QuicHelloTest, LineHasSortedCompactMembersAndLineFeed) {
  // The quote inside the token must come out escaped, or it would end the JSON string early. The
  // line feed is part of the message, since it marks the end of the line.
  EXPECT_EQ(quic_hello_line("t\"k", "c1"), "{\"cid\":\"c1\",\"token\":\"t\\\"k\",\"v\":1}\n");
}

// Only a boolean true counts as ok. Codes 401, 403 and 410 are refusals, and other codes are plain
// failures. A code that is missing, negative or fractional reads as 0, so -403 and 403.5 don't
// pass for the refusal 403.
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

TEST(QuicRetryTest, WaitsGrowWithFailuresInARow) {
  const QuicTimings t;
  EXPECT_EQ(quic_retry_wait(0, t), t.retry_first);
  EXPECT_EQ(quic_retry_wait(1, t), t.retry_second);
  EXPECT_EQ(quic_retry_wait(2, t), t.retry_later);
  // Every count from 2 on shares the last wait, so a long run of failures neither grows it nor
  // runs out of steps.
  EXPECT_EQ(quic_retry_wait(1000, t), t.retry_later);
}

TEST(QuicHelloTest, UnparsableReplyIsAHelloError) {
  const auto v = quic_judge_hello(as_bytes(std::string_view("not json\n")));
  EXPECT_EQ(v.kind, Kind::kFailed);
  // Only the prefix is compared, because the rest of the reason is free text.
  EXPECT_TRUE(v.reason.starts_with("hello: ")) << v.reason;
}

TEST(QuicHelloTest, ReplyIsReadInChunksUntilALineFeedOrPast4KiB) {
  Bytes reply;
  EXPECT_FALSE(quic_hello_take(reply, as_bytes(std::string_view("{\"ok\":"))));
  // True means the reply is complete. What follows the line feed doesn't change the verdict: the
  // second object says false, yet the first line decides.
  EXPECT_TRUE(quic_hello_take(reply, as_bytes(std::string_view("true}\n{\"ok\":false}"))));
  EXPECT_EQ(quic_judge_hello(reply).kind, Kind::kOk);

  // 4,000 bytes, then a line feed 300 bytes into the next read: the first
  // 256-byte chunk takes the reply past 4 KiB and the rest is discarded.
  Bytes big(4000, ' ');
  Bytes more(300, ' ');
  more[299] = '\n';
  reply.clear();
  EXPECT_FALSE(quic_hello_take(reply, big));
  EXPECT_TRUE(quic_hello_take(reply, more));
  EXPECT_EQ(reply.size(), 4256u);
  // A line feed inside the chunk that crosses 4 KiB still ends the line.
  more[299] = ' ';
  more[10] = '\n';
  reply.clear();
  EXPECT_FALSE(quic_hello_take(reply, big));
  EXPECT_TRUE(quic_hello_take(reply, more));
  // The chunk is kept whole, bytes after the line feed included: 4,000 + 256 = 4,256, the same
  // size as without a line feed in it.
  EXPECT_EQ(reply.size(), 4256u);
}

TEST(QuicReadDatagramTest, SortsPathFeedbackFromTheOwnersMedia) {
  // The order must match the alternatives of PathDatagram, because the test compares the variant's
  // index with these values.
  enum Want { kOwner, kDropped, kReport, kNack };
  const struct {
    const char* name;
    // The first 20 bytes are the header, with the kind in its third byte. A feedback body starts
    // at byte 20 with its sub-type, 01 for a nack and 03 for a report. Numbers are little-endian,
    // so 1e00 is 30 and 65000000 is 101. A nack index takes two bytes, or four hex digits, so the
    // nack of 65 has its full length and is dropped for its count alone.
    std::string hex;
    Want want;
  } kCases[] = {
      {"voice", "4d 01 01 00 00000000 00000000 0000000000000000 aa", kOwner},
      {"feedback header only", "4d 01 06 00 00000000 00000000 0000000000000000", kOwner},
      {"kind 6 without the magic", "4e 01 06 00 00000000 00000000 0000000000000000 03 0000 1e00 2d00 ffff", kOwner},
      {"keyframe request", "4d 01 06 00 00000000 00000000 0000000000000000 02 05000000 02", kDropped},
      {"unknown sub-type", "4d 01 06 00 00000000 00000000 0000000000000000 07", kDropped},
      {"report one byte short", "4d 01 06 00 00000000 00000000 0000000000000000 03 0000 1e00 2d00 ff", kDropped},
      {"report", "4d 01 06 00 00000000 00000000 0000000000000000 03 0000 1e00 2d00 ffff", kReport},
      {"nack", "4d 01 06 00 00000000 00000000 0000000000000000 01 65000000 02 02 4d000000 0100 ffff", kNack},
      {"nack with no index", "4d 01 06 00 00000000 00000000 0000000000000000 01 65000000 02 00 4d000000", kDropped},
      {"nack one index short", "4d 01 06 00 00000000 00000000 0000000000000000 01 65000000 02 02 4d000000 0100",
       kDropped},
      {"nack of 64 one index short",
       "4d 01 06 00 00000000 00000000 0000000000000000 01 65000000 02 40 4d000000" + std::string(63 * 4, '0'),
       kDropped},
      {"nack of 65", "4d 01 06 00 00000000 00000000 0000000000000000 01 65000000 02 41 4d000000" +
                         std::string(65 * 4, '0'),
       kDropped},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes d = from_hex(c.hex);
    const PathDatagram read = quic_read_datagram(d);
    EXPECT_EQ(read.index(), size_t(c.want));
    if (const auto* r = std::get_if<records::RelayLossReport>(&read)) {
      EXPECT_EQ(*r, (records::RelayLossReport{30, 45, 0xFFFF}));
    }
    if (const auto* n = std::get_if<records::Nack>(&read)) {
      EXPECT_EQ(*n, (records::Nack{101, 2, 77, {1, 0xFFFF}}));
    }
  }
}

TEST(QuicParseNackTest, ReadsLittleEndianIndicesAfterTheFixedBody) {
  // The fixed body is 11 bytes (1 + 4 + 1 + 1 + 4), so the indices start at 0100. The bytes 0201
  // would read as 0x0201 in the wrong byte order.
  const auto body = from_hex("01 65000000 02 03 07000000 0100 0201 ffff");
  EXPECT_EQ(quic_parse_nack(body, 3), (std::vector<uint16_t>{1, 0x0102, 0xFFFF}));
  // Never reads past the body, even when asked for more than it holds.
  EXPECT_EQ(quic_parse_nack(body, 5).size(), 3u);
}

TEST(QuicSendDatagramTest, DropsWhileDownAndPastTheBound) {
  auto q = quic_state_new(true);
  quic_send_datagram(*q, Bytes{1});
  {
    MutexLock lock(q->queue_mu);
    EXPECT_TRUE(q->datagram_queue.empty());
  }
  // A dropped datagram must not set the wake either, or the sender would be roused for an empty
  // queue.
  EXPECT_FALSE(q->datagram_wake.pending());
  q->path_up.store(true);
  for (size_t i = 0; i < kFeedbackQueueCap + 1; ++i) quic_send_datagram(*q, Bytes{uint8_t(i)});
  MutexLock lock(q->queue_mu);
  ASSERT_EQ(q->datagram_queue.size(), kFeedbackQueueCap);
  // A full queue refuses the newest datagram and keeps the older ones. With the bound reached at
  // the send of kFeedbackQueueCap, the last entry is still the one before it.
  EXPECT_EQ(q->datagram_queue.back(), Bytes{uint8_t(kFeedbackQueueCap - 1)});
  EXPECT_TRUE(q->datagram_wake.pending());
}

// Reports whatever statistics the test puts in s. The test keeps its own pointer to the connection
// and so changes the figures after handing it to the state.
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
  // 20 new packets are too few for a loss figure, so it stays at -1, which stands for none yet.
  // The round trip is updated regardless, cut down to whole milliseconds.
  conn->s = {std::chrono::milliseconds(1234) + std::chrono::microseconds(999), 20, 1};
  quic_update_path_stats(*q);
  EXPECT_EQ(q->rtt_ms.load(), 1234u);
  EXPECT_EQ(q->own_loss_pm.load(), -1);
  conn->s = {std::chrono::milliseconds(5), 25, 1};
  quic_update_path_stats(*q);
  // 1 lost of 25 sent is 40 per mille. The 20 packets seen before still count, because a window
  // that is too small doesn't move the starting point; otherwise only 5 would be new.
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
