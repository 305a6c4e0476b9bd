/*
 * Checks the PCM, FLAC and Opus codecs through makeEncoder and makeDecoder, and floatsTo24,
 * floatTo24 and clampOutput directly. The helpers at the top build blocks of constants, noise or a
 * sine, and read packed samples back without PcmDecoder. Payloads that the project's encoders do
 * not make come from libFLAC and libopus themselves. The random generators have fixed seeds, so
 * each run sees the same sequence.
 */
#include "plugin/core/codec.h"

#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "plugin/core/src/opus_codec.h"
#include "plugin/core/src/sample_format.h"
#include "testing/alloc/no_alloc.h"

namespace hv::plugin {
namespace {

using Block = std::vector<float>;

Block blockOf(float v) { return Block(kBlockSamples, v); }

// A block of random 24-bit values, exact in float.
Block noise24(std::mt19937& rng) {
  std::uniform_int_distribution<int32_t> dist(-8388608, 8388607);
  Block b(kBlockSamples);
  // Dividing by 2^23 only changes the exponent, so the noise spans -1.0 to 8388607/8388608 and
  // survives a lossless codec unchanged.
  for (auto& s : b) s = float(dist(rng)) / 8388608.0f;
  return b;
}

// startFrame carries the phase on, so blocks made at 0, 960, 1920 and so on join into one unbroken
// tone. Both channels hold the same signal.
Block sine(double hz, double amplitude, size_t startFrame) {
  Block b(kBlockSamples);
  for (size_t i = 0; i < kBlockFrames; ++i) {
    const double v = amplitude * std::sin(2 * M_PI * hz * double(startFrame + i) / 48000.0);
    b[2 * i] = b[2 * i + 1] = float(v);
  }
  return b;
}

int32_t read24(const std::vector<uint8_t>& bytes, size_t sample) {
  const uint8_t* p = bytes.data() + 3 * sample;
  const uint32_t u = p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
  // Shifts bit 23 into the sign bit and back, so 0xFFFFFF reads as -1.
  return int32_t(u << 8) >> 8;
}

// One FLAC frame in a shape our encoder never makes, from libFLAC directly.
std::vector<uint8_t> foreignFlacFrame(uint32_t channels, uint32_t bits, uint32_t blockFrames,
                                      const std::vector<int32_t>& interleaved) {
  struct Sink {
    std::vector<uint8_t> frame;
  } sink;
  // A lambda without captures converts to the C callback libFLAC wants; the sink travels through
  // the client pointer instead.
  auto write = [](const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t samples,
                  uint32_t, void* self) {
    // libFLAC passes a sample count of 0 with the stream marker and metadata, so this keeps the
    // audio frame alone.
    if (samples > 0) static_cast<Sink*>(self)->frame.insert(static_cast<Sink*>(self)->frame.end(), buffer, buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  };
  FLAC__StreamEncoder* enc = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_channels(enc, channels);
  FLAC__stream_encoder_set_bits_per_sample(enc, bits);
  FLAC__stream_encoder_set_sample_rate(enc, 48000);
  // A block size equal to the whole input makes it come out as a single frame.
  FLAC__stream_encoder_set_blocksize(enc, blockFrames);
  EXPECT_EQ(FLAC__stream_encoder_init_stream(enc, write, nullptr, nullptr, nullptr, &sink),
            FLAC__STREAM_ENCODER_INIT_STATUS_OK);
  EXPECT_TRUE(FLAC__stream_encoder_process_interleaved(enc, interleaved.data(), blockFrames));
  // Flushes what libFLAC still buffers, so sink.frame is complete only after this call.
  FLAC__stream_encoder_finish(enc);
  FLAC__stream_encoder_delete(enc);
  return sink.frame;
}

// Encodes the blocks and finishes; every produced frame in order.
std::vector<EncodedFrame> encodeAll(Encoder& enc, const std::vector<Block>& blocks) {
  std::vector<EncodedFrame> frames;
  EncodedFrame out;
  bool produced = false;
  for (const auto& b : blocks) {
    EXPECT_TRUE(enc.encode(b.data(), out, produced));
    // `out` is reused for the next block, so the frame is copied into the list.
    if (produced) frames.push_back(out);
  }
  // An encoder that holds a block back hands it over here; for PCM and Opus nothing more comes.
  EXPECT_TRUE(enc.finish(out, produced));
  if (produced) frames.push_back(out);
  return frames;
}

TEST(CodecTest, FactoriesKnowExactlyThreeCodecs) {
  for (uint8_t c = 0; c <= kMaxCodecId; ++c) {
    SCOPED_TRACE(int(c));
    auto enc = makeEncoder(CodecId{c}, 256000);
    auto dec = makeDecoder(CodecId{c});
    ASSERT_TRUE(enc && dec);
    EXPECT_EQ(enc->codec(), CodecId{c});
    EXPECT_EQ(dec->codec(), CodecId{c});
  }
  // The first id past the last codec, the next one and the largest a byte can hold must all give
  // null.
  for (uint8_t c : {3, 4, 255}) {
    EXPECT_EQ(makeEncoder(CodecId{c}, 256000), nullptr);
    EXPECT_EQ(makeDecoder(CodecId{c}), nullptr);
  }
  // The asked bitrate of 1 is ignored: PCM reports 48000 × 2 × 24 = 2304000, and FLAC its fixed
  // figure.
  EXPECT_EQ(makeEncoder(CodecId::kPcm24, 1)->bitrate(), 2304000);
  EXPECT_EQ(makeEncoder(CodecId::kFlac, 1)->bitrate(), 1400000);
}

TEST(CodecTest, FloatsBecome24BitIntegers) {
  const float kNan = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  // The values divided by 8388608 sit on ties, which go to the even integer: 0.5 gives 0, 1.5 and
  // 2.5 both give 2, and -8388607.5 gives -8388608. Infinities give 0, but the huge finite ±3.4e38
  // saturates.
  const struct {
    float in;
    int32_t want;
  } kCases[] = {
      {1.0f, 8388607},   {-1.0f, -8388608}, {1.5f, 8388607},       {-7.0f, -8388608},
      {kNan, 0},         {kInf, 0},         {-kInf, 0},            {0.0f, 0},
      {0.5f / 8388608, 0}, {1.5f / 8388608, 2}, {2.5f / 8388608, 2}, {-2.5f / 8388608, -2},
      {8388607.0f / 8388608, 8388607}, {8388606.5f / 8388608, 8388606}, {-8388607.5f / 8388608, -8388608},
      {3.4e38f, 8388607}, {-3.4e38f, -8388608},
  };
  auto enc = makeEncoder(CodecId::kPcm24, 0);
  EncodedFrame out;
  bool produced = false;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    Block b = blockOf(0.25f);
    b[0] = c.in;
    // The value sits at both ends of the block, so the first and the last packed sample are
    // checked.
    b[kBlockSamples - 1] = c.in;
    ASSERT_TRUE(enc->encode(b.data(), out, produced));
    ASSERT_TRUE(produced);
    ASSERT_EQ(out.bytes.size(), kPcmFrameLen);
    EXPECT_EQ(read24(out.bytes, 0), c.want);
    EXPECT_EQ(read24(out.bytes, kBlockSamples - 1), c.want);
    // The neighbour still holds 0.25 × 8388608 = 2097152, which shows that the odd value did not
    // spill into it.
    EXPECT_EQ(read24(out.bytes, 1), 2097152);
  }
  // Indices start at 0 and every block gave a frame, so 17 cases end at index 16.
  EXPECT_EQ(out.index, std::size(kCases) - 1);
}

TEST(CodecTest, SampleRoundingMatchesTheDefaultRoundingMode) {
  std::mt19937 rng(7);
  // Reaches beyond ±1, so that clamping is exercised as well as rounding.
  std::uniform_real_distribution<float> wide(-1.2f, 1.2f);
  std::uniform_int_distribution<int32_t> ties(-8388609, 8388608);
  // Every other value lies halfway between two integers after scaling; an odd
  // count leaves a tail for the one-at-a-time path.
  std::vector<float> in(200003);
  for (size_t i = 0; i < in.size(); ++i) {
    in[i] = i % 2 == 0 ? wide(rng) : (float(ties(rng)) + 0.5f) / 8388608.0f;
  }
  const float kSpecial[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 3.4e38f, -3.4e38f, 1e-45f, -0.0f};
  for (size_t k = 0; k < std::size(kSpecial); ++k) {
    // Multiples of 7 fall on all four SSE lanes in turn. The copies at the end also reach the
    // scalar tail, which is the last 3 of 200003 values: minus infinity, infinity and NaN.
    in[k * 7] = kSpecial[k];
    in[in.size() - 1 - k] = kSpecial[k];
  }
  std::vector<int32_t> out(in.size());
  floatsTo24(in.data(), out.data(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const double scaled = double(in[i]) * 8388608.0;
    // Here the value is rounded first and clamped second, the reverse of the code under test; the
    // results agree because both limits are whole numbers.
    const int32_t want =
        std::isfinite(scaled) ? int32_t(std::clamp(std::nearbyint(scaled), double(kMin24), double(kMax24))) : 0;
    ASSERT_EQ(out[i], want) << in[i] << " at " << i;
    ASSERT_EQ(floatTo24(in[i]), want) << in[i];
  }
}

TEST(CodecTest, PcmRoundTripIsBitExact) {
  std::mt19937 rng(7);
  Block in = noise24(rng);
  // Pins the largest and the smallest 24-bit value, which the noise might not hit.
  in[0] = 8388607.0f / 8388608;
  in[1] = -1.0f;
  auto enc = makeEncoder(CodecId::kPcm24, 0);
  auto dec = makeDecoder(CodecId::kPcm24);
  EncodedFrame frame;
  bool produced = false;
  ASSERT_TRUE(enc->encode(in.data(), frame, produced));
  Block out(kBlockSamples);
  ASSERT_TRUE(dec->decode(frame.bytes.data(), frame.bytes.size(), out.data()));
  EXPECT_EQ(out, in);
  // PCM has no concealment, so a lost block is left to the caller.
  EXPECT_FALSE(dec->recover(out.data(), nullptr, 0));
}

TEST(CodecTest, PcmRefusesAnyOtherLength) {
  auto dec = makeDecoder(CodecId::kPcm24);
  // One byte longer than a frame, so even the longest length tried lies within the buffer.
  const std::vector<uint8_t> bytes(kPcmFrameLen + 1, 0x11);
  for (size_t len : {size_t(0), kPcmFrameLen - 1, kPcmFrameLen + 1}) {
    Block out = blockOf(0.75f);
    EXPECT_FALSE(dec->decode(bytes.data(), len, out.data())) << len;
    // A refused payload must leave the caller's block as it was, here still 0.75 throughout.
    EXPECT_EQ(out, blockOf(0.75f));
  }
}

TEST(CodecTest, FlacHoldsOneBlockBackAndFinishesOnce) {
  auto enc = makeEncoder(CodecId::kFlac, 0);
  const Block b = blockOf(0.1f);
  EncodedFrame out;
  // Starts as true, so the first encode has to clear it itself.
  bool produced = true;
  EXPECT_TRUE(enc->encode(b.data(), out, produced));
  EXPECT_FALSE(produced);
  EXPECT_TRUE(enc->encode(b.data(), out, produced));
  ASSERT_TRUE(produced);
  // The second call hands out the first block, so the index names the block in the frame, not the
  // one just passed in.
  EXPECT_EQ(out.index, 0u);
  EXPECT_EQ(out.bytes[0], 0xff);  // a frame sync, not the "fLaC" stream marker
  ASSERT_TRUE(enc->finish(out, produced));
  ASSERT_TRUE(produced);
  EXPECT_EQ(out.index, 1u);
  // After finish the encoder takes no more blocks, while a second finish succeeds and gives
  // nothing.
  EXPECT_FALSE(enc->encode(b.data(), out, produced));
  EXPECT_FALSE(produced);
  EXPECT_TRUE(enc->finish(out, produced));
  EXPECT_FALSE(produced);
}

TEST(CodecTest, FlacIsLosslessAndEveryFrameDecodesAlone) {
  std::mt19937 rng(42);
  std::vector<Block> blocks;
  // Random 24-bit samples hardly compress, which makes these the blocks most likely to outgrow raw
  // PCM.
  for (int i = 0; i < 6; ++i) blocks.push_back(noise24(rng));
  blocks.push_back(blockOf(1.0f));
  blocks.push_back(blockOf(-1.0f));
  Block alternating(kBlockSamples);
  // Full scale with the sign flipping at every frame, the same on both channels.
  for (size_t i = 0; i < kBlockSamples; ++i) alternating[i] = (i / 2) % 2 ? 1.0f : -1.0f;
  blocks.push_back(alternating);
  blocks.push_back(blockOf(0.0f));

  auto enc = makeEncoder(CodecId::kFlac, 0);
  const auto frames = encodeAll(*enc, blocks);
  ASSERT_EQ(frames.size(), blocks.size());

  auto expected = [&](size_t i) {
    Block want(kBlockSamples);
    // Only 1.0 is changed by this: it has no 24-bit equal and comes back as 8388607/8388608.
    for (size_t k = 0; k < kBlockSamples; ++k) want[k] = std::clamp(blocks[i][k], -1.0f, 8388607.0f / 8388608);
    return want;
  };
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].index, i);
    // Raw PCM takes 5760 bytes, so a frame may exceed it by less than 240 even for noise.
    EXPECT_LT(frames[i].bytes.size(), 6000u);
    // A new decoder for each frame shows that none depends on an earlier one.
    auto fresh = makeDecoder(CodecId::kFlac);
    Block out(kBlockSamples);
    ASSERT_TRUE(fresh->decode(frames[i].bytes.data(), frames[i].bytes.size(), out.data()));
    EXPECT_EQ(out, expected(i));
  }
  std::vector<size_t> order(frames.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  // One decoder then takes the frames in shuffled order, so nothing left over from the last frame
  // may leak into the next.
  auto dec = makeDecoder(CodecId::kFlac);
  for (size_t i : order) {
    SCOPED_TRACE(i);
    Block out(kBlockSamples);
    ASSERT_TRUE(dec->decode(frames[i].bytes.data(), frames[i].bytes.size(), out.data()));
    EXPECT_EQ(out, expected(i));
  }
}

TEST(CodecTest, FlacRefusesMalformedPayloadsAndStaysUsable) {
  std::mt19937 rng(3);
  auto enc = makeEncoder(CodecId::kFlac, 0);
  const auto frames = encodeAll(*enc, {noise24(rng)});
  ASSERT_EQ(frames.size(), 1u);
  const auto& good = frames[0].bytes;

  auto withTrailing = good;
  withTrailing.push_back(0x00);
  auto twoFrames = good;
  twoFrames.insert(twoFrames.end(), good.begin(), good.end());
  auto flipped = good;
  flipped[flipped.size() / 2] ^= 0x10;  // caught by the frame's CRC
  auto leadingJunk = good;
  leadingJunk.insert(leadingJunk.begin(), {0x12, 0x34});
  // 1024 sample pairs of value 5: a valid FLAC frame that is refused only because it is not 960
  // frames long.
  const std::vector<int32_t> big(2 * 1024, 5);
  const struct {
    const char* name;
    std::vector<uint8_t> payload;
  } kCases[] = {
      {"empty", {}},
      {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"trailing byte", withTrailing},
      {"two frames", twoFrames},
      {"flipped bit", flipped},
      {"junk before the frame", leadingJunk},
      {"1024 samples", foreignFlacFrame(2, 24, 1024, big)},
      {"stream marker", {'f', 'L', 'a', 'C', 0x80, 0, 0, 0x22}},
  };
  auto dec = makeDecoder(CodecId::kFlac);
  Block out(kBlockSamples);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(dec->decode(c.payload.data(), c.payload.size(), out.data()));
    // The good frame must decode straight after each refusal, on the same decoder, so a bad
    // payload may leave nothing behind.
    EXPECT_TRUE(dec->decode(good.data(), good.size(), out.data()));
  }
  // Even a good following frame cannot stand in for a lost one, since FLAC frames carry no
  // redundancy.
  EXPECT_FALSE(dec->recover(out.data(), good.data(), good.size()));
}

TEST(CodecTest, FlacPlaysMonoOnBothChannelsAndScales16Bit) {
  std::vector<int32_t> mono(960), stereo16(2 * 960);
  for (int i = 0; i < 960; ++i) {
    mono[i] = (i * 7919) % 8388607 - 4194304;
    // Left swings between the 16-bit extremes while right climbs slowly from -480 to 479, so
    // swapped channels would show.
    stereo16[2 * i] = i % 2 ? 32767 : -32768;
    stereo16[2 * i + 1] = i - 480;
  }
  auto dec = makeDecoder(CodecId::kFlac);
  Block out(kBlockSamples);
  const auto monoFrame = foreignFlacFrame(1, 24, 960, mono);
  ASSERT_TRUE(dec->decode(monoFrame.data(), monoFrame.size(), out.data()));
  for (size_t i = 0; i < 960; ++i) {
    ASSERT_EQ(out[2 * i], float(mono[i]) / 8388608) << i;
    ASSERT_EQ(out[2 * i + 1], out[2 * i]) << i;
  }
  const auto frame16 = foreignFlacFrame(2, 16, 960, stereo16);
  ASSERT_TRUE(dec->decode(frame16.data(), frame16.size(), out.data()));
  // 16-bit samples scale by 32768, not 8388608: -32768 becomes -1.0 and 32767 just under 1.0.
  for (size_t i = 0; i < kBlockSamples; ++i) ASSERT_EQ(out[i], float(stereo16[i]) / 32768) << i;
}

TEST(CodecTest, OpusBitrateIsClamped) {
  // The constructor clamps as setBitrate does, so a caller reads back the rate in use and not the
  // one it asked for.
  EXPECT_EQ(makeEncoder(CodecId::kOpus, 64000)->bitrate(), 128000);
  EXPECT_EQ(makeEncoder(CodecId::kOpus, 700000)->bitrate(), 510000);
  auto enc = makeEncoder(CodecId::kOpus, 256000);
  EXPECT_EQ(enc->bitrate(), 256000);
  enc->setBitrate(600000);
  EXPECT_EQ(enc->bitrate(), 510000);
  enc->setBitrate(-1);
  EXPECT_EQ(enc->bitrate(), 128000);
}

TEST(CodecTest, OpusCarriesMusicAndConceals) {
  auto enc = makeEncoder(CodecId::kOpus, 320000);
  auto dec = makeDecoder(CodecId::kOpus);
  EncodedFrame frame;
  bool produced = false;
  Block out(kBlockSamples);
  double inEnergy = 0, outEnergy = 0;
  std::vector<EncodedFrame> frames;
  for (size_t i = 0; i < 10; ++i) {
    // The start frame moves on by a block each time, so the encoder sees one steady 1 kHz tone.
    const Block in = sine(1000, 0.5, i * kBlockFrames);
    ASSERT_TRUE(enc->encode(in.data(), frame, produced));
    ASSERT_TRUE(produced);
    EXPECT_EQ(frame.index, i);
    EXPECT_LE(frame.bytes.size(), kMaxOpusPacketLen);
    frames.push_back(frame);
    ASSERT_TRUE(dec->decode(frame.bytes.data(), frame.bytes.size(), out.data()));
    if (i >= 2) {  // past the codec's delay
      for (size_t k = 0; k < kBlockSamples; ++k) {
        inEnergy += in[k] * in[k];
        outEnergy += out[k] * out[k];
      }
    }
  }
  // Energies are compared rather than samples, because the codec's delay shifts the waveform and
  // its loss alters it.
  EXPECT_NEAR(outEnergy / inEnergy, 1.0, 0.1);
  EXPECT_TRUE(enc->finish(frame, produced));
  EXPECT_FALSE(produced);

  // A lost frame: concealment alone, or through the next packet (which
  // carries no redundancy from our encoder, so libopus conceals again).
  EXPECT_TRUE(dec->recover(out.data(), nullptr, 0));
  // A pointer with length 0 counts as no packet and also leads to plain concealment.
  EXPECT_TRUE(dec->recover(out.data(), frames[9].bytes.data(), 0));
  EXPECT_TRUE(dec->recover(out.data(), frames[9].bytes.data(), frames[9].bytes.size()));
  double concealed = 0;
  for (float v : out) concealed += v * v;
  // Concealment continues the tone; a silent block would give 0 here.
  EXPECT_GT(concealed, 0.0);
}

TEST(CodecTest, OpusRefusesWhatIsNoWholeBlock) {
  int err = 0;
  // A bare libopus encoder makes valid packets of other lengths: 480 frames are 10 ms and 1920 are
  // 40 ms, where a block is 960 frames or 20 ms.
  OpusEncoder* raw = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
  ASSERT_EQ(err, OPUS_OK);
  const Block in = sine(440, 0.3, 0);
  std::vector<uint8_t> tenMs(1500), fortyMs(1500);
  // The encoder writes into the full 1500 bytes before resize cuts the vector to the packet's
  // length.
  tenMs.resize(size_t(opus_encode_float(raw, in.data(), 480, tenMs.data(), 1500)));
  std::vector<float> longer(2 * 1920, 0.1f);
  fortyMs.resize(size_t(opus_encode_float(raw, longer.data(), 1920, fortyMs.data(), 1500)));
  opus_encoder_destroy(raw);

  auto dec = makeDecoder(CodecId::kOpus);
  Block out(kBlockSamples);
  EXPECT_FALSE(dec->decode(tenMs.data(), tenMs.size(), out.data()));
  EXPECT_FALSE(dec->decode(fortyMs.data(), fortyMs.size(), out.data()));
  // Length 0 fails in decode itself; libopus would otherwise return a concealed block as though a
  // packet had come.
  EXPECT_FALSE(dec->decode(tenMs.data(), 0, out.data()));
  const uint8_t junk[] = {0xff, 0xff, 0xff};
  EXPECT_FALSE(dec->decode(junk, sizeof junk, out.data()));
}

TEST(CodecTest, OpusOutputIsHeldWithinTwo) {
  const float kNan = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  const struct {
    float in, want;
  } kCases[] = {{2.5f, 2.0f}, {-3.0f, -2.0f}, {kNan, 0.0f}, {kInf, 0.0f}, {-kInf, 0.0f},
                {1.99f, 1.99f}, {-2.0f, -2.0f}};
  Block b(kBlockSamples);
  // The seven cases fill the first seven samples; the rest of the block stays 0.
  for (size_t i = 0; i < std::size(kCases); ++i) b[i] = kCases[i].in;
  clampOutput(b.data());
  for (size_t i = 0; i < std::size(kCases); ++i) EXPECT_EQ(b[i], kCases[i].want) << i;
}

TEST(CodecTest, SteadyEncodingAndDecodingDoNotAllocate) {
  std::mt19937 rng(9);
  for (uint8_t c = 0; c <= kMaxCodecId; ++c) {
    SCOPED_TRACE(int(c));
    auto enc = makeEncoder(CodecId{c}, 320000);
    auto dec = makeDecoder(CodecId{c});
    // Noise makes FLAC frames about as large as they get, so the frame buffer is tested near its
    // peak.
    const Block in = noise24(rng);
    EncodedFrame frame;
    // Reserved up front, so growth of the frame's own vector is not counted against the codecs.
    frame.bytes.reserve(8192);
    Block out(kBlockSamples);
    bool produced = false;
    // Warms up buffers that are set up on first use. FLAC gives nothing for its first block, so
    // one call would leave no frame to decode.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(enc->encode(in.data(), frame, produced));
    ASSERT_TRUE(dec->decode(frame.bytes.data(), frame.bytes.size(), out.data()));
    // Counting starts only now, after construction and warm-up.
    hv::testing::NoAllocScope scope;
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(enc->encode(in.data(), frame, produced));
      ASSERT_TRUE(dec->decode(frame.bytes.data(), frame.bytes.size(), out.data()));
    }
    // The result is ignored because PCM and FLAC return false here; only the allocation count
    // matters.
    dec->recover(out.data(), nullptr, 0);
    EXPECT_EQ(scope.count(), 0u);
  }
}

}  // namespace
}  // namespace hv::plugin
