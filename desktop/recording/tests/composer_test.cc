// Placing and drawing pictures into the clip and reels frames.
#include "desktop/recording/composer.h"

#include <gtest/gtest.h>

#include <random>

#include "desktop/recording/tests/test_pictures.h"
#include "desktop/video/bt601_rows.h"
#include "desktop/video/i420_frame.h"

namespace hv::recording {
namespace {

using std::chrono::milliseconds;
const Clock::TimePoint kNow{std::chrono::seconds(1000)};

// A source of one colour with its picture taken at `time`.
void add_source(Composer& c, SourceKey key, uint32_t w, uint32_t h, Clock::TimePoint time,
                std::array<uint8_t, 3> rgb = {255, 255, 255}) {
  // Goes straight into the composer's map, past decoding, so a test controls size, colour and age
  // exactly. An existing source under the same key is replaced.
  PictureSource s;
  s.width = w;
  s.height = h;
  s.time = time;
  s.rgba.resize(size_t{w} * h * 4);
  for (size_t i = 0; i < s.rgba.size(); i += 4) {
    s.rgba[i] = rgb[0];
    s.rgba[i + 1] = rgb[1];
    s.rgba[i + 2] = rgb[2];
    s.rgba[i + 3] = 255;
  }
  c.sources[key] = std::move(s);
}

TEST(ComposerTest, LandscapeLayout) {
  Composer c(640, 360, false);
  EXPECT_TRUE(compose_layout(c, kNow).empty());
  add_source(c, kScreenSource, 1920, 1080, kNow);
  for (uint32_t peer : {9u, 4u, 7u, 5u, 8u}) add_source(c, camera_source(peer), 320, 180, kNow);
  // Overlays are 160 by 90 with a gap of 8, filled from the right: 640 - 8 - 160 = 472, then 168
  // less each time, at y 360 - 8 - 90 = 262. Cameras were added out of order but are placed by
  // peer number, and only three fit the row, so 8 and 9 are left out.
  EXPECT_EQ(compose_layout(c, kNow), (std::vector<LayoutRect>{{kScreenSource, 0, 0, 640, 360},
                                                              {camera_source(4), 472, 262, 160, 90},
                                                              {camera_source(5), 304, 262, 160, 90},
                                                              {camera_source(7), 136, 262, 160, 90}}));
  // Without a (fresh) screen the smallest camera is the main picture.
  c.sources[kScreenSource].time = kNow - std::chrono::seconds(3);
  // A picture exactly 3 s old already counts as stale. Camera 4 moves to the main place, which
  // lets camera 8 into the row.
  EXPECT_EQ(compose_layout(c, kNow), (std::vector<LayoutRect>{{camera_source(4), 0, 0, 640, 360},
                                                              {camera_source(5), 472, 262, 160, 90},
                                                              {camera_source(7), 304, 262, 160, 90},
                                                              {camera_source(8), 136, 262, 160, 90}}));
}

TEST(ComposerTest, StackedLayout) {
  Composer c(720, 1280, true);
  add_source(c, kScreenSource, 1920, 1080, kNow);
  add_source(c, camera_source(2), 640, 480, kNow + milliseconds(5));  // a time after now is fresh
  add_source(c, camera_source(1), 640, 480, kNow - milliseconds(2999));
  // The screen takes the upper half, and the cameras share the lower 640 rows, 320 each, by peer
  // number. Camera 1 is 2999 ms old, one millisecond inside the limit.
  EXPECT_EQ(compose_layout(c, kNow), (std::vector<LayoutRect>{{kScreenSource, 0, 0, 720, 640},
                                                              {camera_source(1), 0, 640, 720, 320},
                                                              {camera_source(2), 0, 960, 720, 320}}));
  c.sources.erase(kScreenSource);
  // With cameras 1 to 5 and no screen, the four lowest share the full height, 1280 / 4 = 320 each,
  // so the last tile is camera 4 at y 960.
  for (uint32_t peer : {3u, 4u, 5u}) add_source(c, camera_source(peer), 64, 64, kNow);
  const auto tiles = compose_layout(c, kNow);
  ASSERT_EQ(tiles.size(), 4u);  // at most four cameras
  EXPECT_EQ(tiles[3], (LayoutRect{camera_source(4), 0, 960, 720, 320}));
  Composer screen_only(720, 1280, true);
  add_source(screen_only, kScreenSource, 100, 100, kNow);
  // Without cameras the screen gets the whole frame instead of its half.
  EXPECT_EQ(compose_layout(screen_only, kNow), (std::vector<LayoutRect>{{kScreenSource, 0, 0, 720, 1280}}));
}

TEST(ComposerTest, ThirteenthSourceNeverAppears) {
  Composer c(640, 360, false);
  const auto pictures = testing::encode_test_pictures(32, 32, 1, 1);
  for (uint32_t peer = 1; peer <= 13; ++peer) compose_frame(c, camera_source(peer), pictures[0].access_unit, kNow);
  // The limit counts stored sources whatever their age, which is why the stale one below still
  // holds its place.
  EXPECT_EQ(c.sources.size(), 12u);
  EXPECT_EQ(c.sources.at(camera_source(12)).width, 32u);
  // One of the twelve going stale makes no room for the thirteenth.
  c.sources.at(camera_source(1)).time = kNow - std::chrono::seconds(10);
  compose_frame(c, camera_source(13), pictures[0].access_unit, kNow);
  EXPECT_FALSE(c.sources.contains(camera_source(13)));
  // A picture that does not decode leaves the source as it was.
  compose_frame(c, camera_source(2), as_bytes("not h264"), kNow + std::chrono::seconds(1));
  // The failed picture came with a time one second later; the old time shows that it did not
  // refresh the source.
  EXPECT_EQ(c.sources.at(camera_source(2)).time, kNow);
}

// The columns of row `y` whose luma is not black.
std::pair<int, int> lit_columns(const video::I420Frame& f, uint32_t y) {
  // Stays at -1 for both when the whole row is black. Luma 16 is black in the video range used
  // here.
  int first = -1, last = -1;
  for (uint32_t x = 0; x < f.width; ++x) {
    if (f.y()[y * f.width + x] != 16) {
      if (first < 0) first = static_cast<int>(x);
      last = static_cast<int>(x);
    }
  }
  return {first, last};
}

// The picture keeps its shape and is centred. 1024x768 at height 360 is 480 wide, leaving 80 on
// each side. 1080x1920 gives 202.5, cut to 202; the centred x of 219 becomes the even 218, in step
// with chroma samples that each span two columns.
TEST(ComposerTest, MainPictureFitsWithBars) {
  const struct {
    uint32_t w, h;
    int first, last;
  } kCases[] = {
      {1920, 1080, 0, 639},
      {1024, 768, 80, 559},   // 480 wide at x 80
      {1080, 1920, 218, 419},  // 202 wide at x 218
  };
  for (const auto& c : kCases) {
    Composer comp(640, 360, false);
    add_source(comp, kScreenSource, c.w, c.h, kNow);
    auto frame = video::i420_black_frame(640, 360);
    compose_i420(comp, frame, kNow);
    EXPECT_EQ(lit_columns(frame, 180), std::make_pair(c.first, c.last)) << c.w << "x" << c.h;
    // The first and last rows show the same columns, so there are no bars above or below.
    EXPECT_EQ(lit_columns(frame, 0), std::make_pair(c.first, c.last));
    EXPECT_EQ(lit_columns(frame, 359), std::make_pair(c.first, c.last));
  }
}

TEST(ComposerTest, PortraitCameraOverlayIsCutNotSqueezed) {
  Composer c(640, 360, false);
  add_source(c, kScreenSource, 64, 36, kNow, {0, 0, 0});
  // Top third red, middle third green, bottom third blue.
  PictureSource cam;
  cam.width = 90;
  cam.height = 160;
  cam.time = kNow;
  for (uint32_t y = 0; y < 160; ++y) {
    for (uint32_t x = 0; x < 90; ++x) {
      // Integer division makes the green band rows 54 to 106 of 160.
      const uint8_t band = static_cast<uint8_t>(y * 3 / 160);
      cam.rgba.insert(cam.rgba.end(), {band == 0 ? uint8_t{255} : uint8_t{0}, band == 1 ? uint8_t{255} : uint8_t{0},
                                       band == 2 ? uint8_t{255} : uint8_t{0}, 255});
    }
  }
  c.sources[camera_source(1)] = std::move(cam);
  auto frame = video::i420_black_frame(640, 360);
  // Filling 160 by 90 from a picture 90 wide uses only about 50 of its rows, taken from the
  // middle, roughly 55 to 105, all inside the green band.
  compose_i420(c, frame, kNow);
  // The overlay at (472, 262, 160, 90) shows only the green middle band.
  for (uint32_t y : {262u, 300u, 351u}) {
    // 144 is the luma of pure green. Squeezing the whole picture in would put red, 82, at the top
    // and blue, 41, at the bottom.
    for (uint32_t x : {472u, 550u, 631u}) EXPECT_EQ(frame.y()[y * 640 + x], 144) << x << "," << y;
  }
}

// The source has the frame's own size, so no bars or scaling affect the samples. For green, (129 *
// 255 + 128) >> 8 is 128, and adding 16 gives 144.
TEST(ComposerTest, Bt601OfPureColours) {
  const struct {
    std::array<uint8_t, 3> rgb;
    uint8_t y, u, v;
  } kCases[] = {
      {{0, 0, 0}, 16, 128, 128},     {{255, 255, 255}, 235, 128, 128}, {{255, 0, 0}, 82, 90, 240},
      {{0, 255, 0}, 144, 54, 34},    {{0, 0, 255}, 41, 240, 110},
  };
  for (const auto& c : kCases) {
    Composer comp(64, 36, false);
    add_source(comp, kScreenSource, 64, 36, kNow, c.rgb);
    auto frame = video::i420_black_frame(64, 36);
    compose_i420(comp, frame, kNow);
    // First and last samples are read, so a plane that is only partly filled is noticed.
    EXPECT_EQ(frame.y()[0], c.y);
    EXPECT_EQ(frame.y()[frame.luma_len() - 1], c.y);
    EXPECT_EQ(frame.u()[0], c.u);
    EXPECT_EQ(frame.v()[frame.chroma_len() - 1], c.v);
  }
}

// Noise drawn at its own size (read in place) and at twice its size (each
// pixel gathered twice across and down): every sample is the formula of the
// source pixel it samples, also in the columns past the vector steps.
TEST(ComposerTest, EverySampleIsTheFormulaOfItsSourcePixel) {
  // Integer BT.601 with rounding by 128 before the shift, written out apart from the row code so
  // the two can be compared exactly.
  auto y_of = [](const uint8_t* p) { return ((66 * p[0] + 129 * p[1] + 25 * p[2] + 128) >> 8) + 16; };
  auto u_of = [](const uint8_t* p) { return ((-38 * p[0] - 74 * p[1] + 112 * p[2] + 128) >> 8) + 128; };
  auto v_of = [](const uint8_t* p) { return ((112 * p[0] - 94 * p[1] - 18 * p[2] + 128) >> 8) + 128; };
  for (const bool avx2 : {true, false}) {
    // The switch outlives this composer, so it is turned back on after the loops for the tests
    // that follow.
    video::bt601_allow_avx2(avx2);
    for (const uint32_t scale : {1u, 2u}) {
      SCOPED_TRACE(::testing::Message() << "scale " << scale << (avx2 ? "" : ", 128-bit"));
      // 646 is not a multiple of 16 or 32 and its chroma width is the odd 323, so columns remain
      // past the vector steps. Halving both sides keeps the shape, so neither scale has bars.
      const uint32_t w = 646, h = 362, sw = w / scale, sh = h / scale;
      Composer comp(w, h, false);
      add_source(comp, kScreenSource, sw, sh, kNow);
      // A fixed seed for each scale gives both row paths the same noise on every run.
      std::mt19937 rng(scale);
      for (uint8_t& b : comp.sources[kScreenSource].rgba) b = static_cast<uint8_t>(rng());
      auto frame = video::i420_black_frame(w, h);
      compose_i420(comp, frame, kNow);
      const uint8_t* px = comp.sources[kScreenSource].rgba.data();
      // Division picks the nearest source pixel: at scale 2, output columns 4 and 5 both read
      // source column 2.
      auto source = [&](uint32_t x, uint32_t y) { return px + (size_t{y / scale} * sw + x / scale) * 4; };
      for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) ASSERT_EQ(frame.y()[size_t{y} * w + x], y_of(source(x, y))) << x << "," << y;
      }
      for (uint32_t y = 0; y < h / 2; ++y) {
        for (uint32_t x = 0; x < w / 2; ++x) {
          const size_t at = size_t{y} * frame.chroma_width() + x;
          // Chroma comes from the top left pixel of each 2 by 2 group, not from an average of the
          // four.
          ASSERT_EQ(frame.u()[at], u_of(source(2 * x, 2 * y))) << x << "," << y;
          ASSERT_EQ(frame.v()[at], v_of(source(2 * x, 2 * y))) << x << "," << y;
        }
      }
    }
  }
  video::bt601_allow_avx2(true);
}

TEST(ComposerTest, NoFreshSourceDrawsBlack) {
  Composer c(64, 36, false);
  add_source(c, kScreenSource, 64, 36, kNow - std::chrono::seconds(4));
  auto frame = video::i420_black_frame(64, 36);
  // 7 is neither black luma nor neutral chroma, so a sample the composer leaves untouched fails
  // the comparison.
  std::fill(frame.planes.begin(), frame.planes.end(), uint8_t{7});
  compose_i420(c, frame, kNow);
  EXPECT_EQ(frame.planes, video::i420_black_frame(64, 36).planes);
}

}  // namespace
}  // namespace hv::recording
