/*
 * Encodes a tone block by block and reads it back with the Opus library's own decoder. That checks
 * the layout, with kSoundFrameHeadLen bytes ahead of the Opus data, as well as the level. The
 * frame buffer belongs to the caller and is used again for each block.
 */
#include "desktop/audio/sound_opus.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <numbers>

#include "desktop/audio/sound_input.h"
#include "testing/alloc/no_alloc.h"

namespace hv::audio {
namespace {

std::vector<float> tone_block(double hz, size_t block_index) {
  std::vector<float> block(kSoundBlock);
  for (size_t i = 0; i < kSoundBlock / 2; ++i) {
    // Time runs on from block to block, so the tone has no jump at block edges that would upset
    // the measured level.
    const double t = static_cast<double>(block_index * kSoundBlock / 2 + i) / 48000.0;
    block[2 * i] = block[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * t));
  }
  return block;
}

TEST(SoundOpusTest, EncodesBlocksAfterTheHeadThatADecoderReadsBack) {
  auto encoder = sound_opus_encoder_new(256000, 10);
  ASSERT_TRUE(encoder.ok()) << encoder.error();
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
  ASSERT_EQ(error, OPUS_OK);
  std::vector<uint8_t> frame;
  // Reserved up front at the largest frame size, so encoding can resize the vector without
  // allocating.
  frame.reserve(kSoundFrameBufferLen);
  std::vector<float> decoded(kSoundBlock);
  double energy = 0.0;
  for (size_t b = 0; b < 20; ++b) {
    const auto block = tone_block(440.0, b);
    size_t allocations = 0;
    bool ok = false;
    {
      testing::NoAllocScope no_alloc;
      ok = sound_opus_encode(*encoder, block, frame);
      allocations = no_alloc.count();
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(allocations, 0u);
    ASSERT_GT(frame.size(), kSoundFrameHeadLen);
    ASSERT_LE(frame.size(), kSoundFrameBufferLen);
    const int n = opus_decode_float(decoder, frame.data() + kSoundFrameHeadLen,
                                    static_cast<opus_int32>(frame.size() - kSoundFrameHeadLen), decoded.data(), 960, 0);
    ASSERT_EQ(n, 960);
    // The first ten blocks are left out, as the codec's delay and its start from silence would
    // lower the level.
    if (b >= 10) {
      for (float x : decoded) energy += static_cast<double>(x) * x;
    }
  }
  opus_decoder_destroy(decoder);
  // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354.
  const double rms = std::sqrt(energy / (10.0 * kSoundBlock));
  EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.05);  // the tone comes back at its level
}

TEST(SoundOpusTest, ABlockOfTheWrongLengthEncodesNothing) {
  auto encoder = sound_opus_encoder_new(1, 99);  // both clamped into range
  ASSERT_TRUE(encoder.ok());
  std::vector<uint8_t> frame;
  // 960 values are only 480 stereo pairs, half a block.
  const std::vector<float> short_block(960, 0.0f);
  EXPECT_FALSE(sound_opus_encode(*encoder, short_block, frame));
}

}  // namespace
}  // namespace hv::audio
