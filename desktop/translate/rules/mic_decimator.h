// The member's 48 kHz microphone samples as the engine hears them: a 31-tap
// windowed low-pass, every third sample kept, as 16-bit values at 16 kHz.
// One state per translator; allocates nothing but what it appends. [any]
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace hv::translate {

struct MicDecimator {
  static constexpr int kTaps = 31;
  MicDecimator();
  std::array<float, kTaps> taps{};     // sum to 1
  std::array<float, kTaps> history{};  // oldest first
  int phase = 0;                       // 0..2
};

void mic_decimator(MicDecimator& state, std::span<const float> in, std::vector<int16_t>& out);

}  // namespace hv::translate
