#include "desktop/audio/voice_receive.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>

#include "desktop/audio/voice_sender.h"
#include "testing/alloc/no_alloc.h"

namespace hv::audio {
namespace {
using namespace std::chrono_literals;

// Opus voice packets of a steady tone, one per 20 ms.
class PacketSource {
 public:
  PacketSource() {
    auto e = voice_encoder_new(32000);
    EXPECT_TRUE(e);
    enc_ = std::move(*e);
  }
  Bytes next() {
    float pcm[kVoiceFrame];
    for (size_t i = 0; i < kVoiceFrame; ++i) {
      pcm[i] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(pos_ + i) / 48000.0f);
    }
    pos_ += kVoiceFrame;
    uint8_t out[kMaxOpusPayloadLen];
    const int n = opus_encode_float(enc_.get(), pcm, kVoiceFrame, out, sizeof out);
    return Bytes(out, out + std::max(n, 0));
  }

 private:
  VoiceEncoder enc_;
  uint64_t pos_ = 0;
};

struct TableFixture {
  TimePoint now = TimePoint() + 1000s;
  uint64_t engine_us = 5'000'000;
  VoiceReceiveTable table;
  PacketSource src;
  Bytes payload = src.next();
  std::array<float, kVoiceFrame> out{};

  // A packet that left the sender `transit_ms` before it arrives now.
  void receive(uint32_t seq, uint32_t peer = 7, double transit_ms = 50) {
    voice_receive(table, peer, seq, engine_us - static_cast<uint64_t>(transit_ms * 1000), payload, now, engine_us);
  }
  void step(std::chrono::milliseconds dt = 20ms) {
    now += dt;
    engine_us += static_cast<uint64_t>(dt.count()) * 1000;
    voice_mix_decode(table, now, engine_us, out);
  }
  VoiceReceiver& rx(uint32_t peer = 7) { return *table.receivers.at(peer); }
  float peak() const {
    float p = 0;
    for (float x : out) p = std::max(p, std::fabs(x));
    return p;
  }
};

TEST(VoiceReceiveTest, NewSenderBuffersToTheLowerBoundThenPlays) {
  TableFixture f;
  f.receive(100);
  auto& r = f.rx();
  EXPECT_EQ(r.next_seq, 100u);
  EXPECT_EQ(r.target_ms, 60.0);  // 30 ms from one arrival, raised to the bound
  f.step(20ms);
  f.step(20ms);
  EXPECT_FALSE(r.playing);
  f.step(20ms);  // 60 ms since the packet
  EXPECT_TRUE(r.playing);
  EXPECT_EQ(r.decoded, 1u);
  EXPECT_EQ(r.next_seq, 101u);
  f.table.low_delay = true;
  f.receive(1, 9);
  EXPECT_EQ(f.rx(9).target_ms, 40.0);
}

TEST(VoiceReceiveTest, StartsOnceTheSpanReachesTheTarget) {
  TableFixture f;
  f.receive(10);
  f.receive(12);  // span 60 ms with 11 missing
  f.step(1ms);
  EXPECT_TRUE(f.rx().playing);
}

TEST(VoiceReceiveTest, ReordersAndMovesTheStartBack) {
  TableFixture f;
  f.receive(7);
  f.receive(9);
  f.receive(8);
  f.receive(5);  // 2 before the start: playout starts at 5
  EXPECT_EQ(f.rx().next_seq, 5u);
  f.receive(5 - 100u + 50u);  // 50 below: still moves the start
  EXPECT_EQ(f.rx().next_seq, 4294967251u);
  f.receive(4294967251u - 51);  // 51 below the start: late
  EXPECT_EQ(f.rx().late, 1u);
  EXPECT_EQ(f.rx().packets.size(), 5u);
}

TEST(VoiceReceiveTest, LateRulesWhilePlaying) {
  TableFixture f;
  for (uint32_t s = 37; s < 45; ++s) f.receive(s);
  f.step(60ms);
  f.step();
  f.step();
  auto& r = f.rx();
  ASSERT_TRUE(r.playing);
  ASSERT_EQ(r.next_seq, 40u);
  f.receive(39);
  f.receive(0);
  EXPECT_EQ(r.late, 2u);
  EXPECT_EQ(r.late_run, 2u);
  f.receive(38);  // already played: counted late, not buffered again
  EXPECT_EQ(r.late, 3u);
  f.receive(40u - 3001u);  // far behind: reset, the packet becomes the first
  EXPECT_EQ(r.resets, 1u);
  EXPECT_EQ(r.late, 3u);  // counters carry over
  EXPECT_FALSE(r.playing);
  EXPECT_EQ(r.next_seq, 40u - 3001u);
  EXPECT_EQ(r.packets.size(), 1u);
}

TEST(VoiceReceiveTest, TwentyFiveLatePacketsInARowReset) {
  TableFixture f;
  for (uint32_t s = 100; s < 104; ++s) f.receive(s);
  f.step(60ms);
  ASSERT_TRUE(f.rx().playing);
  for (int i = 0; i < 24; ++i) f.receive(50);
  EXPECT_EQ(f.rx().resets, 0u);
  f.receive(50);
  EXPECT_EQ(f.rx().resets, 1u);
  EXPECT_EQ(f.rx().next_seq, 50u);
}

TEST(VoiceReceiveTest, TransitFarAboveTheWindowIsLate) {
  TableFixture f;
  f.receive(1, 7, 50);
  f.receive(2, 7, 1051);
  EXPECT_EQ(f.rx().late, 1u);
  EXPECT_EQ(f.rx().packets.size(), 1u);
}

TEST(VoiceReceiveTest, DuplicateWhileBufferedReplaces) {
  TableFixture f;
  f.receive(3);
  f.receive(3);
  EXPECT_EQ(f.rx().packets.size(), 1u);
  EXPECT_EQ(f.rx().late, 0u);
}

TEST(VoiceReceiveTest, OneLossIsFilledFromTheNextPacketsFec) {
  TableFixture f;
  for (uint32_t s : {1u, 2u, 3u, 5u, 6u}) f.receive(s);
  f.step(60ms);  // plays 1
  f.step();      // 2
  f.step();      // 3
  auto& r = f.rx();
  f.step();      // 4 is missing: FEC from 5
  EXPECT_EQ(r.fec_filled, 1u);
  EXPECT_EQ(r.concealed, 1u);
  EXPECT_TRUE(r.packets.find(5));
  f.step();  // 5 still plays in its turn
  EXPECT_EQ(r.decoded, 4u);
  EXPECT_EQ(r.misses, 0u);
}

TEST(VoiceReceiveTest, BurstLossConcealsThenSilencesThenStops) {
  TableFixture f;
  for (uint32_t s = 0; s < 4; ++s) f.receive(s);
  f.step(60ms);
  for (int i = 0; i < 3; ++i) f.step();
  auto& r = f.rx();
  ASSERT_EQ(r.next_seq, 4u);
  // The sender's packets keep reaching the receiver (stale copies here), so
  // only the miss count ends the playout.
  for (int miss = 1; miss <= 11; ++miss) {
    f.receive(1);
    f.step();
    SCOPED_TRACE(miss);
    if (miss <= 5) {
      EXPECT_GT(f.peak(), 0.0f) << "concealed";
    } else if (miss <= 10) {
      EXPECT_EQ(f.peak(), 0.0f) << "silent";
      EXPECT_TRUE(r.playing);
    } else {
      EXPECT_FALSE(r.playing);
      EXPECT_FALSE(r.next_seq);
    }
  }
  EXPECT_EQ(r.concealed, 11u);
  // The next packet starts a new buffering phase from itself.
  f.receive(30);
  EXPECT_EQ(r.next_seq, 30u);
}

TEST(VoiceReceiveTest, SilentSenderDrainsThenStopsAfter300ms) {
  TableFixture f;
  for (uint32_t s = 0; s < 5; ++s) f.receive(s);
  f.step(60ms);
  auto& r = f.rx();
  for (int i = 0; i < 4; ++i) f.step();
  EXPECT_EQ(r.decoded, 5u);
  int steps = 0;
  while (r.playing && steps < 50) {
    f.step();
    ++steps;
  }
  // The packets stopped 140 ms before the first miss; the miss after 300 ms stops it.
  EXPECT_EQ(steps, 9);
  EXPECT_FALSE(r.next_seq);
  EXPECT_FALSE(r.buffering_since);
}

TEST(VoiceReceiveTest, TrimsABufferFarAboveTheTarget) {
  TableFixture f;
  f.receive(0);
  auto& r = f.rx();
  r.target_ms = 100;
  for (uint32_t s = 1; s < 30; ++s) f.receive(s);  // 600 ms buffered
  r.target_ms = 100;  // the pushes recomputed it; pin it for the trim
  f.step(1ms);
  // floor(220 / 20) = 11 remain, one of them played this step.
  EXPECT_EQ(r.dropped, 19u);
  EXPECT_EQ(r.decoded, 1u);
  EXPECT_EQ(r.packets.size(), 10u);
  EXPECT_EQ(r.next_seq, 20u);
}

TEST(VoiceReceiveTest, LowDelayDriftSkipsFourFramesOneEveryFifthStep) {
  TableFixture f;
  f.table.low_delay = true;
  uint32_t seq = 0;
  for (; seq < 5; ++seq) f.receive(seq);  // a standing span of 100 ms
  auto& r = f.rx();
  std::vector<uint32_t> drop_steps;
  for (int i = 0; i < 200; ++i) {  // 4 s, one packet in and one out per step
    const uint64_t before = r.dropped;
    f.step();
    if (r.dropped != before) drop_steps.push_back(r.step_count);
    f.receive(seq++);
  }
  ASSERT_EQ(drop_steps.size(), 4u);  // floor((100 - 20) / 20)
  for (size_t i = 1; i < drop_steps.size(); ++i) EXPECT_EQ(drop_steps[i] - drop_steps[i - 1], 5u);
  EXPECT_EQ(voice_buffered_span_ms(r), 20.0);  // 100 ms less the four skipped frames
  EXPECT_EQ(r.pending_drops, 0u);
}

TEST(VoiceReceiveTest, NormalModeSchedulesNoDriftSkips) {
  TableFixture f;
  uint32_t seq = 0;
  for (; seq < 5; ++seq) f.receive(seq);
  for (int i = 0; i < 200; ++i) {
    f.step();
    f.receive(seq++);
  }
  EXPECT_EQ(f.rx().dropped, 0u);
}

TEST(VoiceReceiveTest, RefusesBadPayloadsAndATwentyFirstSender) {
  TableFixture f;
  Bytes empty, huge(1276, 0);
  voice_receive(f.table, 1, 0, 0, empty, f.now, f.engine_us);
  voice_receive(f.table, 1, 0, 0, huge, f.now, f.engine_us);
  EXPECT_TRUE(f.table.receivers.empty());
  for (uint32_t peer = 1; peer <= 21; ++peer) f.receive(0, peer);
  EXPECT_EQ(f.table.receivers.size(), 20u);
  EXPECT_FALSE(f.table.receivers.count(21));
}

TEST(VoiceReceiveTest, NewReceiversTakeTheStoredVolume) {
  TableFixture f;
  f.table.volumes[4] = 0.0f;
  f.receive(0, 4);
  f.step(60ms);
  EXPECT_EQ(f.peak(), 0.0f);
  EXPECT_GT(f.rx(4).level, 0.0f);  // still decoded and measured
}

TEST(VoiceReceiveTest, SoftClipOfTwoLoudPeers) {
  // Two decoded frames each at 0.6: the mix clips 1.2 to 0.5 + 0.5 tanh(1.4).
  float x = 1.2f;
  x = 0.5f + 0.5f * std::tanh(2.0f * (x - 0.5f));
  EXPECT_NEAR(x, 0.9427f, 1e-4);
  TableFixture f;
  for (uint32_t peer = 1; peer <= 6; ++peer) f.receive(0, peer);
  f.step(60ms);
  EXPECT_LT(f.peak(), 1.0f);  // six loud voices stay inside full scale
  EXPECT_GT(f.peak(), 0.5f);
}

TEST(VoiceReceiveTest, DubDuckRampsTheGainOver2400Samples) {
  TableFixture f;
  for (uint32_t s = 0; s < 8; ++s) f.receive(s);
  f.step(60ms);
  voice_dub_duck(f.table, std::nullopt, 7);
  auto& r = f.rx();
  EXPECT_EQ(r.target_gain, 0.251f);
  f.step();
  EXPECT_NEAR(r.gain, 1.0f - 960.0f / 2400.0f, 1e-4);
  f.step();  // 1798 samples in all reach the new gain
  EXPECT_EQ(r.gain, 0.251f);
  voice_dub_duck(f.table, 7, std::nullopt);
  EXPECT_EQ(r.target_gain, 1.0f);
}

TEST(VoiceReceiveTest, HintJumpRebuffersAndTransitIsFreshForOneSecond) {
  TableFixture f;
  for (uint32_t s = 0; s < 4; ++s) f.receive(s);
  f.step(60ms);
  auto& r = f.rx();
  auto st = voice_peer_stats(f.table, 7, f.now);
  EXPECT_TRUE(st.fresh);
  EXPECT_EQ(st.transit_us, 110'000u);  // 50 ms on the wire + 60 ms buffered
  EXPECT_FALSE(voice_peer_stats(f.table, 7, f.now + 1s).fresh);
  EXPECT_FALSE(voice_peer_stats(f.table, 8, f.now).fresh);
  r.delay_hint = 200;
  f.receive(4);
  EXPECT_EQ(r.hint_ms, 200);
  EXPECT_EQ(r.target_ms, 200);
  f.step();
  EXPECT_FALSE(r.playing);
  EXPECT_EQ(r.applied_hint_ms, 200);
}

TEST(VoiceReceiveTest, ResetKeepsCountersAndBounds) {
  TableFixture f;
  f.table.low_delay = true;
  f.receive(0);
  f.step(60ms);
  auto& r = f.rx();
  r.volume = 1.5f;
  r.delay_hint = 80;
  ASSERT_TRUE(voice_state_reset(r, f.now));
  EXPECT_EQ(r.decoded, 1u);
  EXPECT_EQ(r.resets, 1u);
  EXPECT_EQ(r.min_target_ms, 40.0);
  EXPECT_EQ(r.volume, 1.5f);
  EXPECT_EQ(r.delay_hint, 80.0);
  EXPECT_FALSE(r.next_seq);
  EXPECT_TRUE(r.packets.empty());
}

TEST(VoiceReceiveTest, SpanAndStatistics) {
  TableFixture f;
  EXPECT_EQ(voice_buffered_span_ms(VoiceReceiver()), 0.0);
  f.receive(10, 7, 50);
  f.receive(13, 7, 70);
  auto s = voice_receiver_stats(7, f.rx());
  EXPECT_EQ(s.span_ms, 80.0);
  EXPECT_EQ(s.jitter_ms, 20.0);
}

TEST(VoiceReceiveTest, MixDoesNotAllocate) {
  TableFixture f;
  for (uint32_t peer = 1; peer <= 20; ++peer) {
    for (uint32_t s = 0; s < 30; ++s) {
      if (s % 7 != 3) f.receive(s, peer);
    }
  }
  testing::NoAllocScope guard;
  for (int i = 0; i < 40; ++i) f.step();
  EXPECT_EQ(guard.count(), 0u);
}

}  // namespace
}  // namespace hv::audio
