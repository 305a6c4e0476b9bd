/*
 * Checks the strict JSON reader on 64-bit limits, string escapes and malformed input, including
 * the line and column in its messages.
 */
#include "desktop/update/src/strict_json.h"

#include <gtest/gtest.h>

namespace hv::update {
namespace {

TEST(StrictJsonTest, NumbersStringsAndFaults) {
  JsonFault fault;
  // The largest unsigned and smallest signed 64-bit values must survive exactly. 1.0 stays a float
  // although it is whole, and the surrogate pair becomes one four-byte UTF-8 character.
  auto v = strict_json_parse(R"( {"a":18446744073709551615,"b":-9223372036854775808,"c":1.0,"d":"\u00e9\ud83c\udfb5"} )", fault);
  ASSERT_TRUE(v) << fault.message;
  EXPECT_EQ(v->find("a")->unsigned_value, UINT64_MAX);
  EXPECT_EQ(v->find("b")->negative_value, INT64_MIN);
  EXPECT_EQ(v->find("c")->kind, JsonNode::Kind::kFloat);
  EXPECT_EQ(v->find("d")->text, "\xc3\xa9\xf0\x9f\x8e\xb5");

  // Columns count from 1: in "[01]" the fault is the digit after the leading zero, at column 3.
  const struct { const char* text; const char* want; } kCases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"{\"a\":1,\n\"a\":2}", "duplicate field `a` at line 2 column 3"},
      {"[01]", "invalid number at line 1 column 3"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    JsonFault f;
    ASSERT_FALSE(strict_json_parse(c.text, f));
    EXPECT_EQ(json_fault_text(c.text, f), c.want);
  }
  // The brackets balance, so depth is the only fault.
  std::string deep(200, '[');
  EXPECT_FALSE(strict_json_parse(deep + std::string(200, ']'), fault));
  EXPECT_EQ(fault.message, "recursion limit exceeded");
}

}  // namespace
}  // namespace hv::update
