// The engine's 30 s of 16 kHz mono audio on one absolute sample axis: sample
// k lies at index k mod 480,000 and is held while k + 480,000 >= total.
// Guarded by the engine's ring lock.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace hv::vt {

inline constexpr uint64_t kRingLen = 480'000;

struct AudioRing {
  std::vector<float> samples = std::vector<float>(kRingLen, 0.0f);
  uint64_t total = 0;  // samples ever appended; never reset

  void push(float v) {
    samples[total % kRingLen] = v;
    ++total;
  }
  // Copies samples [from, to) into `out`; the caller checked they are held.
  void copy(uint64_t from, uint64_t to, std::vector<float>& out) const {
    out.resize(to - from);
    for (uint64_t k = from; k < to; ++k) out[k - from] = samples[k % kRingLen];
  }
};

}  // namespace hv::vt
