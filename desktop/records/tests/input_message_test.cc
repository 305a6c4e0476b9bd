/*
 * Pins the byte format of input messages and the names of keys. A message is a run of tagged
 * records, and decoding stops at the first bad one but keeps what came before it. The tests cover
 * that rule, the cap of 32 events, the 64-byte limit on text, and the lookup from key code names
 * to usage numbers.
 */
#include "desktop/records/input_message.h"

#include <gtest/gtest.h>

#include "testing/hex.h"

namespace hv::records {
namespace {

using hv::testing::from_hex;

TEST(InputMessageTest, KnownBytes) {
  const Bytes body = from_hex(
      "01 3412 7856"        // move 0x1234, 0x5678
      "02 04 01 0100 0200"  // button 4 down at 1, 2
      "03 ffff 0a00"        // wheel -1, 10
      "04 2900 00"          // key Escape up
      "05 03 41c3a9"        // text "Aé"
      "06"                  // release
      "07 0900");           // generation 9
  const DecodedInput want{{InputMove{0x1234, 0x5678}, InputButton{4, true, 1, 2}, InputWheel{-1, 10},
                           InputKey{41, false}, InputText{"A\xc3\xa9"}, InputRelease{}},
                          9};
  EXPECT_EQ(proto_decode_input(body), want);
  // The encoders append to the same buffer, so the generation record must be written last to match
  // the bytes above.
  Bytes out;
  proto_encode_input(want.events, out);
  proto_encode_generation(9, out);
  EXPECT_EQ(out, body);
}

TEST(InputMessageTest, StopsAtFirstBadRecord) {
  // Where a release (06) follows the bad record, it would raise the count if decoding carried on,
  // so want_events also proves the stop.
  const struct { const char* name; const char* hex; size_t want_events; } kCases[] = {
      {"button 5", "01 0000 0000 02 05 01 0000 0000 06", 1},
      {"down byte 2", "01 0000 0000 02 01 02 0000 0000 06", 1},
      {"key down byte 2", "04 0400 02 06", 0},
      {"unknown tag", "06 08 06", 1},
      {"move cut short", "06 01 0000 00", 1},
      {"text len 65", "05 41" "4141414141414141414141414141414141414141414141414141414141414141"
                      "4141414141414141414141414141414141414141414141414141414141414141" "41", 0},
      {"text with newline", "06 05 02 410a 06", 1},
      {"text with U+0085", "05 02 c285 06", 0},
      {"text with DEL", "05 01 7f", 0},
      {"text not UTF-8", "05 02 c328 06", 0},
      {"text cut short", "05 05 4141", 0},
      {"tag 7 cut short", "06 07 01", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(proto_decode_input(from_hex(c.hex)).events.size(), c.want_events);
  }
  // 64 bytes of text are the most a record holds.
  Bytes text64 = from_hex("05 40");
  // 0x40 is 64, the length byte written above; the table's 0x41 row is one past the limit.
  text64.insert(text64.end(), 64, 'a');
  EXPECT_EQ(proto_decode_input(text64).events.size(), 1u);
}

TEST(InputMessageTest, At32EventsOnlyGenerationIsTaken) {
  Bytes body;
  for (int i = 0; i < 33; ++i) body.insert(body.end(), {1, 0, 0, 0, 0});
  body.insert(body.end(), {7, 3, 0});
  auto decoded = proto_decode_input(body);
  EXPECT_EQ(decoded.events.size(), 32u);
  EXPECT_FALSE(decoded.generation);  // the 33rd move ends decoding before tag 7

  Bytes body2;
  for (int i = 0; i < 32; ++i) body2.insert(body2.end(), {1, 0, 0, 0, 0});
  // The cap is already reached, so the two generation records are read while the closing release
  // adds no event.
  body2.insert(body2.end(), {7, 3, 0, 7, 4, 0, 6});
  decoded = proto_decode_input(body2);
  EXPECT_EQ(decoded.events.size(), 32u);
  EXPECT_EQ(decoded.generation, 4);  // a later tag 7 replaces an earlier one
}

TEST(InputMessageTest, EncodeCapsEventsAndCutsTextOnCharacterBoundary) {
  // The two-byte character takes bytes 64 and 65. A cut at 64 would split it, so the text ends at
  // 63, and the record is tag, length and 63 bytes.
  std::string text(63, 'a');
  text += "\xc3\xa9";  // byte 64 is the second byte of U+00E9
  text += "bbbbb";
  const std::vector<InputEvent> events = {InputText{text}};
  Bytes out;
  proto_encode_input(events, out);
  ASSERT_EQ(out.size(), 2u + 63);
  EXPECT_EQ(out[1], 63);

  // A release takes one byte, so the output size equals the number of events kept.
  std::vector<InputEvent> many(40, InputRelease{});
  Bytes out2;
  proto_encode_input(many, out2);
  EXPECT_EQ(out2.size(), 32u);
}

TEST(InputMessageTest, KeyCodeNames) {
  // The numbers are not one run: Digit0 comes after Digit9, and F13 starts at 104 although F12 is
  // 69. F05 and F+5 both read as F5, 58 + 4 = 62. Names are case-sensitive and must match in full.
  const struct { const char* name; std::optional<uint16_t> want; } kCases[] = {
      {"KeyA", 4},        {"KeyZ", 29},       {"Digit1", 30},       {"Digit0", 39},     {"Numpad1", 89},
      {"Numpad0", 98},    {"F1", 58},         {"F12", 69},          {"F13", 104},       {"F24", 115},
      {"F05", 62},        {"F+5", 62},        {"Enter", 40},        {"Backslash", 49},  {"Semicolon", 51},
      {"NumpadEqual", 103}, {"MetaRight", 231}, {"IntlBackslash", 100}, {"F0", {}},      {"F25", {}},
      {"Fn", {}},         {"F", {}},          {"F-1", {}},          {"keya", {}},       {"Keya", {}},
      {"ENTER", {}},      {"KeyAA", {}},      {"", {}},             {"Numpad", {}},     {"Digit10", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hid_usage_from_key_code(c.name), c.want);
  }
}

}  // namespace
}  // namespace hv::records
