#include "plugin/core/jitter_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/str_cat.h"
#include "plugin/core/frame_header.h"
#include "testing/audio/network_simulator.h"
#include "testing/alloc/no_alloc.h"

namespace hv::plugin {
namespace {

using hv::testing::NetSimConfig;
using hv::testing::NetworkSimulator;
using hv::testing::SimPacket;
using State = JitterBuffer::State;

// Every scenario runs twice: from sequence 0 and from just below 2^32, so
// that the sequence numbers wrap while it plays.
constexpr uint32_t kWrapBase = 0xFFFFFFFFu - 30;

// A PCM frame's samples all carry its offset: 0.001 × (1 + offset mod 500).
float level(uint32_t offset) { return 0.001f * float(1 + offset % 500); }

// Opus packets of a tone, reused in a cycle.
const std::vector<std::vector<uint8_t>>& opusPool() {
  static const auto pool = [] {
    std::vector<std::vector<uint8_t>> packets;
    auto enc = makeEncoder(CodecId::kOpus, 320000);
    std::vector<float> block(kBlockSamples);
    EncodedFrame frame;
    bool produced = false;
    for (size_t b = 0; b < 50; ++b) {
      for (size_t i = 0; i < kBlockFrames; ++i) {
        block[2 * i] = block[2 * i + 1] = float(0.3 * std::sin(2 * M_PI * 440 * double(b * kBlockFrames + i) / 48000));
      }
      enc->encode(block.data(), frame, produced);
      packets.push_back(frame.bytes);
    }
    return packets;
  }();
  return pool;
}

// What one pull handed out: the left channel at its first frame, at frame
// 100 (always part of the new block) and at its last frame.
struct Pulled {
  double at = 0;
  size_t frames = 0;
  bool playing = false;
  State state = State::kIdle;
  float first = 0, at100 = 0, last = 0;
  int32_t target = 0;
  double depth = 0;  // the filtered depth, ms
};

// A sender of 20 ms frames at base + offset and the receiver's pulls, on
// injected times.
class Harness {
 public:
  explicit Harness(uint32_t base, CodecId codec = CodecId::kPcm24) : base_(base), codec_(codec) {
    pcm_ = makeEncoder(CodecId::kPcm24, 0);
  }

  JitterBuffer jb;
  std::vector<Pulled> pulls;
  uint32_t streamId = 1;

  uint32_t seq(uint32_t offset) const { return base_ + offset; }
  uint32_t offsetOf(uint32_t seq) const { return seq - base_; }

  const std::vector<uint8_t>& frame(uint32_t offset) {
    FrameHeader h{codec_, 0, streamId, seq(offset), uint64_t(seq(offset)) * kBlockFrames, 960, 2};
    if (codec_ == CodecId::kOpus) {
      const auto& p = opusPool()[offset % opusPool().size()];
      writeFrameHeader(h, p.data(), p.size(), wire_);
    } else {
      std::vector<float> block(kBlockSamples, level(offset));
      bool produced = false;
      pcm_->encode(block.data(), encoded_, produced);
      writeFrameHeader(h, encoded_.bytes.data(), encoded_.bytes.size(), wire_);
    }
    return wire_;
  }
  void push(uint32_t offset, double now) {
    const auto& f = frame(offset);
    jb.push(f.data(), f.size(), now);
  }
  const Pulled& pull(double now) {
    const size_t n = jb.pull(out_.data(), now);
    pulls.push_back({now, n, jb.playing(), jb.state(), out_[0], out_[200], out_[2 * (n - 1)], jb.targetMs(), jb.bufferMs()});
    return pulls.back();
  }
  // The offset of the frame a pull decoded (PCM).
  static uint32_t played(const Pulled& p) { return uint32_t(std::lround(p.at100 / 0.001f)) - 1; }

  // Frames `from`, `from` + 1, ... leave every 20 ms from `startMs` over the
  // simulated link; pulls come every 20 ms from `startMs` (or, with
  // `paced`, when the device has played the last block at the speed the
  // buffer's drift asks). `deliver` sees each arrival and may keep it from
  // the buffer or add others. Runs until `endMs`; returns the simulator's counts.
  using Deliver = std::function<bool(Harness&, uint32_t offset, double now)>;
  testing::NetSimCounts simulate(uint32_t from, double startMs, double endMs, Deliver deliver = {},
                                 NetSimConfig config = {.base_delay_ms = 0}, bool paced = false) {
    config.start_ms = startMs;
    config.first_sequence = seq(from);
    config.stream_id = streamId;
    NetworkSimulator sim(
        config,
        [&](const SimPacket& p, double now) {
          const uint32_t offset = offsetOf(p.sequence);
          if (!deliver || deliver(*this, offset, now)) push(offset, now);
        },
        [&](double now) {
          const Pulled& p = pull(now);
          return paced ? double(p.frames) / 48.0 / jb.driftRatio() : 20.0;
        },
        startMs);
    sim.run_until(endMs);
    return sim.counts();
  }
  // Whether offsets in [from, to) are dropped on the way.
  static Deliver dropping(uint32_t from, uint32_t to) {
    return [=](Harness&, uint32_t offset, double) { return offset < from || offset >= to; };
  }

 private:
  uint32_t base_;
  CodecId codec_;
  std::unique_ptr<Encoder> pcm_;
  EncodedFrame encoded_;
  std::vector<uint8_t> wire_;
  std::array<float, kBlockSamples> out_{};
};

// The pull that played `offset`, or nothing.
const Pulled* pullOf(const Harness& h, uint32_t offset) {
  for (const auto& p : h.pulls) {
    if (p.playing && p.frames > 0 && std::abs(p.at100 - level(offset)) < 1e-6f) return &p;
  }
  return nullptr;
}

// The times at which the target moved, with its new value.
std::vector<std::pair<double, int32_t>> targetPath(const Harness& h, int32_t from) {
  std::vector<std::pair<double, int32_t>> path;
  for (const auto& p : h.pulls) {
    if (p.target != from) path.push_back({p.at, from = p.target});
  }
  return path;
}

void startsOnceTwentyTwoFramesAreStored(Harness& h) {
  h.simulate(0, 0, 500);
  size_t first = 0;
  while (first < h.pulls.size() && !h.pulls[first].playing) ++first;
  ASSERT_LT(first + 1, h.pulls.size());
  EXPECT_EQ(h.pulls[first].at, 420);  // frames 0..21 stored: 440 ≥ 450 − 10
  EXPECT_EQ(h.pulls[first].frames, 896u);
  EXPECT_EQ(Harness::played(h.pulls[first]), 0u);
  EXPECT_EQ(h.pulls[first + 1].frames, 960u);
  EXPECT_EQ(Harness::played(h.pulls[first + 1]), 1u);
  EXPECT_EQ(h.pulls[0].frames, 896u);  // the very first output has no tail before it
  for (size_t i = 0; i < first; ++i) EXPECT_EQ(h.pulls[i].at100, 0.0f);
  EXPECT_EQ(h.jb.counters().framesDecoded, h.pulls.size() - first);
}

void dropsLateFramesAndDuplicates(Harness& h) {
  h.simulate(0, 0, 1000);
  const uint32_t readOffset = Harness::played(h.pulls.back()) + 1;
  const uint64_t bytes = h.jb.counters().bytesReceived;
  h.push(readOffset - 10, 1000);
  h.push(readOffset - 1, 1000);
  EXPECT_EQ(h.jb.counters().lateFrames, 2u);
  h.push(readOffset + 5, 1000);  // stored already
  EXPECT_EQ(h.jb.counters().bytesReceived, bytes);
  EXPECT_EQ(h.jb.state(), State::kPlaying);
}

void aJumpOf400RestartsFromTheNewFrame(Harness& h) {
  h.simulate(0, 0, 1000);
  const uint32_t readOffset = Harness::played(h.pulls.back()) + 1;
  h.push(readOffset + 399, 1000);  // inside the window
  EXPECT_EQ(h.jb.state(), State::kPlaying);
  h.push(readOffset + 400, 1000);
  EXPECT_EQ(h.jb.state(), State::kBuffering);
  h.pulls.clear();
  h.simulate(readOffset + 401, 1020, 2000);
  const Pulled* restart = pullOf(h, readOffset + 400);
  ASSERT_NE(restart, nullptr);
  EXPECT_EQ(restart->frames, 896u);
  EXPECT_EQ(h.jb.counters().underruns, 0u);
}

void aGapOfFourIsConcealed(Harness& h) {
  h.simulate(0, 0, 2000, Harness::dropping(40, 44));
  EXPECT_EQ(h.jb.counters().framesConcealed, 4u);
  EXPECT_EQ(h.jb.counters().underruns, 0u);
  EXPECT_NE(pullOf(h, 44), nullptr);
}

void aLostPcmFrameFadesAndBothEdgesCrossfade(Harness& h) {
  h.simulate(0, 0, 2000, Harness::dropping(40, 41));
  const Pulled* before = pullOf(h, 39);
  ASSERT_NE(before, nullptr);
  const Pulled& lost = before[1];
  const Pulled& after = before[2];
  EXPECT_EQ(before->frames, 960u);
  EXPECT_EQ(lost.frames, 896u);
  EXPECT_NEAR(lost.at100, level(39) * (1 - 0.5f * 100 / 960), 1e-6);
  EXPECT_NEAR(lost.last, level(39) * (1 - 0.5f * 895 / 960), 1e-6);
  EXPECT_EQ(Harness::played(after), 41u);
  EXPECT_EQ(after.frames, 896u);
  const float t = 0.5f / 64 * float(M_PI) / 2;
  EXPECT_NEAR(after.first, level(39) * (1 - 0.5f * 896 / 960) * std::cos(t) + level(41) * std::sin(t), 1e-6);
  EXPECT_EQ(h.jb.counters().framesConcealed, 1u);
}

void aLostOpusFrameIsRebuiltWithoutACrossfade(Harness& h) {
  h.simulate(0, 0, 2000, Harness::dropping(40, 41));
  EXPECT_EQ(h.jb.counters().framesConcealed, 1u);
  size_t first = 0;
  while (!h.pulls[first].playing) ++first;
  EXPECT_EQ(h.pulls[first].frames, 896u);
  for (size_t i = first + 1; i < h.pulls.size(); ++i) ASSERT_EQ(h.pulls[i].frames, 960u) << i;
}

void fiveMissingWithMoreStoredSkipAhead(Harness& h) {
  h.simulate(0, 0, 2000, Harness::dropping(40, 45));
  const Pulled* before = pullOf(h, 39);
  ASSERT_NE(before, nullptr);
  // lastGood at 1 → 0.5, then 0.5 → 0, then silence.
  EXPECT_NEAR(before[1].at100, level(39) * (1 - 0.5f * 100 / 960), 1e-6);
  EXPECT_NEAR(before[2].at100, level(39) * (0.5f - 0.5f * 36 / 960), 1e-6);  // no crossfade: frame 36
  EXPECT_EQ(before[3].at100, 0.0f);
  EXPECT_EQ(before[4].at100, 0.0f);
  EXPECT_EQ(Harness::played(before[5]), 45u);
  EXPECT_EQ(before[5].frames, 896u);
  EXPECT_EQ(h.jb.counters().framesConcealed, 4u);
  EXPECT_EQ(h.jb.counters().underruns, 0u);
}

void fiveMissingWithNothingStoredUnderrun(Harness& h) {
  h.simulate(0, 0, 2000, [](Harness&, uint32_t offset, double) { return offset < 40; });
  const Pulled* lastPlayed = pullOf(h, 39);
  ASSERT_NE(lastPlayed, nullptr);
  const Pulled& under = lastPlayed[5];
  EXPECT_EQ(under.frames, 896u);
  EXPECT_EQ(under.at100, 0.0f);
  EXPECT_EQ(under.state, State::kBuffering);
  EXPECT_EQ(lastPlayed[6].frames, 960u);
  EXPECT_FALSE(lastPlayed[6].playing);
  EXPECT_EQ(lastPlayed[6].last, 0.0f);
  EXPECT_EQ(h.jb.counters().underruns, 1u);
  EXPECT_EQ(h.jb.targetMs(), 550);

  // After a pause too long to count as a gap the stream comes back; the
  // grown target stays for 120 s after the underrun, then decays.
  const double underrunAt = under.at;
  h.pulls.clear();
  h.simulate(200, 5000, underrunAt + 125000);
  const auto path = targetPath(h, 550);
  ASSERT_EQ(path.size(), 1u);
  EXPECT_GT(path[0].first, underrunAt + 120000);
  EXPECT_LE(path[0].first, underrunAt + 120020);
  EXPECT_EQ(path[0].second, 530);
  EXPECT_EQ(h.jb.counters().underruns, 1u);
}

void aBurstFarAboveTheTargetIsCutBack(Harness& h) {
  h.simulate(0, 0, 1000);
  const uint32_t highest = 49;  // sent at 980 ms
  for (uint32_t o = highest + 1; o <= highest + 175; ++o) h.push(o, 1000);  // 3.9 s stored
  const Pulled& next = h.pull(1020);
  EXPECT_EQ(h.jb.counters().catchUps, 1u);
  EXPECT_EQ(Harness::played(next), highest + 175 - 22);  // the first of the 23 kept
  EXPECT_EQ(next.frames, 896u);
  EXPECT_EQ(h.jb.bufferMs(), 450);
}

void aLongGapRaisesTheTargetWhichDecaysLater(Harness& h) {
  h.push(0, 0);
  h.push(1, 700);
  EXPECT_EQ(h.jb.targetMs(), 760);
  h.simulate(2, 720, 230000);
  // The remembered 700 ms halves at the first arrival 60 s after it; from
  // then on the target falls by 20 ms at most every 10 s, down to 450.
  const auto path = targetPath(h, 760);
  ASSERT_EQ(path.size(), 16u);
  EXPECT_EQ(path[0], std::make_pair(60720.0, 740));
  for (size_t i = 1; i < path.size(); ++i) {
    EXPECT_GT(path[i].first - path[i - 1].first, 10000);
    EXPECT_LE(path[i].first - path[i - 1].first, 10020);
    EXPECT_EQ(path[i].second, std::max(740 - 20 * int32_t(i), 450));
  }
  EXPECT_EQ(h.jb.counters().underruns, 0u);
}

void aNewStreamStartsOverAndSaysSoOnlyWhenDebugging(Harness& h) {
  unsetenv("HALVERN_SESSION_DEBUG");
  ::testing::internal::CaptureStderr();
  h.simulate(0, 0, 1000);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  setenv("HALVERN_SESSION_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  h.streamId = 2;
  h.push(300, 1000);
  const std::string said = ::testing::internal::GetCapturedStderr();
  unsetenv("HALVERN_SESSION_DEBUG");
  EXPECT_EQ(said, "[jb] resetStream old=1 new=2\n");
  EXPECT_EQ(h.jb.state(), State::kBuffering);
  h.pulls.clear();
  h.simulate(301, 1020, 2000);
  const Pulled* restart = pullOf(h, 300);
  ASSERT_NE(restart, nullptr);
  EXPECT_EQ(restart->frames, 896u);
}

TEST(JitterBufferTest, EdgeCasesAcrossTheWrap) {
  const struct {
    const char* name;
    CodecId codec;
    void (*run)(Harness&);
  } kCases[] = {
      {"starts once 22 frames are stored", CodecId::kPcm24, startsOnceTwentyTwoFramesAreStored},
      {"drops late frames and duplicates", CodecId::kPcm24, dropsLateFramesAndDuplicates},
      {"a jump of 400 restarts", CodecId::kPcm24, aJumpOf400RestartsFromTheNewFrame},
      {"a gap of four is concealed", CodecId::kPcm24, aGapOfFourIsConcealed},
      {"a lost pcm frame fades", CodecId::kPcm24, aLostPcmFrameFadesAndBothEdgesCrossfade},
      {"a lost opus frame is rebuilt", CodecId::kOpus, aLostOpusFrameIsRebuiltWithoutACrossfade},
      {"five missing, then a skip", CodecId::kPcm24, fiveMissingWithMoreStoredSkipAhead},
      {"five missing, then an underrun", CodecId::kPcm24, fiveMissingWithNothingStoredUnderrun},
      {"a burst is cut back", CodecId::kPcm24, aBurstFarAboveTheTargetIsCutBack},
      {"a long gap raises the target", CodecId::kPcm24, aLongGapRaisesTheTargetWhichDecaysLater},
      {"a new stream starts over", CodecId::kPcm24, aNewStreamStartsOverAndSaysSoOnlyWhenDebugging},
  };
  for (uint32_t base : {0u, kWrapBase}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (base ? " (wrapping)" : ""));
      Harness h(base, c.codec);
      c.run(h);
    }
  }
}

// Ten minutes over a link whose sender's clock runs 200 ppm fast or slow,
// with the device pulling at the pace the buffer's drift asks for.
TEST(JitterBufferTest, HoldsItsDelayForTenMinutesOfDriftAndTrouble) {
  const struct {
    const char* name;
    double ppm;
    bool troubled;  // jitter, 2 % loss in bursts, reordering
  } kCases[] = {
      {"fast sender", 200, false},
      {"slow sender", -200, false},
      {"fast sender, troubled link", 200, true},
      {"slow sender, troubled link", -200, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Harness h(kWrapBase - 1000, CodecId::kOpus);
    NetSimConfig config{.seed = 7, .drift_ppm = c.ppm, .base_delay_ms = 30};
    if (c.troubled) {
      config.jitter_ms = 40;
      config.loss = 0.007;  // runs of 3 on average: 2 % of the frames
      config.burst_len = 3;
      config.reorder = 0.01;
      config.reorder_ms = 50;
    }
    const auto counts = h.simulate(0, 0, 600000, {}, config, true);
    double depthSum = 0;
    size_t depthPulls = 0;
    for (const auto& p : h.pulls) {
      if (p.at < 30000 || !p.playing) continue;
      depthSum += p.depth;
      ++depthPulls;
    }
    const double meanDepth = depthSum / double(depthPulls);
    const auto& k = h.jb.counters();
    const auto path = targetPath(h, 450);
    std::string pathText;
    for (const auto& [at, ms] : path) pathText += str_cat({" ", std::to_string(int(at / 1000)), "s:", std::to_string(ms)});
    std::printf("[%s] sent %llu lost %llu: underruns %llu, catch-ups %llu, concealed %llu, late %llu, "
                "mean depth %.1f ms, target path 450%s\n",
                c.name, (unsigned long long)counts.sent, (unsigned long long)counts.lost,
                (unsigned long long)k.underruns, (unsigned long long)k.catchUps,
                (unsigned long long)k.framesConcealed, (unsigned long long)k.lateFrames, meanDepth,
                pathText.c_str());
    EXPECT_EQ(k.catchUps, 0u);
    if (c.troubled) {
      // Each skip over a run of more than four lost frames shortens the
      // delay for good, faster than the ±0.05 % drift refills it: a few
      // underruns in ten minutes, each followed by a higher target.
      EXPECT_LE(k.underruns, 6u);
      EXPECT_GT(k.framesDecoded, counts.sent * 95 / 100);
    } else {
      EXPECT_EQ(k.underruns, 0u);
      EXPECT_TRUE(path.empty());
      EXPECT_NEAR(meanDepth, 450, 40);
    }
  }
}

TEST(JitterBufferTest, SteadyPushAndPullDoNotAllocate) {
  for (CodecId codec : {CodecId::kPcm24, CodecId::kOpus}) {
    SCOPED_TRACE(int(codec));
    Harness h(kWrapBase, codec);
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t o = 0; o < 200; ++o) frames.push_back(h.frame(o));
    std::vector<float> out(kBlockSamples);
    double now = 0;
    auto step = [&](uint32_t o) {
      if (o % 17 != 5) h.jb.push(frames[o].data(), frames[o].size(), now);  // some lost
      h.jb.pull(out.data(), now);
      now += 20;
    };
    for (uint32_t o = 0; o < 100; ++o) step(o);
    ASSERT_TRUE(h.jb.playing());
    hv::testing::NoAllocScope scope;
    for (uint32_t o = 100; o < 200; ++o) step(o);
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_GT(h.jb.counters().framesConcealed, 0u);
  }
}

TEST(JitterBufferTest, IgnoresWhatItCannotPlay) {
  Harness h(0);
  const auto good = h.frame(0);
  auto with = [&](size_t at, uint8_t value) {
    auto f = good;
    f[at] = value;
    return f;
  };
  auto payloadOf = [&](size_t len) {
    std::vector<uint8_t> f(kSoundFrameHeaderLen + len, 0x11);
    std::copy(good.begin(), good.begin() + kSoundFrameHeaderLen, f.begin());
    return f;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } kCases[] = {
      {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 23)},
      {"sealed", with(1, 2)},
      {"no codec", with(2, 3)},
      {"mono", with(22, 1)},
      {"480 samples", with(20, 0xe0)},
      {"payload above 8192 bytes", payloadOf(8193)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    h.jb.push(c.bytes.data(), c.bytes.size(), 0);
    EXPECT_EQ(h.jb.state(), State::kIdle);
    EXPECT_EQ(h.jb.counters(), JitterCounters{});
  }
  const auto largest = payloadOf(8192);
  h.jb.push(largest.data(), largest.size(), 0);
  EXPECT_EQ(h.jb.state(), State::kBuffering);
  EXPECT_EQ(h.jb.counters().bytesReceived, largest.size());
}

TEST(JitterBufferTest, ARaisedTargetRefillsAndResetKeepsTheCounters) {
  Harness h(kWrapBase);
  h.simulate(0, 0, 1000);
  ASSERT_EQ(h.jb.state(), State::kPlaying);
  h.jb.setTarget(400);  // lower: keeps playing
  EXPECT_EQ(h.jb.state(), State::kPlaying);
  EXPECT_EQ(h.jb.targetMs(), 400);
  h.jb.setTarget(5000);
  EXPECT_EQ(h.jb.targetMs(), 1500);
  EXPECT_EQ(h.jb.state(), State::kBuffering);
  const JitterCounters before = h.jb.counters();
  h.jb.reset();
  EXPECT_EQ(h.jb.state(), State::kIdle);
  EXPECT_EQ(h.jb.counters(), before);
  EXPECT_EQ(h.jb.targetMs(), 1500);
  // The next output fades the kept tail out: 896 frames.
  const Pulled& p = h.pull(1000);
  EXPECT_FALSE(p.playing);
  EXPECT_EQ(p.frames, 896u);
  h.jb.setTarget(10);
  EXPECT_EQ(h.jb.targetMs(), 100);
}

}  // namespace
}  // namespace hv::plugin
