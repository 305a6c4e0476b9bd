/*
 * Checks how a rectangle is cut around the windows in front of it and how a rectangle is scaled
 * from a monitor to a frame. Tables pin exact results, a random test compares the pieces with a
 * brute-force pixel count, and another test pins the limit on the number of pieces. Right and
 * bottom edges are exclusive throughout.
 */
#include "platform/screen/screen_rect.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace hv::video {
namespace {

using R = ScreenRect;

// Whole vectors are compared, so the order of the pieces counts: the hole at 10 to 20 in a 30 by
// 30 square gives the full-width band above, the one below, then the left and right pieces beside
// it.
TEST(VisiblePartsTest, CutsInBandOrder) {
  const R bounds{0, 0, 100, 100};
  const struct {
    const char* name;
    R rect;
    std::vector<R> occluders;
    std::vector<R> want;
  } kCases[] = {
      {"nothing in front", {10, 10, 50, 50}, {}, {{10, 10, 50, 50}}},
      {"clipped to bounds", {-10, 90, 20, 120}, {}, {{0, 90, 20, 100}}},
      {"outside bounds", {100, 0, 120, 10}, {}, {}},
      {"right half covered", {0, 0, 40, 20}, {{20, -5, 60, 30}}, {{0, 0, 20, 20}}},
      {"hole in the middle",
       {0, 0, 30, 30},
       {{10, 10, 20, 20}},
       {{0, 0, 30, 10}, {0, 20, 30, 30}, {0, 10, 10, 20}, {20, 10, 30, 20}}},
      {"fully covered", {10, 10, 20, 20}, {{0, 0, 50, 50}, {0, 0, 1, 1}}, {}},
      {"empty occluder", {0, 0, 10, 10}, {{5, 5, 5, 8}}, {{0, 0, 10, 10}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(visible_parts(c.rect, c.occluders, bounds), c.want);
  }
}

// The pieces cover exactly the pixels no occluder covers, once each.
TEST(VisiblePartsTest, MatchesAPixelMask) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(7);
  // The range overshoots the 40 by 40 bounds on both sides, and edges are drawn independently, so
  // clipped, empty and inverted rectangles turn up too.
  std::uniform_int_distribution<int> coord(-5, 45);
  const R bounds{0, 0, 40, 40};
  for (int round = 0; round < 300; ++round) {
    const R rect{coord(rng), coord(rng), coord(rng), coord(rng)};
    std::vector<R> occluders(size_t(rng() % 6));
    for (R& o : occluders) o = {coord(rng), coord(rng), coord(rng), coord(rng)};
    int want[40][40] = {}, got[40][40] = {};
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) {
        auto in = [&](const R& r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; };
        want[y][x] = in(rect) && std::none_of(occluders.begin(), occluders.end(), in);
      }
    // Counting rather than marking makes an overlap show as 2 where the mask holds 0 or 1.
    for (const R& p : visible_parts(rect, occluders, bounds)) {
      ASSERT_FALSE(p.empty());
      for (int y = p.top; y < p.bottom; ++y)
        for (int x = p.left; x < p.right; ++x) ++got[y][x];
    }
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) ASSERT_EQ(got[y][x], want[y][x]) << "round " << round << " at " << x << "," << y;
  }
}

TEST(VisiblePartsTest, GivesUpPast256Pieces) {
  // Holes on the diagonal: each lies inside the lower band the one before
  // left, and turns one piece into four.
  std::vector<R> holes;
  for (int i = 0; i < 86; ++i) holes.push_back({2 * i + 1, 2 * i + 1, 2 * i + 2, 2 * i + 2});
  const R rect{0, 0, 200, 200};
  // Each hole adds three pieces, so 86 holes would make 1 + 3 * 86 = 259 and the uncut rectangle
  // comes back. With 85 the count is exactly 256, which is still allowed.
  EXPECT_EQ(visible_parts(rect, holes, rect), std::vector<R>{rect});
  holes.pop_back();
  EXPECT_EQ(visible_parts(rect, holes, rect).size(), 256u);
}

// Left and top round down, right and bottom round up: at half size, 1 to 3 becomes 0.5 to 1.5 and
// then 0 to 2.
TEST(MapToFrameTest, ScalesRoundingOutwards) {
  const struct {
    const char* name;
    R rect, monitor;
    uint32_t frame_width, frame_height;
    R want;
  } kCases[] = {
      {"same size, offset monitor", {200, 100, 300, 200}, {100, 50, 1100, 650}, 1000, 600, {100, 50, 200, 150}},
      {"half size", {1, 1, 3, 3}, {0, 0, 1000, 600}, 500, 300, {0, 0, 2, 2}},
      {"left of the monitor rounds down", {-1, -1, 1, 1}, {0, 0, 4, 4}, 2, 2, {-1, -1, 1, 1}},
      {"a side below 2 counts as 1", {5, 5, 6, 6}, {5, 5, 5, 6}, 4, 4, {0, 0, 4, 4}},
      {"saturates", {-2, -2, 2, 2}, {0, 0, 2, 2}, 4'000'000'000u, 4'000'000'000u,
       {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(map_to_frame(c.rect, c.monitor, c.frame_width, c.frame_height), c.want);
  }
}

}  // namespace
}  // namespace hv::video
