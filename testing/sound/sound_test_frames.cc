/*
 * Builds sound frames by writing the header and then the codec's bytes after it. The PCM makers
 * turn samples into 24-bit little-endian values and share sound_frame_bytes; opus_packets returns
 * bare packets without that header. Signals are computed from the sequence or packet number, so
 * the same arguments give the same samples.
 */
#include "testing/sound/sound_test_frames.h"

#include <opus.h>

#include <algorithm>
#include <cmath>

#include "base/byte_writer.h"

namespace hv::audio {

Bytes sound_frame_bytes(CodecId codec, uint32_t stream_id, uint32_t sequence, ByteSpan codec_frame) {
  Bytes out;
  ByteWriter w(out);
  sound_frame_write_header(w, codec, stream_id, sequence);
  w.write(codec_frame);
  return out;
}

// Sequence 0 gives 1/2048, 999 gives 1000/2048, and 1000 starts over at 1/2048. No marker is zero,
// so none looks like silence.
float pcm_marker(uint32_t sequence) { return static_cast<float>(sequence % 1000 + 1) / 2048.0f; }

Bytes pcm_marker_frame(uint32_t stream_id, uint32_t sequence) {
  // 2^23 / 2048 is 4096. The largest value, 1000 x 4096 = 4096000, stays below 2^23, so it fits a
  // signed 24-bit sample.
  const uint32_t v = (sequence % 1000 + 1) * 4096;  // pcm_marker x 2^23
  // 960 frames x 2 channels x 3 bytes.
  Bytes pcm(5760);
  for (size_t i = 0; i < pcm.size(); i += 3) {
    pcm[i] = static_cast<uint8_t>(v);
    pcm[i + 1] = static_cast<uint8_t>(v >> 8);
    pcm[i + 2] = static_cast<uint8_t>(v >> 16);
  }
  return sound_frame_bytes(CodecId::kPcm24, stream_id, sequence, pcm);
}

Bytes pcm_frame(uint32_t stream_id, uint32_t sequence, std::span<const float> stereo) {
  Bytes pcm(3 * stereo.size());
  for (size_t i = 0; i < stereo.size(); ++i) {
    // 1.0 scales to 8388608, one more than 24 bits can hold, and is clamped to 8388607; -1.0 fits
    // exactly.
    const int32_t v = static_cast<int32_t>(std::clamp(std::lround(stereo[i] * 8388608.0), -8388608L, 8388607L));
    pcm[3 * i] = static_cast<uint8_t>(v);
    pcm[3 * i + 1] = static_cast<uint8_t>(v >> 8);
    pcm[3 * i + 2] = static_cast<uint8_t>(v >> 16);
  }
  return sound_frame_bytes(CodecId::kPcm24, stream_id, sequence, pcm);
}

Bytes pcm_tone_frame(uint32_t stream_id, uint32_t sequence, double hz, float amplitude) {
  std::vector<float> stereo(1920);
  for (size_t f = 0; f < 960; ++f) {
    // Time runs on from sequence 0, so the phase carries over between frames: frame 1 starts at
    // 960 / 48000 = 0.02 s.
    const double t = (static_cast<double>(sequence) * 960 + static_cast<double>(f)) / 48000.0;
    stereo[2 * f] = stereo[2 * f + 1] = amplitude * static_cast<float>(std::sin(2 * 3.14159265358979 * hz * t));
  }
  return pcm_frame(stream_id, sequence, stereo);
}

std::vector<Bytes> opus_packets(size_t n) {
  int error = 0;
  OpusEncoder* e = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
  opus_encoder_ctl(e, OPUS_SET_INBAND_FEC(1));
  // The encoder adds FEC data only when it expects loss, so the switch above needs this too.
  opus_encoder_ctl(e, OPUS_SET_PACKET_LOSS_PERC(20));
  std::vector<float> block(1920);
  std::vector<Bytes> packets;
  for (size_t i = 0; i < n; ++i) {
    for (size_t f = 0; f < 960; ++f) {
      const float x = 0.3f * std::sin(2 * 3.14159265f * 440.0f * static_cast<float>(i * 960 + f) / 48000.0f);
      block[2 * f] = block[2 * f + 1] = x;
    }
    Bytes p(1500);
    const int len = opus_encode_float(e, block.data(), 960, p.data(), static_cast<opus_int32>(p.size()));
    // The result is the packet's length, or a negative error, which leaves an empty packet.
    p.resize(static_cast<size_t>(std::max(len, 0)));
    packets.push_back(std::move(p));
  }
  opus_encoder_destroy(e);
  return packets;
}

}  // namespace hv::audio
