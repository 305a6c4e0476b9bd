/*
 * Decodes WAV bytes to mono floats, and brings samples of any nonzero rate to 48 kHz with a
 * limited peak. wav_decode_mono walks the RIFF chunks, remembers the latest readable format and
 * passes the first data chunk to decode_frames, which averages the channels. resample_to_48k does
 * not depend on the decoder: it takes plain samples and their rate.
 */
#include "platform/speech/src/speech_output.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/byte_reader.h"
#include "platform/speech/speech_synth.h"

namespace hv::video {
namespace {

bool has_tag(ByteSpan id, std::string_view tag) { return as_chars(id) == tag; }

struct WavFormat {
  uint16_t tag = 0;
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t bits = 0;
};

std::optional<WavFormat> read_format(ByteSpan body) {
  ByteReader in(body);
  WavFormat f;
  // The six skipped bytes are the byte rate and block alignment; decode_frames works out the frame
  // size itself.
  if (!in.read_u16_le(f.tag) || !in.read_u16_le(f.channels) || !in.read_u32_le(f.sample_rate) || !in.skip(6) ||
      !in.read_u16_le(f.bits)) {
    return std::nullopt;  // shorter than 16 bytes
  }
  // decode_frames divides by the channel count, so it must not be 0.
  if (f.channels == 0) f.channels = 1;
  return f;
}

std::optional<std::vector<float>> decode_frames(const WavFormat& f, ByteSpan body) {
  const bool pcm16 = f.tag == 1 && f.bits == 16;
  const bool float32 = f.tag == 3 && f.bits == 32;
  if (!pcm16 && !float32) return std::nullopt;
  const size_t sample_len = pcm16 ? 2 : 4;
  const size_t frame_len = sample_len * f.channels;
  // Stereo 16-bit frames take 4 bytes, so a 10-byte body gives 2 frames.
  const size_t num_frames = body.size() / frame_len;  // an incomplete last frame is dropped
  std::vector<float> out(num_frames);
  ByteReader in(body);
  for (float& v : out) {
    double sum = 0;
    for (uint16_t c = 0; c < f.channels; ++c) {
      if (pcm16) {
        int16_t s = 0;
        (void)in.read_i16_le(s);
        sum += s / 32768.0;
      } else {
        uint32_t bits = 0;
        (void)in.read_u32_le(bits);
        sum += std::bit_cast<float>(bits);
      }
    }
    v = static_cast<float>(sum / f.channels);
  }
  return out;
}

}  // namespace

std::optional<MonoSamples> wav_decode_mono(ByteSpan bytes) {
  // 44 bytes is the smallest usual header: 12 for RIFF and WAVE, 24 for the format chunk and 8 for
  // the start of the data chunk.
  if (bytes.size() < 44 || !has_tag(bytes.subspan(0, 4), "RIFF") || !has_tag(bytes.subspan(8, 4), "WAVE")) {
    return std::nullopt;
  }
  ByteReader in(bytes.subspan(12));
  std::optional<WavFormat> format;
  while (in.remaining() >= 8) {
    ByteSpan id;
    uint32_t size = 0;
    (void)in.read_span(4, id);
    (void)in.read_u32_le(size);
    ByteSpan body;
    (void)in.read_span(std::min<size_t>(size, in.remaining()), body);  // cut short at the end
    if (has_tag(id, "fmt ")) {
      if (auto f = read_format(body)) format = f;
    } else if (has_tag(id, "data")) {
      // Samples can't be read without a format, so the format chunk has to come first.
      if (!format) return std::nullopt;
      auto samples = decode_frames(*format, body);
      if (!samples) return std::nullopt;
      return MonoSamples{std::move(*samples), format->sample_rate};
    }
    // Chunks are padded to an even length: a size of 5, read whole, leaves 1 byte to skip. After a
    // body that was cut short the rest is more than what remains, and the walk ends.
    const size_t rest = size - body.size() + (size & 1u);
    if (!in.skip(rest)) break;
  }
  return std::nullopt;
}

std::vector<float> resample_to_48k(std::span<const float> samples, uint32_t sample_rate) {
  if (samples.empty() || sample_rate == 0) return {};
  const double step = sample_rate / double(kSpeechSampleRate);
  // Multiplied in 64 bits before dividing, so only the final result is rounded down: 1000 samples
  // at 24000 Hz give 2000.
  const size_t out_len = static_cast<size_t>(uint64_t(samples.size()) * kSpeechSampleRate / sample_rate);
  const size_t last = samples.size() - 1;
  std::vector<float> out(out_len);
  float peak = 0;
  for (size_t i = 0; i < out_len; ++i) {
    const double p = double(i) * step;
    const double whole = std::floor(p);
    // Both neighbours are held at the last sample. Two samples at 24000 Hz are read at 0, 0.5, 1
    // and 1.5, and the fourth output repeats sample 1.
    const size_t k = std::min(static_cast<size_t>(whole), last);
    const size_t k2 = std::min(k + 1, last);
    out[i] = static_cast<float>(samples[k] + (samples[k2] - samples[k]) * (p - whole));
    if (std::fabs(out[i]) > peak) peak = std::fabs(out[i]);  // NaN never compares greater
  }
  if (peak > 0.5f) {
    // A peak of 0.8 gives a gain of 0.625; quieter speech is not raised.
    const float gain = 0.5f / peak;
    for (float& v : out) v *= gain;
  }
  return out;
}

}  // namespace hv::video
