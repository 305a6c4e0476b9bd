/*
 * Checks the pointer mapping first against fixed absolute coordinates, then at the limits of
 * int32, then as a round trip from area position to absolute coordinate to desktop pixel. The
 * round trip compares with a pixel computed straight from the area, so it doesn't depend on the
 * absolute values themselves.
 */
#include "platform/screen/pointer_mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace hv::video {
namespace {

CaptureSource area(double x, double y, double w, double h) {
  CaptureSource s;
  s.x = x, s.y = y, s.w = w, s.h = h;
  return s;
}

TEST(PointerMappingTest, MapsAreaPositionsOntoTheVirtualDesktop) {
  // Results aren't held to 0..65535: the one-pixel area at 5 on a one-pixel desktop gives 5 ×
  // 65535 / 1 = 327675, and the area starting at -100 gives -100 × 65535 / 999, rounded to -6560.
  const struct {
    const char* name;
    CaptureSource area;
    VirtualDesktop desktop;
    uint16_t ax, ay;
    DesktopPoint want;
  } kCases[] = {
      {"right monitor, left edge", area(1920, 0, 1920, 1080), {0, 0, 3840, 1080}, 0, 0, {32776, 0}},
      {"right monitor, middle", area(1920, 0, 1920, 1080), {0, 0, 3840, 1080}, 32767, 32767, {49155, 32767}},
      {"right monitor, last pixel", area(1920, 0, 1920, 1080), {0, 0, 3840, 1080}, 65535, 65535, {65535, 65535}},
      {"desktop starting left of the primary", area(0, 0, 1920, 1080), {-1920, 0, 3840, 1080}, 0, 0, {32776, 0}},
      {"one-pixel area and desktop", area(5, 5, 1, 1), {0, 0, 1, 1}, 65535, 65535, {327675, 327675}},
      {"area left of the desktop", area(-100, 0, 10, 10), {0, 0, 1000, 1000}, 0, 0, {-6560, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pointer_to_desktop(c.area, c.desktop, c.ax, c.ay), c.want);
  }
}

TEST(PointerMappingTest, SaturatesAndMapsNotANumberToZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One call covers both: the not-a-number origin reaches only x, while 1e300 drives y past the
  // int32 range.
  EXPECT_EQ(pointer_to_desktop(area(nan, 1e300, 100, 100), {0, 0, 100, 100}, 0, 0),
            (DesktopPoint{0, std::numeric_limits<int32_t>::max()}));
  EXPECT_EQ(pointer_to_desktop(area(-1e300, 0, 100, 100), {0, 0, 100, 100}, 0, 0).x,
            std::numeric_limits<int32_t>::min());
}

TEST(PointerMappingTest, AbsoluteCoordinatesNameTheAreasPixels) {
  // Every area position lands inside the area, its ends on the area's first
  // and last pixel, on desktops that start at 0 and elsewhere.
  const struct {
    CaptureSource area;
    VirtualDesktop desktop;
  } kCases[] = {
      {area(1920, 0, 1920, 1080), {0, 0, 3840, 1080}},
      {area(0, 200, 1001, 601), {-1920, -300, 3841, 1500}},
      {area(10, 10, 1, 1), {0, 0, 640, 480}},
  };
  for (const auto& c : kCases) {
    for (uint32_t a = 0; a <= 65535; a += 65535 / 7) {
      const auto px = desktop_to_pixels(pointer_to_desktop(c.area, c.desktop, uint16_t(a), uint16_t(a)), c.desktop);
      const double want_x = c.area.x + std::round(double(a) / 65535 * (c.area.w - 1));
      const double want_y = c.area.y + std::round(double(a) / 65535 * (c.area.h - 1));
      // The absolute coordinate is rounded before the pixel is, so a position near the middle
      // between two pixels may tip to the neighbour. On the 3840-wide desktop one pixel is about
      // 17 absolute units, which keeps the difference within one pixel.
      EXPECT_NEAR(px.x, want_x, 1) << a;
      EXPECT_NEAR(px.y, want_y, 1) << a;
      if (a == 0 || a == 65535) {
        EXPECT_EQ(px, (DesktopPoint{int32_t(want_x), int32_t(want_y)})) << a;
      }
    }
  }
  // Coordinates off the desktop stay on its edge pixels.
  EXPECT_EQ(desktop_to_pixels({-5000, 70000}, {0, 0, 640, 480}), (DesktopPoint{0, 479}));
}

}  // namespace
}  // namespace hv::video
