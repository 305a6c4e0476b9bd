/*
 * Checks snapping, clamping, normalising and text conversion on three sample parameters: an
 * enumeration, an integer with a unit and a continuous level. Each helper builds a fresh parameter
 * at its default, so no test depends on another's changes.
 */
#include "platform/plugin_kit/src/param.h"

#include <gtest/gtest.h>

namespace hv::kit {
namespace {

Param mode() { return Param({"Mode", ParamKind::kEnum, 0, 1, 0, 1, "", {"Send", "Receive"}}); }
Param bitrate() { return Param({"Opus bitrate", ParamKind::kInt, 128, 510, 320, 1, "kbps", {}}); }
Param level() { return Param({"Stream level", ParamKind::kDouble, -60, 6, 0, 0.1, "dB", {}}); }

TEST(ParamTest, StartsAtItsDefault) {
  EXPECT_EQ(bitrate().value(), 320);
  EXPECT_EQ(mode().value(), 0);
  EXPECT_EQ(level().value(), 0);
}

TEST(ParamTest, SetClampsAndSnapsSteppedValues) {
  const struct { const char* name; Param p; double in, want; } cases[] = {
      {"below range", bitrate(), 12, 128},
      {"above range", bitrate(), 999, 510},
      {"half rounds away from zero", bitrate(), 320.5, 321},
      {"just below half", bitrate(), 320.49, 320},
      {"enum snaps", mode(), 0.6, 1},
      {"real keeps fraction", level(), -6.25, -6.25},
      {"real clamps", level(), 7, 6},
      {"not a number keeps default", bitrate(), std::nan(""), 320},
  };
  // Copies each case, since the table is const and set() changes the parameter.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    c.p.set(c.in);
    EXPECT_DOUBLE_EQ(c.p.value(), c.want);
  }
}

TEST(ParamTest, NormalisedIsLinearOverTheRange) {
  Param p = level();
  EXPECT_DOUBLE_EQ(p.to_normalized(-60), 0);
  EXPECT_DOUBLE_EQ(p.to_normalized(6), 1);
  // Zero lies 60 above the minimum in a span of 66.
  EXPECT_DOUBLE_EQ(p.to_normalized(0), 60.0 / 66.0);
  EXPECT_DOUBLE_EQ(p.from_normalized(0.5), -27);
  EXPECT_DOUBLE_EQ(p.from_normalized(-1), -60);
  Param b = bitrate();
  // 510 - 128 in steps of 1.
  EXPECT_EQ(b.step_count(), 382);
  for (int v : {128, 129, 320, 509, 510}) {
    SCOPED_TRACE(v);
    // 129 becomes 1/382; the way back may be off by a floating-point hair, which snapping to whole
    // steps removes.
    EXPECT_DOUBLE_EQ(b.from_normalized(b.to_normalized(v)), v);  // every step survives the round trip
  }
  // Continuous, so 0 despite its step of 0.1.
  EXPECT_EQ(level().step_count(), 0);
}

TEST(ParamTest, TextsAndParsing) {
  EXPECT_EQ(mode().text(1), "Receive");
  EXPECT_EQ(bitrate().text(320), "320");
  EXPECT_EQ(level().text(-6.04), "-6.0");
  // The second text, index 1, added to the minimum of 0.
  EXPECT_EQ(mode().parse("Receive"), 1.0);
  EXPECT_EQ(bitrate().parse("256 kbps"), 256.0);
  // A number out of range is clamped, while text that is no number or carries another unit is
  // refused below.
  EXPECT_EQ(bitrate().parse("9999"), 510.0);
  EXPECT_EQ(bitrate().parse("fast"), std::nullopt);
  EXPECT_EQ(bitrate().parse("256 ms"), std::nullopt);
}

}  // namespace
}  // namespace hv::kit
