/*
 * Checks that sei_user_data_parse finds a payload by its 16-byte id in an access unit and gives it
 * back unescaped. The first test lets sei_user_data_build and sei_insert write the unit, so reader
 * and writer must agree. The second uses units spelled out in hex, including broken ones, which
 * give nothing rather than a partial payload.
 */
#include "desktop/session/media/sei_reader.h"

#include <gtest/gtest.h>

#include "testing/hex.h"

namespace hv::session {
namespace {

using hv::testing::from_hex;

const SeiId kClick = sei_id("halvern-clk2pic1");
const SeiId kDamage = sei_id("halvern-damage-1");
const char* const kClickHex = "68616c7665726e2d636c6b3270696331";

TEST(SeiReaderTest, ReadsWhatTheWriterPlaced) {
  // With the 16 id bytes, 238 makes a size of 254 in one size byte and 239 makes 255, the first to
  // need a second.
  for (size_t len : {0, 1, 3, 238, 239, 600}) {
    SCOPED_TRACE(len);
    Bytes payload(len);
    for (size_t i = 0; i < len; ++i) payload[i] = static_cast<uint8_t>(i % 5);  // runs of zeros need escapes
    const Bytes au = sei_insert(from_hex("00000001 67 11 00000001 68 22 00000001 65 88 00 00 00 01"),
                                sei_user_data_build(kClick, payload));
    EXPECT_EQ(sei_user_data_parse(au, kClick), payload);
    EXPECT_FALSE(sei_user_data_parse(au, kDamage));
  }
}

// The size byte counts the id and the unescaped payload, so 0x13 is 16 + 3 even with an escape
// byte in between.
TEST(SeiReaderTest, KnownAnswers) {
  const struct {
    const char* name;
    std::string au;
    std::optional<Bytes> want;
  } kCases[] = {
      {"escaped payload, 3-byte start code", std::string("000001 06 05 13") + kClickHex + "00 00 03 01 80 000001 65 aa",
       from_hex("00 00 01")},
      {"second message of the unit", std::string("00000001 06 01 01 ff 05 11") + kClickHex + "7e 80 00000001 41",
       from_hex("7e")},
      {"other id first", std::string("00000001 06 05 11") + "68616c7665726e2d64616d6167652d31" + "01" +
       " 05 11" + kClickHex + "02 80", from_hex("02")},
      {"unit after the first slice is not read", std::string("00000001 41 aa 00000001 06 05 11") + kClickHex + "02 80",
       std::nullopt},
      {"size past the end", std::string("00000001 06 05 20") + kClickHex + "02 80", std::nullopt},
      {"payload type 4", std::string("00000001 06 04 11") + kClickHex + "02 80", std::nullopt},
      {"id cut short", "00000001 06 05 04 68616c76 80", std::nullopt},
      {"start code at the very end", "00000001", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sei_user_data_parse(from_hex(c.au), kClick), c.want);
  }
}

}  // namespace
}  // namespace hv::session
