/*
 * Checks the chunk's byte layout, its refusal of reads outside the data, and the parameter block
 * built on it. Failed reads are judged by the returned -1 and by the target staying as it was.
 */
#include "platform/plugin_kit/chunk.h"

#include <climits>
#include <vector>

#include <gtest/gtest.h>

#include "platform/plugin_kit/src/param.h"

namespace hv::kit {
namespace {

TEST(ChunkTest, ValuesRoundTripInLittleEndianOrder) {
  Chunk c;
  c.put_i32(3);
  c.put_f64(1.5);
  // Four bytes for the integer and eight for the double, without padding, so the reads below end
  // at 4 and 12.
  const std::vector<uint8_t> want = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
  EXPECT_EQ(std::vector<uint8_t>(c.bytes().begin(), c.bytes().end()), want);
  int32_t i = 0;
  double d = 0;
  EXPECT_EQ(c.get_i32(0, i), 4);
  EXPECT_EQ(c.get_f64(4, d), 12);
  EXPECT_EQ(i, 3);
  EXPECT_EQ(d, 1.5);
}

TEST(ChunkTest, ReadsPastTheEndFailWithoutOverflow) {
  Chunk c;
  c.put_i32(7);
  int32_t v = 42;
  char buf[4];
  // The chunk holds 4 bytes. The positions and lengths near the integer limits would wrap if the
  // check added them in 32 or 64 bits.
  const struct { const char* name; int pos; int64_t len; } cases[] = {
      {"one past", 1, 4},        {"at end", 4, 1},
      {"negative position", -1, 4}, {"negative length", 0, -1},
      {"position near 2^31", INT_MAX - 1, 4}, {"length near 2^31", 2, INT_MAX},
      {"length past 2^63", 0, INT64_MAX},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(c.get_bytes(t.pos, buf, t.len), -1);
  }
  EXPECT_EQ(c.get_i32(1, v), -1);
  // The value set beforehand shows that a failed read writes nothing.
  EXPECT_EQ(v, 42);
  EXPECT_EQ(c.get_bytes(4, buf, 0), 4);  // an empty read at the end fits
}

TEST(ChunkTest, ParameterBlockIsSixDoublesAndRefusesCutShort) {
  std::vector<Param> params = {
      Param({"Mode", ParamKind::kEnum, 0, 1, 0, 1, "", {"Send", "Receive"}}),
      Param({"Opus bitrate", ParamKind::kInt, 128, 510, 320, 1, "kbps", {}}),
  };
  Chunk c;
  ASSERT_TRUE(serialize_params(params, c));
  // Two parameters at 8 bytes each.
  EXPECT_EQ(c.size(), 16u);

  Chunk restored;
  restored.put_f64(1);
  restored.put_f64(1000.4);  // clamped on the way in
  std::vector<Param> other = params;
  EXPECT_EQ(unserialize_params(other, restored, 0), 16);
  EXPECT_EQ(other[0].value(), 1);
  EXPECT_EQ(other[1].value(), 510);

  // One byte short: the first double still reads whole as 1, and only the second fails. The mode
  // staying 0 therefore shows that nothing is applied until all values are read.
  Chunk cut(std::span(restored.bytes().data(), 15));
  std::vector<Param> untouched = params;
  EXPECT_EQ(unserialize_params(untouched, cut, 0), -1);
  EXPECT_EQ(untouched[0].value(), 0);
}

}  // namespace
}  // namespace hv::kit
