#include "desktop/shell/audio_watch.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/audio/null_audio_host.h"
#include "testing/fake_clock.h"

namespace hv::shell {
namespace {

using namespace std::chrono_literals;

TEST(AudioWatchTest, ReopensInARowWaitLongerUpToAMinute) {
  hv::testing::FakeClock clock;
  AudioReopenPacing pacing;
  // Trouble every 1-s round: the reopens that go ahead and their gaps.
  std::vector<int64_t> gaps;
  Clock::TimePoint last = clock.now();
  bool first = true;
  for (int second = 0; second < 400; ++second) {
    if (pacing.due(clock.now())) {
      if (!first) gaps.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock.now() - last).count());
      first = false;
      last = clock.now();
      pacing.done(clock.now());
    }
    clock.advance(1s);
  }
  ASSERT_GE(gaps.size(), 8u);
  EXPECT_EQ(std::vector<int64_t>(gaps.begin(), gaps.begin() + 8), (std::vector<int64_t>{2, 4, 8, 16, 32, 60, 60, 60}));

  // A quiet minute after a reopen starts the pause over.
  pacing.done(clock.now());
  clock.advance(59s);
  pacing.quiet(clock.now());
  EXPECT_GT(pacing.in_row, 0u);
  clock.advance(1s);
  pacing.quiet(clock.now());
  EXPECT_EQ(pacing.in_row, 0u);
  pacing.done(clock.now());
  clock.advance(1s);
  EXPECT_FALSE(pacing.due(clock.now()));
  clock.advance(1s);
  EXPECT_TRUE(pacing.due(clock.now()));
}

TEST(AudioWatchTest, StatusAndDevicesWithoutVoiceAudio) {
  auto host = std::make_shared<platform::NullAudioHost>();
  host->add_device({.name = "Mic A", .direction = platform::AudioDirection::kInput});
  host->add_device({.name = "Speakers B", .direction = platform::AudioDirection::kOutput});
  AppParts parts;
  parts.settings = settings_default();
  parts.ports.audio = host;
  App app(std::move(parts));
  EXPECT_EQ(cmd_audio_status(app),
            (nlohmann::json{{"mic", ""}, {"output", ""}, {"mic_missing", false}, {"out_missing", false}}));
  EXPECT_EQ(cmd_audio_devices(app), (nlohmann::json{{"inputs", {"Mic A"}}, {"outputs", {"Speakers B"}}}));
}

}  // namespace
}  // namespace hv::shell
