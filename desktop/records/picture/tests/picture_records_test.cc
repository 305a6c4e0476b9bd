/*
 * Pins the byte layout and the limits of the picture records with hand-written hex and with two
 * helpers that build damage maps and parity bodies field by field. The helpers take the claimed
 * sizes and the real byte count separately, so a case can make them disagree. Most refusal cases
 * change one thing in an otherwise acceptable record, which ties a failure to one rule. The
 * readiness test drives refine_tile_ready with explicit times instead of waiting.
 */
#include "desktop/records/picture/picture_records.h"

#include <gtest/gtest.h>

#include "base/byte_writer.h"
#include "testing/fake_clock.h"
#include "testing/hex.h"

namespace hv::session {
namespace {

using namespace std::chrono_literals;
using testing::from_hex;

// A version 1 record with flags 0 and generation 5, followed by bits_len zero bytes whether or not
// that fits the grid.
Bytes damage(uint16_t cols, uint16_t rows, size_t bits_len) {
  Bytes b = {1, 0, 5, 0};
  ByteWriter w(b);
  w.write_u16_le(cols);
  w.write_u16_le(rows);
  w.write_zeros(bits_len);
  return b;
}

TEST(PictureRecordsTest, DamageMapKnownAnswerAndRoundTrip) {
  // The generation 0x0201 shows the byte order, as it must appear as 01 02. Six tiles fit in the
  // single byte a5.
  const DamageMap map{{0xA5}, 0x0201, 3, 2, true};
  const Bytes want = from_hex("01 01 0102 0300 0200 a5");
  EXPECT_EQ(framed_payload_build(map), want);
  EXPECT_EQ(damage_map_parse(want), map);
}

TEST(PictureRecordsTest, DamageMapSizes) {
  EXPECT_TRUE(damage_map_parse(damage(30, 17, 64)));  // 8 + 64 = 72 bytes
  EXPECT_FALSE(damage_map_parse(damage(30, 17, 63)));
  EXPECT_FALSE(damage_map_parse(damage(30, 17, 65)));
  // Zero columns need zero bit bytes, so the length agrees and only the range check can refuse
  // this.
  EXPECT_FALSE(damage_map_parse(damage(0, 17, 0)));
  // 1025 tiles round up to 129 bytes, so again the length is right and the row limit is what
  // refuses it.
  EXPECT_FALSE(damage_map_parse(damage(1, 1025, 129)));
  Bytes v2 = damage(1, 1, 1);
  v2[0] = 2;
  EXPECT_FALSE(damage_map_parse(v2));
  EXPECT_FALSE(damage_map_parse(from_hex("01 00 0000 01")));
}

TEST(PictureRecordsTest, ClickRecord) {
  // The delay of 1 << 40 does not fit in 32 bits and has to come out as ffffffff.
  EXPECT_EQ(clk2pic_payload_build(7, 0x0102030405060708, 1ull << 40),
            from_hex("01 07000000 0807060504030201 ffffffff"));
  const Bytes rec = clk2pic_payload_build(7, 1000, 20);
  EXPECT_TRUE(clk2pic_payload_check(rec, 7, 1001));
  EXPECT_FALSE(clk2pic_payload_check(rec, 8, 2000));        // not the last click
  EXPECT_FALSE(clk2pic_payload_check(rec, 7, 1000));        // no time passed
  // The round trip is 10000000 us, one more than the longest accepted.
  EXPECT_FALSE(clk2pic_payload_check(rec, 7, 1000 + 10000000));
  EXPECT_FALSE(clk2pic_payload_check(ByteSpan(rec).first(16), 7, 1001));
}

// body_len is the number of shard bytes really written, while shard_len is only the claim in the
// head. `one` replaces the first of the two bytes that must be 1.
Bytes parity(uint16_t index, uint16_t data_count, uint16_t parity_count, uint16_t shard_len, uint16_t frag_len,
             uint16_t last_len, size_t body_len, uint8_t one = 1) {
  Bytes b;
  ByteWriter w(b);
  w.write_u32_le(9);
  w.write_u16_le(index);
  w.write_u16_le(data_count);
  w.write_u8(2);
  w.write_u8(0);
  w.write_u32_le(9);
  w.write_u16_le(1);
  w.write_u8(one);
  w.write_u8(1);
  w.write_u16_le(parity_count);
  w.write_u16_le(shard_len);
  w.write_u16_le(frag_len);
  w.write_u16_le(last_len);
  w.write_zeros(body_len);
  return b;
}

TEST(PictureRecordsTest, ParityHeadChecks) {
  auto ok = parity_head_parse(parity(0, 4, 2, 100, 100, 50, 100));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->shard.size(), 100u);
  EXPECT_EQ(ok->data_count, 4);
  // The 4 MiB case keeps each field within its own limit: 511 x 8194 + 8194 = 4195328, which is
  // 1024 over 4194304. The 8196 shard is even, so its length and not its parity is refused.
  const struct {
    const char* name;
    Bytes bytes;
  } kBad[] = {
      {"odd shard", parity(0, 4, 2, 3, 3, 3, 3)},
      {"shard too long", parity(0, 4, 2, 8196, 100, 50, 8196)},
      {"over 4 MiB", parity(0, 512, 2, 8194, 8194, 8194, 8194)},
      {"index past count", parity(2, 4, 2, 100, 100, 50, 100)},
      {"no data fragments", parity(0, 0, 2, 100, 100, 50, 100)},
      {"fragment size 0", parity(0, 4, 2, 100, 0, 50, 100)},
      {"last fragment 0", parity(0, 4, 2, 100, 100, 0, 100)},
      {"shard shorter than said", parity(0, 4, 2, 100, 100, 50, 99)},
      {"fixed byte", parity(0, 4, 2, 100, 100, 50, 100, 2)},
      {"cut head", from_hex("09000000 0000")},
  };
  for (const auto& c : kBad) EXPECT_FALSE(parity_head_parse(c.bytes)) << c.name;
  EXPECT_TRUE(parity_head_parse(parity(0, 1, 1, 2, 0, 1, 2)));  // one data fragment may say size 0
}

TEST(PictureRecordsTest, TileReadiness) {
  hv::testing::FakeClock clock;
  clock.advance(10s);
  const auto t0 = clock.now();
  TileRefineState tile{.hash = 5, .sent_hash = 5, .changed_at = t0, .refined_at = t0};
  EXPECT_FALSE(refine_tile_ready(tile, t0 + 149ms));
  EXPECT_TRUE(refine_tile_ready(tile, t0 + 150ms));
  // After one refinement the expected wait grows from 150 ms to 2500 ms, and after two even an
  // hour is not enough.
  tile.refinements = 1;
  EXPECT_FALSE(refine_tile_ready(tile, t0 + 2499ms));
  EXPECT_TRUE(refine_tile_ready(tile, t0 + 2500ms));
  tile.refinements = 2;
  EXPECT_FALSE(refine_tile_ready(tile, t0 + 1h));
  // The assignment replaces the whole state, so the refinement count from above is gone and the
  // differing hashes decide.
  tile = {.hash = 5, .sent_hash = 6, .changed_at = t0};
  EXPECT_FALSE(refine_tile_ready(tile, t0 + 1s));
  tile = {.hash = 5, .sent_hash = 5, .changed_at = t0};
  EXPECT_FALSE(refine_tile_ready(tile, t0 - 1s));  // a clock before the stamp
}

TEST(PictureRecordsTest, CropHeader) {
  // `rest` is what must remain in the buffer, checked in each case along with the crop. In the
  // hex, 8002 is 640, 6801 is 360, 0005 is 1280 and d002 is 720; 8102 is 641, which puts the right
  // edge at 1281.
  const struct {
    const char* name;
    const char* picture;
    const char* rest;
    std::optional<PictureCrop> crop;
  } kCases[] = {
      {"crop in front of data", "48564301 0a00 1400 8002 6801 0005 d002 00000001", "00000001",
       PictureCrop{10, 20, 640, 360, 1280, 720}},
      {"exactly the header, rectangle at the far edge", "48564301 8002 6801 8002 6801 0005 d002", "",
       PictureCrop{640, 360, 640, 360, 1280, 720}},
      {"one past the full width: removed, no crop", "48564301 8102 0000 8002 6801 0005 d002 ff", "ff", std::nullopt},
      {"zero height: removed, no crop", "48564301 0000 0000 8002 0000 0005 d002", "", std::nullopt},
      {"zero full height: removed, no crop", "48564301 0000 0000 8002 6801 0005 0000", "", std::nullopt},
      {"other magic: kept", "48564302 0000 0000 8002 6801 0005 d002", "48564302 0000 0000 8002 6801 0005 d002",
       std::nullopt},
      {"15 bytes: kept", "48564301 0000 0000 8002 6801 0005 d0", "48564301 0000 0000 8002 6801 0005 d0",
       std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes picture = from_hex(c.picture);
    EXPECT_EQ(crop_header_take(picture), c.crop);
    EXPECT_EQ(picture, from_hex(c.rest));
  }
}

}  // namespace
}  // namespace hv::session
