/*
 * Turns float samples into separate encoded FLAC frames. The encoder hands its output to
 * keep_frame, which appends the audio frames to the vector passed as client data, so the result is
 * complete only after finish has run.
 */
#include "desktop/audio/tests/flac_frames.h"

#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cmath>

namespace hv::audio {

namespace {

// The buffer is the encoder's and is valid only during the call, so the bytes are copied.
FLAC__StreamEncoderWriteStatus keep_frame(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                          uint32_t samples, uint32_t, void* client) {
  // Writes with no samples are the stream header and metadata.
  if (samples > 0) static_cast<std::vector<Bytes>*>(client)->emplace_back(buffer, buffer + bytes);
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

}  // namespace

std::vector<Bytes> flac_frames(std::span<const float> interleaved, unsigned channels, unsigned bits, unsigned block) {
  std::vector<Bytes> frames;
  FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_channels(e, channels);
  FLAC__stream_encoder_set_bits_per_sample(e, bits);
  FLAC__stream_encoder_set_sample_rate(e, 48000);
  FLAC__stream_encoder_set_blocksize(e, block);
  FLAC__stream_encoder_set_compression_level(e, 5);
  // If the encoder refuses the settings, the result is an empty vector.
  if (FLAC__stream_encoder_init_stream(e, keep_frame, nullptr, nullptr, nullptr, &frames) ==
      FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    // With 16 bits full is 32768: 1.0 is clamped to 32767, while -1.0 maps to -32768 exactly.
    const double full = std::ldexp(1.0, static_cast<int>(bits) - 1);
    std::vector<FLAC__int32> ints(interleaved.size());
    for (size_t i = 0; i < ints.size(); ++i) {
      ints[i] = static_cast<FLAC__int32>(std::clamp(std::lround(interleaved[i] * full), -std::lround(full),
                                                    std::lround(full) - 1));
    }
    FLAC__stream_encoder_process_interleaved(e, ints.data(), static_cast<uint32_t>(ints.size() / channels));
    // Writes out what is still buffered: 2000 samples in blocks of 960 end with a frame of 80.
    FLAC__stream_encoder_finish(e);
  }
  FLAC__stream_encoder_delete(e);
  return frames;
}

}  // namespace hv::audio
