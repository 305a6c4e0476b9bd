#include "desktop/audio/src/tempo.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace hv::audio {

namespace {

constexpr size_t kMinHops = 1200;             // 6 s
constexpr size_t kMinBeatLag = 66;            // 330 ms, about 182 bpm
constexpr size_t kMaxBeatLag = 150;           // 750 ms, 80 bpm
constexpr double kHopMs = 5.0;

// The sum of a[i] * b[i] over `len` values, in eight running sums so that
// the products need not wait for each other.
double lag_product(const double* a, const double* b, size_t len) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0;
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    s0 += a[i] * b[i];
    s1 += a[i + 1] * b[i + 1];
    s2 += a[i + 2] * b[i + 2];
    s3 += a[i + 3] * b[i + 3];
    s4 += a[i + 4] * b[i + 4];
    s5 += a[i + 5] * b[i + 5];
    s6 += a[i + 6] * b[i + 6];
    s7 += a[i + 7] * b[i + 7];
  }
  for (; i < len; ++i) s0 += a[i] * b[i];
  return ((s0 + s4) + (s2 + s6)) + ((s1 + s5) + (s3 + s7));
}

}  // namespace

void onset_envelope_push(OnsetEnvelope& env, std::span<const float> stereo) noexcept {
  // The low-pass y += (m - y) * a, as y = c * y + a * m, two frames a step
  // where the hop allows: the second frame's y follows from the first one's
  // start (c * c * y + ...), so each step waits for one product and one sum.
  constexpr float kA = 0.0233f;
  constexpr float kC = 1.0f - kA;
  constexpr float kC2 = kC * kC;
  const size_t frames = stereo.size() / 2;
  for (size_t f = 0; f < frames;) {
    const float a1 = kA * ((stereo[2 * f] + stereo[2 * f + 1]) * 0.5f);
    if (f + 2 <= frames && env.count + 2 <= kOnsetHopFrames) {
      const float a2 = kA * ((stereo[2 * f + 2] + stereo[2 * f + 3]) * 0.5f);
      const float y1 = kC * env.y + a1;
      env.y = kC2 * env.y + (kC * a1 + a2);
      env.energy += y1 * y1 + env.y * env.y;
      env.count += 2;
      f += 2;
    } else {
      env.y = kC * env.y + a1;
      env.energy += env.y * env.y;
      ++env.count;
      ++f;
    }
    if (env.count < kOnsetHopFrames) continue;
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
    return lag_product(x, x + k, n - k) / power * static_cast<double>(n) / static_cast<double>(n - k);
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
