#include "voice-translate/src/vad.h"

#include <gtest/gtest.h>

#include <cmath>

#include "voice-translate/tests/vt_fixture.h"

namespace hv::vt {
namespace {

// The test model: sigmoid(1000 * mean(input^2) - 1 + mean(state)), state
// halved each frame plus mean(|input|).
class VadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto rt = Runtime::load(hv::vt::testing::runtime_path());
    ASSERT_TRUE(rt) << rt.error();
    rt_ = std::move(*rt);
    vad_ = std::make_unique<Vad>(*rt_, hv::vt::testing::pack_dir() + "/vad/silero_vad.onnx");
  }
  float run(float level) {
    std::array<float, kVadFrameLen> frame;
    frame.fill(level);
    return vad_->prob(frame);
  }
  std::unique_ptr<Runtime> rt_;
  std::unique_ptr<Vad> vad_;
};

float sigmoid(double x) { return static_cast<float>(1 / (1 + std::exp(-x))); }

TEST_F(VadTest, FirstFrameSeesZeroContextAndState) {
  // 64 zero context samples, then 512 of 0.01.
  EXPECT_NEAR(run(0.01f), sigmoid(1000 * 512 * 1e-4 / 576 - 1), 1e-5);
}

TEST_F(VadTest, ContextAndStateCarryAcrossFrames) {
  run(0.5f);
  // The next input starts with the last 64 samples of the loud frame, and the
  // state holds that frame's level (0.5 * 512 / 576).
  const double state = 0.5 * 512 / 576;
  EXPECT_NEAR(run(0.0f), sigmoid(1000 * 64 * 0.25 / 576 - 1 + state), 1e-5);
  EXPECT_NEAR(run(0.0f), sigmoid(-1 + state / 2 + 0.5 * 64 / 576), 1e-5);
}

TEST_F(VadTest, ResetReproducesTheFirstRun) {
  const float levels[] = {0.2f, 0.0f, 0.05f, 0.3f};
  std::vector<float> first, again;
  for (float l : levels) first.push_back(run(l));
  vad_->reset();
  for (float l : levels) again.push_back(run(l));
  EXPECT_EQ(first, again);
  vad_->reset();
  EXPECT_NEAR(run(0.0f), sigmoid(-1), 1e-6);
}

}  // namespace
}  // namespace hv::vt
