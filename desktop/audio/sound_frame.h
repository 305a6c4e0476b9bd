// SoundFrame: 20 ms of 48 kHz stereo music (960 samples per channel) as one
// codec frame behind a fixed 24-byte little-endian header: magic 0x48,
// version (1 plain, 2 sealed end to end), codec, flags (bit 0: first frame
// of a stream), stream id, sequence (wrapping at 2^32), sample position,
// samples per channel, channels, a reserved byte. Shared sound, the program
// mix and the DAW stream all travel in it.
//
// sound_frame_parse reads hostile bytes and never reads past them; the parsed
// frame borrows the input. [any] Nothing here allocates.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/byte_writer.h"
#include "base/bytes.h"
#include "base/sound_frame.h"

namespace hv::audio {

using hv::CodecId;
using hv::kSoundFrameHeaderLen;
using hv::kSoundFrameMagic;

inline constexpr uint32_t kSoundFrameSamples = 960;  // per channel: 20 ms at 48 kHz
inline constexpr size_t kSoundBlockValues = 2 * kSoundFrameSamples;  // one decoded stereo block
// The largest samples-per-channel count the general check accepts.
inline constexpr uint16_t kSoundFrameMaxSamples = 3840;

inline constexpr size_t kNumCodecs = size_t{hv::kMaxCodecId} + 1;

// "PCM 24-bit", "FLAC" or "Opus": the text statuses show.
std::string_view codec_label(CodecId codec);

struct SoundFrameHeader {
  uint8_t version = hv::kSoundFrameVersion;
  CodecId codec = CodecId::kPcm24;
  uint8_t flags = 0;
  uint32_t stream_id = 0;
  uint32_t sequence = 0;
  uint64_t sample_position = 0;
  uint16_t samples_per_channel = kSoundFrameSamples;
  uint8_t channels = 2;
  uint8_t reserved = 0;
  bool operator==(const SoundFrameHeader&) const = default;
};

// A checked frame; `codec_frame` borrows the parsed bytes.
struct SoundFrame {
  SoundFrameHeader header;
  ByteSpan codec_frame;
};

// Reads and checks the header: refused (nullopt) when shorter than 24 bytes,
// the magic is not 0x48, the version is not 1 (sealed frames must be opened
// first), the codec is above 2, samples per channel is 0 or above 3840, or
// channels is not 1 or 2. Flags, sample position and the reserved byte are
// read but not checked.
std::optional<SoundFrame> sound_frame_parse(ByteSpan bytes);

// The stricter rule of the desktop program's readers: 960 samples per
// channel, two channels.
inline bool sound_frame_is_stereo_block(const SoundFrameHeader& h) {
  return h.samples_per_channel == kSoundFrameSamples && h.channels == 2;
}

// Writes the 24 header bytes of a plain frame as this program's senders do:
// version 1, flags 1 on sequence 0 (else 0), sample position sequence x 960,
// 960 samples, 2 channels. The codec frame follows. False when `out` failed.
bool sound_frame_write_header(ByteWriter& out, CodecId codec, uint32_t stream_id, uint32_t sequence);

}  // namespace hv::audio
