/*
 * Checks the I420 frame layout and the conversion of BGRA pixels into it. Black frames show the
 * plane sizes and order; uniform white or black input then goes through video_frame_convert with
 * padded rows, rounded targets, short buffers and a crop. One output frame is reused across calls,
 * so its size must follow the latest successful conversion.
 */
#include "desktop/video/i420_frame.h"

#include "desktop/video/frame_convert.h"

#include <gtest/gtest.h>

namespace hv::video {
namespace {

// Sets all four channels to value and leaves the row padding at 0, so white input turns dark where
// padding is read as pixels.
Bytes bgra(uint64_t w, uint64_t h, uint64_t stride, uint8_t value) {
  Bytes px(h * stride, 0);
  for (uint64_t y = 0; y < h; ++y) {
    for (uint64_t x = 0; x < w * 4; ++x) px[y * stride + x] = value;
  }
  return px;
}

TEST(I420FrameTest, BlackFrameKeepsAnOddSizeWithRoundedUpChroma) {
  const I420Frame f = i420_black_frame(17, 15);
  EXPECT_EQ(f.width, 17u);
  EXPECT_EQ(f.height, 15u);
  // Chroma sides round up: 17 x 15 gives 9 x 8, so the total is 255 + 2 * 72 = 399 bytes.
  ASSERT_EQ(f.planes.size(), 17u * 15 + 2 * 9 * 8);
  EXPECT_EQ(f.y()[0], 16);
  EXPECT_EQ(f.y()[17 * 15 - 1], 16);
  EXPECT_EQ(f.u()[0], 128);
  // The planes lie back to back in one buffer, in the order Y, U, V.
  EXPECT_EQ(f.u() - f.y(), 17 * 15);
  EXPECT_EQ(f.v() - f.u(), 9 * 8);
  EXPECT_EQ(f.v()[9 * 8 - 1], 128);
}

TEST(I420FrameTest, ConvertsAndScalesToEvenSize) {
  const Bytes white = bgra(64, 48, 64 * 4 + 8, 255);
  I420Frame out = i420_black_frame(16, 16);
  // The 33 x 25 target rounds down to 32 x 24, and out grows from its earlier 16 x 16.
  ASSERT_TRUE(video_frame_convert(white, 64, 48, 64 * 4 + 8, 33, 25, out));
  EXPECT_EQ(out.width, 32u);
  EXPECT_EQ(out.height, 24u);
  EXPECT_GE(out.y()[0], 234);  // studio-range white
  EXPECT_NEAR(out.u()[0], 128, 1);

  ASSERT_TRUE(video_frame_convert(white, 64, 48, 64 * 4 + 8, 64, 48, out));
  EXPECT_EQ(out.width, 64u);
  EXPECT_GE(out.y()[64 * 48 - 1], 234);
}

TEST(I420FrameTest, RefusesShortBufferAndEmptiesTooSmallTargets) {
  const Bytes px = bgra(32, 32, 128, 0);
  I420Frame out;
  // 32 rows of 128 bytes need all 4096, so one byte less is refused and out stays at its default
  // size.
  EXPECT_FALSE(video_frame_convert(ByteSpan(px).first(px.size() - 1), 32, 32, 128, 32, 32, out));
  EXPECT_EQ(out.width, 0u);
  EXPECT_FALSE(video_frame_convert(px, 33, 32, 128, 32, 32, out));  // wider than the stride
  ASSERT_TRUE(video_frame_convert(px, 32, 32, 128, 1, 32, out));
  EXPECT_EQ(out.width, 2u);  // a limit below 2 gives 2
  // A crop: the last row needs only its own pixels, not a full stride.
  EXPECT_TRUE(video_frame_convert(ByteSpan(px).subspan(16 * 128 + 8 * 4), 16, 16, 128, 16, 16, out));
  // From row 16, column 8, the span has 2016 bytes. The crop needs 15 * 128 + 64 = 1984, while 16
  // full strides would be 2048.
  EXPECT_EQ(out.width, 16u);
}

}  // namespace
}  // namespace hv::video
