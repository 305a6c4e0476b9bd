/*
 * These tests check how user data is packed into an H.264 SEI unit, put into an access unit and
 * taken out again, and how the byte stream is split into units. Building escapes the payload,
 * inserting places the finished unit before the first slice, and parsing returns the payload and
 * cuts its unit out of the buffer. Most expectations are written as hex, so they do not depend on
 * the code under test; the round trip then joins the steps.
 */
#include "desktop/video/sei.h"

#include <gtest/gtest.h>

#include "desktop/video/nal_split.h"
#include "testing/hex.h"

namespace hv::video {
namespace {

using hv::testing::from_hex;

const SeiId kClick = sei_id("halvern-clk2pic1");
const SeiId kDamage = sei_id("halvern-damage-1");
// The same sixteen id bytes in hex, written out so that the expected units do not rely on sei_id.
const char* const kClickHex = "68616c7665726e2d636c6b3270696331";
const char* const kDamageHex = "68616c7665726e2d64616d6167652d31";

TEST(SeiTest, UserDataUnitIsEscapedAndTerminated) {
  // Payload 00 00 01 needs an emulation prevention byte before the 01.
  const Bytes unit = sei_user_data_build(kClick, from_hex("00 00 01"));
  // After the start code come the unit type 06, the payload type 05 and the size 0x13 = 19, which
  // is 16 id bytes and 3 payload bytes. The inserted 03 is not counted in that size. The closing
  // 80 is the stop bit.
  EXPECT_EQ(unit, from_hex(std::string("00000001 06 05 13") + kClickHex + "00 00 03 01 80"));
}

// The coded size is the payload plus 16 id bytes. Each FF adds 255 and the first smaller byte ends
// the number: 238 gives 254 = FE, 239 gives 255 = FF 00, and 494 gives 510 = FF FF 00. An exact
// multiple of 255 therefore needs the final 00.
TEST(SeiTest, SizeIsCodedInSteps) {
  struct Case {
    size_t payload_len;
    Bytes size_bytes;
  };
  for (const Case& c : {Case{238, {0xFE}}, Case{239, {0xFF, 0x00}}, Case{240, {0xFF, 0x01}},
                        Case{494, {0xFF, 0xFF, 0x00}}}) {
    // A filling of 0x11 never needs escaping, so the unit's length can be predicted exactly.
    const Bytes unit = sei_user_data_build(kClick, Bytes(c.payload_len, 0x11));
    SCOPED_TRACE(c.payload_len);
    ASSERT_GT(unit.size(), 6 + c.size_bytes.size());
    // The size starts at offset 6, behind four bytes of start code, the unit header and the
    // payload type.
    EXPECT_EQ(Bytes(unit.begin() + 6, unit.begin() + 6 + static_cast<ptrdiff_t>(c.size_bytes.size())), c.size_bytes);
    EXPECT_EQ(unit.size(), 4 + 1 + 1 + c.size_bytes.size() + 16 + c.payload_len + 1);
    EXPECT_EQ(unit.back(), 0x80);
  }
}

// The new unit goes before the start code of the first slice, whether that code has three or four
// bytes, and behind parameter sets and delimiters. Without a slice it goes to the end.
TEST(SeiTest, InsertGoesInFrontOfFirstSlice) {
  // The body is no real message, which shows that inserting copies the unit as it is.
  const Bytes sei = from_hex("00000001 06 aa 80");
  struct Case {
    const char* name;
    const char* access_unit;
    const char* want;
  };
  const Case cases[] = {
      {"sps pps idr, 4-byte codes", "00000001 67 11 00000001 68 22 00000001 65 33",
       "00000001 67 11 00000001 68 22 00000001 06 aa 80 00000001 65 33"},
      {"3-byte code before a non-key slice", "00000001 09 f0 000001 41 33 000001 41 44",
       "00000001 09 f0 00000001 06 aa 80 000001 41 33 000001 41 44"},
      {"slice first", "00000001 65 33", "00000001 06 aa 80 00000001 65 33"},
      {"no slice", "00000001 67 11", "00000001 67 11 00000001 06 aa 80"},
      {"empty", "", "00000001 06 aa 80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sei_insert(from_hex(c.access_unit), sei), from_hex(c.want));
  }
}

TEST(NalSplitTest, FindsUnitsBehindBothStartCodeForms) {
  const struct {
    const char* name;
    const char* hex;
    // Each expected entry holds three offsets: where the start code begins, where the unit begins
    // and where it ends, exclusive. In the first case the code at 0 leads to a unit from 4 to 6. A
    // four-byte code claims just one extra zero, and a start code with nothing behind it gives no
    // entry.
    std::vector<NalUnit> want;
  } kCases[] = {
      {"4-byte then 3-byte codes", "00000001 67 11 000001 68", {{0, 4, 6}, {6, 9, 10}}},
      {"leading zero bytes stay with the unit before", "000001 41 00 00 00000001 65",
       {{0, 3, 6}, {6, 10, 11}}},
      {"start code at the very end", "000001 41 aa 000001", {{0, 3, 5}}},
      {"start code right behind a start code", "000001 000001 65", {{3, 6, 7}}},
      {"one-byte unit", "00 00 01 01 00 00 01 06", {{0, 3, 4}, {4, 7, 8}}},
      {"no start code", "00 00 02 41", {}},
      {"empty", "", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nal_split(from_hex(c.hex)), c.want);
  }
}

TEST(SeiTest, ParseGivesThePayloadBackAndRemovesItsUnit) {
  // The last four bytes form a start code with no unit after it; they too must survive inserting
  // and removing.
  const Bytes plain = from_hex("00000001 67 11 00000001 68 22 00000001 65 88 00 00 00 01");
  // Lengths 238 and 239 lie on either side of the step to a second size byte.
  for (size_t len : {0, 1, 3, 238, 239, 600}) {
    SCOPED_TRACE(len);
    Bytes payload(len);
    for (size_t i = 0; i < len; ++i) payload[i] = static_cast<uint8_t>(i % 5);  // runs of zeros need escapes
    Bytes au = sei_insert(plain, sei_user_data_build(kDamage, payload));
    // Inserted second, the click unit lands between the damage unit and the slice, so the parse
    // for kDamage must leave its neighbour in place.
    au = sei_insert(au, sei_user_data_build(kClick, from_hex("01 02")));

    // The parse changes `au` as well as returning the payload, so the order of these checks
    // matters.
    EXPECT_EQ(sei_user_data_parse(au, kDamage), payload);
    EXPECT_EQ(au, sei_insert(plain, sei_user_data_build(kClick, from_hex("01 02"))));
    EXPECT_FALSE(sei_user_data_parse(au, kDamage));  // gone after the first parse
    EXPECT_EQ(sei_user_data_parse(au, kClick), from_hex("01 02"));
    EXPECT_EQ(au, plain);
  }
}

TEST(SeiTest, ParseKnownAnswers) {
  // The sizes decide most refusals. 0x20 = 32 reaches past the 18 bytes left in its unit and must
  // not borrow from the next one, and 0x0f = 15 cannot hold the id. 4113 bytes of FF and a 01 make
  // 1,048,816, just above 1 MiB. In the case with two messages, only the one of type 1 is looked
  // at.
  const struct {
    const char* name;
    std::string au;
    std::optional<Bytes> want;
    std::string left;  // the access unit afterwards; unchanged when empty
  } kCases[] = {
      {"escaped payload, 3-byte start code", std::string("000001 06 05 13") + kClickHex + "00 00 03 01 80 000001 65 aa",
       from_hex("00 00 01"), "000001 65 aa"},
      {"unit after the slice is read too", std::string("00000001 41 aa 00000001 06 05 11") + kClickHex + "02 80",
       from_hex("02"), "00000001 41 aa"},
      {"later unit when the first is another id",
       std::string("00000001 06 05 11") + kDamageHex + "01 80 00000001 06 05 11" + kClickHex + "02 80",
       from_hex("02"), std::string("00000001 06 05 11") + kDamageHex + "01 80"},
      {"only the first message of a unit is read", std::string("00000001 06 01 01 ff 05 11") + kClickHex + "7e 80",
       std::nullopt, ""},
      {"only the damage message", std::string("00000001 06 05 11") + kDamageHex + "01 80 00000001 65", std::nullopt, ""},
      {"size past the unit", std::string("00000001 06 05 20") + kClickHex + "02 80 00000001 65 aa bb cc dd",
       std::nullopt, ""},
      {"payload type 4", std::string("00000001 06 04 11") + kClickHex + "02 80", std::nullopt, ""},
      {"size below the id", "00000001 06 05 0f 68616c7665726e2d636c6b32706963 80", std::nullopt, ""},
      {"type runs out", "00000001 06 ff ff", std::nullopt, ""},
      {"size above 1 MiB", "00000001 06 05" + std::string(4113 * 2, 'f') + "01", std::nullopt, ""},
      {"start code at the very end", "00000001", std::nullopt, ""},
      {"empty", "", std::nullopt, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes before = from_hex(c.au);
    Bytes au = before;
    EXPECT_EQ(sei_user_data_parse(au, kClick), c.want);
    // When nothing is returned, the access unit must stay byte for byte as it was.
    EXPECT_EQ(au, c.left.empty() ? before : from_hex(c.left));
  }
}

}  // namespace
}  // namespace hv::video
