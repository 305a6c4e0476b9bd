/*
 * Builds small WAV files in memory and checks what the decoder and the resampler make of their
 * input. The helpers nest: a format body and packed samples become chunks, the chunks are wrapped
 * in RIFF framing, and tables pair each file with its expected samples and rate or with a refusal.
 * The resampling test skips the files and passes float vectors directly, checking length, peak
 * limiting and interpolation.
 */
#include "platform/speech/src/speech_output.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "base/byte_writer.h"

namespace hv::video {
namespace {

// `declared` lets a test write a length that disagrees with the body, as in the case that claims
// 1000 bytes but holds 4.
struct Chunk {
  std::string id;
  Bytes body;
  uint32_t declared = UINT32_MAX;  // the body's size unless set
};

// Gives the 16-byte form of the chunk. The byte rate and frame size are derived: 2 channels of 16
// bits at 48000 Hz give 192000 bytes a second and 4 bytes a frame. Zero channels make both 0.
Bytes fmt_body(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  Bytes out_bytes;
  ByteWriter w(out_bytes);
  w.write_u16_le(tag);
  w.write_u16_le(channels);
  w.write_u32_le(rate);
  w.write_u32_le(rate * channels * bits / 8);
  w.write_u16_le(static_cast<uint16_t>(channels * bits / 8));
  w.write_u16_le(bits);
  return out_bytes;
}

Bytes pcm16(std::initializer_list<int16_t> samples) {
  Bytes out_bytes;
  ByteWriter w(out_bytes);
  for (int16_t s : samples) w.write_u16_le(static_cast<uint16_t>(s));
  return out_bytes;
}

Bytes float32(std::initializer_list<float> samples) {
  Bytes out_bytes;
  ByteWriter w(out_bytes);
  // Writes the float's bit pattern; a plain conversion to an integer would turn 0.5 into 0.
  for (float s : samples) w.write_u32_le(std::bit_cast<uint32_t>(s));
  return out_bytes;
}

// A RIFF/WAVE file of `chunks`, each padded to an even length.
Bytes wav(const std::vector<Chunk>& chunks) {
  Bytes out_bytes;
  ByteWriter w(out_bytes);
  w.write(as_bytes("RIFF"));
  w.write_u32_le(0);  // readers ignore the RIFF size
  w.write(as_bytes("WAVE"));
  for (const Chunk& c : chunks) {
    w.write(as_bytes(c.id));
    w.write_u32_le(c.declared == UINT32_MAX ? static_cast<uint32_t>(c.body.size()) : c.declared);
    w.write(c.body);
    // The pad byte is not counted in the length written above: a 5-byte body declares 5 but takes
    // up 6, and a reader has to skip the extra byte to find the next chunk.
    if (c.body.size() % 2) w.write_u8(0);
  }
  Bytes out = out_bytes;
  if (out.size() < 44) out.resize(44);  // the tests' short files still pass the size check
  return out;
}

TEST(WavDecodeTest, DecodesPcmAndFloat) {
  // Integer samples are divided by 32768, so -32768 gives exactly -1 while 32767 stays just below
  // 1. Stereo 16384 and -16384 average to 0. With two channels, the lone trailing 100 is half a
  // frame and is dropped. A 15-byte fmt is too short to replace the valid one before it.
  const struct {
    const char* name;
    Bytes file;
    MonoSamples want;
  } kCases[] = {
      {"mono 16-bit", wav({{"fmt ", fmt_body(1, 1, 22050, 16)}, {"data", pcm16({32767, -32768, 0})}}),
       {{32767 / 32768.0f, -1.0f, 0.0f}, 22050}},
      {"stereo frames averaged", wav({{"fmt ", fmt_body(1, 2, 48000, 16)}, {"data", pcm16({16384, -16384, 8192, 8192})}}),
       {{0.0f, 0.25f}, 48000}},
      {"float", wav({{"fmt ", fmt_body(3, 1, 16000, 32)}, {"data", float32({0.5f, -0.25f})}}), {{0.5f, -0.25f}, 16000}},
      {"LIST first, odd chunk padded",
       wav({{"LIST", Bytes(5, 'x')}, {"fmt ", fmt_body(1, 1, 8000, 16)}, {"data", pcm16({16384})}}), {{0.5f}, 8000}},
      {"zero channels count as one", wav({{"fmt ", fmt_body(1, 0, 8000, 16)}, {"data", pcm16({16384})}}),
       {{0.5f}, 8000}},
      {"later fmt replaces", wav({{"fmt ", fmt_body(3, 1, 8000, 32)}, {"fmt ", fmt_body(1, 1, 11025, 16)},
                                  {"data", pcm16({-16384})}}),
       {{-0.5f}, 11025}},
      {"short fmt ignored", wav({{"fmt ", fmt_body(1, 1, 8000, 16)}, {"fmt ", Bytes(15, 0)}, {"data", pcm16({16384})}}),
       {{0.5f}, 8000}},
      {"incomplete last frame dropped",
       wav({{"fmt ", fmt_body(1, 2, 8000, 16)}, {"data", pcm16({16384, 16384, 100})}}), {{0.5f}, 8000}},
      {"data cut short at the end",
       wav({{"fmt ", fmt_body(1, 1, 8000, 16)}, {"data", pcm16({16384, 16384}), 1000}}), {{0.5f, 0.5f}, 8000}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto got = wav_decode_mono(c.file);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->sample_rate, c.want.sample_rate);
    // The loop below indexes both vectors by the decoded size, so a mismatch has to stop the test
    // first.
    ASSERT_EQ(got->samples.size(), c.want.samples.size());
    for (size_t i = 0; i < got->samples.size(); ++i) EXPECT_FLOAT_EQ(got->samples[i], c.want.samples[i]);
  }
}

TEST(WavDecodeTest, RefusesOtherFiles) {
  Bytes riff_only = wav({{"fmt ", fmt_body(1, 1, 8000, 16)}, {"data", pcm16({1})}});
  Bytes not_wave = riff_only;
  // Offset 8 is the first letter of "WAVE", after the RIFF tag and the size; the rest of the file
  // stays valid.
  not_wave[8] = 'X';
  Bytes short_file = riff_only;
  // The full file has 46 bytes; cutting it to 43 removes the sample and the last byte of the data
  // chunk's length.
  short_file.resize(43);
  // Each file breaks one condition. Tag and bit depth are judged as a pair: 16 bits are refused
  // with tag 3 though tag 1 takes them, and 8 bits are refused with tag 1. The file without data
  // is 84 bytes long, so its size is not the reason it fails.
  const struct { const char* name; Bytes file; } kCases[] = {
      {"data before fmt", wav({{"data", pcm16({1, 2})}, {"fmt ", fmt_body(1, 1, 8000, 16)}})},
      {"float tag with 16 bits", wav({{"fmt ", fmt_body(3, 1, 8000, 16)}, {"data", pcm16({1, 2})}})},
      {"extensible tag", wav({{"fmt ", fmt_body(0xFFFE, 1, 8000, 16)}, {"data", pcm16({1, 2})}})},
      {"8-bit", wav({{"fmt ", fmt_body(1, 1, 8000, 8)}, {"data", Bytes(4, 0x80)}})},
      {"no data", wav({{"fmt ", fmt_body(1, 1, 8000, 16)}, {"LIST", Bytes(40, 0)}})},
      {"not WAVE", not_wave},
      {"under 44 bytes", short_file},
      {"empty", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(wav_decode_mono(c.file));
  }
}

TEST(ResampleTest, LengthsAndLevel) {
  std::vector<float> quiet(22050, 0.1f);
  // One second in gives one second out: 22050 samples at 22050 Hz become 48000.
  EXPECT_EQ(resample_to_48k(quiet, 22050).size(), 48000u);
  EXPECT_TRUE(resample_to_48k(quiet, 0).empty());
  EXPECT_TRUE(resample_to_48k({}, 22050).empty());

  const std::vector<float> same = {0.1f, -0.4f, 0.3f};
  EXPECT_EQ(resample_to_48k(same, 48000), same);  // peak 0.4: unchanged

  const std::vector<float> loud = {0.8f, -0.4f, 0.2f};
  // The peak of 0.8 exceeds 0.5, so the whole signal is scaled by 0.5 / 0.8 = 0.625, which keeps
  // the samples in proportion: -0.4 becomes -0.25.
  const auto limited = resample_to_48k(loud, 48000);
  ASSERT_EQ(limited.size(), 3u);
  EXPECT_FLOAT_EQ(limited[0], 0.5f);
  EXPECT_FLOAT_EQ(limited[1], -0.25f);
  EXPECT_FLOAT_EQ(limited[2], 0.125f);

  // 24 kHz doubles: every other output sample lies halfway between two inputs; the last repeats.
  const std::vector<float> ramp = {0.0f, 0.2f, 0.4f};
  // Output i reads input position i / 2: output 3 falls at 1.5, between 0.2 and 0.4, and gives
  // 0.3. Output 5 falls at 2.5, past the last input, and holds 0.4.
  const auto up = resample_to_48k(ramp, 24000);
  ASSERT_EQ(up.size(), 6u);
  const float want[] = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.4f};
  for (size_t i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(up[i], want[i]) << i;

  const std::vector<float> with_nan = {NAN, 0.25f};
  const auto kept = resample_to_48k(with_nan, 48000);
  EXPECT_FLOAT_EQ(kept[1], 0.25f);  // NaN does not count towards the peak
}

}  // namespace
}  // namespace hv::video
