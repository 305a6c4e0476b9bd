#include "desktop/session/ports/session_audio.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "base/media_clock.h"
#include "desktop/audio/room_sound.h"

namespace hv::session {
namespace {

// A handover the relay reports half done reaches the room sound mix, which
// runs on the media clock, half faded.
TEST(SessionAudioTest, HandoverFadesInTheRoomSoundMix) {
  SessionAudio audio;
  audio::RoomSound& sound = *audio.room_sound;
  {
    MutexLock lock(sound.mu);
    for (uint32_t peer : {1u, 2u}) audio::sound_receiver_announce(sound, peer, true, "n", "", 0);
  }
  audio.b2b_apply({{"on", true}, {"a", 1}, {"b", 2}, {"air", 1}, {"to", 2}, {"fade_ms", 120000}, {"done_ms", 60000}},
                  SystemClock::instance().now());

  MutexLock lock(sound.mu);
  audio::room_sound_mix_step(sound, static_cast<double>(media_clock_us()) / 1000.0, 1024);
  // Equal-power halves; the margin allows a few seconds of a slow machine.
  EXPECT_NEAR(sound.receivers.at(1).gain_program, std::sqrt(0.5f), 0.03f);
  EXPECT_NEAR(sound.receivers.at(2).gain_program, std::sqrt(0.5f), 0.03f);
  EXPECT_NEAR(audio.b2b_status(SystemClock::instance().now()).progress, 500, 25);
}

}  // namespace
}  // namespace hv::session
