/*
 * Checks the reference comparison from the inside out: the per-channel tolerance, then the share
 * of pixels that may differ, then the files a mismatch leaves on disk. The frames are flat, with
 * the same value in all four channels, so expected counts and colours can be worked out by hand.
 * The last test expects failures, so it needs HV_WRITE_REFERENCES not to be "1".
 */
#include "testing/plugin_gui/reference_image.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace hv::testing {
namespace {

gui::Image flat(int w, int h, uint8_t v) {
  return {w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, v)};
}

TEST(ReferenceImageTest, CountsPixelsBeyondTheChannelTolerance) {
  const gui::Image base = flat(4, 1, 100);
  const struct {
    const char* name;
    int channel;
    int delta;
    long want;
  } kCases[] = {
      {"two below", 0, -2, 0}, {"two above", 1, 2, 0},     {"three above", 2, 3, 1},
      {"alpha three below", 3, -3, 1}, {"equal", 0, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    gui::Image changed = base;
    // Index 4 starts the second pixel, so one channel of one pixel changes and the count is at
    // most 1.
    changed.rgba[4 + c.channel] = static_cast<uint8_t>(100 + c.delta);
    EXPECT_EQ(compare_images(changed, base).num_pixels, c.want);
  }
  // A size mismatch differs everywhere.
  EXPECT_EQ(compare_images(flat(2, 2, 0), base).num_pixels, 4);
}

TEST(ReferenceImageTest, AllowsTwoHundredthsOfAPercent) {
  constexpr long kFrame = 560 * 760;  // 425600 pixels: 85.12 may differ
  EXPECT_TRUE(within_reference_budget(0, kFrame));
  EXPECT_TRUE(within_reference_budget(85, kFrame));
  EXPECT_FALSE(within_reference_budget(86, kFrame));
  EXPECT_TRUE(within_reference_budget(2, 10000));
  EXPECT_FALSE(within_reference_budget(3, 10000));
}

TEST(ReferenceImageTest, MismatchLeavesActualAndDifference) {
  TempDir dir;
  const auto reference = dir.path() / "frame.png";
  ASSERT_TRUE(gui::write_png(flat(100, 100, 200), reference));
  // Every channel is off by 1, within the tolerance of 2, so this passes and writes no files.
  EXPECT_TRUE(matches_reference(flat(100, 100, 201), reference, dir.path() / "out"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "frame.actual.png"));

  gui::Image changed = flat(100, 100, 200);
  // Red drops from 200 to 0 in the first three pixels, one more than the 2 of 10000 allowed.
  for (int i = 0; i < 3; ++i) changed.rgba[static_cast<size_t>(i) * 4] = 0;  // 3 of 10000 pixels
  EXPECT_FALSE(matches_reference(changed, reference, dir.path() / "out"));
  auto actual = gui::read_png(dir.path() / "out" / "frame.actual.png");
  ASSERT_TRUE(actual);
  EXPECT_EQ(*actual, changed);
  auto diff = gui::read_png(dir.path() / "out" / "frame.diff.png");
  ASSERT_TRUE(diff);
  // Changed pixels red, the rest a dimmed copy.
  EXPECT_EQ(std::vector<uint8_t>(diff->rgba.begin(), diff->rgba.begin() + 4), (std::vector<uint8_t>{255, 0, 0, 255}));
  // Bytes 40 to 43 are pixel 10, which is unchanged: 200 / 4 is 50, and alpha is set to 255.
  EXPECT_EQ(std::vector<uint8_t>(diff->rgba.begin() + 40, diff->rgba.begin() + 44),
            (std::vector<uint8_t>{50, 50, 50, 255}));

  EXPECT_FALSE(matches_reference(changed, dir.path() / "missing.png", dir.path() / "out"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "out" / "missing.actual.png"));
}

}  // namespace
}  // namespace hv::testing
