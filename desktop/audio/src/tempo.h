// Tempo estimation of a music stream: an onset envelope fed with 48 kHz
// stereo blocks (one value per 5 ms hop, the last 12 s kept) and an
// estimate of tempo, beat phase and confidence computed from it.
//
// Owned by its user; no locks. onset_envelope_push does constant work per
// frame and never allocates; tempo_estimate works in a scratch of the
// caller's and is meant to run about once a second.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

namespace hv::audio {

inline constexpr size_t kOnsetHopFrames = 240;    // 5 ms at 48 kHz
inline constexpr size_t kOnsetHistory = 2400;     // 12 s of hops
inline constexpr float kTempoDetectedConfidence = 0.25f;

struct OnsetEnvelope {
  float y = 0;       // one-pole low-pass of the mono signal
  float energy = 0;  // of the current hop
  size_t count = 0;  // frames in the current hop, 0 .. 239
  float previous = 0;  // log energy of the last hop
  std::array<float, kOnsetHistory> ring{};  // onset values, oldest at `head`
  size_t head = 0;
  size_t size = 0;
};

struct TempoEstimate {
  double bpm = 0;  // rounded to two decimals
  double since_beat_ms = 0;
  float confidence = 0;  // 0 .. 1; detected from kTempoDetectedConfidence on
  bool operator==(const TempoEstimate&) const = default;
};

// Adds interleaved stereo values (users pass 20 ms, 1920 values). [any]
void onset_envelope_push(OnsetEnvelope& env, std::span<const float> stereo) noexcept;

// Working space of tempo_estimate, kept by callers that must not allocate.
struct TempoScratch {
  std::array<double, kOnsetHistory> centred{};
};

// None with less than 6 s of envelope, for silence, or without a beat period.
// Allocates nothing. [any]
std::optional<TempoEstimate> tempo_estimate(const OnsetEnvelope& env, TempoScratch& scratch) noexcept;
// The same with a scratch of its own.
std::optional<TempoEstimate> tempo_estimate(const OnsetEnvelope& env);

}  // namespace hv::audio
