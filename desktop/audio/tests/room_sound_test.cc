#include "desktop/audio/room_sound.h"

#include <gtest/gtest.h>

namespace hv::audio {
namespace {

class RoomSoundTest : public ::testing::Test {
 protected:
  // Locks the state for the whole test; nothing else touches it.
  RoomSoundTest() { state.mu.lock(); }
  ~RoomSoundTest() override { state.mu.unlock(); }
  void receive(uint32_t peer, size_t n) {
    for (size_t i = 0; i < n; ++i) sound_receive(state, peer, Bytes(24 + i % 7, 0x48), 1000.0 + 20.0 * i);
  }
  RoomSoundState state;
};

TEST_F(RoomSoundTest, OnlyAnnouncedMembersAreHeard) {
  receive(5, 3);
  EXPECT_FALSE(state.receivers.at(5).active);
  EXPECT_TRUE(state.receivers.at(5).frames.empty());
  EXPECT_EQ(state.receivers.at(5).dropped, 3u);

  room_sound_set(state, 5, true, std::string(70, 'n'), "Synth");
  receive(5, 2);
  EXPECT_EQ(state.receivers.at(5).frames.size(), 2u);
  EXPECT_EQ(state.receivers.at(5).name.size(), 64u);
  EXPECT_EQ(state.receivers.at(5).label, "Synth");

  room_sound_set(state, 5, false, "", "");
  EXPECT_FALSE(state.receivers.contains(5));
}

TEST_F(RoomSoundTest, AtMostSixteenSendersGetAReceiver) {
  for (uint32_t peer = 1; peer <= 16; ++peer) receive(peer, 1);
  receive(17, 1);
  room_sound_set(state, 18, true, "late", "Keys");
  EXPECT_EQ(state.receivers.size(), 16u);
  EXPECT_FALSE(state.receivers.contains(17));
  EXPECT_FALSE(state.receivers.contains(18));
  room_sound_set(state, 3, false, "", "");  // one leaves: a newcomer fits again
  room_sound_set(state, 18, true, "late", "Keys");
  EXPECT_TRUE(state.receivers.at(18).active);
}

TEST_F(RoomSoundTest, SettingsOutliveReceivers) {
  const struct {
    float gain;
    bool muted;
    SoundSetting want;
  } kCases[] = {{3.0f, false, {2.0f, false}}, {-0.5f, true, {0.0f, true}}, {0.4f, false, {0.4f, false}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.gain);
    room_sound_set_volume(state, 9, c.gain, c.muted);  // no receiver yet
    room_sound_set(state, 9, true, "Milo", "");
    EXPECT_EQ(state.receivers.at(9).setting, c.want);
    room_sounds_retain(state, {});
    EXPECT_TRUE(state.receivers.empty());
    EXPECT_EQ(state.settings.at(9), c.want);
  }
}

TEST_F(RoomSoundTest, MixStepKeepsEachStreamWithinTheBufferingLimit) {
  room_sound_mix_step(state, 0, 1024);  // no stream: nothing to do
  room_sound_set(state, 1, true, "a", "");
  room_sound_set(state, 2, true, "b", "");
  receive(1, 30);
  receive(2, 4);
  room_sound_mix_step(state, 2000, 1024);
  // 2 x 1024 + 8704 samples per channel: 12 frames of 960.
  EXPECT_EQ(state.receivers.at(1).frames.size(), 12u);
  EXPECT_EQ(state.receivers.at(1).frames.front().first, 1000.0 + 20.0 * 18);  // the newest kept
  EXPECT_EQ(state.receivers.at(2).frames.size(), 4u);
  room_sounds_retain(state, {2});
  EXPECT_EQ(state.receivers.size(), 1u);
}

}  // namespace
}  // namespace hv::audio
