/*
 * Pins down the JSON reader: the values it yields, how numbers are classed as unsigned, negative
 * or float, and the exact wording and place of its errors. Most tests are tables of input and
 * expected result, run in a loop with the input as trace. Lines and columns count from 1, and
 * columns count bytes. The last test checks the place calculation by itself, without parsing.
 */
#include "base/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace hv {
namespace {

using Kind = JsonValue::Kind;

std::string repeat(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// `num_keys` distinct members "k0".."k{n-1}" of an object left open.
std::string open_object(int num_keys) {
  std::string text = "{";
  // A comma goes before each member but the first; the caller adds the closing brace or a further
  // member.
  for (int i = 0; i < num_keys; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  return text;
}

TEST(JsonReaderTest, NumbersStringsAndFaults) {
  auto v = json_read(R"( {"a":18446744073709551615,"b":-9223372036854775808,"c":1.0,"d":"\u00e9\ud83c\udfb5"} )");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->find("a")->unsigned_value, UINT64_MAX);
  EXPECT_EQ(v->find("b")->negative_value, INT64_MIN);
  EXPECT_EQ(v->find("c")->kind, Kind::kFloat);
  // The surrogate pair d83c dfb5 joins to U+1F3B5, which takes the last four bytes.
  EXPECT_EQ(v->find("d")->text, "\xc3\xa9\xf0\x9f\x8e\xb5");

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
    auto r = json_read(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.want);
  }
  std::string deep(200, '[');
  auto r = json_read(deep + std::string(200, ']'));
  ASSERT_FALSE(r);
  // Only the message is compared here; the exact depth and column are covered by the next test.
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
}

TEST(JsonReaderTest, RefusesWithPlace) {
  // The 100 members take 790 bytes with the open brace. After it, the key of ,"k7" closes at byte
  // 795 and that of ,"k99" at 796, the columns expected below.
  const std::string many_keys = open_object(100);
  // The column depends on the fault. Input that stops early is placed one past its end, as "[1" at
  // column 3, and a malformed number where the wrong byte stands. A number out of range is placed
  // at its first byte. For depth it is the bracket that goes too far: 128 times the five bytes of
  // {"a": put the 129th brace at column 641, refused before the missing ends matter.
  const struct { std::string text; const char* want; } kCases[] = {
      // Structure and trailing text.
      {"[1]]", "trailing characters at line 1 column 4"},
      {std::string("{}\0", 3), "trailing characters at line 1 column 3"},
      {"{}\f", "trailing characters at line 1 column 3"},
      {"0x1", "trailing characters at line 1 column 2"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {"nul", "expected value at line 1 column 1"},
      {"[True]", "expected value at line 1 column 2"},
      {"[1,]", "expected value at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1", "expected `,` or `]` at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "key must be a string at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 6"},
      {"{\n  \"a\": [1,\n    2,,\n  ]\n}", "expected value at line 3 column 7"},
      // Duplicates, nested and past the size where keys are hashed.
      {R"({"o":{"k":1,"k":2}})", "duplicate field `k` at line 1 column 15"},
      {many_keys + ",\"k7\":1}", "duplicate field `k7` at line 1 column 795"},
      {many_keys + ",\"k99\":1}", "duplicate field `k99` at line 1 column 796"},
      // Depth: 128 levels are read, 129 are not.
      {std::string(129, '[') + std::string(129, ']'), "recursion limit exceeded at line 1 column 129"},
      {repeat("{\"a\":", 129), "recursion limit exceeded at line 1 column 641"},
      // Numbers.
      {"-", "invalid number at line 1 column 2"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "invalid number at line 1 column 3"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "invalid number at line 1 column 3"},
      {"1e+", "invalid number at line 1 column 4"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 1"},
      {"[-1e309]", "number out of range at line 1 column 2"},
      {std::string("1").append(400, '0'), "number out of range at line 1 column 1"},
      // Strings: escapes, controls, UTF-8.
      {"\"abc", "EOF while parsing a string at line 1 column 5"},
      {"\"a\\", "EOF while parsing a string at line 1 column 4"},
      {"\"a\nb\"", "control character while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 4"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 4"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 14"},
      {"\"\\ud800x\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\xc0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"a\xe2\x82\"", "invalid unicode code point at line 1 column 3"},
      {"{\"\x80\":1}", "invalid unicode code point at line 1 column 3"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto r = json_read(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.want);
  }
  // The deepest nesting that is still read, one level less than the refused case above.
  EXPECT_TRUE(json_read(std::string(128, '[') + std::string(128, ']')));
  // The same members without a repeated key are accepted, so the two refusals above come from the
  // duplicates and not from the number of keys.
  EXPECT_TRUE(json_read(many_keys + "}"));
}

TEST(JsonReaderTest, ReadsNumbersExactly) {
  // Only the column that belongs to the row's kind is compared; the others are fillers. An integer
  // stays exact up to the 64-bit limits, and one step past them, as 18446744073709551616, becomes
  // a float. A fraction or exponent makes a float even for a whole value such as 1.0. Too small a
  // number becomes 0, whereas too large a one is an error.
  const struct { const char* text; Kind kind; uint64_t u; int64_t i; double f; } kCases[] = {
      {"0", Kind::kUnsigned, 0, 0, 0},
      {"-0", Kind::kUnsigned, 0, 0, 0},
      {"18446744073709551615", Kind::kUnsigned, UINT64_MAX, 0, 0},
      {"-1", Kind::kNegative, 0, -1, 0},
      {"-9223372036854775808", Kind::kNegative, 0, INT64_MIN, 0},
      {"18446744073709551616", Kind::kFloat, 0, 0, 18446744073709551616.0},
      {"-9223372036854775809", Kind::kFloat, 0, 0, -9223372036854775809.0},
      {"1.0", Kind::kFloat, 0, 0, 1.0},
      {"1.5E3", Kind::kFloat, 0, 0, 1500},
      {"-2e-2", Kind::kFloat, 0, 0, -0.02},
      {"1.7976931348623157e308", Kind::kFloat, 0, 0, 1.7976931348623157e308},
      {"4.9e-324", Kind::kFloat, 0, 0, 4.9e-324},
      {"1e-400", Kind::kFloat, 0, 0, 0},
      {"0.0000000001e-320", Kind::kFloat, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto v = json_read(c.text);
    ASSERT_TRUE(v) << v.error().text();
    // Must stop the test on a mismatch, since the kind decides which value field is meaningful.
    ASSERT_EQ(v->kind, c.kind);
    switch (c.kind) {
      case Kind::kUnsigned: EXPECT_EQ(v->unsigned_value, c.u); break;
      case Kind::kNegative: EXPECT_EQ(v->negative_value, c.i); break;
      default: EXPECT_EQ(v->float_value, c.f);
    }
  }
  auto below = json_read("-1e-400");
  ASSERT_TRUE(below);
  // Underflow keeps the sign. Comparing with 0 would not show it, because -0.0 equals 0.0.
  EXPECT_TRUE(std::signbit(below->float_value));
}

TEST(JsonReaderTest, ReadsStrings) {
  const struct { const char* text; std::string want; } kCases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0000x")", std::string("\0x", 2)},
      {R"("\u00E9\uD83C\uDFB5")", "\xc3\xa9\xf0\x9f\x8e\xb5"},
      {"\"\xd0\xb4\xf0\x9f\x8e\xb5 \x7f\"", "\xd0\xb4\xf0\x9f\x8e\xb5 \x7f"},
      {"\"\"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto v = json_read(c.text);
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(v->kind, Kind::kString);
    EXPECT_EQ(v->text, c.want);
  }
}

TEST(JsonReaderTest, KeepsMemberOrderDuplicatesAndEnds) {
  const std::string text = " \t\r\n{\"b\":[1,true],\"a\":null,\"b\":\"x\"}\n";
  auto refused = json_read(text);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, JsonReadError::Kind::kDuplicateKey);
  EXPECT_EQ(refused.error().text(), "duplicate field `b` at line 2 column 26");

  // The same text is read again with duplicates allowed, so only that option explains the
  // different outcome.
  auto v = json_read(text, {.duplicates = JsonDuplicates::kKeep});
  ASSERT_TRUE(v) << v.error().text();
  ASSERT_TRUE(v->is_object());
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[0].key, "b");
  EXPECT_EQ(v->members[1].key, "a");
  EXPECT_EQ(v->members[2].key, "b");
  // Among equal keys, find returns the first member; the later one is reached only through
  // members.
  EXPECT_EQ(v->find("b"), &v->members[0].value);
  EXPECT_EQ(v->find("c"), nullptr);
  // Each value ends where its last byte does.
  EXPECT_EQ(v->end_offset, text.size() - 1);
  // end_offset counts from the start of the whole text, not of the value, and is one past the last
  // byte: a prefix of that length ends exactly with the value.
  EXPECT_EQ(text.substr(0, v->members[0].value.end_offset).substr(text.find('[')), "[1,true]");
  EXPECT_EQ(text.substr(0, v->members[0].value.items[1].end_offset).back(), 'e');
  EXPECT_EQ(text.substr(0, v->members[2].value.end_offset).back(), '"');
  EXPECT_EQ(std::string(v->members[0].value.kind_name()) + " " + v->members[1].value.kind_name(), "sequence null");

  // The outer array uses up the one level allowed, so the inner one is refused.
  auto shallow = json_read("[[1]]", {.max_depth = 1});
  ASSERT_FALSE(shallow);
  EXPECT_EQ(shallow.error().kind, JsonReadError::Kind::kTooDeep);
}

TEST(JsonReaderTest, ErrorPlaceCountsLinesAndBytes) {
  // The two-byte letter in the key shows whether columns count bytes or characters.
  const std::string text = "{\n  \"\xd0\xb4\": 1\n}";
  EXPECT_EQ(json_error_at(text, text.size() - 1, "missing field `x`").text(), "missing field `x` at line 3 column 1");
  EXPECT_EQ(json_error_at(text, 9, "m").text(), "m at line 2 column 8");
  // An offset past the end is taken as the end of the text, offset 13, one past the closing brace.
  EXPECT_EQ(json_error_at(text, 1000, "m").text(), "m at line 3 column 2");
  EXPECT_EQ(json_error_at("", 0, "m").text(), "m at line 1 column 1");
}

}  // namespace
}  // namespace hv
