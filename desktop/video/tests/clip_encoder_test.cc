#include "desktop/video/clip_encoder.h"

#include <gtest/gtest.h>

#include "desktop/video/nal_split.h"
#include "testing/fake_clock.h"
#include "testing/video/avcodec/av_h264_decoder.h"

namespace hv::video {
namespace {

using namespace std::chrono_literals;

TEST(ClipEncoderTest, FrameIntervalIsComputedInSinglePrecision) {
  const struct { float fps; int64_t ns; } kCases[] = {
      {10, 100'000'001}, {30, 33'333'335}, {0, 1'000'000'000}, {-4, 1'000'000'000}, {60, 16'666'668},
      {240, 16'666'668}};
  for (const auto& c : kCases) EXPECT_EQ(clip_frame_interval(c.fps), std::chrono::nanoseconds(c.ns)) << c.fps;
}

// Writes a grey level that follows the time since the first frame; records its calls.
class GreyComposer final : public ClipComposer {
 public:
  std::vector<std::pair<bool, Clock::TimePoint>> calls;
  void compose_i420(I420Frame& canvas, bool flag, Clock::TimePoint now) override {
    calls.emplace_back(flag, now);
    std::fill_n(canvas.planes.begin(), canvas.luma_len(), static_cast<uint8_t>(40 + calls.size() * 20));
  }
};

TEST(ClipEncoderTest, PacesFramesAndAsksForKeyframesOnTheClock) {
  testing::FakeClock clock;
  auto composer = std::make_unique<GreyComposer>();
  GreyComposer* layers = composer.get();
  auto made = openh264_encoder_new(true, 161, 91, 10, 500'000, 2s, clock.now(), std::move(composer));
  ASSERT_TRUE(made) << made.error();
  ClipEncoder& clip = **made;
  EXPECT_EQ(clip.canvas.width, 160u);
  EXPECT_EQ(clip.canvas.height, 90u);
  EXPECT_EQ(clip.encoder->name(), "OpenH264 (software)");
  testing::AvH264Decoder decoder;

  const struct {
    Clock::Duration advance;
    bool frame;  // a frame comes out
    bool keyframe;
  } kSteps[] = {
      {0ms, true, true},       // the first frame is an IDR picture
      {50ms, false, false},    // half an interval: nothing, and the timer stays
      {50ms, false, false},    // 100 ms: still 1 ns short of 100,000,001 ns
      {1ns, true, false},
      {1899ms, true, false},   // 1.999 s after the first IDR picture
      {1ms, false, false},
      {100ms, true, true},     // at least 2 s after it
  };
  size_t frames = 0;
  for (size_t i = 0; i < std::size(kSteps); ++i) {
    SCOPED_TRACE(i);
    clock.advance(kSteps[i].advance);
    const std::optional<ClipFrame> f = clip_video_encode(clip, clock.now());
    ASSERT_EQ(f.has_value(), kSteps[i].frame);
    if (!f) continue;
    ++frames;
    EXPECT_EQ(f->time, clock.now());
    EXPECT_EQ(f->keyframe, kSteps[i].keyframe);
    EXPECT_EQ(clip.last_frame, clock.now());
    const auto decoded = decoder.decode(f->data);
    ASSERT_TRUE(decoded);
    EXPECT_NEAR(decoded->y()[0], 40 + frames * 20, 3);  // the composed canvas was encoded
  }
  ASSERT_EQ(layers->calls.size(), frames);
  EXPECT_TRUE(layers->calls[0].first);
  EXPECT_EQ(layers->calls.back().second, clock.now());
}

TEST(ClipEncoderTest, WithoutLayersTheCanvasStaysBlack) {
  testing::FakeClock clock;
  auto made = openh264_encoder_new(false, 64, 64, 30, 200'000, 2s, clock.now());
  ASSERT_TRUE(made);
  const auto f = clip_video_encode(**made, clock.now());
  ASSERT_TRUE(f);
  testing::AvH264Decoder decoder;
  const auto decoded = decoder.decode(f->data);
  ASSERT_TRUE(decoded);
  EXPECT_NEAR(decoded->y()[64 * 32 + 32], 16, 2);
  EXPECT_NEAR(decoded->u()[0], 128, 2);
}

}  // namespace
}  // namespace hv::video
