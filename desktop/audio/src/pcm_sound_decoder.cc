/*
 * Unpacks 24-bit little-endian samples into floats from -1 to just under 1, refusing a wrong
 * length before anything is written.
 */
#include "desktop/audio/sound_decoder.h"

namespace hv::audio {

namespace {
constexpr size_t kPcmFrameLen = 3 * kSoundBlockValues;  // 5760
}  // namespace

bool PcmSoundDecoder::decode(ByteSpan frame, std::span<float> out) noexcept {
  if (frame.size() != kPcmFrameLen || out.size() < kSoundBlockValues) return false;
  for (size_t i = 0; i < kSoundBlockValues; ++i) {
    const uint32_t u = uint32_t{frame[3 * i]} | uint32_t{frame[3 * i + 1]} << 8 | uint32_t{frame[3 * i + 2]} << 16;
    // Bytes FF FF FF give 0xFFFFFF, then 0xFFFFFF00, then -1.
    const int32_t v = static_cast<int32_t>(u << 8) >> 8;  // sign-extended from bit 23
    out[i] = static_cast<float>(v) * (1.0f / 8388608.0f);
  }
  return true;
}

}  // namespace hv::audio
