/*
 * Drives playout from queued sound frames to rendered device samples on a simulated millisecond
 * clock. Rig's loop appends frames to a queue, hands the queue to the feeder, then renders a block
 * and appends it to `heard`; tests judge that output or read the feeder's status. With the device
 * off, feeding continues without any rendering. The empty-ring, resampler and ramped-mix tests
 * bypass the rig and call the functions directly.
 */
#include "desktop/audio/playout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "testing/sound/sound_test_frames.h"
#include "testing/alloc/no_alloc.h"

namespace hv::audio {
namespace {

// A sender of one frame every 20 ms, the owner's feed every 2 ms and a
// device callback of `block` frames at `rate`, all on one simulated clock.
struct Rig {
  Rig(double rate, uint32_t block, uint16_t channels = 2)
      : playout(playout_new(rate, block, 10)), rate(rate), block(block), channels(channels) {}

  // Runs until `end_ms`; the device renders only while `device_on`.
  void run_until(double end_ms) {
    // `now` survives between calls, so each call continues where the last one stopped. The end is
    // exclusive: after `run_until(2000)`, the millisecond 2000 has not been simulated yet.
    for (; now < end_ms; now += 1) {
      if (now >= next_frame_ms) {
        queue.push_back(make_frame(seq++));
        next_frame_ms += 20;
      }
      if (static_cast<int64_t>(now) % 2 == 0) playout_feed(*playout.feeder, queue, now);
      if (device_on && now >= next_render_ms) {
        // Every block starts at `prefill` so that a test can tell whether rendering adds to the
        // device's buffer or overwrites it.
        std::vector<float> buffer(block * channels, prefill);
        playout_render(*playout.render, buffer, channels, gain);
        heard.insert(heard.end(), buffer.begin(), buffer.end());
        // Advancing from the previous due time, not from `now`, keeps fractional periods from
        // drifting: 512 frames at 44100 Hz last 11.61 ms, so renders fall at 0, 12, 24 and 35 ms.
        next_render_ms += block * 1000.0 / rate;
      }
    }
  }

  Playout playout;
  double rate;
  uint32_t block;
  uint16_t channels;
  float gain = 1.0f;
  float prefill = 0.0f;
  bool device_on = true;
  std::function<Bytes(uint32_t)> make_frame = [](uint32_t s) { return pcm_tone_frame(1, s, 1000, 0.5f); };
  std::vector<Bytes> queue;
  std::vector<float> heard;  // everything rendered, interleaved
  uint32_t seq = 0;
  double now = 0, next_frame_ms = 0, next_render_ms = 0;
};

TEST(PlayoutTest, PlaysAToneAt44k1WithoutGaps) {
  Rig rig(44100, 441);
  rig.run_until(4000);
  // The last two seconds, left channel: the tone keeps its pitch (within
  // the rate correction's 0.05 %) and never drops out.
  const size_t start = rig.heard.size() / 2 - 2 * 44100;
  size_t rising = 0;
  float peak_min = 1.0f;
  float block_peak = 0;
  for (size_t i = start; i + 1 < rig.heard.size() / 2; ++i) {
    const float a = rig.heard[2 * i], b = rig.heard[2 * (i + 1)];
    if (a < 0 && b >= 0) ++rising;
    block_peak = std::max(block_peak, std::fabs(a));
    // 441 frames are 10 ms, ten periods of the tone, so every block should contain a full crest.
    // The smallest block peak therefore exposes even a short dropout that an overall peak would
    // hide.
    if ((i - start) % 441 == 440) {
      peak_min = std::min(peak_min, block_peak);
      block_peak = 0;
    }
  }
  // Two seconds of tone give about 2000 rising crossings, halved to Hz. The rate correction may
  // shift that by 0.5 Hz, and one crossing gained or lost at an edge by another 0.5.
  EXPECT_NEAR(rising / 2.0, 1000.0, 1.5);
  EXPECT_GT(peak_min, 0.45f);
  EXPECT_EQ(rig.playout.feeder->status.underruns, 0u);
  EXPECT_EQ(rig.playout.feeder->status.codec_label, "PCM 24-bit");
  EXPECT_TRUE(rig.playout.feeder->status.active);
  EXPECT_GT(rig.playout.feeder->status.total_delay_ms, 200.0);
}

TEST(PlayoutTest, FreeRunsWhileTheDeviceStalls) {
  Rig rig(48000, 480);
  rig.run_until(2000);
  const JitterBuffer& jb = *rig.playout.feeder->buffer;
  const uint32_t before = jitter_buffer_depth(jb);
  rig.device_on = false;
  rig.run_until(2450);
  // A negative `free_run_at` means the feeder is not free-running. The switch has to come between
  // 450 and 600 ms after the device stops.
  EXPECT_LT(rig.playout.feeder->free_run_at, 0);
  rig.run_until(2600);
  EXPECT_GE(rig.playout.feeder->free_run_at, 0);
  // 500 ms without rendering adds 500 / 20 = 25 frames, plus one for where the stall falls between
  // two frames.
  EXPECT_LE(jitter_buffer_depth(jb), before + 26);  // grew for 500 ms
  uint32_t most = 0;
  for (double t = 2700; t <= 8000; t += 100) {
    rig.run_until(t);
    most = std::max(most, jitter_buffer_depth(jb));
  }
  EXPECT_LE(most, before + 27) << "free-running keeps pace with the sender";
  EXPECT_EQ(jb.counters.underruns, 0u);
  // The fast catch-up has brought it back to the target.
  EXPECT_LE(jitter_buffer_depth(jb) * 20.0, jb.target_ms + 40);
  rig.device_on = true;
  // Without this the next render would still be due near 2000 ms, and the loop would render an
  // overdue block every millisecond instead of every ten.
  rig.next_render_ms = rig.now;
  rig.run_until(8100);
  EXPECT_LT(rig.playout.feeder->free_run_at, 0);
}

TEST(PlayoutTest, AnEmptyRingGivesSilenceIn64FramePieces) {
  Playout p = playout_new(48000, 512, 0);
  std::vector<float> buffer(1024, 0.0f);
  uint64_t last = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(playout_render(*p.render, buffer, 2, 1.0f));
    const uint64_t silent = p.render->silent_frames();
    EXPECT_GT(silent, last);
    EXPECT_EQ(silent % 64, 0u);
    last = silent;
  }
  EXPECT_EQ(buffer, std::vector<float>(1024, 0.0f));
  // Consumption counts device frames, not interleaved values, and advances even though the ring
  // had nothing to give.
  EXPECT_EQ(p.feeder->cells->consumed.load(), 3u * 512);
  std::vector<Bytes> none;
  playout_feed(*p.feeder, none, 0);
  EXPECT_EQ(p.feeder->status.total_delay_ms, 0.0);
  EXPECT_FALSE(p.feeder->status.active);
  EXPECT_EQ(p.feeder->status.codec_label, "");
}

TEST(PlayoutTest, AddsIntoMonoAndSixChannelDevices) {
  // Expected values are prefill plus source times gain. Mono takes the mean of both sides, (0.5 +
  // 0.25) / 2 = 0.375, giving 0.1 + 0.3 = 0.4; channels past the second keep the prefill exactly.
  const struct {
    uint16_t channels;
    std::vector<float> want;  // one device frame
  } kCases[] = {
      {1, {0.1f + 0.375f * 0.8f}},
      {2, {0.1f + 0.5f * 0.8f, 0.1f + 0.25f * 0.8f}},
      {6, {0.1f + 0.5f * 0.8f, 0.1f + 0.25f * 0.8f, 0.1f, 0.1f, 0.1f, 0.1f}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.channels);
    Rig rig(48000, 480, c.channels);
    rig.gain = 0.8f;
    rig.prefill = 0.1f;
    rig.make_frame = [](uint32_t s) {
      std::vector<float> stereo(1920);
      for (size_t i = 0; i < 960; ++i) {
        stereo[2 * i] = 0.5f;
        stereo[2 * i + 1] = 0.25f;
      }
      return pcm_frame(1, s, stereo);
    };
    rig.run_until(1500);
    const size_t frames = rig.heard.size() / c.channels;
    // Probes the last 100 ms, after the start has settled. The stride 97 shares no factor with the
    // 480-frame block, so probes land at varying offsets within it.
    for (size_t f = frames - 4800; f < frames; f += 97) {
      for (size_t ch = 0; ch < c.channels; ++ch) {
        const float got = rig.heard[f * c.channels + ch];
        if (ch >= 2) {
          ASSERT_EQ(got, 0.1f) << f;
        } else {
          ASSERT_NEAR(got, c.want[ch], 2e-3) << f << " channel " << ch;
        }
      }
    }
  }
}

TEST(PlayoutTest, RenderDoesNotAllocate) {
  Rig rig(44100, 512);
  rig.run_until(1000);
  // Allocated before the guard exists, so that only the renders are counted.
  std::vector<float> buffer(512 * 2);
  testing::NoAllocScope guard;
  for (int i = 0; i < 20; ++i) playout_render(*rig.playout.render, buffer, 2, 1.0f);
  EXPECT_EQ(guard.count(), 0u);
}

TEST(PlayoutResamplerTest, ClampsTheRateCorrection) {
  // Same ring contents, different corrections: beyond 1.02 reads like 1.02.
  auto read_with = [](double correction) {
    auto ring = std::make_shared<SampleRing>();
    std::vector<float> ramp(40000);
    // On a ramp the value depends on the read position, so a different rate yields different
    // output; a constant signal would hide it.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % 2000) / 2000.0f;
    ring->write(ramp);
    auto r = playout_resampler_new(ring, 44100, 4096);
    r->correction = correction;
    std::vector<float> left(4096), right(4096);
    EXPECT_EQ(resampler_read(*r, left, right, 4096), 4096u);
    return left;
  };
  EXPECT_EQ(read_with(1.5), read_with(1.02));
  EXPECT_EQ(read_with(0.5), read_with(0.98));
  // Shows that the correction has an effect at all; without it, the two equalities above would
  // also hold for a resampler that ignores it.
  EXPECT_NE(read_with(1.0), read_with(1.02));
}

TEST(MixAddRampedTest, RampsToTheLastFrameOfTheSource) {
  std::vector<float> dst(1920, 1.0f);
  const std::vector<float> src(1920, 1.0f);
  // Frame i gets the gain (i + 1) / 960, so the first is already above 0 and the last reaches
  // exactly 1. The result counts frames, not values.
  EXPECT_EQ(mix_add_ramped(dst, src, 0.0f, 1.0f), 960u);
  EXPECT_FLOAT_EQ(dst[0], 1.0f + 1.0f / 960);
  EXPECT_FLOAT_EQ(dst[1], 1.0f + 1.0f / 960);
  EXPECT_FLOAT_EQ(dst[1918], 2.0f);
  // A shorter destination takes what fits, on the source's ramp.
  std::vector<float> short_dst(10, 0.0f);
  EXPECT_EQ(mix_add_ramped(short_dst, src, 0.0f, 1.0f), 5u);
  // Index 8 is the left value of the fifth frame. A ramp stretched over the destination would give
  // 1.0 here.
  EXPECT_FLOAT_EQ(short_dst[8], 5.0f / 960);
}

}  // namespace
}  // namespace hv::audio
