/*
 * Checks how viewers' regions, given as fractions of the picture, become one pixel crop, when no
 * crop is made, and how the crop in force steadies the next one.
 */
#include "desktop/video/view_crop_region.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace hv::video {
namespace {

ViewNeed region(double x, double y, double w, double h) { return {true, x, y, w, h}; }

TEST(ViewCropRegionTest, UnionWithMarginsSnappedToTheGrid) {
  const std::vector<ViewNeed> needs = {region(0.1, 0.1, 0.3, 0.3), region(0.5, 0.5, 0.2, 0.2)};
  const auto crop = view_crop_region(1920, 1080, needs, std::nullopt);
  ASSERT_TRUE(crop);
  // The union spans 0.1 to 0.7 both ways, or x 192 to 1344 and y 108 to 756. The crop's edges, 64
  // to 1472 and 32 to 832, are multiples of 16 outside it.
  EXPECT_EQ(*crop, (Crop{64, 32, 1408, 800}));
  EXPECT_EQ(to_string(*crop), "Crop { x: 64, y: 32, w: 1408, h: 800 }");
}

TEST(ViewCropRegionTest, NoCropCases) {
  // NaN makes every ordered comparison false, so a plain range check can let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    uint64_t w, h;
    std::vector<ViewNeed> needs;
  } kCases[] = {
      {"no viewers", 1920, 1080, {}},
      {"picture under 64 wide", 63, 1080, {region(0.1, 0.1, 0.2, 0.2)}},
      {"a viewer of the whole picture", 1920, 1080, {region(0.1, 0.1, 0.2, 0.2), ViewNeed{}}},
      {"region of width 0", 1920, 1080, {region(0.1, 0.1, 0, 0.2)}},
      {"region not finite", 1920, 1080, {region(nan, 0.1, 0.2, 0.2)}},
      {"region outside the picture", 1920, 1080, {region(1.2, 0.1, 0.2, 0.2)}},
      {"keeps 80 % or more", 1920, 1080, {region(0.02, 0.02, 0.9, 0.9)}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(view_crop_region(c.w, c.h, c.needs, std::nullopt), std::nullopt);
  }
}

TEST(ViewCropRegionTest, SmallChangesKeepTheCropInForce) {
  const std::vector<ViewNeed> needs = {region(0.1, 0.1, 0.3, 0.3)};
  const Crop fresh = *view_crop_region(1920, 1080, needs, std::nullopt);
  EXPECT_EQ(fresh, (Crop{64, 32, 832, 480}));

  // A crop in force within 12 % of the size that holds the union stays.
  const Crop held{48, 16, 880, 480};
  EXPECT_EQ(view_crop_region(1920, 1080, needs, held), held);
  // One that lost the union moves, keeping its size.
  const Crop off{400, 16, 880, 480};
  // The union starts at x = 192, left of this crop's 400. The fresh corner is taken with the old
  // width, since 880 is about 6 % over 832; the 1200 below is 44 % over.
  EXPECT_EQ(view_crop_region(1920, 1080, needs, off), (Crop{64, 32, 880, 480}));
  // A crop in force of another size gives way.
  const Crop big{0, 0, 1200, 700};
  EXPECT_EQ(view_crop_region(1920, 1080, needs, big), fresh);
}

}  // namespace
}  // namespace hv::video
