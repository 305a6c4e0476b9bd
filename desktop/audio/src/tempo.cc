#include "desktop/audio/tempo.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace hv::audio {

namespace {

constexpr size_t kMinHops = 1200;             // 6 s
constexpr size_t kMinBeatLag = 66;            // 330 ms, about 182 bpm
constexpr size_t kMaxBeatLag = 150;           // 750 ms, 80 bpm
constexpr double kHopMs = 5.0;

}  // namespace

void onset_envelope_push(OnsetEnvelope& env, std::span<const float> stereo) noexcept {
  for (size_t i = 0; i + 1 < stereo.size(); i += 2) {
    const float m = (stereo[i] + stereo[i + 1]) * 0.5f;
    env.y += (m - env.y) * 0.0233f;
    env.energy += env.y * env.y;
    if (++env.count < kOnsetHopFrames) continue;
    const float v = std::log(env.energy / kOnsetHopFrames + 1e-9f);
    const float onset = std::max(v - env.previous, 0.0f);
    env.previous = v;
    env.energy = 0;
    env.count = 0;
    if (env.size == kOnsetHistory) {
      env.ring[env.head] = onset;
      env.head = (env.head + 1) % kOnsetHistory;
    } else {
      env.ring[(env.head + env.size) % kOnsetHistory] = onset;
      ++env.size;
    }
  }
}

std::optional<TempoEstimate> tempo_estimate(const OnsetEnvelope& env) {
  auto scratch = std::make_unique<TempoScratch>();
  return tempo_estimate(env, *scratch);
}

std::optional<TempoEstimate> tempo_estimate(const OnsetEnvelope& env, TempoScratch& scratch) noexcept {
  const size_t n = env.size;
  if (n < kMinHops) return std::nullopt;
  // The envelope from oldest to newest.
  auto e = [&](size_t i) -> double { return env.ring[(env.head + i) % kOnsetHistory]; };
  double mean = 0;
  for (size_t i = 0; i < n; ++i) mean += e(i);
  mean /= static_cast<double>(n);
  if (mean < 1e-6) return std::nullopt;
  double* const x = scratch.centred.data();
  double power = 0;
  for (size_t i = 0; i < n; ++i) {
    x[i] = e(i) - mean;
    power += x[i] * x[i];
  }
  power = std::max(power, 1e-12);
  auto ac = [&](size_t k) {
    if (k >= n) return 0.0;
    double s = 0;
    for (size_t i = 0; i + k < n; ++i) s += x[i] * x[i + k];
    return s / power * static_cast<double>(n) / static_cast<double>(n - k);
  };

  double best = -1e300;
  size_t lag = kMinBeatLag;
  for (size_t k = kMinBeatLag; k <= kMaxBeatLag; ++k) {
    const double score = ac(k) + 0.5 * ac(2 * k) + 0.25 * ac(4 * k);
    if (score > best) {
      best = score;
      lag = k;
    }
  }

  // Refine over four beats: a bar's lag gives the period to a quarter hop.
  size_t bar = 4 * lag >= 4 ? 4 * lag - 4 : 0;
  double bar_ac = ac(bar);
  for (size_t j = bar + 1; j <= 4 * lag + 4; ++j) {
    const double a = ac(j);
    if (a > bar_ac) {
      bar_ac = a;
      bar = j;
    }
  }
  const double ym = bar > 0 ? ac(bar - 1) : 0.0, y0 = bar_ac, yp = ac(bar + 1);
  const double d = ym - 2 * y0 + yp;
  const double offset = std::fabs(d) <= 1e-9 ? 0.0 : std::clamp((ym - yp) * 0.5 / d, -0.5, 0.5);
  const double period = (static_cast<double>(bar) + offset) * 0.25;
  if (period <= 0) return std::nullopt;

  TempoEstimate t;
  t.bpm = std::round(60000.0 / (period * kHopMs) * 100) / 100;
  // Beat phase: the hop offset from the newest value whose comb of beats
  // gathers the most onset.
  const size_t phases = static_cast<size_t>(std::ceil(period));
  size_t phase = 0;
  double phase_sum = -1;
  for (size_t p = 0; p < phases; ++p) {
    double sum = 0;
    for (size_t q = 0;; ++q) {
      const double idx = std::round(static_cast<double>(n - 1 - p) - period * static_cast<double>(q));
      if (idx < 0) break;
      sum += e(static_cast<size_t>(idx));
    }
    if (sum > phase_sum) {
      phase_sum = sum;
      phase = p;
    }
  }
  t.since_beat_ms = static_cast<double>(env.count) * 1000 / 48000 + static_cast<double>(phase + 1) * kHopMs;
  t.confidence = static_cast<float>(std::clamp(best / 1.75, 0.0, 1.0));
  return t;
}

}  // namespace hv::audio
