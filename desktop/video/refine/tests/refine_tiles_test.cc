/*
 * Builds refinement messages from small frames and reads them back with an independent parser and
 * libpng. The still() helper tracks one picture and ages it by 150 ms, so its tiles are ready for
 * refine_build_tiles. The returned bodies go through parse_body, and the decoded pieces are
 * compared with the source pixels. Further tests cover scaling, splitting, the budget and the
 * header bytes.
 */
#include "desktop/video/refine/src/refine_tiles.h"

#include <gtest/gtest.h>
#include <png.h>

#include <chrono>

#include "base/byte_reader.h"
#include "desktop/video/refine/tests/refine_test_frames.h"
#include "testing/fake_clock.h"

namespace hv::video {
namespace {

using namespace std::chrono_literals;

struct Piece {
  uint16_t x = 0, y = 0;
  // One byte a side is enough, since a piece is never larger than a 64-pixel tile.
  uint8_t w = 0, h = 0;
  Bytes rgb;  // decoded
};

struct Body {
  uint16_t generation = 0;
  uint32_t frame_id = 0;
  uint16_t width = 0, height = 0;
  std::vector<Piece> pieces;
};

// Gives empty bytes when libpng fails, so a comparison with the source pixels fails too.
Bytes png_decode(ByteSpan png, uint32_t want_w, uint32_t want_h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  EXPECT_EQ(image.width, want_w);
  EXPECT_EQ(image.height, want_h);
  // Checked before the next line overwrites the format with the one wanted for the output;
  // afterwards an alpha channel in the file would go unnoticed.
  EXPECT_EQ(image.format & PNG_FORMAT_FLAG_ALPHA, 0u);
  image.format = PNG_FORMAT_RGB;
  Bytes rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
  return rgb;
}

// Reads a body by its documented layout, decoding every piece.
Body parse_body(const Bytes& bytes) {
  Body b;
  ByteReader in(bytes);
  // `zero` starts at 9 so that a byte that was never read cannot pass as the expected 0.
  uint8_t version = 0, zero = 9, count = 0;
  // The && chain reads strictly left to right, so its order is the layout; the first short read
  // stops it.
  EXPECT_TRUE(in.read_u8(version) && in.read_u8(zero) && in.read_u16_le(b.generation) &&
              in.read_u32_le(b.frame_id) && in.read_u16_le(b.width) && in.read_u16_le(b.height) &&
              in.read_u8(count));
  EXPECT_EQ(version, 1);
  EXPECT_EQ(zero, 0);
  EXPECT_GE(count, 1);
  for (int i = 0; i < count; ++i) {
    Piece p;
    uint16_t len = 0;
    ByteSpan png;
    EXPECT_TRUE(in.read_u16_le(p.x) && in.read_u16_le(p.y) && in.read_u8(p.w) && in.read_u8(p.h) &&
                in.read_u16_le(len) && in.read_span(len, png));
    p.rgb = png_decode(png, p.w, p.h);
    b.pieces.push_back(std::move(p));
  }
  // Bytes left over would mean a wrong piece count or length.
  EXPECT_TRUE(in.empty());
  return b;
}

// Valid only for unscaled pictures that start at the frame's origin, where piece and source
// coordinates agree.
Bytes source_rgb(const TestFrame& f, const Piece& p) {
  Bytes rgb;
  for (uint32_t y = p.y; y < p.y + p.h; ++y) {
    for (uint32_t x = p.x; x < p.x + p.w; ++x) {
      const uint8_t* px = const_cast<TestFrame&>(f).at(x, y);
      // BGRA to RGB, with alpha dropped.
      rgb.insert(rgb.end(), {px[2], px[1], px[0]});
    }
  }
  return rgb;
}

class RefineTilesTest : public ::testing::Test {
 protected:
  // One still picture, tracked and aged past the first refinement delay.
  void still(const TestFrame& f, const RefineGeometry& g) {
    // Tracking needs the geometry's hashes first, and stamps the tiles with the time from which
    // the 150 ms count. The frame id 77 turns up again in the message headers.
    refine_update_geometry(state_, f.view(), g, false);
    refine_track_damage(state_, 77, false, clock_.now());
    clock_.advance(150ms);
  }

  RefineState state_;
  testing::FakeClock clock_;
};

TEST_F(RefineTilesTest, PiecesDecodeToTheSourcePixelsWithinEachMessageLimit) {
  const TestFrame f = noise_frame(200, 100);
  for (const size_t max_message : {size_t{1150}, size_t{16384}}) {
    SCOPED_TRACE(max_message);
    // A fresh state for each limit; otherwise the second round would find its tiles already
    // refined.
    state_ = {};
    still(f, whole(200, 100));
    const auto bodies = refine_build_tiles(state_, clock_.now(), UINT64_MAX, max_message, f.view());
    ASSERT_FALSE(bodies.empty());
    uint64_t area = 0, total = 0;
    for (const Bytes& bytes : bodies) {
      // Bodies leave out the 20-byte media header, but the limit includes it.
      EXPECT_LE(bytes.size(), max_message - 20);
      total += bytes.size();
      const Body b = parse_body(bytes);
      EXPECT_EQ(b.generation, state_.generation);
      EXPECT_EQ(b.frame_id, 77u);
      EXPECT_EQ(b.width, 200);
      EXPECT_EQ(b.height, 100);
      for (const Piece& p : b.pieces) {
        EXPECT_EQ(p.rgb, source_rgb(f, p)) << p.x << "," << p.y;
        area += uint64_t{p.w} * p.h;
      }
    }
    // A dropped piece would leave the sum below the picture's 20000 pixels.
    EXPECT_EQ(area, 200u * 100);  // noise of this size splits but always fits
    // 200 x 100 is a grid of 4 x 2 tiles; the count is of tiles, however many pieces each one was
    // split into.
    EXPECT_EQ(state_.tiles_sent, 8u);
    EXPECT_EQ(state_.bytes_sent, total);
    EXPECT_EQ(state_.tile_state, (std::vector<uint8_t>(8, 1)));
  }
}

TEST_F(RefineTilesTest, ScaledPieceIsTheAreaWeightedMean) {
  // 3 source pixels to 2: picture pixel 0 = p0 + p1/2, pixel 1 = p1/2 + p2.
  TestFrame f{3, 1, {0, 0, 0, 255, /**/ 0, 0, 90, 255, /**/ 0, 0, 200, 255}};
  const RefineGeometry g{0, 0, 3, 1, 2, 1};
  // Each picture pixel covers 1.5 source pixels, so the middle one is shared half and half. Only
  // red is set: byte 2 of a source pixel, byte 0 of the result.
  const Bytes rgb = refine_piece_pixels(f.view(), g, 0, 0, 2, 1);
  EXPECT_EQ(rgb, (Bytes{30, 0, 0, 163, 0, 0}));  // round(45 / 1.5), round(245 / 1.5)
  // A cell with no source inside the buffer is black.
  EXPECT_EQ(refine_piece_pixels({ByteSpan(f.pixels).first(4), 12}, g, 1, 0, 1, 1), (Bytes{0, 0, 0}));
}

TEST_F(RefineTilesTest, SplitsPiecesThatDoNotFitAndDropsSmallOnes) {
  // Room for one 9 x 8 noise piece but not 17 x 16: the 17 x 16 tile splits
  // into four; a 16 x 16 tile cannot split further and is left out.
  const struct { uint32_t w, h; size_t pieces; } kCases[] = {{17, 16, 4}, {16, 16, 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.w);
    state_ = {};
    const TestFrame f = noise_frame(c.w, c.h);
    still(f, whole(c.w, c.h));
    // 33 is the 20-byte media header plus the 13-byte message header. Of the other 500 bytes a
    // piece header takes 8, leaving 492 for the PNG: too few for 16 x 16 noise (768 raw bytes),
    // enough for 9 x 8 (216).
    const auto bodies = refine_build_tiles(state_, clock_.now(), UINT64_MAX, 33 + 500, f.view());
    size_t pieces = 0;
    for (const Bytes& bytes : bodies) {
      for (const Piece& p : parse_body(bytes).pieces) {
        EXPECT_EQ(p.rgb, source_rgb(f, p));
        // An odd side gives its extra pixel to the first half: 17 becomes 9 and 8.
        EXPECT_EQ(p.w, p.x == 0 ? 9 : 8);
        EXPECT_EQ(p.h, 8);
        ++pieces;
      }
    }
    EXPECT_EQ(pieces, c.pieces);
    EXPECT_EQ(state_.tile_state, (std::vector<uint8_t>{1}));  // refined either way
  }
}

TEST_F(RefineTilesTest, EdgeTileIsNarrowAndBudgetIsCheckedBeforeEachTile) {
  TestFrame f{104, 64, Bytes(104 * 64 * 4, 0x80)};
  still(f, whole(104, 64));
  // With no budget no tile is processed, so both stay unrefined and ready for the next call.
  EXPECT_TRUE(refine_build_tiles(state_, clock_.now(), 0, 16384, f.view()).empty());
  EXPECT_EQ(state_.tile_state, (std::vector<uint8_t>{0, 0}));

  // A budget of one byte lets the first tile through and stops before the next.
  auto bodies = refine_build_tiles(state_, clock_.now(), 1, 16384, f.view());
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(state_.tile_state, (std::vector<uint8_t>{1, 0}));
  // The clock has not moved, so the first tile must wait for its second copy and the budget goes
  // to the other one.
  bodies = refine_build_tiles(state_, clock_.now(), 1, 16384, f.view());
  ASSERT_EQ(bodies.size(), 1u);
  const Body b = parse_body(bodies[0]);
  ASSERT_EQ(b.pieces.size(), 1u);
  EXPECT_EQ(b.pieces[0].x, 64);
  // The 40 columns left of 104 after the first tile's 64.
  EXPECT_EQ(b.pieces[0].w, 40);
  EXPECT_EQ(b.pieces[0].h, 64);
}

TEST(RefineMessageTest, HeaderKnownAnswer) {
  // The argument bytes all differ, so a swapped field or a big-endian write would show.
  EXPECT_EQ(refine_message_header(0, 0x0201, 0x06050403, 0x0807, 0x0A09),
            (Bytes{1, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0}));
  // One RGB pixel needs 3 bytes; a buffer of 5 does not match the size and gives no PNG.
  EXPECT_TRUE(refine_png_encode(Bytes(5), 1, 1).empty());
}

}  // namespace
}  // namespace hv::video
