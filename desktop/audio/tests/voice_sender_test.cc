/*
 * Checks the sending half of the voice path: microphone processing, packet layout and numbering,
 * the Opus encoder's adaptation to loss, and freedom from allocation. Tests pass 20 ms frames with
 * a playback reference through the sender or the bare processor, then read packet bytes, sender
 * fields or the mic frame, which is rewritten in place. Sequence number and encoder settings
 * persist in the sender between calls, so the order of calls within a test matters.
 */
#include "desktop/audio/voice_sender.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <random>

#include "base/byte_reader.h"
#include "desktop/records/media_header.h"
#include "testing/alloc/no_alloc.h"

namespace hv::audio {
namespace {

using Frame = std::array<float, kVoiceFrame>;

std::unique_ptr<VoiceSender> sender(bool echo_cancel = true) {
  auto s = voice_sender_new(echo_cancel, 32000);
  EXPECT_TRUE(s);
  return std::move(*s);
}

// `offset` counts samples since the start of the tone, so frames made at 0, 960, 1920 join without
// a phase jump.
Frame tone(float amp, float hz, size_t offset = 0) {
  Frame f;
  for (size_t i = 0; i < kVoiceFrame; ++i) {
    f[i] = amp * std::sin(2.0f * 3.14159265f * hz * static_cast<float>(offset + i) / 48000.0f);
  }
  return f;
}

// A packet that fails to parse also yields 0, but the failed expectation tells it apart from a
// real sequence number 0.
uint32_t packet_seq(ByteSpan packet) {
  auto h = records::media_header_parse(packet);
  EXPECT_TRUE(h);
  return h ? h->seq : 0;
}

TEST(VoiceSenderTest, PacketIsAVoiceHeaderThenOpus) {
  auto s = sender();
  // Four different bytes, so a wrong byte order would show: they must land at offsets 8 to 11 as
  // 04 03 02 01.
  s->sequence = 0x01020304;
  Frame mic = tone(0.3f, 440), ref{};
  std::array<uint8_t, kMaxVoicePacketLen> buf;
  auto n = voice_packet_build(*s, mic, ref, true, 0x1122334455667788ull, buf);
  ASSERT_TRUE(n);
  ASSERT_GT(*n, 20u);
  // "M", version 1, kind 1, sub 0, source 0, sequence and sender time little-endian.
  const uint8_t want[20] = {0x4D, 1, 1, 0, 0, 0, 0, 0, 0x04, 0x03, 0x02, 0x01,
                            0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  EXPECT_TRUE(std::equal(want, want + 20, buf.begin()));
  // The packet carries the value from before the call; the counter moves on afterwards.
  EXPECT_EQ(s->sequence, 0x01020305u);
  // The payload is one 20 ms Opus frame.
  EXPECT_EQ(opus_packet_get_nb_samples(buf.data() + 20, static_cast<opus_int32>(*n - 20), 48000), 960);
}

TEST(VoiceSenderTest, SilenceStillSendsAndMutedStepsUseNoSequence) {
  auto s = sender();
  Frame silence{}, ref{};
  std::array<uint8_t, kMaxVoicePacketLen> buf;
  auto n = voice_packet_build(*s, silence, ref, true, 0, buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(s->level, 0.0f);
  EXPECT_EQ(packet_seq(ByteSpan(buf.data(), *n)), 0u);
  for (int i = 0; i < 5; ++i) {
    Frame mic = tone(0.2f, 300);
    EXPECT_FALSE(voice_packet_build(*s, mic, ref, false, 0, buf));
    EXPECT_GT(s->level, 0.0f);  // level is measured while muted too
  }
  // The five muted calls left the counter at 1. Had they used numbers, this packet would carry 6
  // and the receiver would take the gap for lost packets.
  n = voice_packet_build(*s, silence, ref, true, 0, buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(packet_seq(ByteSpan(buf.data(), *n)), 1u);
}

TEST(VoiceSenderTest, SequenceWrapsToZero) {
  auto s = sender();
  s->sequence = 4294967295u;
  Frame mic{}, ref{};
  std::array<uint8_t, kMaxVoicePacketLen> buf;
  auto n = voice_packet_build(*s, mic, ref, true, 0, buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(packet_seq(ByteSpan(buf.data(), *n)), 4294967295u);
  n = voice_packet_build(*s, mic, ref, true, 0, buf);
  EXPECT_EQ(packet_seq(ByteSpan(buf.data(), *n)), 0u);
}

TEST(VoiceProcessorTest, WithoutEchoCancellingTheReferenceHasNoEffect) {
  auto a = voice_dsp_new(false, true, true);
  auto b = voice_dsp_new(false, true, true);
  for (int step = 0; step < 10; ++step) {
    // Both processors get identical microphone input while their references differ, one silent and
    // one loud. Ten rounds let any influence carried over in internal state show up too.
    Frame m1 = tone(0.2f, 500, step * kVoiceFrame), m2 = m1;
    Frame r1{}, r2 = tone(0.5f, 900, step * kVoiceFrame);
    voice_process_frame(*a, m1, r1);
    voice_process_frame(*b, m2, r2);
    ASSERT_EQ(m1, m2);
  }
}

TEST(VoiceProcessorTest, OutOfRangeAndNanSamplesAreClampedNotPropagated) {
  auto p = voice_dsp_new(false, false, false);
  Frame mic, ref{};
  mic.fill(1.5f);
  mic[3] = NAN;
  mic[4] = -1.0f;
  voice_process_frame(*p, mic, ref);
  for (float x : mic) {
    ASSERT_TRUE(std::isfinite(x));
    ASSERT_LE(std::fabs(x), 1.0f);
  }
}

TEST(VoiceSenderTest, LossAdaptationFollowsTheMeasuredLoss) {
  auto s = sender();
  auto fec = [&] {
    // Starts at -1, which no expected value equals, so a failed query cannot pass as a result.
    opus_int32 v = -1;
    opus_encoder_ctl(s->encoder.get(), OPUS_GET_INBAND_FEC(&v));
    return v;
  };
  auto perc = [&] {
    opus_int32 v = -1;
    opus_encoder_ctl(s->encoder.get(), OPUS_GET_PACKET_LOSS_PERC(&v));
    return v;
  };
  // The steps share one encoder, so transitions are tested as well: 40 is held to 30, a missing
  // measurement then has to switch FEC off again, and a loss of 1 has to bring it back.
  const struct { std::optional<uint32_t> loss; int32_t want; opus_int32 fec; } kSteps[] = {
      {3, 4, 1}, {40, 30, 1}, {std::nullopt, 0, 0}, {0, 0, 0}, {1, 2, 1},
  };
  for (const auto& c : kSteps) {
    SCOPED_TRACE(c.loss.value_or(999));
    voice_sender_adapt_loss(*s, c.loss);
    EXPECT_EQ(s->loss_percent, c.want);
    EXPECT_EQ(perc(), c.want);
    EXPECT_EQ(fec(), c.fec);
  }
}

TEST(VoiceSenderTest, BuildDoesNotAllocate) {
  auto s = sender();
  Frame mic = tone(0.3f, 440), ref = tone(0.1f, 200);
  std::array<uint8_t, kMaxVoicePacketLen> buf;
  // Opened after the sender and frames exist, so that setup is not counted; the loop alternates
  // sending and muted rounds to cover both paths.
  testing::NoAllocScope guard;
  for (int i = 0; i < 20; ++i) {
    Frame m = mic;
    (void)voice_packet_build(*s, m, ref, i % 2 == 0, 0, buf);
  }
  EXPECT_EQ(guard.count(), 0u);
}

// A synthetic room: what the program plays comes back into the microphone
// 30 ms later at a quarter of its level. Measures how much of it the
// processed microphone still carries, after the canceller has converged.
double echo_energy_after(bool echo_cancel) {
  auto s = sender(echo_cancel);
  // The fixed seed gives the runs with and without cancelling the same noise, so their energies
  // can be compared.
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  constexpr size_t kDelay = 1440;  // 30 ms
  std::vector<float> played(kVoiceFrame * 250 + kDelay, 0.0f);
  for (size_t i = kDelay; i < played.size(); ++i) played[i] = std::clamp(noise(rng), -1.0f, 1.0f);
  double energy = 0.0;
  std::array<uint8_t, kMaxVoicePacketLen> buf;
  for (size_t step = 0; step < 250; ++step) {
    Frame ref, mic;
    for (size_t i = 0; i < kVoiceFrame; ++i) {
      // Shifting by kDelay keeps `t - kDelay` from going below zero. At step 0 the reference
      // starts at played[1440] and the microphone at played[0], which is still silence; the last
      // index is 241439, the final element.
      const size_t t = step * kVoiceFrame + i + kDelay;
      ref[i] = played[t];
      mic[i] = 0.25f * played[t - kDelay];
    }
    (void)voice_packet_build(*s, mic, ref, false, 0, buf);
    // The first 150 frames, 3 s, are left for converging; the energy sums the last 100.
    if (step >= 150) {
      for (float x : mic) energy += static_cast<double>(x) * x;
    }
  }
  return energy;
}

TEST(VoiceProcessorTest, EchoCancellingRemovesMostOfTheEcho) {
  const double without = echo_energy_after(false);
  const double with = echo_energy_after(true);
  // The floor avoids dividing by zero if the echo vanishes entirely. 10 dB means a tenth of the
  // energy is left.
  const double reduction_db = 10.0 * std::log10(without / std::max(with, 1e-12));
  std::printf("echo reduction: %.1f dB\n", reduction_db);
  EXPECT_GT(reduction_db, 10.0);
}

}  // namespace
}  // namespace hv::audio
