/*
 * Drives the jitter buffer by hand and checks the blocks it gives out and the counters it keeps. A
 * frame carries 20 ms of sound, and a PCM marker frame holds a value tied to its sequence number,
 * so one output sample tells which frame is playing. The edge rules are rows of one table, each
 * run on a fresh Bench. Time is a plain argument in ms, so nothing waits. The Opus tests then
 * cover concealment and allocation, and the last test runs ten simulated minutes over a lossy
 * network.
 */
#include "desktop/audio/jitter_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <vector>

#include "testing/sound/sound_test_frames.h"
#include "testing/audio/network_simulator.h"
#include "testing/alloc/no_alloc.h"

namespace hv::audio {
namespace {

// One buffer with PCM marker frames pushed and blocks pulled by hand.
struct Bench {
  // Fast mode also gets the 800 ms cap that its cases count on. Steady cases keep the buffer's own
  // cap, which one of them reaches at 1500.
  explicit Bench(int32_t target_ms = 200, bool fast = false) {
    jitter_buffer_set_target(*jb, target_ms);
    jb->fast_adapt = fast;
    if (fast) jb->cap_ms = 800;
  }
  void push(uint32_t seq, double now = 0, uint32_t stream = 1) {
    jitter_buffer_push(*jb, pcm_marker_frame(stream, seq), now);
  }
  void push_range(uint32_t first, uint32_t n, double now = 0) {
    for (uint32_t i = 0; i < n; ++i) push(first + i, now);
  }
  JitterPull pull(double now = 0) { return last = jitter_buffer_pull(*jb, out, now); }
  // The value of output frame 100 of the last pull: always inside the block
  // just handed out, past any crossfade.
  float heard() const { return out[200]; }

  std::unique_ptr<JitterBuffer> jb = jitter_buffer_new();
  std::vector<float> out = std::vector<float>(1920);
  JitterPull last;
};

// The lengths follow from 64 frames that are held back at the end of a block for a crossfade. A
// plain pull gives those 64 and 896 new ones, 960 in all. The first pull has none held, and a
// splice uses them up in the crossfade, so both give 896. The last field is true for a splice.
constexpr JitterPull kFirstSilence{896, BlockKind::kSilence, false};
constexpr JitterPull kSilence{960, BlockKind::kSilence, false};
constexpr JitterPull kStart{896, BlockKind::kDecoded, true};
constexpr JitterPull kDecoded{960, BlockKind::kDecoded, false};

TEST(JitterBufferTest, FollowsItsEdgeRules) {
  const struct {
    const char* name;
    int32_t target_ms;
    bool fast;
    std::function<void(Bench&)> run;
  } kCases[] = {
      {"sequences wrap at 2^32", 200, false,
       [](Bench& b) {
         // Seen from 0xFFFFFFFF, frame 0 is one ahead and not 2^32 - 1 behind, so none of these
         // frames counts as late.
         b.push(0xFFFFFFFF);
         b.push_range(0, 9);
         EXPECT_EQ(b.pull(), kStart);
         EXPECT_EQ(b.heard(), pcm_marker(0xFFFFFFFF));
         for (uint32_t s = 0; s < 9; ++s) {
           EXPECT_EQ(b.pull(), kDecoded);
           EXPECT_EQ(b.heard(), pcm_marker(s));
         }
         EXPECT_EQ(b.jb->counters.late, 0u);
       }},
      {"399 ahead is filed, 400 restarts buffering, 1 to 399 behind is late", 200, false,
       [](Bench& b) {
         b.push_range(0, 10);
         EXPECT_EQ(b.pull(), kStart);  // next_seq 1
         // 400 - 1 is 399 ahead, so this frame is filed. The next one, 401, is 400 ahead and makes
         // the buffer start again from it.
         b.push(400);
         EXPECT_EQ(b.jb->max_seq, 400u);
         EXPECT_EQ(b.jb->state, JitterState::kPlaying);
         b.push(401);
         EXPECT_EQ(b.jb->state, JitterState::kBuffering);
         EXPECT_EQ(b.jb->next_seq, 401u);
         EXPECT_EQ(b.jb->max_seq, 401u);
         // Measured from 401, frame 2 is 399 behind and frame 400 is 1 behind. Late frames are
         // left out of received, which is 10 + 2 = 12.
         b.push(2);
         b.push(400);
         EXPECT_EQ(b.jb->counters.late, 2u);
         EXPECT_EQ(b.jb->counters.received, 12u);
       }},
      {"a duplicate counts once and plays once", 200, false,
       [](Bench& b) {
         b.push_range(0, 10);
         b.push_range(0, 10);
         EXPECT_EQ(b.jb->counters.duplicates, 10u);
         EXPECT_EQ(b.jb->counters.received, 10u);
         for (uint32_t s = 0; s < 10; ++s) {
           EXPECT_EQ(b.pull().kind, BlockKind::kDecoded);
           EXPECT_EQ(b.heard(), pcm_marker(s));
         }
         // An eleventh decoded block would mean that a duplicate had been queued.
         EXPECT_EQ(b.pull().kind, BlockKind::kConcealed);
       }},
      {"200 ms starts with 10 frames, not 9; the first block is 896 frames", 200, false,
       [](Bench& b) {
         // Nine frames of 20 ms are only 180 ms, so the pulls give silence until the tenth
         // arrives.
         b.push_range(0, 9);
         EXPECT_EQ(b.pull(), kFirstSilence);
         EXPECT_EQ(b.pull(), kSilence);
         EXPECT_EQ(b.jb->state, JitterState::kBuffering);
         b.push(9);
         EXPECT_EQ(b.pull(), kStart);
         EXPECT_EQ(b.pull(), kDecoded);
       }},
      {"four losses are concealed, the fifth skips to a later frame, then it underruns", 200, false,
       [](Bench& b) {
         b.push_range(0, 10);
         for (int i = 0; i < 10; ++i) b.pull();
         // Frames 10 to 14 are missing. 10 to 13 are concealed, then 14 is given up and 15 plays,
         // which makes one skipped frame.
         b.push(15);
         EXPECT_EQ(b.pull(), (JitterPull{896, BlockKind::kConcealed, true}));
         for (int i = 0; i < 3; ++i) EXPECT_EQ(b.pull(), (JitterPull{960, BlockKind::kConcealed, false}));
         EXPECT_EQ(b.pull(), (JitterPull{896, BlockKind::kDecoded, true}));
         EXPECT_EQ(b.heard(), pcm_marker(15));
         EXPECT_EQ(b.jb->counters.frames_skipped, 1u);
         for (int i = 0; i < 4; ++i) EXPECT_EQ(b.pull().kind, BlockKind::kConcealed);
         EXPECT_EQ(b.pull(), (JitterPull{896, BlockKind::kSilence, true}));
         EXPECT_EQ(b.jb->state, JitterState::kBuffering);
         EXPECT_EQ(b.jb->counters.underruns, 1u);
         // Four blocks before frame 15 and four after it.
         EXPECT_EQ(b.jb->counters.blocks_concealed, 8u);
         EXPECT_EQ(b.jb->target_ms, 300.0);  // steady: +100
       }},
      {"a fast underrun raises the target by 40, never above the cap", 770, true,
       [](Bench& b) {
         for (double want : {800.0, 800.0}) {
           // 40 frames are 800 ms, enough to start even at the cap. 770 + 40 would be 810, so the
           // first underrun stops at 800 and the second stays there.
           b.push_range(b.jb->next_seq, 40);
           const uint64_t before = b.jb->counters.underruns;
           // The limit ends the loop if no underrun comes. 40 decoded blocks, four concealed ones
           // and the underrun take 45 pulls.
           for (int i = 0; i < 100 && b.jb->counters.underruns == before; ++i) b.pull();
           EXPECT_EQ(b.jb->counters.underruns, before + 1);
           EXPECT_EQ(b.jb->target_ms, want);
         }
       }},
      {"a lost PCM frame fades the last block to half, then to zero, then is silent", 200, false,
       [](Bench& b) {
         b.push_range(0, 10);
         for (int i = 0; i < 10; ++i) b.pull();
         const float v = pcm_marker(9);
         // The gain falls by 0.5 over 960 frames. At block frame 100 it is 0.948. The next pull
         // begins with the 64 held frames, so its output frame 100 is block frame 36 of the second
         // half of the fade, with gain 0.481.
         b.pull();  // spliced: output frame 100 is block frame 100
         EXPECT_FLOAT_EQ(b.out[200], v * (1.0f - 100 * 0.5f / 960));
         b.pull();  // plain: output frame 100 is block frame 36
         EXPECT_FLOAT_EQ(b.out[200], v * (0.5f - 36 * 0.5f / 960));
         b.pull();
         // The first 64 output frames, 128 values, are the held end of the fade and not yet zero,
         // so the check begins after them.
         for (size_t i = 128; i < 1920; ++i) ASSERT_EQ(b.out[i], 0.0f) << i;
       }},
      {"a frame that does not decode counts as lost", 200, false,
       [](Bench& b) {
         b.push_range(0, 9);
         // 960 stereo samples of 3 bytes are 5760 bytes, so this payload is one short. It is still
         // filed and counts towards the ten frames needed to start; the failure shows only when it
         // is pulled.
         jitter_buffer_push(*b.jb, sound_frame_bytes(CodecId::kPcm24, 1, 9, Bytes(5759)), 0);
         for (int i = 0; i < 9; ++i) b.pull();
         EXPECT_EQ(b.pull().kind, BlockKind::kConcealed);
         EXPECT_EQ(b.jb->counters.decode_failures, 1u);
       }},
      {"3 s above the target catches up in one step", 200, false,
       [](Bench& b) {
         b.push_range(0, 10);
         b.pull();
         b.push_range(10, 160);  // 169 frames from next_seq 1: 3380 ms
         EXPECT_EQ(b.pull(), (JitterPull{896, BlockKind::kDecoded, true}));
         // The limit is 200 + 3000 = 3200 ms. Skipping frames 1 to 159 leaves 160 to 169, ten
         // frames, which is the 200 ms target again.
         EXPECT_EQ(b.heard(), pcm_marker(160));
         EXPECT_EQ(b.jb->counters.catch_ups, 1u);
         EXPECT_EQ(b.jb->counters.frames_skipped, 159u);
         EXPECT_EQ(b.jb->avg_depth_ms, 200.0);
       }},
      {"steady: gaps of 3 s are ignored, 2999 ms raise the target to the cap", 200, false,
       [](Bench& b) {
         b.push(0, 0);
         b.push(1, 3000);
         EXPECT_EQ(b.jb->max_gap_ms, 0.0);
         EXPECT_EQ(b.jb->target_ms, 200.0);
         // The gap is 5999 - 3000: a frame whose own gap was ignored still sets the time that the
         // next gap is measured from.
         b.push(2, 5999);
         EXPECT_EQ(b.jb->max_gap_ms, 2999.0);
         EXPECT_EQ(b.jb->target_ms, 1500.0);
       }},
      {"fast: gaps of 600 ms are ignored, 599 ms raise the target to 659", 200, true,
       [](Bench& b) {
         b.push(0, 0);
         b.push(1, 600);
         EXPECT_EQ(b.jb->target_ms, 200.0);
         // 1199 - 600 is 599 ms, and the target becomes that gap plus 60. The second reported
         // value stays at the 200 that was asked for.
         b.push(2, 1199);
         EXPECT_EQ(b.jb->target_ms, 659.0);
         EXPECT_EQ(b.jb->reported_target_ms, (std::array<uint32_t, 2>{659, 200}));
       }},
      {"fast: the target steps down 20 ms a second while 80 ms above the largest gap", 200, true,
       [](Bench& b) {
         std::vector<uint32_t> path;
         for (uint32_t i = 0; i < 380; ++i) {
           // A frame every 20 ms makes the largest gap 20, so the steps down end at 20 + 80 = 100.
           b.push(i, 20.0 * i);
           b.pull(20.0 * i + 10);
           // Samples the target once a second, halfway between whole seconds: i = 25, 75 and so on
           // up to 375 gives eight values.
           if (i % 50 == 25) path.push_back(b.jb->reported_target_ms[0]);
         }
         EXPECT_EQ(b.jb->max_gap_ms, 20.0);
         EXPECT_EQ(path, (std::vector<uint32_t>{200, 180, 160, 140, 120, 100, 100, 100}));
         EXPECT_EQ(b.jb->counters.underruns, 0u);
       }},
      {"raising the target while playing rebuffers, lowering it does not", 200, false,
       [](Bench& b) {
         b.push_range(0, 10);
         b.pull();
         // Nine frames, 180 ms, are left after the pull: more than the lowered target needs, but
         // less than the raised one.
         jitter_buffer_set_target(*b.jb, 150);
         EXPECT_EQ(b.jb->state, JitterState::kPlaying);
         jitter_buffer_set_target(*b.jb, 300);
         EXPECT_EQ(b.jb->state, JitterState::kBuffering);
         EXPECT_EQ(b.jb->reported_target_ms, (std::array<uint32_t, 2>{300, 300}));
       }},
      {"a new stream id starts over", 200, false,
       [](Bench& b) {
         b.push_range(0, 10);
         b.pull();
         b.push(500, 0, 2);
         EXPECT_EQ(b.jb->state, JitterState::kBuffering);
         EXPECT_EQ(b.jb->next_seq, 500u);
         // The first stream counts as a reset too, hence 2. The nine unplayed frames of stream 1
         // are gone, so the depth is 1.
         EXPECT_EQ(b.jb->counters.stream_resets, 2u);
         EXPECT_EQ(jitter_buffer_depth(*b.jb), 1u);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Bench b(c.target_ms, c.fast);
    c.run(b);
  }
}

TEST(JitterBufferTest, DropsFramesItCannotPlace) {
  Bench b;
  const Bytes good = pcm_marker_frame(1, 0);
  // Each bad frame differs from the good one in one respect, so its refusal can only come from
  // that. The good frame pushed at the end shows that the base is accepted.
  Bytes sealed = good, mono = good, short_block = good;
  sealed[1] = 2;
  mono[22] = 1;
  short_block[20] = 0xe0;  // 480 samples
  short_block[21] = 0x01;
  for (const Bytes& f : {sealed, mono, short_block, Bytes(good.begin(), good.begin() + 23)}) {
    jitter_buffer_push(*b.jb, f, 0);
  }
  // A refused frame leaves no trace in the counters and does not take the buffer out of idle.
  EXPECT_EQ(b.jb->counters, JitterCounters{});
  EXPECT_EQ(b.jb->state, JitterState::kIdle);
  jitter_buffer_push(*b.jb, good, 0);
  EXPECT_EQ(b.jb->counters.received, 1u);
  EXPECT_EQ(b.jb->counters.bytes, good.size());
  EXPECT_EQ(b.jb->state, JitterState::kBuffering);
}

TEST(JitterBufferTest, ConcealsALostOpusFrameFromTheNextOne) {
  const std::vector<Bytes> packets = opus_packets(12);
  auto jb = jitter_buffer_new();
  jitter_buffer_set_target(*jb, 200);
  for (uint32_t s = 0; s < 12; ++s) {
    // Frame 10 is lost but 11 is there. An Opus packet can carry a coarse copy of the frame before
    // it, so block 10 is rebuilt from packet 11, which is then still played in its own turn.
    if (s != 10) jitter_buffer_push(*jb, sound_frame_bytes(CodecId::kOpus, 1, s, packets[s]), 0);
  }
  std::vector<float> out(1920);
  // Only the kind is compared, because the first block is shorter than the others.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(jitter_buffer_pull(*jb, out, 0).kind, BlockKind::kDecoded);
  EXPECT_EQ(jitter_buffer_pull(*jb, out, 0), (JitterPull{960, BlockKind::kConcealed, false}));
  EXPECT_EQ(jb->counters.fec_blocks, 1u);
  EXPECT_EQ(jitter_buffer_pull(*jb, out, 0), kDecoded);  // Opus joins without a splice
  EXPECT_EQ(jb->last_codec, CodecId::kOpus);
}

TEST(JitterBufferTest, PushAndPullDoNotAllocateOnceWarm) {
  const std::vector<Bytes> packets = opus_packets(50);
  auto jb = jitter_buffer_new();
  jitter_buffer_set_target(*jb, 200);
  std::vector<float> out(1920);
  std::vector<Bytes> frames;
  // The frames are built before the guard exists, so that the test's own allocations are not
  // counted.
  for (uint32_t s = 0; s < 2 * kJitterSlots; ++s) {
    frames.push_back(sound_frame_bytes(CodecId::kOpus, 1, s, packets[s % packets.size()]));
  }
  // Every slot once holds the largest packet before the count starts.
  Bytes largest = *std::max_element(packets.begin(), packets.end(),
                                    [](const Bytes& a, const Bytes& b) { return a.size() < b.size(); });
  for (uint32_t s = 0; s < kJitterSlots; ++s) {
    jitter_buffer_push(*jb, sound_frame_bytes(CodecId::kOpus, 1, s, largest), 20.0 * s);
    jitter_buffer_pull(*jb, out, 20.0 * s);
  }
  testing::NoAllocScope guard;
  for (uint32_t s = kJitterSlots; s < frames.size(); ++s) {
    // Times go on from the warm-up without a gap. Leaving out each seventh frame brings
    // concealment into the counted part, and the last check proves that it ran.
    if (s % 7 != 0) jitter_buffer_push(*jb, frames[s], 20.0 * s);  // with losses
    jitter_buffer_pull(*jb, out, 20.0 * s);
  }
  EXPECT_EQ(guard.count(), 0u);
  EXPECT_GT(jb->counters.blocks_concealed, 0u);
}

// Ten minutes of a lossy, jittery link whose sender runs 200 ppm fast, with
// the device pulling at its own pace corrected by rate_ratio: underruns stay
// rare and the delay does not creep up with the drift.
TEST(JitterBufferTest, HoldsItsTargetOverTenLossyMinutesWithSenderDrift) {
  auto jb = jitter_buffer_new();
  jitter_buffer_set_target(*jb, 200);
  jb->cap_ms = 800;
  jb->fast_adapt = true;
  std::vector<float> out(1920);
  // The fixed seed makes a run repeatable. Over ten minutes 200 ppm adds up to 120 ms, or six
  // extra frames, which the rate correction has to absorb.
  const testing::NetSimConfig config{.seed = 21, .drift_ppm = 200, .base_delay_ms = 30, .jitter_ms = 40,
                                     .loss = 0.01, .burst_len = 3, .duplicate = 0.01, .reorder = 0.01,
                                     .reorder_ms = 40};
  double depth_sum = 0;
  uint64_t depth_n = 0;
  testing::NetworkSimulator sim(
      config,
      [&](const testing::SimPacket& p, double now) {
        jitter_buffer_push(*jb, pcm_marker_frame(p.stream_id, p.sequence), now);
      },
      [&](double now) {
        const JitterPull r = jitter_buffer_pull(*jb, out, now);
        // Depth is averaged only while playing, so the refilling after an underrun does not pull
        // the mean down.
        if (jb->state == JitterState::kPlaying) {
          depth_sum += jitter_buffer_depth(*jb) * 20.0;
          ++depth_n;
        }
        // The result is the time to the next pull in ms: 960 frames / 48 is 20 ms at a ratio of 1.
        // A higher ratio pulls sooner and so drains faster.
        return static_cast<double>(r.frames) / 48.0 / jb->rate_ratio;
      });
  std::vector<uint64_t> underruns;
  std::vector<uint32_t> targets;
  std::vector<double> mean_depths;
  for (int minute = 0; minute < 10; ++minute) {
    // The counter runs on over the whole test, so a minute's share is a difference. The two sums
    // are cleared instead, which works because the callbacks hold them by reference.
    const uint64_t before = jb->counters.underruns;
    depth_sum = 0;
    depth_n = 0;
    sim.run_for(60000);
    underruns.push_back(jb->counters.underruns - before);
    targets.push_back(jb->reported_target_ms[0]);
    // A minute without a playing pull gives 0, which avoids a division by zero.
    mean_depths.push_back(depth_n ? depth_sum / static_cast<double>(depth_n) : 0);
  }
  std::cout << "minute  underruns  target_ms  mean_depth_ms\n";
  for (size_t m = 0; m < underruns.size(); ++m) {
    std::cout << m + 1 << "  " << underruns[m] << "  " << targets[m] << "  " << mean_depths[m] << "\n";
  }
  std::cout << "catch_ups " << jb->counters.catch_ups << ", concealed " << jb->counters.blocks_concealed
            << ", late " << jb->counters.late << ", duplicates " << jb->counters.duplicates << "\n";
  // Starts at the second minute, which leaves the buffer the first one to adapt from its 200 ms.
  for (size_t m = 1; m < underruns.size(); ++m) {
    SCOPED_TRACE(m + 1);
    EXPECT_LE(underruns[m], 4u);
    EXPECT_LE(targets[m], 400u);
    // The drift never builds up: the buffered span stays at or below the
    // target (the target rises with gaps faster than the rate control fills).
    EXPECT_GE(mean_depths[m], 60.0);
    EXPECT_LE(mean_depths[m], targets[m] + 50.0);
  }
  // Holds for the whole run, the first minute included: the drift was never worked off by skipping
  // frames.
  EXPECT_EQ(jb->counters.catch_ups, 0u);
}

}  // namespace
}  // namespace hv::audio
