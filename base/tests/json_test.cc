#include "base/json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace hv {
namespace {

TEST(JsonTest, CompactKeepsByteOrderOrInsertionOrder) {
  nlohmann::json sorted = {{"t", "x"}, {"a", 1}, {"B", true}};
  EXPECT_EQ(json_compact(sorted), R"({"B":true,"a":1,"t":"x"})");
  nlohmann::ordered_json ordered;
  ordered["t"] = "x";
  ordered["a"] = 1;
  EXPECT_EQ(json_compact(ordered), R"({"t":"x","a":1})");
}

TEST(JsonTest, ParseRefusesDeepNestingAndBadText) {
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
  EXPECT_EQ((*dup)["a"], 2);
}

}  // namespace
}  // namespace hv
