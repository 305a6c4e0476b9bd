/*
 * Pins down the encoder's decision rules as plain calls with fixed inputs: darkness, wait time, QP
 * ceiling, pacing, picture size, bit rate, scale and software speed. Most tests walk a table of
 * named cases placed on both sides of a limit. Only the software speed rule carries state from
 * call to call, so the order and number of its calls matter.
 */
#include "desktop/session/media/src/encoder_rules.h"

#include <gtest/gtest.h>

namespace hv::session {
namespace {

using namespace std::chrono_literals;

// A frame of w x h pixels, all at `level`, with `bright` samples lit.
Bytes frame(uint64_t w, uint64_t h, uint8_t level, int bright) {
  Bytes px(w * h * 4, level);
  for (uint64_t y = 0; y < h && bright > 0; y += 16) {
    // Lights byte 2 of one pixel in each 16 x 16 block, the grid the dark test is expected to
    // sample. A 160 x 160 frame has 10 x 10 = 100 such points, so `bright` reads as a percentage
    // there.
    for (uint64_t x = 0; x < w && bright > 0; x += 16, --bright) px[(y * w + x) * 4 + 2] = 200;
  }
  return px;
}

TEST(EncoderRulesTest, DarkTestAllowsOnePercentBright) {
  const struct {
    const char* name;
    uint64_t w, h;
    uint8_t level;
    int bright;
    bool dark;
  } kCases[] = {
      {"black", 160, 160, 0, 0, true},
      {"level 8 is still dark", 160, 160, 8, 0, true},
      {"level 9 is bright", 160, 160, 9, 0, false},
      {"exactly 1 of 100 samples bright", 160, 160, 0, 1, true},
      {"2 of 100 samples bright", 160, 160, 0, 2, false},
      {"width 0", 0, 160, 0, 0, false},
      {"height 0", 160, 0, 0, 0, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes px = frame(c.w, c.h, c.level, c.bright);
    EXPECT_EQ(frame_is_dark(px, c.w, c.h, c.w * 4), c.dark);
  }
  // Samples past the buffer are skipped; no sample at all is not dark.
  EXPECT_FALSE(frame_is_dark({}, 16, 16, 64));
  // The buffer holds one row of 32 x 4 = 128 bytes while the call claims 100 rows. The samples of
  // row 0 are present and dark, and they alone decide the result.
  const Bytes one_row = frame(32, 1, 0, 0);
  EXPECT_TRUE(frame_is_dark(one_row, 32, 100, 128));
}

// The 200 ms wait needs the second flag set and the other two clear. Changing either of the last
// two brings it down to 15 ms, and the first flag gives 4 ms.
TEST(EncoderRulesTest, WaitsLongOnlyWhenIdleWithoutRefinement) {
  EXPECT_EQ(encoder_wait_timeout(true, true, false), 4ms);
  EXPECT_EQ(encoder_wait_timeout(false, true, false), 200ms);
  EXPECT_EQ(encoder_wait_timeout(false, true, true), 15ms);
  EXPECT_EQ(encoder_wait_timeout(false, false, false), 15ms);
}

TEST(EncoderRulesTest, QpCeilingsByPreset) {
  const int32_t off[] = {36, 31, 31, 30, 38};
  const int32_t on[] = {40, 40, 40, 36, 42};
  for (uint8_t p = 0; p < 5; ++p) {
    EXPECT_EQ(qp_ceiling(p, false), off[p]);
    EXPECT_EQ(qp_ceiling(p, true), on[p]);
    // The third argument replaces the preset's ceiling only while the second is true; with false,
    // the same 28 is ignored and the table value stays.
    EXPECT_EQ(qp_ceiling(p, true, 28), 28);
    EXPECT_EQ(qp_ceiling(p, true, -5), -5);  // the encoder clamps it
    EXPECT_EQ(qp_ceiling(p, false, 28), off[p]);
  }
}

// At 15 fps the interval is 1 s / 15 = 66.67 ms, so 66 ms waits and 66.667 ms is due. Input
// shortly before the capture cuts the spacing to 16 ms: 50 ms before still counts, 150 ms before
// does not. The table steps 1 ns to either side of 16 ms.
TEST(EncoderRulesTest, PacingWithQuickPathAfterInput) {
  const uint64_t capture = 10'000'000;
  const struct {
    const char* name;
    bool key;
    Clock::Duration since;
    float rate;
    uint64_t input_us;
    bool due;
  } kCases[] = {
      {"15 fps: 66 ms is too early", false, 66ms, 15, 0, false},
      {"15 fps: 66.7 ms is due", false, 66'667us, 15, 0, true},
      {"key picture is always due", true, 1ms, 15, 0, true},
      {"input 50 ms before capture: 16 ms apart", false, 16ms + 1ns, 15, capture - 50'000, true},
      {"input: exactly 15.999999 ms waits", false, std::chrono::nanoseconds(15'999'999), 15, capture - 50'000, false},
      {"input 150 ms before is too old", false, 20ms, 15, capture - 150'000, false},
      {"input after the capture does not count", false, 20ms, 15, capture + 1, false},
      {"rate below 1 counts as 1", false, 999ms, 0.5f, 0, false},
      {"rate not a number counts as 1", false, 1s, std::numeric_limits<float>::quiet_NaN(), 0, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(picture_due(c.key, c.since, c.rate, c.input_us, capture), c.due);
  }
  // The lower of the two rates wins. The largest float stands for no cap, as in a fresh
  // SoftwareSpeed, and a cap that is not a number is ignored.
  EXPECT_EQ(pacing_rate(15, 8), 8);
  EXPECT_EQ(pacing_rate(15, std::numeric_limits<float>::max()), 15);
  EXPECT_EQ(pacing_rate(15, std::numeric_limits<float>::quiet_NaN()), 15);
}

TEST(EncoderRulesTest, PlannedSizeWithWidthLimitDivisorAndCrop) {
  using C = std::optional<CropRect>;
  // The width limit is measured against the whole frame even when a crop is sent: 1920 / 960 = 2,
  // times divisor 2 gives 4, so a 640 x 360 crop becomes 160 x 90. A crop that is under 64 wide,
  // leaves the frame (1300 + 640 = 1940 > 1920), covers it entirely or comes with `tap` set is
  // dropped, and the whole frame is planned instead.
  const struct {
    const char* name;
    uint64_t limit, divisor;
    C crop;
    bool tap;
    PlannedSize want;
  } kCases[] = {
      {"whole frame", 0, 1, {}, false, {1920, 1080, {}}},
      {"divisor 0 counts as 1", 0, 0, {}, false, {1920, 1080, {}}},
      {"width limit", 960, 1, {}, false, {960, 540, {}}},
      {"limit above the width is none", 4000, 1, {}, false, {1920, 1080, {}}},
      {"divisor 2", 0, 2, {}, false, {960, 540, {}}},
      {"crop", 0, 1, CropRect{100, 50, 640, 360}, false, {640, 360, CropRect{100, 50, 640, 360}}},
      {"crop with limit and divisor", 960, 2, CropRect{0, 0, 640, 360}, false, {160, 90, CropRect{0, 0, 640, 360}}},
      {"crop at least 16", 0, 64, CropRect{0, 0, 64, 64}, false, {16, 16, CropRect{0, 0, 64, 64}}},
      {"crop 63 wide", 0, 1, CropRect{0, 0, 63, 360}, false, {1920, 1080, {}}},
      {"crop past the right edge", 0, 1, CropRect{1300, 0, 640, 360}, false, {1920, 1080, {}}},
      {"crop past the bottom", 0, 1, CropRect{0, 800, 640, 360}, false, {1920, 1080, {}}},
      {"crop covers the frame", 0, 1, CropRect{0, 0, 1920, 1080}, false, {1920, 1080, {}}},
      {"crop while recording", 0, 1, CropRect{0, 0, 640, 360}, true, {1920, 1080, {}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(planned_size(1920, 1080, c.limit, c.divisor, c.crop, c.tap), c.want);
  }
  EXPECT_EQ(planned_size(0, 0, 0, 1, std::nullopt, false), (PlannedSize{0, 0, {}}));
}

TEST(EncoderRulesTest, EncoderRateLeavesRoomForParityAndBoosts) {
  // The rate is divided by 1 + the parity share: 6,000,000 / 1.1 = 5,454,545 at loss 0 and
  // 6,000,000 / 1.3 = 4,615,384 at 10 % loss. The first parity figure, the measured ratio,
  // replaces the planned share once the third is above 0, as in 6,000,000 / 1.2 = 5,000,000.
  const struct {
    const char* name;
    uint32_t rate;
    bool fec;
    ParityFigures parity;
    bool boost;
    uint32_t want;
  } kCases[] = {
      {"plain", 6'000'000, false, {}, false, 6'000'000},
      {"parity planned from loss 0", 6'000'000, true, {0, 0, 0}, false, 5'454'545},
      {"parity planned from 10 % loss", 6'000'000, true, {0, 0.1, 0}, false, 4'615'384},
      {"planned share at most 0.5", 6'000'000, true, {0, 0.9, 0}, false, 4'000'000},
      {"measured ratio once protected", 6'000'000, true, {0.2, 0.9, 3}, false, 5'000'000},
      {"measured ratio clamped to 1", 6'000'000, true, {3.0, 0, 3}, false, 3'000'000},
      {"boost 4x", 6'000'000, false, {}, true, 24'000'000},
      {"boost at most 40 Mbit/s", 16'000'000, false, {}, true, 40'000'000},
      {"boost does not wrap", 4'000'000'000u, false, {}, true, 40'000'000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encoder_bitrate(c.rate, c.fec, c.parity, c.boost), c.want);
  }
}

TEST(EncoderRulesTest, SendScaleRoundsHalvesAway) {
  EXPECT_EQ(send_scale(1920, 1920), 1u);
  EXPECT_EQ(send_scale(1920, 768), 3u);  // 2.5
  EXPECT_EQ(send_scale(1920, 800), 2u);  // 2.4
  // A zero divisor acts as 1, and the case below rounds to 0 but is raised to 1, so the scale
  // stays usable as a divisor.
  EXPECT_EQ(send_scale(1920, 0), 1920u);
  EXPECT_EQ(send_scale(16, 1920), 1u);
}

TEST(EncoderRulesTest, SoftwareSpeedCapsRateAndAsksForUpgradeAt60) {
  SoftwareSpeed speed;
  for (int i = 1; i <= 29; ++i) EXPECT_FALSE(software_speed_note(speed, 70));
  EXPECT_EQ(speed.fps_cap, std::numeric_limits<float>::max());
  // The 30th sample is the first to set a cap. 550 / 70 is below 8, so the cap stops at 8.
  EXPECT_FALSE(software_speed_note(speed, 70));
  EXPECT_EQ(speed.fps_cap, 8.0f);  // 550 / 70 = 7.9
  for (int i = 31; i <= 59; ++i) EXPECT_FALSE(software_speed_note(speed, 70));
  // The upgrade request comes with the 60th sample, not when the cap first appears at the 30th.
  EXPECT_TRUE(software_speed_note(speed, 70));
  EXPECT_NEAR(speed.ema_ms, 70, 1e-9);

  SoftwareSpeed fast;
  // At 20 ms the cap is 550 / 20 = 27.5 fps, and even the 60th sample asks for no upgrade.
  for (int i = 0; i < 60; ++i) EXPECT_FALSE(software_speed_note(fast, 20));
  EXPECT_NEAR(fast.fps_cap, 27.5f, 1e-4);
  // The first sample sets the average, later ones move it by 5 %.
  SoftwareSpeed ema;
  software_speed_note(ema, 100);
  software_speed_note(ema, 0);
  // 0.95 x 100 + 0.05 x 0 = 95.
  EXPECT_NEAR(ema.ema_ms, 95, 1e-9);
}

}  // namespace
}  // namespace hv::session
