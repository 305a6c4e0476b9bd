// The relay audio frame ("SoundFrame") that the desktop program and the DAW
// plug-in both write and read: a 24-byte little-endian header, then one codec
// frame. Layout constants only; each side has its own reader and writer.
//
//   0 magic 0x48 | 1 version | 2 codec | 3 flags | 4..7 stream id |
//   8..11 sequence number | 12..19 sample position | 20..21 samples per
//   channel | 22 channels | 23 reserved (0) | 24.. payload
#pragma once

#include <cstddef>
#include <cstdint>

namespace hv {

// The codec of a frame's payload; no value above kOpus is a codec.
enum class CodecId : uint8_t {
  kPcm24 = 0,  // 3 bytes a sample, least significant first, interleaved L/R
  kFlac = 1,   // one FLAC frame without any stream header
  kOpus = 2,   // one 48 kHz stereo Opus packet
};
inline constexpr uint8_t kMaxCodecId = 2;

inline constexpr uint8_t kSoundFrameMagic = 0x48;
inline constexpr uint8_t kSoundFrameVersion = 1;        // plain
inline constexpr uint8_t kSoundFrameSealedVersion = 2;  // sealed end to end
inline constexpr size_t kSoundFrameHeaderLen = 24;
inline constexpr uint8_t kSoundFrameFirstOfStream = 0x01;  // flags bit 0

}  // namespace hv
