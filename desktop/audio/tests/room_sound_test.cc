/*
 * Feeds synthetic frames to the receiving side of shared sound and checks what comes out. Frames
 * enter through sound_receive, room_sound_mix_step turns them into stereo blocks in room.ring, and
 * the tests read the ring back. Time is a millisecond argument, so expiry, handovers and tempo are
 * reached by passing larger numbers rather than by waiting. The fixture gives each test its own
 * RoomSound, and its helpers need room.mu held. The last test uses no room: it fills a ring itself
 * and renders it into device buffers.
 */
#include "desktop/audio/room_sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/str_cat.h"
#include "desktop/audio/sound_share_label.h"
#include "testing/sound/sound_test_frames.h"
#include "testing/alloc/no_alloc.h"

namespace hv::audio {
namespace {

// A block of 960 stereo pairs with each side at a constant level, so an expected mix is plain
// arithmetic.
Bytes constant_frame(uint32_t seq, float left, float right) {
  std::vector<float> stereo(1920);
  for (size_t i = 0; i < 960; ++i) {
    stereo[2 * i] = left;
    stereo[2 * i + 1] = right;
  }
  return pcm_frame(1, seq, stereo);
}

class RoomSoundTest : public ::testing::Test {
 protected:
  // Each test holds the state's lock throughout; nothing else touches it.
  void announce(uint32_t peer, std::string_view name = "n", std::string_view label = "Keys") REQUIRES(room.mu) {
    sound_receiver_announce(room, peer, true, name, label, 0);
  }
  // `n` frames of a constant level from `peer`, all arriving at `now`.
  void feed(uint32_t peer, uint32_t first, uint32_t n, float level, double now = 0) REQUIRES(room.mu) {
    // Sequences run from first to first + n - 1. A later call for the same peer continues the
    // stream by starting where the last one ended, as feed(1, 0, 60) and then feed(1, 60, 60) do.
    for (uint32_t s = first; s < first + n; ++s) sound_receive(room, peer, constant_frame(s, level, level), now);
  }
  // One mix step, then everything it wrote to the ring.
  std::vector<float> step(double now) REQUIRES(room.mu) {
    room_sound_mix_step(room, now, 1024);
    // Sized to the current fill, so the read empties the ring and the next step has room to write
    // new blocks.
    std::vector<float> out(room.ring->fill());
    room.ring->read(out);
    return out;
  }
  // The last value of a step after warming up for a few steps.
  float settled(double now, int steps = 4) REQUIRES(room.mu) {
    std::vector<float> out;
    for (int i = 0; i < steps; ++i) out = step(now);
    // Not-a-number equals nothing, so a step that wrote no values fails the caller's comparison
    // instead of passing for silence.
    return out.empty() ? NAN : out.back();
  }

  RoomSound room;
};

TEST_F(RoomSoundTest, OnlyAnnouncedSendersAreHeardAndSilentOnesExpire) {
  MutexLock lock(room.mu);
  feed(7, 0, 20, 0.5f, 0);  // never announced: a silent receiver
  ASSERT_TRUE(room.receivers.contains(7));
  EXPECT_EQ(room.receivers.at(7).buffer->counters.received, 0u);
  EXPECT_EQ(settled(0), 0.0f);
  // The receiver dates from time 0. If this frame renewed it, it would outlast 5000; instead it is
  // still there at 4999 and gone at 5000.
  feed(7, 20, 1, 0.5f, 4000);  // does not renew it
  step(4999);
  EXPECT_TRUE(room.receivers.contains(7));
  step(5000);
  EXPECT_FALSE(room.receivers.contains(7));
  feed(7, 21, 1, 0.5f, 5001);  // the next frame makes it again
  EXPECT_TRUE(room.receivers.contains(7));

  // The 70-character name is cut to 64, and the label loses its outer spaces.
  announce(5, std::string(70, 'n'), "  Synth  ");
  EXPECT_EQ(room.receivers.at(5).name.size(), 64u);
  EXPECT_EQ(room.receivers.at(5).label, "Synth");
  feed(5, 0, 40, 0.5f, 6000);
  EXPECT_EQ(room.receivers.at(5).buffer->counters.received, 40u);
  EXPECT_FLOAT_EQ(settled(6000, 2), 0.5f);
  EXPECT_TRUE(room.receivers.at(5).playing);
  EXPECT_GT(room.receivers.at(5).level, 0.4f);
  // Switching the announcement off removes the receiver at once, without the 5000 ms wait.
  sound_receiver_announce(room, 5, false, "", "", 6000);
  EXPECT_FALSE(room.receivers.contains(5));
}

TEST_F(RoomSoundTest, LabelsShares) {
  MutexLock lock(room.mu);
  EXPECT_EQ(sound_share_label(""), "Computer sound");
  EXPECT_EQ(sound_share_label(" \t "), "Computer sound");
  EXPECT_EQ(sound_share_label(" Piano\n"), "Piano");
  // The input has 43 characters. The cut at 40 keeps the 39 x and one space, and the trim then
  // takes the space.
  EXPECT_EQ(sound_share_label(str_cat({std::string(39, 'x'), "  yz"})), std::string(39, 'x'));
}

TEST_F(RoomSoundTest, DropsFramesOver16KiB) {
  MutexLock lock(room.mu);
  announce(1);
  // The header is 24 bytes, so this body makes the frame one byte longer than kMaxSoundFrameLen.
  // After pop_back it is exactly at the limit and is accepted, which is why one frame is counted
  // and not two.
  Bytes big = sound_frame_bytes(CodecId::kOpus, 1, 0, Bytes(kMaxSoundFrameLen - 23));
  sound_receive(room, 1, big, 0);
  big.pop_back();
  sound_receive(room, 1, big, 0);
  EXPECT_EQ(room.receivers.at(1).buffer->counters.received, 1u);
  EXPECT_EQ(room.receivers.at(1).buffer->counters.bytes, kMaxSoundFrameLen);
}

TEST_F(RoomSoundTest, AtMostSixteenSendersGetAReceiver) {
  MutexLock lock(room.mu);
  // Frames alone are enough to make a receiver, so sixteen unannounced senders fill the room.
  // After that neither a frame (17) nor an announcement (18) gets a place.
  for (uint32_t peer = 1; peer <= 16; ++peer) feed(peer, 0, 1, 0.1f);
  feed(17, 0, 1, 0.1f);
  announce(18);
  EXPECT_EQ(room.receivers.size(), 16u);
  EXPECT_FALSE(room.receivers.contains(17));
  EXPECT_FALSE(room.receivers.contains(18));
  sound_receiver_announce(room, 3, false, "", "", 0);  // one leaves: a newcomer fits again
  announce(18);
  EXPECT_TRUE(room.receivers.at(18).announced);
  sound_receivers_retain(room, {18});
  EXPECT_EQ(room.receivers.size(), 1u);
}

TEST_F(RoomSoundTest, SettingsOutliveReceivers) {
  MutexLock lock(room.mu);
  // Gains are held to 0 to 2, and not-a-number becomes 1 rather than either end of the range.
  const struct {
    float gain;
    bool muted;
    SoundSetting want;
  } kCases[] = {{3.0f, false, {2.0f, false}}, {-0.5f, true, {0.0f, true}}, {0.4f, false, {0.4f, false}},
                {NAN, false, {1.0f, false}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.gain);
    sound_receiver_set_volume(room, 9, c.gain, c.muted);  // no receiver yet
    announce(9);
    EXPECT_EQ(room.receivers.at(9).setting, c.want);
    // Keeping nobody drops the receiver, but its setting stays in room.settings under the peer's
    // number.
    sound_receivers_retain(room, {});
    EXPECT_TRUE(room.receivers.empty());
    EXPECT_EQ(room.settings.at(9), c.want);
  }
}

TEST_F(RoomSoundTest, MixesWithVolumeMuteAndASoftClip) {
  MutexLock lock(room.mu);
  announce(1);
  feed(1, 0, 60, 0.25f);
  EXPECT_FLOAT_EQ(settled(0), 0.25f);
  sound_receiver_set_volume(room, 1, 2.0f, false);
  EXPECT_FLOAT_EQ(step(0).front(), 0.5f);  // a volume change is a step, not a ramp
  sound_receiver_set_volume(room, 1, 1.0f, true);
  EXPECT_EQ(step(0).front(), 0.0f);

  announce(2);
  // Peer 1 must be unmuted first or it would add nothing. The two senders at 0.9 then sum to 1.8,
  // which the clip has to bring to just under 1.
  sound_receiver_set_volume(room, 1, 1.0f, false);
  feed(1, 60, 60, 0.9f);
  feed(2, 0, 60, 0.9f);
  // Peer 2 is new here, so the peak is taken over six steps, whichever block both senders first
  // sound in. The lambda carries REQUIRES because the thread-safety analysis checks its body as a
  // separate function.
  const std::vector<float> loud = [&]() REQUIRES(room.mu) {
    std::vector<float> all;
    for (int i = 0; i < 6; ++i) {
      const auto out = step(0);
      all.insert(all.end(), out.begin(), out.end());
    }
    return all;
  }();
  float peak = 0;
  for (float x : loud) peak = std::max(peak, std::fabs(x));
  EXPECT_LT(peak, 1.0f);
  EXPECT_GT(peak, 0.99f);
}

TEST_F(RoomSoundTest, KeepsTheRingWithinItsLimit) {
  MutexLock lock(room.mu);
  announce(1);
  feed(1, 0, 100, 0.1f);
  room_sound_mix_step(room, 0, 1024);
  // Whole blocks while below 2 x 1024 + 8704 values: six of them.
  EXPECT_EQ(room.ring->fill(), 6 * kSoundBlockValues);
  // Nothing has been read since, so the fill is still past the limit and this step adds no block.
  room_sound_mix_step(room, 0, 1024);
  EXPECT_EQ(room.ring->fill(), 6 * kSoundBlockValues);
}

// Keeps just the newest block, so last.back() belongs to the end of the latest step and can be
// compared with the last value from the ring.
class ProgramBlocks final : public SoundBlockSink {
 public:
  void push_sounds(std::span<const float> stereo) noexcept override { last.assign(stereo.begin(), stereo.end()); }
  std::vector<float> last;
};

TEST_F(RoomSoundTest, HandsOverBetweenTwoSendersAndLeavesBystandersAlone) {
  MutexLock lock(room.mu);
  auto program = std::make_shared<ProgramBlocks>();
  room.program = program;
  room.b2b = std::make_shared<B2bState>();
  for (uint32_t peer : {1u, 2u, 3u}) announce(peer);
  auto feed_all = [&](uint32_t first, double now) REQUIRES(room.mu) {
    feed(1, first, 40, 0.1f, now);
    feed(2, first, 40, 0.2f, now);
    feed(3, first, 40, 0.05f, now);  // a bystander
  };
  feed_all(0, 0);
  // Applied at 0 with a 2000 ms lead and a 4000 ms fade, the handover ends at 6000. At 1000 it has
  // not begun, so sender 1 and the bystander give 0.1 + 0.05 = 0.15.
  b2b_apply(*room.b2b, {.on = true, .a = 1, .b = 2, .air = 1, .to = 2, .in_ms = 2000, .fade_ms = 4000}, 0);
  EXPECT_FLOAT_EQ(settled(1000), 0.15f);
  EXPECT_FLOAT_EQ(program->last.back(), 0.15f);

  room.b2b->cue = true;  // the member listens to both; watchers follow the fade
  // Both sides at full level plus the bystander: 0.1 + 0.2 + 0.05 = 0.35. The program stays at
  // 0.15.
  EXPECT_FLOAT_EQ(settled(1000, 2), 0.35f);
  EXPECT_FLOAT_EQ(program->last.back(), 0.15f);
  room.b2b->cue = false;

  feed_all(40, 6000);
  EXPECT_FLOAT_EQ(settled(6000), 0.25f);  // done: b on air
  EXPECT_FLOAT_EQ(program->last.back(), 0.25f);
  EXPECT_EQ(b2b_status(*room.b2b, 6000).air, 2u);
}

TEST_F(RoomSoundTest, EstimatesTheTempoOfSendersInAHandover) {
  MutexLock lock(room.mu);
  room.b2b = std::make_shared<B2bState>();
  b2b_apply(*room.b2b, {.on = true, .a = 1, .b = 2, .air = 1}, 0);
  announce(1);
  announce(3);
  std::vector<float> click(1920);
  for (uint32_t seq = 0; seq < 420; ++seq) {
    for (size_t f = 0; f < 960; ++f) {
      // Counts over the whole stream and not within one block, so the clicks stay 24000 samples
      // apart across block edges. At 48000 a second that is one every 0.5 s, or 120 a minute.
      const size_t n = seq * 960 + f;
      click[2 * f] = click[2 * f + 1] = n % 24000 < 240 ? 0.8f * std::sin(0.26f * static_cast<float>(n)) : 0.0f;
    }
    sound_receive(room, 1, pcm_frame(1, seq, click), 20.0 * seq);
    // Peer 3 gets the same clicks but is neither a nor b of the handover, so it must end with no
    // tempo and no onsets.
    sound_receive(room, 3, pcm_frame(1, seq, click), 20.0 * seq);
    // A device that takes 20 ms every 20 ms.
    room_sound_mix_step(room, 20.0 * seq, 1024);
    std::vector<float> device(kSoundBlockValues);
    // Without this read the ring would fill to its limit and later steps would mix no more blocks.
    room.ring->read(device);
  }
  const SoundReceiver& r = room.receivers.at(1);
  ASSERT_TRUE(r.tempo_detected);
  EXPECT_NEAR(r.tempo.bpm, 120.0, 0.5);
  EXPECT_FALSE(room.receivers.at(3).tempo_detected);
  EXPECT_FALSE(room.receivers.at(3).onsets);
}

// The handover runs long enough for tempo estimates and ends inside the
// measured steps.
TEST_F(RoomSoundTest, MixStepDoesNotAllocateOnceWarm) {
  MutexLock lock(room.mu);
  room.b2b = std::make_shared<B2bState>();
  for (uint32_t peer : {1u, 2u}) announce(peer);
  std::vector<Bytes> frames;
  // Frames and the drain buffer are made before the guard, so their own allocations are not
  // counted.
  for (uint32_t s = 0; s < 2 * kJitterSlots; ++s) frames.push_back(constant_frame(s, 0.1f, 0.1f));
  std::vector<float> drain(SampleRing::kCapacity);
  auto run = [&](uint32_t from, uint32_t to) REQUIRES(room.mu) {
    for (uint32_t s = from; s < to; ++s) {
      for (uint32_t peer : {1u, 2u}) sound_receive(room, peer, frames[s], 20.0 * s);
      room_sound_mix_step(room, 20.0 * s, 1024);
      room.ring->read(std::span(drain).first(1920));
    }
  };
  run(0, kJitterSlots);
  testing::NoAllocScope guard;
  // The fade of 8000 ms takes 400 steps of 20 ms, and 450 are run. Switching the handover on
  // happens inside the guard too, so it must not allocate either.
  b2b_apply(*room.b2b, {.on = true, .a = 1, .b = 2, .air = 1, .to = 2, .fade_ms = 8000}, 20.0 * kJitterSlots);
  run(kJitterSlots, kJitterSlots + 450);
  ASSERT_TRUE(room.receivers.at(1).onsets);
  b2b_apply(*room.b2b, {}, 20.0 * (kJitterSlots + 450));
  run(kJitterSlots + 450, 2 * kJitterSlots);
  EXPECT_FALSE(room.receivers.at(1).onsets);
  EXPECT_EQ(guard.count(), 0u);
}

TEST(RoomSoundRenderTest, AddsTheRingToMonoAndStereoDevices) {
  auto ring = std::make_shared<SampleRing>();
  std::vector<float> stereo(2 * 48000);
  for (size_t i = 0; i < 48000; ++i) {
    stereo[2 * i] = 0.4f;
    stereo[2 * i + 1] = 0.2f;
  }
  ring->write(stereo);
  auto reader = playout_resampler_new(ring, 48000, 4096);
  std::vector<float> warm(2 * 4096);
  // Renders the resampler's first output into a buffer nobody checks, so the values measured below
  // come from later in the stream.
  room_sound_render_add(*reader, warm, 2);
  std::vector<float> mono(1000, 0.0f), six(6 * 1000, 1.0f);
  // A mono device gets the mean of both sides times the gain: (0.4 + 0.2) / 2 x 0.5 = 0.15.
  EXPECT_TRUE(room_sound_render_add(*reader, mono, 1, 0.5f));
  // Rendering adds to what the buffer holds. With six channels the first two go from 1.0 to 1.4
  // and 1.2, and the third is checked to stay at 1.0.
  EXPECT_TRUE(room_sound_render_add(*reader, six, 6));
  EXPECT_NEAR(mono[500], 0.15f, 1e-3);
  EXPECT_NEAR(six[6 * 500], 1.4f, 1e-3);
  EXPECT_NEAR(six[6 * 500 + 1], 1.2f, 1e-3);
  EXPECT_EQ(six[6 * 500 + 2], 1.0f);
  EXPECT_FALSE(room_sound_render_add(*reader, mono, 0));
}

}  // namespace
}  // namespace hv::audio
