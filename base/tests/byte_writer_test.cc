/*
 * Checks the writer over a growing buffer and over a fixed one: byte order, errors that stick, and
 * length prefixes filled in after their body is written.
 */
#include "base/byte_writer.h"

#include <gtest/gtest.h>

#include <array>

#include "testing/hex.h"

namespace hv {
namespace {

using testing::from_hex;

TEST(ByteWriterTest, WritesBothByteOrders) {
  Bytes out = {0xff};  // existing content stays in front
  ByteWriter w(out);
  w.write_u16_le(0x0201);
  w.write_u32_be(0x03040506);
  w.write_u64_le(0x0e0d0c0b0a090807ull);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(out, from_hex("ff 0102 03040506 0708090a0b0c0d0e"));
  // Counts only what this writer wrote, 2 + 4 + 8 bytes, not the 0xff before it.
  EXPECT_EQ(w.size(), 14u);
}

TEST(ByteWriterTest, FixedBufferFailsWhenFullAndStaysFailed) {
  std::array<uint8_t, 3> buf{};
  ByteWriter w(buf);
  w.write_u16_le(1);
  w.write_u16_le(2);  // does not fit
  w.write_u8(3);      // would fit, but the failure sticks
  EXPECT_FALSE(w.ok());
  // The refused write left no partial bytes behind.
  EXPECT_EQ(w.size(), 2u);
}

TEST(ByteWriterTest, PrefixIsPatchedAndOverflowFails) {
  Bytes out = {0xee};
  ByteWriter w(out);
  w.write_u16_be_prefixed([](ByteWriter& body) {
    body.write_u8(0xaa);
    body.write_u8_prefixed([](ByteWriter& inner) { inner.write_u16_le(0x0102); });
  });
  ASSERT_TRUE(w.ok());
  // The outer length 4 covers aa, the inner prefix 02 and its two bytes.
  EXPECT_EQ(out, from_hex("ee 0004 aa 02 0201"));

  Bytes big;
  ByteWriter w2(big);
  // One more than the 255 a one-byte prefix can hold.
  w2.write_u8_prefixed([](ByteWriter& body) { body.write_zeros(256); });
  EXPECT_FALSE(w2.ok());
}

}  // namespace
}  // namespace hv
