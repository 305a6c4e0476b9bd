/*
 * Checks the PCM, FLAC and Opus decoders, which share one shape: decode turns a codec frame into
 * 960 stereo pairs in the caller's 1920 floats, and conceal fills a block for a lost frame. PCM
 * and FLAC output is compared value for value with the input, Opus only by whether the call
 * succeeds. Frames and output buffers of the wrong size must be refused with false, and a FLAC
 * decoder must still play a good frame after each refusal.
 */
#include "desktop/audio/sound_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "desktop/audio/tests/flac_frames.h"
#include "testing/sound/sound_test_frames.h"
#include "testing/alloc/no_alloc.h"

namespace hv::audio {
namespace {

constexpr float kPi = 3.14159265358979f;

// `n` frames of a tone on the left and a different one on the right, or the
// left tone alone for mono, quantised to `bits`.
std::vector<float> tones(size_t n, unsigned channels, unsigned bits) {
  std::vector<float> v(n * channels);
  // Full scale for signed samples: 32768 at 16 bits, 8388608 at 24. Values rounded to whole steps
  // of it fit a float exactly, which lets the FLAC test compare with plain equality.
  const float full = std::ldexp(1.0f, static_cast<int>(bits) - 1);
  for (size_t i = 0; i < n; ++i) {
    const float l = 0.5f * std::sin(2 * kPi * 440.0f * i / 48000.0f);
    const float r = 0.25f * std::sin(2 * kPi * 1000.0f * i / 48000.0f);
    v[i * channels] = std::round(l * full) / full;
    if (channels == 2) v[i * channels + 1] = std::round(r * full) / full;
  }
  return v;
}

TEST(PcmSoundDecoderTest, DecodesSigned24BitExactly) {
  // 960 pairs of two 3-byte samples make 5760 bytes; the length test below tries one byte fewer
  // and one more.
  Bytes frame(5760, 0);
  // Little-endian, three bytes a sample: the lowest value -8388608, the highest 8388607, then -1
  // and 1.
  const uint8_t first[] = {0x00, 0x00, 0x80, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0x01, 0x00, 0x00};
  std::copy(std::begin(first), std::end(first), frame.begin());
  // Prefilled with 9 so that the zero expected in the last place shows the whole block was
  // written.
  std::vector<float> out(1920, 9.0f);
  PcmSoundDecoder d;
  ASSERT_TRUE(d.decode(frame, out));
  EXPECT_EQ(out[0], -1.0f);
  EXPECT_EQ(out[1], 8388607.0f / 8388608.0f);
  EXPECT_EQ(out[2], -1.0f / 8388608.0f);
  EXPECT_EQ(out[3], 1.0f / 8388608.0f);
  EXPECT_EQ(out[1919], 0.0f);

  for (size_t len : {0, 5759, 5761}) {
    SCOPED_TRACE(len);
    EXPECT_FALSE(d.decode(Bytes(len, 0), out));
  }
  std::vector<float> short_out(1919);
  EXPECT_FALSE(d.decode(frame, short_out));
  // PCM has nothing to rebuild a lost frame from, so conceal reports failure.
  EXPECT_FALSE(d.conceal(std::nullopt, out));
}

TEST(FlacSoundDecoderTest, DecodesLoneFramesLosslessly) {
  const struct {
    unsigned channels, bits;
  } kCases[] = {{2, 16}, {2, 24}, {1, 16}, {1, 24}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.channels << " channels, " << c.bits << " bits");
    const std::vector<float> in = tones(3 * 960, c.channels, c.bits);
    const std::vector<Bytes> frames = flac_frames(in, c.channels, c.bits);
    ASSERT_EQ(frames.size(), 3u);
    FlacSoundDecoder d;
    std::vector<float> out(1920);
    for (size_t f = 0; f < frames.size(); ++f) {
      ASSERT_TRUE(d.decode(frames[f], out));
      for (size_t n = 0; n < 960; ++n) {
        // The start of sample n of frame f in the interleaved input. All three frames go through
        // the same decoder, in order.
        const float* src = &in[(f * 960 + n) * c.channels];
        ASSERT_EQ(out[2 * n], src[0]) << n;
        ASSERT_EQ(out[2 * n + 1], c.channels == 2 ? src[1] : src[0]) << n;  // mono on both sides
      }
    }
  }
}

TEST(FlacSoundDecoderTest, RefusesFramesItCannotPlay) {
  // Long enough for both uses: the first 1920 values give a good frame of 960 pairs, and the whole
  // gives one frame of 1152, which is not a block.
  const std::vector<float> in = tones(1152, 2, 16);
  const Bytes good = flac_frames(std::span(in).first(1920), 2, 16)[0];
  auto with_size_code = [&](uint8_t code) {
    Bytes f = good;
    // In a FLAC frame header the sample size is the three bits under the mask 0x0e of the fourth
    // byte, so the channel bits above them stay as they were. Code 0 means the size is in the
    // stream header, which a lone frame does not have.
    f[3] = static_cast<uint8_t>((f[3] & ~0x0e) | code << 1);
    return f;
  };
  Bytes damaged = good;
  // Flips bits in the middle, so the frame keeps its length and its start.
  damaged[good.size() / 2] ^= 0x5a;
  const struct {
    const char* name;
    Bytes frame;
  } kCases[] = {
      {"sample size from the stream header", with_size_code(0)},
      {"reserved sample size", with_size_code(3)},
      {"block of 1152", flac_frames(in, 2, 16, 1152)[0]},
      {"five bytes", Bytes(good.begin(), good.begin() + 5)},
      {"cut short", Bytes(good.begin(), good.end() - 3)},
      {"damaged", damaged},
      {"not flac", Bytes(200, 0x11)},
  };
  FlacSoundDecoder d;
  std::vector<float> out(1920);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(d.decode(c.frame, out));
    // A refused frame leaves the decoder able to decode the next.
    EXPECT_TRUE(d.decode(good, out));
  }
}

TEST(FlacSoundDecoderTest, ReusesItsBuffersAfterTheFirstFrame) {
  const std::vector<float> in = tones(2 * 960, 2, 24);
  const std::vector<Bytes> frames = flac_frames(in, 2, 24);
  FlacSoundDecoder d;
  std::vector<float> out(1920);
  // The first frame is decoded before the guard because the decoder may set up its buffers on it.
  ASSERT_TRUE(d.decode(frames[0], out));
  testing::NoAllocScope guard;
  EXPECT_TRUE(d.decode(frames[1], out));
  EXPECT_EQ(guard.count(), 0u);
}

TEST(OpusSoundDecoderTest, DecodesAndConceals) {
  const std::vector<Bytes> packets = opus_packets(4);
  OpusSoundDecoder d;
  std::vector<float> out(1920);
  ASSERT_TRUE(d.decode(packets[0], out));
  // Packet 1 is treated as lost. Packet 2 first helps to rebuild it and is then decoded for
  // itself, in stream order, because the decoder's state carries over from block to block.
  EXPECT_TRUE(d.conceal(packets[2], out));  // from the next packet's FEC
  EXPECT_TRUE(d.decode(packets[2], out));
  EXPECT_TRUE(d.conceal(std::nullopt, out));  // loss concealment
  EXPECT_TRUE(d.decode({}, out));             // an empty packet is concealment too
  d.reset();
  EXPECT_TRUE(d.decode(packets[3], out));
  EXPECT_FALSE(d.decode(Bytes{0xff, 0xff, 0xff}, out));
  std::vector<float> short_out(1919);
  EXPECT_FALSE(d.decode(packets[0], short_out));
  EXPECT_FALSE(d.conceal(std::nullopt, short_out));
}

TEST(OpusSoundDecoderTest, CleansTheBlock) {
  std::vector<float> block = {3.5f, -3.5f, std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(), 1.25f, -2.0f};
  // Finite values are held to -2 to 2, while infinity becomes 0 like not-a-number and not 2.
  sound_block_clean(block);
  EXPECT_EQ(block, (std::vector<float>{2.0f, -2.0f, 0.0f, 0.0f, 1.25f, -2.0f}));
}

TEST(SoundDecoderTest, MakesOneDecoderPerCodec) {
  // The factory returns a base pointer, so the cast is what shows which decoder was made.
  EXPECT_NE(dynamic_cast<PcmSoundDecoder*>(sound_decoder_new(CodecId::kPcm24).get()), nullptr);
  EXPECT_NE(dynamic_cast<FlacSoundDecoder*>(sound_decoder_new(CodecId::kFlac).get()), nullptr);
  EXPECT_NE(dynamic_cast<OpusSoundDecoder*>(sound_decoder_new(CodecId::kOpus).get()), nullptr);
}

}  // namespace
}  // namespace hv::audio
