/*
 * Checks the two sample-rate converters between the host's rate and the 48 kHz stereo stream
 * carried in the rings. SendConverter takes separate left and right host blocks and writes
 * interleaved frames to a ring, returning the number of frames it lost; ReceiveConverter pulls
 * from a ring into host buffers and fills in silence when the ring is empty. Both are configured
 * with a rate and a block size before use, and the receiver also needs its ring set. The tests run
 * on one thread and move the data between rings by hand, comparing samples, frame counts or the
 * position reached in the input.
 */
#include "plugin/core/sample_rate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "plugin/core/spsc_ring.h"
#include "testing/alloc/no_alloc.h"

namespace hv::plugin {
namespace {

// A ring holds one float less than its length, so these give 96000 and 192000 floats: 1 s and 2 s
// of stereo at 48 kHz.
constexpr size_t kSendRingLen = 96001;
constexpr size_t kReceiveRingLen = 192001;

std::vector<float> drain(SpscRing& ring) {
  std::vector<float> out(ring.fill());
  ring.read(out.data(), out.size());
  return out;
}

// The phase comes from the absolute frame number from + i, so blocks made with consecutive `from`
// values join without a jump.
std::vector<float> tone(double hz, double rate, size_t frames, size_t from = 0, double amplitude = 0.5) {
  std::vector<float> v(frames);
  for (size_t i = 0; i < frames; ++i) v[i] = float(amplitude * std::sin(2 * M_PI * hz * double(from + i) / rate));
  return v;
}

// Sends `frames` left/right host frames through a fresh converter in host
// blocks of `hostBlock`; everything the ring received.
std::vector<float> sendAll(double rate, int configured, size_t hostBlock, const std::vector<float>& left,
                           const std::vector<float>* right) {
  // `configured` is the block size announced to configure, while `hostBlock` is what process
  // really gets; they differ on purpose in the chunking test. Emptying the ring after each block
  // keeps it from filling up, which is why zero lost frames is expected.
  SendConverter send;
  send.configure(rate, configured);
  SpscRing ring(kSendRingLen);
  std::vector<float> got;
  for (size_t at = 0; at < left.size(); at += hostBlock) {
    const size_t n = std::min(hostBlock, left.size() - at);
    EXPECT_EQ(send.process(left.data() + at, right ? right->data() + at : nullptr, n, ring), 0u);
    const auto part = drain(ring);
    got.insert(got.end(), part.begin(), part.end());
  }
  return got;
}

TEST(SendConverterTest, At48kHzTheRingGetsTheInputBitExact) {
  const auto left = tone(1000, 48000, 1000), right = tone(300, 48000, 1000);
  // Rates within 0.4 Hz of 48000 skip the conversion altogether, so exact equality can be asked
  // for; 48000.6 is already converted.
  for (double rate : {48000.0, 48000.4, 47999.6}) {
    SCOPED_TRACE(rate);
    const auto got = sendAll(rate, 256, 256, left, &right);
    ASSERT_EQ(got.size(), 2 * left.size());
    for (size_t i = 0; i < left.size(); ++i) {
      ASSERT_EQ(got[2 * i], left[i]) << i;
      ASSERT_EQ(got[2 * i + 1], right[i]) << i;
    }
  }
  SendConverter send;
  send.configure(48000.6, 256);
  EXPECT_FALSE(send.bypass());
}

TEST(SendConverterTest, At44100HzTheRingGetsAbout1Point0884TimesAsManyFrames) {
  const auto left = tone(1000, 44100, 44100);
  const auto got = sendAll(44100, 441, 441, left, nullptr);
  const double ratio = double(got.size() / 2) / double(left.size());
  // A tolerance of 0.002 on 44100 input frames allows about 88 frames of difference, for what the
  // converter holds back at the ends.
  EXPECT_NEAR(ratio, 48000.0 / 44100.0, 0.002);
}

TEST(SendConverterTest, MonoInputGoesToBothChannels) {
  const auto left = tone(440, 44100, 4410);
  for (double rate : {48000.0, 44100.0}) {
    SCOPED_TRACE(rate);
    const auto got = sendAll(rate, 512, 512, left, nullptr);
    ASSERT_GT(got.size(), 4000u);
    for (size_t i = 0; i < got.size(); i += 2) ASSERT_EQ(got[i], got[i + 1]) << i;
  }
}

TEST(SendConverterTest, LargerHostBlocksAreConvertedInChunksAlike) {
  const auto left = tone(1000, 44100, 8192), right = tone(250, 44100, 8192);
  const auto whole = sendAll(44100, 2048, 2048, left, &right);
  // Configured for 128 frames but called with 2048, the converter has to split each call into
  // pieces. Its state must carry over between them, or the output would differ from the unsplit
  // run at the seams.
  const auto chunked = sendAll(44100, 128, 2048, left, &right);
  ASSERT_EQ(chunked.size(), whole.size());
  for (size_t i = 0; i < whole.size(); ++i) ASSERT_NEAR(chunked[i], whole[i], 1e-6) << i;
}

TEST(SendConverterTest, AFullRingTakesNothingAndCountsEveryFrame) {
  const auto left = tone(1000, 44100, 256);
  for (double rate : {48000.0, 44100.0}) {
    SCOPED_TRACE(rate);
    SendConverter reference, send;
    reference.configure(rate, 256);
    send.configure(rate, 256);
    // The small ring holds 100 floats and is filled to the brim, so there is no room for even one
    // frame.
    SpscRing roomy(kSendRingLen), full(101);
    const std::vector<float> filler(100, 0.25f);
    ASSERT_EQ(full.write(filler.data(), filler.size()), 100u);
    ASSERT_EQ(reference.process(left.data(), nullptr, left.size(), roomy), 0u);
    // The loss is counted in 48 kHz frames, not host frames, so the expected number is what an
    // identical converter wrote to the roomy ring. The filler must come out untouched: a refused
    // block leaves nothing behind.
    EXPECT_EQ(send.process(left.data(), nullptr, left.size(), full), roomy.fill() / 2);
    EXPECT_EQ(drain(full), filler);
  }
}

TEST(ConverterTest, AHostRateOutsideReasonBehavesAs48kHz) {
  const double kNan = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  const auto left = tone(1000, 48000, 2048);
  const auto reference = sendAll(48000, 512, 512, left, nullptr);

  SpscRing ring(kReceiveRingLen);
  auto receive = [&](double rate) {
    // The ring is shared by the calls, so it is emptied and refilled, and the converter is new
    // each time. Only then can the outputs be compared exactly. Pulling 1500 of the 2048 frames
    // leaves input to spare.
    ring.clear();
    ring.write(reference.data(), reference.size());
    ReceiveConverter r;
    r.configure(rate, 512);
    r.setRing(&ring);
    std::vector<float> out(1500);
    r.pull(out.data(), nullptr, out.size());
    return out;
  };
  const auto receivedAt48k = receive(48000);
  for (double rate : {0.0, -44100.0, 7999.0, 384001.0, kNan, kInf}) {
    SCOPED_TRACE(rate);
    SendConverter send;
    send.configure(rate, 512);
    EXPECT_TRUE(send.bypass());
    EXPECT_EQ(send.ratio(), 1.0);
    EXPECT_EQ(sendAll(rate, 512, 512, left, nullptr), reference);
    EXPECT_EQ(receive(rate), receivedAt48k);
  }
}

TEST(ReceiveConverterTest, AnEmptyRingPlaysSilenceIn64FrameBlocks) {
  SpscRing ring(kReceiveRingLen);
  ReceiveConverter r;
  r.configure(48000, 480);
  r.setRing(&ring);
  // Starting from ones shows that the pull really writes the zeros.
  std::vector<float> left(480, 1.0f), right(480, 1.0f);
  uint64_t before = 0;
  for (int block = 0; block < 5; ++block) {
    r.pull(left.data(), right.data(), left.size());
    EXPECT_EQ(left, std::vector<float>(480, 0.0f));
    EXPECT_EQ(right, std::vector<float>(480, 0.0f));
    const uint64_t now = r.silenceFrames();
    EXPECT_EQ(now % 64, 0u);
    // 480 is not a multiple of 64: eight silent blocks make 512 frames and leave 32 over, so a
    // later pull can get by with seven, which is 448.
    EXPECT_GE(now - before, block == 0 ? 480u : 448u);
    before = now;
  }
  // The count stays across a configure.
  r.configure(44100, 512);
  EXPECT_EQ(r.silenceFrames(), before);
}

// The ring holds a ramp whose value is its own frame number, so the last
// output frame tells how far into the input the converter has read.
double positionAfter(double drift, size_t outFrames) {
  // The input must outlast the fastest run: 80000 output frames at 1.02 use 81600. Frame numbers
  // this small are exact in float.
  constexpr size_t kInFrames = 100000;
  SpscRing ring(2 * kInFrames + 1);
  std::vector<float> ramp(2 * kInFrames);
  for (size_t i = 0; i < kInFrames; ++i) ramp[2 * i] = ramp[2 * i + 1] = float(i);
  ring.write(ramp.data(), ramp.size());
  ReceiveConverter r;
  r.configure(48000, 1000);
  r.setRing(&ring);
  r.setDrift(drift);
  std::vector<float> out(outFrames);
  r.pull(out.data(), nullptr, out.size());
  return out.back();
}

TEST(ReceiveConverterTest, DriftSpeedsUpOrSlowsDownTheInputWithinTwoPercent) {
  constexpr size_t kOut = 80000;
  const double still = positionAfter(1.0, kOut);
  EXPECT_NEAR(still, double(kOut), 100.0);  // the converter's own delay
  const struct {
    double drift, effective;
  } kCases[] = {{1.0005, 1.0005}, {0.9995, 0.9995}, {1.02, 1.02}, {1.5, 1.02}, {0.5, 0.98}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.drift);
    // Subtracting the undrifted position cancels the converter's delay. At 1.0005 the input runs
    // 40 frames ahead over 80000; 1.5 is limited to 1.02 and gives 1600, and 0.5 to 0.98 gives
    // -1600.
    EXPECT_NEAR(positionAfter(c.drift, kOut) - still, (c.effective - 1) * kOut, 1.0);
  }
  // NaN has to act exactly like a drift of 1, since it would slip through a plain comparison with
  // the limits.
  EXPECT_EQ(positionAfter(std::numeric_limits<double>::quiet_NaN(), kOut), still);
}

// A 1 kHz tone sent at 44.1 kHz, carried at 48 kHz and received at 44.1 kHz.
TEST(ConverterTest, AToneSurvivesBothDirectionsWithoutClicks) {
  constexpr double kRate = 44100;
  constexpr size_t kBlock = 512;
  constexpr size_t kBlocks = 200;  // 2.3 s
  SendConverter send;
  ReceiveConverter receive;
  SpscRing sendRing(kSendRingLen), receiveRing(kReceiveRingLen);
  send.configure(kRate, kBlock);
  receive.configure(kRate, kBlock);
  receive.setRing(&receiveRing);
  std::vector<float> carried(kSendRingLen), played;
  // A failing ASSERT here returns from the lambda only, so the test itself goes on.
  auto sendBlock = [&](size_t b) {
    const auto in = tone(1000, kRate, kBlock, b * kBlock);
    ASSERT_EQ(send.process(in.data(), nullptr, kBlock, sendRing), 0u);
    const size_t n = sendRing.read(carried.data(), carried.size());
    ASSERT_EQ(receiveRing.write(carried.data(), n), n);
  };
  // Each round then adds and takes one block, so the lead of four, about 2229 frames at 48 kHz,
  // persists and no silence is inserted.
  constexpr size_t kLead = 4;  // the engine keeps the receive ring ahead
  for (size_t b = 0; b < kLead; ++b) sendBlock(b);
  std::vector<float> out(kBlock);
  for (size_t b = kLead; b < kBlocks; ++b) {
    sendBlock(b);
    receive.pull(out.data(), nullptr, kBlock);
    played.insert(played.end(), out.begin(), out.end());
  }
  EXPECT_EQ(receive.silenceFrames(), 0u);

  // Past the start-up, every step between samples stays below the tone's own
  // steepest one, and the rising zero crossings run at 1 kHz.
  const size_t from = 4096;
  // The slope of a sine peaks at amplitude times angular frequency, here about 0.0712 per sample;
  // a gap or a repeated block would show as a larger step.
  const double steepest = 0.5 * 2 * M_PI * 1000 / kRate;
  double worst = 0, peak = 0;
  std::vector<double> rising;
  for (size_t i = from; i < played.size(); ++i) {
    worst = std::max(worst, double(std::abs(played[i] - played[i - 1])));
    peak = std::max(peak, double(std::abs(played[i])));
    if (played[i - 1] < 0 && played[i] >= 0) {
      // Interpolates the crossing between two samples: -0.02 followed by 0.06 crosses 0.25 of the
      // way. The divisor cannot be zero, as the first value is below zero and the second is not.
      rising.push_back(double(i - 1) + played[i - 1] / (played[i - 1] - played[i]));
    }
  }
  EXPECT_LT(worst, steepest * 1.02);
  EXPECT_NEAR(peak, 0.5, 0.01);
  ASSERT_GT(rising.size(), 1000u);
  // n crossings enclose n - 1 periods, hence the minus one.
  const double hz = double(rising.size() - 1) * kRate / (rising.back() - rising.front());
  EXPECT_NEAR(hz, 1000.0, 0.05);
}

TEST(ConverterTest, ProcessAndPullDoNotAllocate) {
  SendConverter send;
  ReceiveConverter receive;
  SpscRing sendRing(kSendRingLen), receiveRing(kReceiveRingLen);
  send.configure(44100, 512);
  receive.configure(44100, 512);
  receive.setRing(&receiveRing);
  const auto in = tone(1000, 44100, 2048);
  std::vector<float> carried(4096), left(2048), right(2048);
  auto step = [&] {
    send.process(in.data(), in.data(), in.size(), sendRing);
    // The inner read fills `carried` before write starts on it. It takes at most 4096 of the
    // roughly 4458 floats a step produces, and the rest waits in the send ring.
    receiveRing.write(carried.data(), sendRing.read(carried.data(), carried.size()));
    receive.setDrift(1.0003);
    receive.pull(left.data(), right.data(), left.size());
  };
  // One step runs before the count starts, so that only the steady state is measured. The buffers
  // above are sized beforehand for the same reason.
  step();
  hv::testing::NoAllocScope scope;
  for (int i = 0; i < 20; ++i) step();
  receive.pull(left.data(), nullptr, left.size());  // the ring runs dry: silence
  EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}  // namespace hv::plugin
