/*
 * Runs the microphone check and the speaker tone against an audio host without hardware, calling
 * the command bodies directly on an App. The fixture replaces the App's audio and sleep ports
 * before the App is built, so the test decides when the tone's wait ends and is woken whenever a
 * sleep returns. Open streams on the host show which microphone is in use, and the App's
 * `device_test` slot holds the running check. A new start ends the check before it, even when the
 * start itself fails.
 */
#include "desktop/bridge/device_test_bodies.h"

#include <gtest/gtest.h>

#include <future>

#include "desktop/audio/device_test.h"
#include "platform/audio/null_audio_host.h"
#include "testing/bridge/bridge_fixture.h"
#include "testing/notifier.h"

namespace hv::bridge {
namespace {

using namespace std::chrono_literals;
using platform::AudioDirection;
using platform::SampleFormat;

// App on a null audio host whose streams run in real time: two microphones
// that hear a steady 0.5 and one output. The tone's 1.25 s wait holds until
// the test lets it go.
class DeviceTestBodies : public ::testing::Test {
 protected:
  // This callback runs while `f_` is being built and uses the host, the notifiers and the flags,
  // so those must already exist.
  DeviceTestBodies()
      : f_([this](shell::AppParts& parts) {
          for (const char* name : {"Mic A", "Mic B"}) {
            auto mic = platform::null_device(name, AudioDirection::kInput, {48000, 1, SampleFormat::kF32});
            mic.generator = [](uint64_t, uint16_t) { return 0.5f; };
            host_->add_device(mic);
          }
          host_->add_device(platform::null_device("Speakers", AudioDirection::kOutput, {48000, 2, SampleFormat::kF32}));
          parts.settings.mic = "Mic B";
          parts.ports.audio = host_;
          parts.ports.sleep = [this](std::chrono::steady_clock::duration d) {
            if (d == 1250ms) {
              // The flag is set before the notification, so a test woken by it sees that the tone
              // is playing.
              tone_playing_ = true;
              rounds_.notify();
              (void)tone_gate_.wait([this] { return tone_done_.load(); });
            } else {
              platform::thread_sleep(d);
            }
            rounds_.notify();
          };
        }) {}
  // The gate opens first, so that a tone still held in the sleep port can finish, and then the
  // check is dropped while the host is still there.
  ~DeviceTestBodies() override {
    tone_done_ = true;
    tone_gate_.notify();
    f_.app().device_test.set(nullptr);
  }

  std::shared_ptr<platform::NullAudioHost> host_ =
      std::make_shared<platform::NullAudioHost>(platform::NullAudioHost::Pacing::kRealTime);
  hv::testing::Notifier rounds_, tone_gate_;
  std::atomic<bool> tone_playing_{false}, tone_done_{false};
  // Declared last, so it is built after everything its callbacks capture and destroyed before it.
  hv::testing::BridgeFixture f_;
};

TEST_F(DeviceTestBodies, TheLaterStartReplacesTheFirst) {
  shell::App& app = f_.app();
  EXPECT_EQ(cmd_device_test_level(app), 0.0f);
  EXPECT_EQ(cmd_device_test_start(app, "Mic A"), BodyResult::value("Mic A"));
  ASSERT_NE(host_->stream_of("Mic A"), nullptr);
  // The level rises only as real-time audio arrives. Each finished sleep wakes this wait to look
  // again. With a steady input of 0.5 the level must pass 0.4 and must not exceed 0.5.
  ASSERT_TRUE(rounds_.wait([&] { return cmd_device_test_level(app) > 0.4f; }));
  EXPECT_LE(cmd_device_test_level(app), 0.5f);

  // Without "mic" the setting names the microphone.
  EXPECT_EQ(cmd_device_test_start(app, std::nullopt), BodyResult::value("Mic B"));
  EXPECT_EQ(host_->stream_of("Mic A"), nullptr);
  EXPECT_NE(host_->stream_of("Mic B"), nullptr);

  // Stopping closes the stream and brings the level back to zero. A second stop, with no check
  // running, is no error.
  EXPECT_EQ(cmd_device_test_stop(app), BodyResult::none());
  EXPECT_EQ(host_->stream_of("Mic B"), nullptr);
  EXPECT_EQ(cmd_device_test_level(app), 0.0f);
  EXPECT_EQ(cmd_device_test_stop(app), BodyResult::none());
}

TEST_F(DeviceTestBodies, AFailedStartLeavesNoCheck) {
  shell::App& app = f_.app();
  // A check is left running on purpose, to show that the failed start below ends it as well.
  EXPECT_EQ(cmd_device_test_start(app, "Mic A"), BodyResult::value("Mic A"));
  host_->set_default(AudioDirection::kInput, "");
  // A missing name falls back to the default, and there is none now.
  EXPECT_EQ(cmd_device_test_start(app, "Nowhere"), BodyResult::error("No microphone found"));
  EXPECT_EQ(host_->stream_of("Mic A"), nullptr);
  EXPECT_FALSE(app.device_test.get());
}

TEST_F(DeviceTestBodies, ASecondToneWhileOnePlaysIsRefused) {
  shell::App& app = f_.app();
  // The first tone stays blocked in the sleep port, so it needs its own thread while this one
  // tries the second.
  auto first = std::async(std::launch::async, [&] { return cmd_device_test_tone(app, ""); });
  ASSERT_TRUE(rounds_.wait([&] { return tone_playing_.load(); }));
  EXPECT_EQ(cmd_device_test_tone(app, "Speakers"), BodyResult::error("already playing"));
  // Set before the notification, because the sleeping tone rereads the flag when it wakes.
  tone_done_ = true;
  tone_gate_.notify();
  EXPECT_EQ(first.get(), BodyResult::value("Speakers"));
}

}  // namespace
}  // namespace hv::bridge
