/*
 * Checks the feedback messages both ways: encoders against exact bytes, and the parser against
 * well-formed and broken input. The parser hands back a variant, which the tests open as a Nack or
 * a relay loss report.
 */
#include "desktop/records/feedback.h"

#include <gtest/gtest.h>

#include <numeric>

#include "testing/hex.h"

namespace hv::records {
namespace {

using hv::testing::from_hex;

// A 20-byte media header of kind 6 with peer, sequence and time all zero; the feedback body
// follows it.
constexpr const char* kHead = "4d 01 06 00 00000000 00000000 0000000000000000";

TEST(FeedbackTest, KnownBytes) {
  const uint16_t indices[] = {3, 0xFFFF};
  EXPECT_EQ(proto_encode_nack(0x11223344, 0x0a0b0c0d, indices),
            from_hex(std::string(kHead) + "01 44332211 02 02 0d0c0b0a 0300 ffff"));
  EXPECT_EQ(proto_encode_kf_request(7), from_hex(std::string(kHead) + "02 07000000 02"));
}

TEST(FeedbackTest, NackKeepsFirst64Indices) {
  std::vector<uint16_t> indices(70);
  std::iota(indices.begin(), indices.end(), 0);
  const Bytes msg = proto_encode_nack(1, 2, indices);
  // 20 header bytes, 11 bytes up to and including the frame id, and 64 indices of 2 bytes: 20 + 11
  // + 128 = 159.
  EXPECT_EQ(msg.size(), 159u);
  EXPECT_EQ(proto_encode_nack(1, 2, std::span(indices).first(64)), msg);
  auto fb = feedback_parse(msg);
  ASSERT_TRUE(fb);
  const auto& nack = std::get<Nack>(*fb);
  EXPECT_EQ(nack.indices, std::vector<uint16_t>(indices.begin(), indices.begin() + 64));
  EXPECT_EQ(nack.frame_id, 2u);
  EXPECT_EQ(nack.target, 1u);
}

TEST(FeedbackTest, ReadsRelayReport) {
  auto fb = feedback_parse(from_hex(std::string(kHead) + "03 0000 0a00 1400 ffff"));
  ASSERT_TRUE(fb);
  EXPECT_EQ(std::get<RelayLossReport>(*fb), (RelayLossReport{10, 20, 0xFFFF}));
}

TEST(FeedbackTest, IgnoresMalformed) {
  // The keyframe request row has the layout the encoder writes, yet the parser refuses it.
  const struct { const char* name; std::string body; } kCases[] = {
      {"nack n = 0", "01 01000000 02 00 05000000 0000"},
      {"nack n = 65", "01 01000000 02 41 05000000" + std::string(130 * 2, '0')},
      {"30-byte nack", "01 01000000 02 01 05000000 00"},
      {"nack indices cut short", "01 01000000 02 02 05000000 0100"},
      {"keyframe request", "02 01000000 02"},
      {"short relay report", "03 0000 0a00 1400 ff"},
      {"unknown sub-type", "04 0000 0a00 1400 ffff"},
      {"empty body", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(feedback_parse(from_hex(std::string(kHead) + c.body)));
  }
  // The body is a valid relay report; the header's kind 2 is what gets it refused.
  EXPECT_FALSE(feedback_parse(from_hex("4d 01 02 00 00000000 00000000 0000000000000000 03 0000 0a00 1400 ffff")));
}

}  // namespace
}  // namespace hv::records
