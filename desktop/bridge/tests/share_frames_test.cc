#include "desktop/bridge/share_frames.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/encoding.h"
#include "testing/bridge/bridge_fixture.h"

namespace hv::bridge {
namespace {

// A BGRA picture whose pixel (x, y) is blue x, green y, red 7 (low bytes).
Bytes picture(uint32_t w, uint32_t h, size_t stride) {
  Bytes p(stride * h, 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* px = p.data() + y * stride + x * 4;
      px[0] = uint8_t(x), px[1] = uint8_t(y), px[2] = 7, px[3] = 0;
    }
  return p;
}

TEST(ShareFramesTest, PreviewSizes) {
  const struct {
    uint32_t w, h, want_w, want_h;
  } kCases[] = {
      {1920, 1080, 320, 180}, {100, 50, 100, 50}, {1000, 1, 320, 1}, {320, 2000, 320, 2000}, {0, 0, 1, 1}, {4000, 5, 320, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Bytes p = picture(c.w, c.h, size_t(c.w) * 4);
    const shell::SharePreview preview = share_preview_make(p, c.w, c.h, size_t(c.w) * 4);
    EXPECT_EQ(preview.width, c.want_w);
    EXPECT_EQ(preview.height, c.want_h);
    EXPECT_EQ(preview.rgba.size(), size_t(c.want_w) * c.want_h * 4);
  }
}

TEST(ShareFramesTest, PreviewSamplesNearestAndSwapsToRgba) {
  // 640 wide with padded rows: preview column c reads source column 2c.
  const Bytes p = picture(640, 4, 640 * 4 + 16);
  const shell::SharePreview preview = share_preview_make(p, 640, 4, 640 * 4 + 16);
  ASSERT_EQ(preview.width, 320u);
  ASSERT_EQ(preview.height, 2u);
  const uint8_t* row1 = preview.rgba.data() + 320 * 4;
  // Preview row 1 is source row 2; column 5 is source column 10.
  EXPECT_EQ((std::vector<uint8_t>(row1 + 5 * 4, row1 + 6 * 4)), (std::vector<uint8_t>{7, 2, 10, 255}));
  // A picture cut short leaves the missing pixels zero.
  const Bytes cut(p.begin(), p.begin() + 100);
  const shell::SharePreview partial = share_preview_make(cut, 640, 4, 640 * 4 + 16);
  EXPECT_EQ(partial.rgba[3], 255);
  EXPECT_EQ(partial.rgba[4 * 100 + 3], 0);
}

TEST(ShareFramesTest, ConsumerPreviewsEvery30thAndCopiesOnce) {
  hv::testing::BridgeFixture f;
  EXPECT_EQ(cmd_share_preview(f.app()), BodyResult::none());
  std::vector<std::tuple<size_t, uint32_t, uint32_t, uint32_t>> pushed;
  auto consume = share_frame_consumer(f.app().latest_preview, [&](Bytes pixels, uint32_t w, uint32_t h, uint32_t s) {
    pushed.emplace_back(pixels.size(), w, h, s);
  });
  const Bytes p = picture(8, 2, 40);
  consume(p, 8, 2, 40);
  auto first = f.app().latest_preview->get();
  ASSERT_TRUE(first);
  EXPECT_EQ(cmd_share_preview(f.app()).text(), R"({"h":2,"rgba":")" + base64_encode(first->rgba) + R"(","w":8})");
  for (int i = 1; i < 30; ++i) consume(p, 8, 2, 40);
  EXPECT_EQ(f.app().latest_preview->get(), first);
  consume(p, 8, 2, 40);
  EXPECT_NE(f.app().latest_preview->get(), first);
  ASSERT_EQ(pushed.size(), 31u);
  EXPECT_EQ(pushed[0], std::make_tuple(size_t{80}, 8u, 2u, 40u));

  // A picture shorter than height × stride still previews but is not handed on.
  const Bytes shorter(p.begin(), p.end() - 1);
  consume(shorter, 8, 2, 40);
  EXPECT_EQ(pushed.size(), 31u);
}

}  // namespace
}  // namespace hv::bridge
