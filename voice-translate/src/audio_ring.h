// The engine's 30 s of 16 kHz mono audio on one absolute sample axis: sample
// k lies at index k mod 480,000 and is held while k + 480,000 >= total.
// Guarded by the engine's ring lock.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace hv::vt {

inline constexpr uint64_t kRingLen = 480'000;

// Longest range one "asr" command may recognise: 20 s.
inline constexpr uint64_t kMaxAsrSamples = 320'000;

enum class AsrRange { kOk, kInvalid, kTooOld };

// Whether [from, to) may be recognised when `total` samples have arrived:
// non-empty, already received and at most 20 s (else kInvalid), and still
// wholly in the ring (else kTooOld).
inline AsrRange check_asr_range(uint64_t from, uint64_t to, uint64_t total) {
  if (from >= to || to > total || to - from > kMaxAsrSamples) return AsrRange::kInvalid;
  if (from + kRingLen < total) return AsrRange::kTooOld;
  return AsrRange::kOk;
}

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
