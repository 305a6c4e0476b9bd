// A synthesizer's stream through the WAV reader: no crash, and what it
// accepts holds no more samples than the bytes can carry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/speech/src/speech_output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto decoded = hv::video::wav_decode_mono(hv::ByteSpan(data, size));
  if (decoded && decoded->samples.size() > size / 2) std::abort();
  // Speech rates only: a rate of a few hertz would ask for a huge output.
  if (decoded && decoded->sample_rate >= 8000) (void)hv::video::resample_to_48k(decoded->samples, decoded->sample_rate);
  return 0;
}
