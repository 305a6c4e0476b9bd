// SoundFrames for the tests of the readers: whole frames (header and codec
// frame) of PCM blocks that carry a marker value, and Opus packets of a tone.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "desktop/audio/sound_frame.h"

namespace hv::audio {

// A whole frame as this program's senders write it.
Bytes sound_frame_bytes(CodecId codec, uint32_t stream_id, uint32_t sequence, ByteSpan codec_frame);

// The constant sample value that pcm_marker_frame gives `sequence`: exact in
// 24 bits and telling apart 1000 sequences in a row.
float pcm_marker(uint32_t sequence);
// A PCM frame whose every sample is pcm_marker(sequence).
Bytes pcm_marker_frame(uint32_t stream_id, uint32_t sequence);

// A PCM frame of 960 stereo frames (1920 values, full scale +-1.0).
Bytes pcm_frame(uint32_t stream_id, uint32_t sequence, std::span<const float> stereo);
// Frame `sequence` of a continuous sine of `hz` on both channels.
Bytes pcm_tone_frame(uint32_t stream_id, uint32_t sequence, double hz, float amplitude);

// `n` 20 ms stereo Opus packets of a tone, with in-band FEC.
std::vector<Bytes> opus_packets(size_t n);

}  // namespace hv::audio
