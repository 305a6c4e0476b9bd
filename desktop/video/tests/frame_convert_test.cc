/*
 * Checks the conversion of BGRA pictures to I420 against slow, plain versions of the same
 * formulas. A test picture goes through video_frame_convert on one side and through reference_box
 * or reference_area and then reference_i420 on the other, and the planes must be equal byte for
 * byte. Further tests cover crops, refused input and reuse of the output buffer. The switch for
 * AVX2 is shared by the whole process, so the test that turns it off has to turn it on again.
 */
#include "desktop/video/frame_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "desktop/video/bt601_rows.h"
#include "desktop/video/src/area_weights.h"

namespace hv::video {
namespace {

// Rows start stride bytes apart, which may be more than 4 * width; a pixel's bytes are blue,
// green, red and alpha.
struct Bgra {
  uint64_t width, height, stride;
  Bytes px;
  const uint8_t* at(uint64_t x, uint64_t y) const { return &px[y * stride + 4 * x]; }
};

// The padding after each row is random too, so a converter that ignores the stride or reads past a
// row gives different output. A fixed seed makes the picture repeatable.
Bgra random_bgra(uint64_t w, uint64_t h, uint32_t seed, uint64_t pad = 12) {
  Bgra s{w, h, 4 * w + pad, Bytes((4 * w + pad) * h)};
  std::mt19937 rng(seed);
  for (uint8_t& b : s.px) b = static_cast<uint8_t>(rng());
  return s;
}

Bgra uniform_bgra(uint64_t w, uint64_t h, uint8_t b, uint8_t g, uint8_t r) {
  Bgra s{w, h, 4 * w, Bytes(4 * w * h)};
  for (size_t i = 0; i < s.px.size(); i += 4) {
    s.px[i] = b;
    s.px[i + 1] = g;
    s.px[i + 2] = r;
    s.px[i + 3] = 0x5A;  // alpha is ignored
  }
  return s;
}

// The formulas written out plainly, one output pixel at a time.
struct Rgb {
  int r, g, b;
};
using Picture = std::vector<std::vector<Rgb>>;  // [row][column]

Picture reference_box(const Bgra& s, uint32_t f) {
  // Clearing the lowest bit makes both sizes even, as the halved chroma planes need: 9 x 7 with
  // factor 1 gives 8 x 6.
  const uint64_t w = (s.width / f) & ~1ull, h = (s.height / f) & ~1ull;
  Picture p(h, std::vector<Rgb>(w));
  for (uint64_t y = 0; y < h; ++y) {
    for (uint64_t x = 0; x < w; ++x) {
      int r = 0, g = 0, b = 0;
      for (uint64_t dy = 0; dy < f; ++dy) {
        for (uint64_t dx = 0; dx < f; ++dx) {
          const uint8_t* q = s.at(f * x + dx, f * y + dy);
          b += q[0];
          g += q[1];
          r += q[2];
        }
      }
      // The box average drops its fraction, whereas the area path below rounds to nearest.
      const int n = static_cast<int>(f * f);
      p[y][x] = {r / n, g / n, b / n};
    }
  }
  return p;
}

// Source index and weight pairs of one output index.
std::vector<std::pair<uint64_t, int>> reference_weights(uint64_t n, uint64_t m, uint64_t k) {
  // Output k covers the source from k * s to (k + 1) * s. For 7 to 3, s is 2.333 and output 0
  // overlaps three pixels by 1, 1 and 0.333, which gives the weights 110, 110 and 37.
  const double s = double(n) / double(m);
  const double left = k * s, right = std::min((k + 1) * s, double(n));
  const auto a = static_cast<uint64_t>(std::floor(left));
  // Guarantees at least one source pixel, even if rounding leaves an empty range.
  const uint64_t e = std::max(a + 1, static_cast<uint64_t>(std::min(std::ceil(right), double(n))));
  std::vector<std::pair<uint64_t, int>> out;
  int sum = 0;
  for (uint64_t i = a; i < e; ++i) {
    const double overlap = std::min(i + 1.0, right) - std::max(double(i), left);
    out.emplace_back(i, static_cast<int>(std::round(overlap / s * 256)));
    sum += out.back().second;
  }
  size_t largest = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    // With >= the last of equal weights is chosen. The converter has to break ties in the same way
    // or the bytes differ.
    if (out[i].second >= out[largest].second) largest = i;
  }
  // The rounding error goes to the largest weight. In the example the sum is 257, so the second
  // 110 becomes 109.
  out[largest].second = std::max(0, out[largest].second + 256 - sum);
  return out;
}

Picture reference_area(const Bgra& s, uint64_t w, uint64_t h) {
  Picture p(h, std::vector<Rgb>(w));
  for (uint64_t y = 0; y < h; ++y) {
    for (uint64_t x = 0; x < w; ++x) {
      int64_t r = 0, g = 0, b = 0;
      for (const auto& [sy, wy] : reference_weights(s.height, h, y)) {
        for (const auto& [sx, wx] : reference_weights(s.width, w, x)) {
          const uint8_t* q = s.at(sx, sy);
          b += int64_t{wy} * wx * q[0];
          g += int64_t{wy} * wx * q[1];
          r += int64_t{wy} * wx * q[2];
        }
      }
      // The row and column weights each sum to 256, so a full sum is scaled by 65536; adding half
      // of that before the shift rounds to nearest.
      auto fix = [](int64_t v) { return static_cast<int>(std::min<int64_t>((v + 32768) >> 16, 255)); };
      p[y][x] = {fix(r), fix(g), fix(b)};
    }
  }
  return p;
}

// Needs a picture with at least one row and even sizes, which both reference resamplers give for
// the cases here.
I420Frame reference_i420(const Picture& p) {
  const auto h = static_cast<uint32_t>(p.size()), w = static_cast<uint32_t>(p[0].size());
  I420Frame f = i420_black_frame(w, h);
  // The sum can be negative, and the shift then rounds down: pure red gives -9562 >> 8 = -38, so
  // Cb is 90.
  auto cb = [](const Rgb& c) { return ((-38 * c.r - 74 * c.g + 112 * c.b + 128) >> 8) + 128; };
  auto cr = [](const Rgb& c) { return ((112 * c.r - 94 * c.g - 18 * c.b + 128) >> 8) + 128; };
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const Rgb& c = p[y][x];
      // The factors sum to 220, so white gives (56100 + 128) >> 8 = 219, plus 16 is 235.
      f.y()[y * w + x] = static_cast<uint8_t>(((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16);
    }
  }
  for (uint32_t j = 0; j < h / 2; ++j) {
    for (uint32_t i = 0; i < w / 2; ++i) {
      // Chroma is worked out for each of the four pixels and then averaged. Averaging the colours
      // first would round differently and break the exact comparison.
      const Rgb* q[4] = {&p[2 * j][2 * i], &p[2 * j][2 * i + 1], &p[2 * j + 1][2 * i], &p[2 * j + 1][2 * i + 1]};
      int su = 0, sv = 0;
      for (const Rgb* c : q) {
        su += cb(*c);
        sv += cr(*c);
      }
      f.u()[j * (w / 2) + i] = static_cast<uint8_t>(std::clamp(static_cast<int>(std::floor(su / 4.0)), 0, 255));
      f.v()[j * (w / 2) + i] = static_cast<uint8_t>(std::clamp(static_cast<int>(std::floor(sv / 4.0)), 0, 255));
    }
  }
  return f;
}

TEST(FrameConvertTest, EveryPathMatchesTheFormulasByteForByte) {
  // The target is an upper limit for each side by itself, and nothing is enlarged: 8 x 6 to 100 x
  // 100 stays 8 x 6, and 11 x 9 to 4 x 100 gives 4 x 8. The smallest output is 2 x 2, even for a
  // target of 1 x 0.
  const struct {
    uint64_t w, h, tw, th;
    uint32_t box;  // the box factor, 0 for area resampling
    uint32_t ow, oh;
  } kCases[] = {
      {8, 6, 100, 100, 1, 8, 6},   {9, 7, 9, 7, 1, 8, 6},    {3, 3, 2, 2, 1, 2, 2},   {16, 12, 8, 6, 2, 8, 6},
      {18, 12, 6, 4, 3, 6, 4},     {10, 10, 1, 0, 5, 2, 2},  {20, 12, 8, 6, 0, 8, 6}, {17, 13, 6, 4, 0, 6, 4},
      {11, 9, 4, 100, 0, 4, 8},    {64, 36, 40, 30, 0, 40, 30}, {33, 5, 7, 3, 0, 6, 2},
      // Wide enough for the vector loops and their tails, and cells that run
      // past the row's end.
      {39, 4, 100, 100, 1, 38, 4}, {76, 4, 38, 2, 2, 38, 2}, {51, 6, 34, 4, 0, 34, 4},
      {97, 3, 26, 2, 0, 26, 2},    {3, 4, 2, 2, 0, 2, 2},    {1, 4, 2, 2, 0, 2, 2},
  };
  for (const bool avx2 : {true, false}) {
    bt601_allow_avx2(avx2);
    // The seed restarts for each pass, so both vector widths convert the same pictures.
    uint32_t seed = 1;
    for (const auto& c : kCases) {
      SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " to " << c.tw << "x" << c.th
                                      << (avx2 ? "" : ", 128-bit"));
      const Bgra s = random_bgra(c.w, c.h, seed++);
      I420Frame out;
      ASSERT_TRUE(video_frame_convert(s.px, s.width, s.height, s.stride, c.tw, c.th, out));
      ASSERT_EQ(out.width, c.ow);
      ASSERT_EQ(out.height, c.oh);
      const I420Frame want = reference_i420(c.box ? reference_box(s, c.box) : reference_area(s, c.ow, c.oh));
      EXPECT_EQ(out.planes, want.planes);
    }
  }
  bt601_allow_avx2(true);
}

TEST(FrameConvertTest, ScreenSizes) {
  const struct {
    uint64_t w, h, tw, th;
    uint32_t ow, oh;
  } kCases[] = {
      {1920, 1080, 960, 540, 960, 540},     // box, factor 2
      {1920, 1080, 1280, 720, 1280, 720},   // area resampling
      {1921, 1081, 4000, 4000, 1920, 1080}, // the odd column and row dropped
      {1920, 1080, 0, 1, 2, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " to " << c.tw << "x" << c.th);
    // A uniform colour stays exactly that colour on every path.
    const Bgra s = uniform_bgra(c.w, c.h, 201, 150, 37);
    I420Frame out;
    ASSERT_TRUE(video_frame_convert(s.px, s.width, s.height, s.stride, c.tw, c.th, out));
    ASSERT_EQ(out.width, c.ow);
    ASSERT_EQ(out.height, c.oh);
    // Resampling must not alter a uniform colour, so the expected picture is built directly at the
    // output size. This keeps the large cases free of the slow reference resamplers.
    const I420Frame want = reference_i420(Picture(c.oh, std::vector<Rgb>(c.ow, Rgb{37, 150, 201})));
    EXPECT_EQ(out.planes, want.planes);
  }
}

TEST(FrameConvertTest, WhiteAndBlackAreStudioRange) {
  for (const auto& [level, luma] : {std::pair<uint8_t, uint8_t>{255, 235}, {0, 16}}) {
    const Bgra s = uniform_bgra(6, 4, level, level, level);
    I420Frame out;
    ASSERT_TRUE(video_frame_convert(s.px, 6, 4, s.stride, 4, 4, out));  // area path
    Bytes want(size_t{4} * 4, luma);
    // After the 16 luma bytes come two 2 x 2 chroma planes, 8 bytes in all, at the neutral 128.
    want.resize(want.size() + 8, 128);
    EXPECT_EQ(out.planes, want) << int{level};
  }
}

TEST(FrameConvertTest, AreaWeightsSumTo256) {
  // In 100000 to 2, each output covers 50000 source pixels and each share rounds to 0. The result
  // still has to sum to 256 with at most 255 weights, so it cannot keep one weight per covered
  // pixel.
  for (const auto& [n, m] : {std::pair{1920u, 1280u}, {1080u, 720u}, {7u, 3u}, {1000u, 999u}, {100000u, 2u}}) {
    SCOPED_TRACE(::testing::Message() << n << " to " << m);
    const std::vector<AreaTap> taps = area_weights(n, m);
    ASSERT_EQ(taps.size(), m);
    for (const AreaTap& t : taps) {
      int sum = 0;
      for (uint16_t w : t.weights) sum += w;
      ASSERT_EQ(sum, 256);
      ASSERT_LE(t.weights.size(), 255u);
      // Ensures that applying the weights never reads past the end of the source.
      ASSERT_LE(t.first + t.weights.size(), n);
    }
  }
}

// Passing a pointer into a larger picture with that picture's stride must give the same bytes as a
// tight copy. Pixels to the right of the crop would show up as a difference if they were read into
// the result.
TEST(FrameConvertTest, CropConvertsLikeItsCutOut) {
  const Bgra full = random_bgra(40, 30, 99);
  const uint64_t x0 = 5, y0 = 3, w = 23, h = 17;
  Bgra cut{w, h, 4 * w, {}};
  for (uint64_t y = 0; y < h; ++y) {
    cut.px.insert(cut.px.end(), full.at(x0, y0 + y), full.at(x0, y0 + y) + 4 * w);
  }
  for (const auto& [tw, th] : {std::pair<uint64_t, uint64_t>{100, 100}, {11, 8}, {16, 10}}) {
    SCOPED_TRACE(tw);
    I420Frame from_crop, from_cut;
    // The crop starts at byte 3 * 172 + 4 * 5 = 536, as a row of 40 pixels with 12 bytes of
    // padding takes 172.
    const ByteSpan area = ByteSpan(full.px).subspan(y0 * full.stride + 4 * x0);
    ASSERT_TRUE(video_frame_convert(area, w, h, full.stride, tw, th, from_crop));
    ASSERT_TRUE(video_frame_convert(cut.px, w, h, cut.stride, tw, th, from_cut));
    EXPECT_EQ(from_crop.width, from_cut.width);
    EXPECT_EQ(from_crop.planes, from_cut.planes);
  }
}

// Refused input returns false and must keep both the size and the planes of the earlier frame, so
// a caller still holds a whole picture.
TEST(FrameConvertTest, NothingDoneLeavesTheOutputUntouched) {
  const Bgra s = random_bgra(16, 16, 5, 0);
  const I420Frame before = i420_black_frame(6, 4);
  // In the last case 2^62 rows of 64 bytes wrap to 0 in 64 bits, so a plain multiplication would
  // wrongly find the buffer long enough.
  const struct {
    const char* name;
    ByteSpan px;
    uint64_t w, h, stride;
  } kCases[] = {
      {"one byte short", ByteSpan(s.px).first(s.px.size() - 1), 16, 16, 64},
      {"no width", s.px, 0, 16, 64},
      {"no height", s.px, 16, 0, 64},
      {"one pixel", s.px, 1, 1, 64},  // nothing left after the odd column and row
      {"rows wider than the stride", s.px, 16, 16, 60},
      {"huge height", s.px, 16, uint64_t{1} << 62, 64},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    I420Frame out = before;
    EXPECT_FALSE(video_frame_convert(c.px, c.w, c.h, c.stride, 8, 8, out));
    EXPECT_EQ(out.width, 6u);
    EXPECT_EQ(out.planes, before.planes);
  }
  // The last row needs only its own pixels, not a whole stride.
  I420Frame out;
  EXPECT_TRUE(video_frame_convert(ByteSpan(s.px).first(64 * 15 + 4 * 16), 16, 16, 64, 16, 16, out));
}

// Converting again at the same size must write into the same buffer, which the unchanged data
// pointer shows. A caller that keeps one frame thus avoids an allocation for each picture.
TEST(FrameConvertTest, OutputIsReallocatedOnlyOnASizeChange) {
  const Bgra s = random_bgra(32, 32, 8);
  I420Frame out;
  ASSERT_TRUE(video_frame_convert(s.px, 32, 32, s.stride, 20, 20, out));
  const uint8_t* planes = out.planes.data();
  ASSERT_TRUE(video_frame_convert(s.px, 32, 32, s.stride, 20, 20, out));
  EXPECT_EQ(out.planes.data(), planes);
  ASSERT_TRUE(video_frame_convert(s.px, 32, 32, s.stride, 16, 16, out));
  EXPECT_EQ(out.width, 16u);
}

}  // namespace
}  // namespace hv::video
