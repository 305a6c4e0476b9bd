#include "desktop/session/ports/session_audio.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "base/media_clock.h"
#include "base/random.h"
#include "desktop/audio/room_sound.h"
#include "desktop/relay/relay_runtime.h"
#include "testing/session/scripted_link.h"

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

// The program mix the session starts: its inputs reach the room sound mix,
// the sound share and the DAW link, and the publication's inputs decide it.
TEST(SessionAudioTest, ProgramMixTakesThePublishedRoomAndFeedsFromTheSessionsPaths) {
  relay::RelayRuntime runtime(SystemClock::instance(), SystemRandom::instance(), relay::NetEnvironment{});
  testing::ScriptedLink link(runtime);
  SessionAudio audio;
  EXPECT_EQ(audio.program_status(), ProgramView{}) << "nothing before the start";
  audio.program_begin(link.link(), SystemClock::instance());
  const std::shared_ptr<audio::ProgramMix> mix = audio.program_mix();
  ASSERT_TRUE(mix);
  {
    MutexLock lock(audio.room_sound->mu);
    EXPECT_EQ(audio.room_sound->program, mix->inputs()[audio::kProgramRoomSound]);
  }
  EXPECT_EQ(audio.program_relay_copy_input(), mix->inputs()[audio::kProgramDawRelay]);

  audio.program_update_inputs({.live = true, .i_am_host = true, .watchers = 3, .locked = false, .daw_sender = 0});
  ProgramView st = audio.program_status();
  EXPECT_TRUE(st.sending);
  EXPECT_EQ(st.watchers, 3u);
  EXPECT_EQ(st.daw_sender, "nobody");
  EXPECT_EQ(st.note, "voices and sounds (no DAW audio in the session)");

  audio::program_set_daw_capture_state(*mix, audio::DawCaptureState::kUnavailable);
  audio.program_update_inputs({.live = true, .i_am_host = true, .watchers = 3, .locked = false, .daw_sender = 1});
  st = audio.program_status();
  EXPECT_FALSE(st.sending);
  EXPECT_EQ(st.daw_local, "unavailable");
  EXPECT_TRUE(audio.program_wants_relay_copy());
  audio.program_update_inputs({.live = true, .i_am_host = true, .watchers = 3, .locked = true, .daw_sender = 1});
  EXPECT_EQ(audio.program_status().note, "this room can't be watched");

  audio.program_stop();
  EXPECT_TRUE(mix->stop.load());
  MutexLock lock(audio.room_sound->mu);
  EXPECT_EQ(audio.room_sound->program, nullptr);
}

}  // namespace
}  // namespace hv::session
