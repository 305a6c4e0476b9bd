/*
 * Checks how captured BGRA frames are sized, scaled, cropped and handed to a consumer. The
 * deliver_frame tests count callback runs and compare pointers, so they tell a frame passed
 * through untouched from one scaled into scratch. The box filter and crop tests use pixel values
 * small enough to work out by hand. The last test maps a window on an offset monitor to frame
 * pixels, giving a box and pieces of the kind crop_app_region takes.
 */
#include "desktop/video/frame_delivery.h"

#include <gtest/gtest.h>

#include "testing/video/memory_window_list.h"

namespace hv::video {
namespace {

using R = ScreenRect;

// Fills width x height opaque pixels in B, G, R, A order. Padding between the end of a row and the
// stride stays 0, so a reader that ignores the stride meets zero bytes.
Bytes solid(uint32_t width, uint32_t height, size_t stride, uint8_t b, uint8_t g, uint8_t r) {
  Bytes f(stride * height, 0);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = f.data() + y * stride + x * 4;
      p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
    }
  return f;
}

TEST(DeliverFrameTest, Sizes) {
  // The results fit a longest side of 4096, an area of 3840 x 2160 and rounding down to even. For
  // 4097 x 100 the height becomes 99.97, then 98; 4096 x 4096 is bound by area, as 2880 x 2880 is
  // exactly 8,294,400 pixels.
  const struct {
    uint32_t width, height;
    FrameSize want;  // a zero side: delivered as it is
  } kCases[] = {
      {5120, 2880, {3840, 2160}}, {7680, 2160, {4096, 1152}}, {3840, 2160, {3840, 2160}},
      {10000, 1, {4096, 0}},      {4097, 100, {4096, 98}},    {0, 5000, {0, 5000}},
      {4096, 4096, {2880, 2880}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    EXPECT_EQ(delivered_size(c.width, c.height), c.want);
  }
  Bytes scratch;
  // At 10000 x 1 the height scales to 0, so the source itself must reach the callback; equal data
  // pointers prove that nothing was copied.
  const Bytes thin(10000 * 4, 7);
  int calls = 0;
  deliver_frame(thin, 10000, 1, 40000, scratch, [&](ByteSpan p, uint32_t w, uint32_t h, uint32_t) {
    ++calls;
    EXPECT_EQ(p.data(), thin.data());
    EXPECT_EQ(w, 10000u);
    EXPECT_EQ(h, 1u);
  });
  // The checks inside the callback would pass silently if it never ran, so the count is checked
  // outside.
  EXPECT_EQ(calls, 1);
}

TEST(DeliverFrameTest, ScalesLargeFramesForTheConsumer) {
  const uint32_t width = 5120, height = 2880;
  const Bytes frame = solid(width, height, width * 4, 10, 20, 30);
  Bytes scratch;
  int calls = 0;
  deliver_frame(frame, width, height, width * 4, scratch, [&](ByteSpan p, uint32_t w, uint32_t h, uint32_t stride) {
    ++calls;
    EXPECT_EQ(w, 3840u);
    EXPECT_EQ(h, 2160u);
    EXPECT_EQ(stride, 3840u * 4);
    ASSERT_EQ(p.size(), size_t(3840) * 2160 * 4);
    EXPECT_EQ(p[0], 10);
    // With four bytes to a pixel, size - 2 is the red byte of the last pixel.
    EXPECT_EQ(p[p.size() - 2], 30);
  });
  EXPECT_EQ(calls, 1);
  // Small frames pass as they are, padding and all.
  const Bytes small = solid(8, 2, 40, 1, 2, 3);
  deliver_frame(small, 8, 2, 40, scratch, [&](ByteSpan p, uint32_t w, uint32_t, uint32_t stride) {
    EXPECT_EQ(p.data(), small.data());
    EXPECT_EQ(w, 8u);
    EXPECT_EQ(stride, 40u);
  });
}

TEST(DownscaleBoxTest, AveragesSpansWithRounding) {
  // 3 x 2 to 2 x 1: the first output column spans one source column, the second two.
  const uint8_t frame[] = {0, 0, 0, 0,  10, 20, 30, 255, 20, 40, 60, 255,  // row 0
                           1, 1, 1, 1,  11, 21, 31, 255, 21, 41, 61, 254};
  Bytes out;
  // Column 0 averages 0 and 1 to 0.5, which rounds up to 1. Blue in column 1 is (10 + 20 + 11 +
  // 21) / 4 = 15.5, giving 16.
  downscale_box(ByteSpan(frame, sizeof frame), 3, 2, 12, 2, 1, out);
  EXPECT_EQ(out, (Bytes{1, 1, 1, 1, 16, 31, 46, 255}));
  // Refused are 4 columns or 3 rows from a 3 x 2 source, a stride below the 12 bytes of a row, and
  // a buffer one byte short of 24. The earlier result is still in out, so it must be cleared too.
  for (auto [w, h, stride, len] : {std::tuple{4u, 1u, 12u, 12u}, {2u, 3u, 12u, 24u}, {2u, 1u, 11u, 24u}, {2u, 1u, 12u, 23u}}) {
    downscale_box(ByteSpan(frame, len), 3, 2, stride, w, h, out);
    EXPECT_TRUE(out.empty()) << w << "x" << h << " stride " << stride << " length " << len;
  }
}

TEST(CropAppRegionTest, EvenSizeBlackWhereCovered) {
  const uint32_t width = 1200, height = 700;
  const Bytes frame = solid(width, height, width * 4, 200, 100, 50);
  Bytes out;
  // Box 1001 x 601; the right half of the box belongs to no piece.
  const R box{10, 20, 1011, 621};
  const auto size = crop_app_region(frame, width, height, width * 4, box, {{10, 20, 510, 621}}, out);
  EXPECT_EQ(size, (FrameSize{1000, 600}));
  ASSERT_EQ(out.size(), size_t(1000) * 600 * 4);
  // Reads out as packed rows of 1000 pixels, and by reference, so it also serves the later crop
  // into the same buffer.
  auto px = [&](uint32_t x, uint32_t y) { return Bytes(out.begin() + (y * 1000 + x) * 4, out.begin() + (y * 1000 + x) * 4 + 4); };
  EXPECT_EQ(px(0, 0), (Bytes{200, 100, 50, 255}));
  EXPECT_EQ(px(499, 599), (Bytes{200, 100, 50, 255}));
  // Output column 500 is frame column 510, the first one right of the piece.
  EXPECT_EQ(px(500, 0), (Bytes{0, 0, 0, 255}));

  // One column of this box lies inside the 1200 wide frame, too few for an even width.
  EXPECT_EQ(crop_app_region(frame, width, height, width * 4, {1199, 0, 1300, 50}, {}, out), FrameSize{});
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(crop_app_region(frame, width, height, width * 4 - 1, box, {}, out), FrameSize{});
  // A short buffer stops at the first row past its end.
  const auto cut = crop_app_region(ByteSpan(frame.data(), width * 4 * 30), width, height, width * 4, box, {box}, out);
  EXPECT_EQ(cut, (FrameSize{1000, 600}));
  // The buffer holds frame rows 0 to 29 and the box starts at row 20, so output rows 0 to 9 have
  // pixels and row 10 stays black.
  EXPECT_EQ(px(0, 9), (Bytes{200, 100, 50, 255}));
  EXPECT_EQ(px(0, 10), (Bytes{0, 0, 0, 255}));
}

TEST(AppRegionInFrameTest, ScalesToTheFrame) {
  hv::testing::MemoryWindowList sys;
  sys.monitor_list = {{1, "A", R{1000, 0, 3000, 1000}, true}};
  sys.window_list = {hv::testing::MemoryWindowList::app_window(5, 20, {1101, 101, 1501, 401})};
  const auto region = app_region_in_frame(sys, 5, R{1000, 0, 3000, 1000}, 1000, 500);
  ASSERT_TRUE(region);
  // The 2000 wide monitor maps to 1000 pixels, a scale of one half. Relative to the monitor the
  // window is 101, 101, 501, 401, or 50.5, 50.5, 250.5, 200.5 in the frame; left and top round
  // down, right and bottom round up, so partly covered pixels are kept.
  EXPECT_EQ(region->box, (R{50, 50, 251, 201}));
  EXPECT_EQ(region->pieces, std::vector<R>{region->box});
  EXPECT_FALSE(app_region_in_frame(sys, 6, R{1000, 0, 3000, 1000}, 1000, 500));
}

}  // namespace
}  // namespace hv::video
