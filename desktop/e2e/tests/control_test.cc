/*
 * Checks the binary control message and the handshake log. A message is one op byte, an 8-byte
 * epoch, a 4-byte payload length and the payload; a log is a 2-byte count and then entries of
 * epoch, length and bytes, with numbers big-endian. The rejection tests compare the exact error,
 * which also fixes which check answers first.
 */
#include "desktop/e2e/control.h"

#include <gtest/gtest.h>

#include "testing/hex.h"

namespace hv::e2e {
namespace {

using hv::testing::from_hex;

TEST(ControlTest, EncodeKnownBytes) {
  EXPECT_EQ(control_encode(kOpJoinRequest, 0, {}), from_hex("03 0000000000000000 00000000"));
  EXPECT_EQ(control_encode(kOpVote, 0x0102, from_hex("aa bb")),
            from_hex("07 0000000000000102 00000002 aa bb"));
}

TEST(ControlTest, DecodeRoundTripForEveryOp) {
  // 0x01 and 0x07 are the two ends of the low range and 0x81 starts the high one: the table below
  // has 0x00, 0x08 and 0x80 refused.
  for (int op : {0x01, 0x07, 0x81, 0x89}) {
    const Bytes payload = from_hex("de ad");
    const Bytes bytes = control_encode(uint8_t(op), 77, payload);
    auto m = control_decode(bytes);
    ASSERT_TRUE(m) << op;
    EXPECT_EQ(m->op, op);
    EXPECT_EQ(m->epoch, 77u);
    EXPECT_EQ(Bytes(m->payload.begin(), m->payload.end()), payload);
  }
  // The largest payload is itself allowed.
  Bytes max = control_encode(kOpHandshake, 1, Bytes(kControlMaxPayload, 0));
  EXPECT_TRUE(control_decode(max));
}

TEST(ControlTest, DecodeRejects) {
  // The head takes 1 + 8 + 4 = 13 bytes, so 12 are too few. The length must match the rest
  // exactly: both a missing byte and a spare one are refused.
  const struct { const char* name; Bytes bytes; std::string_view want; } kCases[] = {
      {"12 bytes", Bytes(12, 0x81), "ds short"},
      {"op 0x80", from_hex("80 0000000000000000 00000000"), "ds op"},
      {"op 0x08", from_hex("08 0000000000000000 00000000"), "ds op"},
      {"op 0x00", from_hex("00 0000000000000000 00000000"), "ds op"},
      {"length 65537", from_hex("81 0000000000000000 00010001"), "ds length"},
      {"length past end", from_hex("81 0000000000000000 00000002 aa"), "ds length"},
      {"byte after payload", from_hex("81 0000000000000000 00000001 aa bb"), "ds length"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = control_decode(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST(HandshakeLogTest, DecodesEntries) {
  const Bytes payload = from_hex("0002 0000000000000005 00000002 aa bb 0000000000000006 00000000");
  auto log = handshake_log_decode(payload);
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 2u);
  EXPECT_EQ((*log)[0].epoch, 5u);
  EXPECT_EQ(Bytes((*log)[0].handshake.begin(), (*log)[0].handshake.end()), from_hex("aa bb"));
  EXPECT_EQ((*log)[1].epoch, 6u);
  EXPECT_TRUE((*log)[1].handshake.empty());
  // A count of zero is a valid, empty log, unlike a payload with no bytes.
  EXPECT_TRUE(handshake_log_decode(from_hex("0000"))->empty());
}

TEST(HandshakeLogTest, Rejects) {
  // Count 33 comes with no entries, yet the error is about the count, so the limit is checked
  // before entries are read. The cut head has 7 of its 12 bytes.
  const struct { const char* name; const char* hex; std::string_view want; } kCases[] = {
      {"empty", "", "log short"},
      {"one byte", "00", "log short"},
      {"count 33", "0021", "log count"},
      {"count 0 and a byte", "0000 ff", "log trailing"},
      {"entry head cut", "0001 00000000000000", "log entry"},
      {"entry body past end", "0001 0000000000000001 00000003 aa bb", "log entry"},
      {"fewer entries than counted", "0002 0000000000000001 00000000", "log entry"},
      {"byte after last entry", "0001 0000000000000001 00000000 ff", "log trailing"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = handshake_log_decode(from_hex(c.hex));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
}

}  // namespace
}  // namespace hv::e2e
