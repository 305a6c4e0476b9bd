// The stereo Opus encoder of shared sound and the program mix, and the
// encoding of one 20 ms block into a sound frame's payload. [owner thread]
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "desktop/audio/voice_sender.h"

namespace hv::audio {

inline constexpr size_t kSoundFrameHeadLen = 24;
inline constexpr size_t kSoundOpusMaxLen = 1500;
inline constexpr size_t kSoundFrameBufferLen = kSoundFrameHeadLen + kSoundOpusMaxLen;

using SoundEncoder = VoiceEncoder;

// 48 kHz stereo music, constrained VBR, full band, no FEC or DTX, complexity
// clamped to 0..10, bit rate clamped to 128000..510000; fails with "opus encoder".
Result<SoundEncoder, std::string> sound_opus_encoder_new(int32_t bitrate, int complexity);

// Encodes 960 stereo frames (`block`, 1920 values) after the 24 bytes the
// caller's head fills: `frame` becomes 24 + n bytes and true, or stays 1524
// bytes (the head zeroed) and false when the encoder gave nothing. Allocates
// nothing once `frame` has held 1524 bytes.
bool sound_opus_encode(SoundEncoder& encoder, std::span<const float> block, std::vector<uint8_t>& frame) noexcept;

}  // namespace hv::audio
