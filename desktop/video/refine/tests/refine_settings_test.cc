/*
 * Pins how the text values of the refinement switch and QP are parsed, unset values included.
 */
#include "desktop/video/refine/refine_settings.h"

#include <gtest/gtest.h>

namespace hv::video {
namespace {

TEST(RefineSettingsTest, SwitchIsOffOnlyForZero) {
  // The match is on the exact text "0": "00" and the empty string leave the switch on.
  const struct { std::optional<std::string_view> value; bool on; } kCases[] = {
      {std::nullopt, true}, {"0", false}, {"00", true}, {"false", true}, {"", true}, {"1", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    EXPECT_EQ(refine_switch_parse(c.value), c.on);
  }
}

TEST(RefineSettingsTest, QpIsASignedDecimal) {
  // The whole text must be one int32: 2147483648 overflows and gives no value instead of being
  // clamped.
  const struct { std::optional<std::string_view> value; std::optional<int32_t> qp; } kCases[] = {
      {std::nullopt, std::nullopt}, {"30", 30},         {"-5", -5},          {"+7", 7},
      {"", std::nullopt},           {"30x", std::nullopt}, {" 30", std::nullopt}, {"+-3", std::nullopt},
      {"2147483647", 2147483647},   {"2147483648", std::nullopt}, {"-2147483648", INT32_MIN},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    EXPECT_EQ(refine_qp_parse(c.value), c.qp);
  }
}

}  // namespace
}  // namespace hv::video
