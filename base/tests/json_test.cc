/*
 * Pins the JSON helpers down to exact strings: compact output and its key order, the inputs the
 * parser refuses, and the tree built from a json_read value, where number kinds must survive.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace hv {
namespace {

TEST(JsonTest, CompactKeepsByteOrderOrInsertionOrder) {
  // The plain json type sorts keys by byte, so "B" (0x42) comes before "a" (0x61).
  nlohmann::json sorted = {{"t", "x"}, {"a", 1}, {"B", true}};
  EXPECT_EQ(json_compact(sorted), R"({"B":true,"a":1,"t":"x"})");
  nlohmann::ordered_json ordered;
  ordered["t"] = "x";
  ordered["a"] = 1;
  EXPECT_EQ(json_compact(ordered), R"({"t":"x","a":1})");
}

TEST(JsonTest, ParseRefusesDeepNestingAndBadText) {
  // The 200 levels are balanced, so only depth can refuse them; 100 levels must still parse.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  auto r = json_parse(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "nesting too deep");
  EXPECT_TRUE(json_parse(std::string(100, '[') + std::string(100, ']')));
  EXPECT_FALSE(json_parse("{\"a\":"));
  EXPECT_FALSE(json_parse("{} x"));
  auto dup = json_parse(R"({"a":1,"a":2})");
  ASSERT_TRUE(dup);
  // A repeated key is accepted and the later value wins.
  EXPECT_EQ((*dup)["a"], 2);
}

TEST(JsonTest, TreeKeepsNumberKindsAndParseNamesThePlace) {
  auto v = json_read(R"({"u":1,"n":-1,"f":1.0,"s":"x","a":[null,true],"d":1,"d":{"e":2}})",
                     {.duplicates = JsonDuplicates::kKeep});
  ASSERT_TRUE(v) << v.error().text();
  const nlohmann::json t = json_tree(*v);
  EXPECT_TRUE(t["u"].is_number_unsigned());
  EXPECT_TRUE(t["n"].is_number_integer() && !t["n"].is_number_unsigned());
  EXPECT_TRUE(t["f"].is_number_float());
  EXPECT_EQ(json_compact(t), R"({"a":[null,true],"d":{"e":2},"f":1.0,"n":-1,"s":"x","u":1})");

  auto ordered = json_parse_ordered(R"({"t":1,"a":2})");
  ASSERT_TRUE(ordered);
  EXPECT_EQ(json_compact(*ordered), R"({"t":1,"a":2})");
  auto bad = json_parse("{\"a\":\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "EOF while parsing a value at line 2 column 1");
}

}  // namespace
}  // namespace hv
