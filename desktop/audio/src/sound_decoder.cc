/*
 * Picks the decoder for a codec, with null for a value outside the enum, and bounds decoded
 * samples.
 */
#include "desktop/audio/sound_decoder.h"

#include <algorithm>
#include <cmath>

namespace hv::audio {

std::unique_ptr<SoundDecoder> sound_decoder_new(CodecId codec) {
  switch (codec) {
    case CodecId::kPcm24:
      return std::make_unique<PcmSoundDecoder>();
    case CodecId::kFlac:
      return std::make_unique<FlacSoundDecoder>();
    case CodecId::kOpus:
      return std::make_unique<OpusSoundDecoder>();
  }
  return nullptr;
}

void sound_block_clean(std::span<float> block) noexcept {
  // NaN would pass through clamp and spoil every later sum, so it becomes silence.
  for (float& x : block) x = std::isfinite(x) ? std::clamp(x, -2.0f, 2.0f) : 0.0f;
}

}  // namespace hv::audio
