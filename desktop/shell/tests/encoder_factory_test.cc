/*
 * Checks which video encoder is picked for a mode number and a hardware setting. Recording makers
 * take the place of the real ones and note each attempt in a Made, so a case compares the order of
 * the attempts as well as the result. The last test uses the default makers and expects the
 * software encoder.
 */
#include "desktop/shell/encoder_factory.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "testing/log_capture.h"
#include "testing/video/fake_video_encoder.h"

namespace hv::shell {
namespace {

struct Made {
  std::vector<std::string> calls;  // "hw bps fps" or "sw bps fps qp"
};

// The lambdas keep a reference to made, so it must outlive the makers and a factory built from
// them. An attempt is noted before availability is checked, so a failed one is seen too.
EncoderMakers recording_makers(Made& made, bool hardware_available, bool software_available = true) {
  EncoderMakers m;
  m.hardware = [&made, hardware_available](uint32_t bps, float fps) -> std::unique_ptr<video::VideoEncoder> {
    made.calls.push_back("hw " + std::to_string(bps) + " " + std::to_string(static_cast<int>(fps)));
    if (!hardware_available) return nullptr;
    return std::make_unique<hv::testing::FakeVideoEncoder>(std::make_shared<hv::testing::FakeEncoderState>());
  };
  m.software = [&made, software_available](uint32_t bps, float fps, uint32_t qp) -> std::unique_ptr<video::VideoEncoder> {
    made.calls.push_back("sw " + std::to_string(bps) + " " + std::to_string(static_cast<int>(fps)) + " " +
                         std::to_string(qp));
    if (!software_available) return nullptr;
    return std::make_unique<hv::testing::FakeVideoEncoder>(std::make_shared<hv::testing::FakeEncoderState>());
  };
  return m;
}

TEST(EncoderFactoryTest, ChoosesByModeAndSetting) {
  const struct {
    uint8_t mode;
    bool hw_setting;
    bool hw_available;
    // Expected attempts in order. Only the mode 4 cases reach the hardware maker, and only with
    // the setting on; if it gives null, the software maker follows with QP 38. Mode 9 ends up with
    // the same QP as 1 and 2.
    std::vector<std::string> calls;
  } kCases[] = {
      {4, false, true, {"sw 2000000 30 38"}},
      {4, true, false, {"hw 2000000 30", "sw 2000000 30 38"}},
      {4, true, true, {"hw 2000000 30"}},
      {0, true, true, {"sw 2000000 30 36"}},
      {1, true, true, {"sw 2000000 30 31"}},
      {2, false, true, {"sw 2000000 30 31"}},
      {3, true, true, {"sw 2000000 30 30"}},
      {9, true, true, {"sw 2000000 30 31"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "mode " << int(c.mode) << " hw " << c.hw_setting << " available " << c.hw_available);
    Made made;
    auto encoder = encoder_factory(c.hw_setting, 2000000, 30.0f, c.mode, recording_makers(made, c.hw_available));
    EXPECT_NE(encoder, nullptr);
    EXPECT_EQ(made.calls, c.calls);
  }
}

TEST(EncoderFactoryTest, KeepsTheSettingOfTheJoinAndGivesNoneWithoutAnEncoder) {
  Made made;
  video::EncoderFactory factory = make_encoder_factory(false, recording_makers(made, true));
  EXPECT_NE(factory(1000000, 15.0f, 4), nullptr);
  // Hardware would be available here, yet the false fixed at creation keeps it from being tried.
  EXPECT_EQ(made.calls, std::vector<std::string>{"sw 1000000 15 38"});

  auto log = std::make_shared<hv::testing::LogCapture>();
  log_set_sink(log);
  Made none;
  EXPECT_EQ(encoder_factory(true, 1000000, 15.0f, 1, recording_makers(none, false, false)), nullptr);
  // Reset before the check, so that later tests do not log into this capture.
  log_set_sink(nullptr);
  EXPECT_TRUE(log->contains("HalvernSession::encoder", "encoder: the software H.264 encoder could not be made"));
}

TEST(EncoderFactoryTest, TheRealSoftwareEncoder) {
  auto encoder = encoder_factory(true, 2000000, 30.0f, 4, default_encoder_makers());
  ASSERT_NE(encoder, nullptr);  // no hardware encoder here: OpenH264
  EXPECT_EQ(encoder->name(), "OpenH264 (software)");
  EXPECT_FALSE(encoder->is_hardware());
}

}  // namespace
}  // namespace hv::shell
