/*
 * Checks tile hashing, damage maps and the readiness timing without real time passing. The fixture
 * keeps one state, a fake clock and a frame counter; picture() runs the geometry update and then
 * damage tracking, which stamps tiles with the clock's time. Tests then advance the clock and ask
 * which tiles are ready, or let refine_ready() build messages so that the refinement counts move
 * on. The hash tests need no state and compare hashes before and after flipping single bytes.
 */
#include "desktop/video/refine/src/refine_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "desktop/video/refine/src/refine_tiles.h"
#include "desktop/video/refine/tests/refine_test_frames.h"
#include "testing/fake_clock.h"

namespace hv::video {
namespace {

using namespace std::chrono_literals;

// Tiles are numbered row by row and packed lowest bit first: tile 509 is bit 5 of byte 63.
bool bit(const DamageMap& m, size_t i) { return (m.bits[i / 8] >> (i % 8)) & 1; }

size_t bits_set(const DamageMap& m) {
  size_t n = 0;
  // Bounded by the grid, not the byte count: 510 tiles in 64 bytes leave two spare bits that must
  // not be counted.
  for (size_t i = 0; i < size_t{m.columns} * m.rows; ++i) n += bit(m, i);
  return n;
}

// Drives one share: update, track, and the between-pictures refinement.
class RefineStateTest : public ::testing::Test {
 protected:
  std::optional<DamageMap> picture(const TestFrame& f, bool key = false, RefineGeometry g = {}) {
    // A default geometry stands for the whole frame, unscaled.
    if (g == RefineGeometry{}) g = whole(f.width, f.height);
    refine_update_geometry(state_, f.view(), g, false);
    return refine_track_damage(state_, ++frame_id_, key, clock_.now());
  }
  // Marks the ready tiles as refined, as a message build would.
  std::vector<uint32_t> refine_ready(const TestFrame& f) {
    // The list is taken before the build, which counts these tiles as refined and so makes them
    // not ready at this time.
    auto ready = refine_ready_tiles(state_, clock_.now());
    refine_build_tiles(state_, clock_.now(), UINT64_MAX, 16384, f.view());
    return ready;
  }

  RefineState state_;
  testing::FakeClock clock_;
  uint32_t frame_id_ = 0;
};

TEST_F(RefineStateTest, FullHdGridAndItsShortLastRow) {
  TestFrame f = noise_frame(1920, 1080);
  const auto first = picture(f);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->columns, 30);
  // 1080 is 16 * 64 + 56, so a seventeenth, shorter row is needed.
  EXPECT_EQ(first->rows, 17);
  EXPECT_EQ(first->bits.size(), 64u);  // ceil(510 / 8)
  EXPECT_TRUE(first->full);
  EXPECT_EQ(bits_set(*first), 510u);

  // The last pixel row belongs to the 56-pixel row of tiles; a row below the
  // picture is not hashed at all.
  f.at(1919, 1079)[0] ^= 1;
  // Row 1023 is the last of tile row 15 (960 to 1023), so this marks tile 15 * 30 = 450; the
  // change above is in column 29 of row 16, tile 16 * 30 + 29 = 509.
  f.at(0, 1023)[1] ^= 1;
  const auto second = picture(f);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->full);
  EXPECT_EQ(bits_set(*second), 2u);
  EXPECT_TRUE(bit(*second, 509));
  EXPECT_TRUE(bit(*second, 15 * 30));
}

TEST_F(RefineStateTest, StillTileIsRefinedTwiceThenNeverUntilItChanges) {
  const TestFrame f = noise_frame(128, 64);
  picture(f);
  // The waits add up to the exact limits: 149 + 1 = 150 ms after the change, then 2499 + 1 = 2500
  // ms after the first refinement. The last hour shows that there is no third one.
  const struct { std::chrono::milliseconds advance; size_t ready; } kSteps[] = {
      {149ms, 0}, {1ms, 2}, {2499ms, 0}, {1ms, 2}, {1h, 0},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.advance.count());
    clock_.advance(step.advance);
    // An unchanged picture is tracked at each step and must not restart the wait, or the 1 ms
    // steps would find nothing ready.
    picture(f);
    EXPECT_EQ(refine_any_tile_ready(state_, clock_.now()), step.ready > 0);
    EXPECT_EQ(refine_ready(f).size(), step.ready);
  }
  EXPECT_EQ(state_.tiles_sent, 4u);
  TestFrame changed = f;
  // Column 70 lies in tile 1 (64 to 127), so tile 0 stays finished.
  changed.at(70, 3)[2] ^= 0xFF;
  picture(changed);
  clock_.advance(150ms);
  EXPECT_EQ(refine_ready_tiles(state_, clock_.now()), (std::vector<uint32_t>{1}));
}

TEST_F(RefineStateTest, KeyframeWithoutChangeRestartsStillnessOnly) {
  const TestFrame f = noise_frame(128, 128);
  picture(f);
  clock_.advance(200ms);
  refine_ready(f);
  const auto map = picture(f, /*key=*/true);
  ASSERT_TRUE(map);
  EXPECT_FALSE(map->full);
  EXPECT_EQ(bits_set(*map), 0u);
  // The keyframe sets the refinement counts back to 0 though no content changed. The wait is
  // therefore 150 ms from the keyframe again, not the 2500 ms of a tile refined once.
  EXPECT_EQ(state_.tile_state, (std::vector<uint8_t>(4, 0)));
  clock_.advance(149ms);
  EXPECT_TRUE(refine_ready_tiles(state_, clock_.now()).empty());
  clock_.advance(1ms);
  EXPECT_EQ(refine_ready_tiles(state_, clock_.now()).size(), 4u);
}

TEST_F(RefineStateTest, NewGeometryGivesFullMapAndNewGeneration) {
  const TestFrame f = noise_frame(256, 128);
  picture(f);
  const uint16_t generation = state_.generation;
  EXPECT_EQ(generation, 1);
  EXPECT_FALSE(picture(f)->full);
  // Cuts 64 columns off the left: 192 x 128 gives 3 x 2 tiles, and the map is full because the old
  // hashes belong to another grid.
  const auto cropped = picture(f, false, {64, 0, 192, 128, 192, 128});
  ASSERT_TRUE(cropped);
  EXPECT_TRUE(cropped->full);
  EXPECT_EQ(bits_set(*cropped), 6u);
  EXPECT_EQ(cropped->generation, generation + 1);
}

TEST_F(RefineStateTest, ResetWrapsGenerationPastZero) {
  state_.generation = 0xFFFE;
  refine_reset(state_);
  // Generation 0 is skipped on the wrap: 0xFFFE, 0xFFFF, then 1. With the state inactive, tracking
  // gives no map and no tile is ready.
  EXPECT_EQ(state_.generation, 0xFFFF);
  refine_reset(state_);
  EXPECT_EQ(state_.generation, 1);
  EXPECT_FALSE(state_.active);
  EXPECT_FALSE(refine_track_damage(state_, 1, false, clock_.now()));
  EXPECT_TRUE(refine_ready_tiles(state_, clock_.now()).empty());
}

TEST_F(RefineStateTest, SnapshotHoldsBackTilesThatChangedSinceThePicture) {
  const TestFrame f = noise_frame(128, 64);
  picture(f);
  clock_.advance(150ms);
  TestFrame later = f;
  later.at(0, 0)[0] ^= 1;
  refine_snapshot(state_, later.view(), later.width, later.height);
  // Tile 0's latest capture no longer matches the encoded picture, so a lossless copy would show
  // other content; only tile 1 may go.
  EXPECT_EQ(refine_ready_tiles(state_, clock_.now()), (std::vector<uint32_t>{1}));

  // The next picture takes the snapshot's hashes instead of hashing again.
  refine_update_geometry(state_, f.view(), whole(128, 64), /*use_snapshot=*/true);
  EXPECT_FALSE(state_.snapshot);
  const auto map = refine_track_damage(state_, 2, false, clock_.now());
  // The call above was handed the old pixels of f, so bit 0 can only come from the snapshot's
  // hashes; hashing f again would have given an empty map.
  EXPECT_EQ(map->bits, (Bytes{0x01}));

  // A frame too small for the encoded area leaves no snapshot.
  refine_snapshot(state_, later.view(), 127, 64);
  EXPECT_FALSE(state_.snapshot);
  // 100 bytes do not hold even one row of 512.
  refine_snapshot(state_, {ByteSpan(later.pixels).first(100), 512}, 128, 64);
  EXPECT_FALSE(state_.snapshot);
}

TEST_F(RefineStateTest, ReadyOrderFreshFirstThenLatestChangeThenIndex) {
  TestFrame f = noise_frame(256, 64);  // tiles 0..3
  picture(f);
  clock_.advance(200ms);
  refine_ready(f);  // all four refined once
  f.at(64 * 2, 0)[0] ^= 1;
  picture(f);
  clock_.advance(10ms);
  f.at(64 * 3, 0)[0] ^= 1;
  picture(f);
  clock_.advance(2500ms);
  // Time is now 2710 ms. Tiles 3 and 2 are unrefined since their changes at 210 and 200 ms, so
  // they lead, latest first. Tiles 0 and 1 were refined at 200 ms, 2510 ms ago, and tie on their
  // change time, so the index decides.
  EXPECT_EQ(refine_ready_tiles(state_, clock_.now()), (std::vector<uint32_t>{3, 2, 0, 1}));
}

TEST(RefineHashTest, ScaledTilesCoverTheirWholeSourceSpan) {
  // 200 source columns to 100 encoded ones: tile 0 reads source 0..127,
  // tile 1 source 128..199; a change at source column 127 is tile 0's alone.
  TestFrame f = noise_frame(200, 10);
  // Tile 0 ends at ceil(200 * 64 / 100) = 128. The single tile row spans all ten source rows, so
  // the change in row 9 is seen.
  const RefineGeometry g{0, 0, 200, 10, 100, 5};
  const auto before = refine_tile_hashes(f.view(), g);
  f.at(127, 9)[0] ^= 1;
  const auto after = refine_tile_hashes(f.view(), g);
  ASSERT_EQ(before.size(), 2u);
  EXPECT_NE(before[0], after[0]);
  EXPECT_EQ(before[1], after[1]);
}

TEST(RefineHashTest, EveryByteOfATileCountsAndOnlyThere) {
  // 100 x 100 pixels: tile rows are 256 bytes, the right column's 144 bytes
  // end in a short stripe; the bottom row's 36 rows pass several scrambles.
  TestFrame f = noise_frame(100, 100);
  const RefineGeometry g{0, 0, 100, 100, 100, 100};
  const auto before = refine_tile_hashes(f.view(), g);
  ASSERT_EQ(before.size(), 4u);
  const struct {
    uint32_t x, y, byte;
    // Byte 3 is alpha, which counts in the hash like the colours. The positions sit at tile
    // corners, where a span off by one would show.
    size_t tile;
  } kChanges[] = {{0, 0, 0, 0}, {63, 63, 3, 0}, {64, 0, 0, 1}, {99, 0, 3, 1}, {99, 63, 2, 1},
                  {0, 64, 0, 2}, {63, 99, 3, 2}, {64, 99, 1, 3}, {99, 99, 3, 3}};
  for (const auto& c : kChanges) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
    f.at(c.x, c.y)[c.byte] ^= 0x80;
    const auto after = refine_tile_hashes(f.view(), g);
    for (size_t t = 0; t < before.size(); ++t) EXPECT_EQ(before[t] != after[t], t == c.tile) << "tile " << t;
    // The same XOR undoes the change, so each case starts from the original frame.
    f.at(c.x, c.y)[c.byte] ^= 0x80;
  }
  EXPECT_EQ(refine_tile_hashes(f.view(), g), before);
  // Two rows of a tile swapped are another picture.
  std::swap_ranges(f.at(0, 3), f.at(64, 3), f.at(0, 4));
  // The tile holds the same bytes as before, so only their order can tell the hashes apart.
  EXPECT_NE(refine_tile_hashes(f.view(), g)[0], before[0]);
}

}  // namespace
}  // namespace hv::video
