/*
 * Checks that a byte reader honours the named byte order, stays where it was when a read fails,
 * and hands out length-prefixed bodies as views into the input.
 */
#include "base/byte_reader.h"

#include <gtest/gtest.h>

#include "testing/hex.h"

namespace hv {
namespace {

using testing::from_hex;

TEST(ByteReaderTest, ReadsBothByteOrders) {
  const Bytes b = from_hex("0102 03040506 0708090a0b0c0d0e");
  ByteReader r(b);
  uint16_t u16;
  uint32_t u32;
  uint64_t u64;
  ASSERT_TRUE(r.read_u16_le(u16));
  EXPECT_EQ(u16, 0x0201);
  ASSERT_TRUE(r.read_u32_be(u32));
  EXPECT_EQ(u32, 0x03040506u);
  ASSERT_TRUE(r.read_u64_le(u64));
  // Little endian: the first byte read, 07, is the lowest.
  EXPECT_EQ(u64, 0x0e0d0c0b0a090807ull);
  EXPECT_TRUE(r.empty());
}

TEST(ByteReaderTest, FailedReadLeavesPositionUnchanged) {
  const Bytes b = from_hex("010203");
  ByteReader r(b);
  uint32_t u32;
  EXPECT_FALSE(r.read_u32_le(u32));
  EXPECT_EQ(r.position(), 0u);
  ByteReader body;
  const Bytes p = from_hex("0005 aabb");  // prefix says 5, only 2 follow
  ByteReader rp(p);
  EXPECT_FALSE(rp.read_u16_be_prefixed(body));
  // The two prefix bytes were readable, yet the failed body read gives them back as well.
  EXPECT_EQ(rp.position(), 0u);
  // Skipping past the end moves nothing, so the exact skip of 3 still succeeds.
  EXPECT_FALSE(r.skip(4));
  EXPECT_TRUE(r.skip(3));
  uint8_t u8;
  EXPECT_FALSE(r.read_u8(u8));
}

TEST(ByteReaderTest, PrefixedBodyBorrowsInput) {
  const Bytes b = from_hex("02 aabb cc");
  ByteReader r(b);
  ByteReader body;
  ASSERT_TRUE(r.read_u8_prefixed(body));
  EXPECT_EQ(body.remaining(), 2u);
  // Same address, one byte past the prefix: the body is not a copy, so b must outlive it.
  EXPECT_EQ(body.view().data(), b.data() + 1);
  EXPECT_EQ(r.remaining(), 1u);
}

}  // namespace
}  // namespace hv
