// Feeds one input as a lone FLAC frame to the decoder, twice (the second
// decode reuses the first one's buffers): nothing may crash, and a decoded
// block must be finite and within full scale.
#include <array>
#include <cmath>
#include <cstdlib>

#include "desktop/audio/sound_decoder.h"

using namespace hv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static audio::FlacSoundDecoder decoder;
  std::array<float, audio::kSoundBlockValues> out;
  for (int round = 0; round < 2; ++round) {
    if (!decoder.decode(ByteSpan(data, size), out)) continue;
    for (float x : out) {
      if (!std::isfinite(x) || std::fabs(x) > 1.0f) std::abort();
    }
  }
  return 0;
}
