/*
 * Turns samples into log-mel bands along one path: window 512 samples, take the power spectrum
 * through FFTW, weight it with the filterbank and take the logarithm. log_mel_features does its
 * own pre-emphasis and normalises each band over the utterance, while mel_frame expects
 * pre-emphasised input and leaves the bands as they are. The filterbank, the FFT plan and the
 * streaming window are function statics that are only read once built, so calls share them without
 * a lock.
 */
#include "voice-translate/asr/log_mel.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace hv::vt {
namespace {

constexpr size_t kWindowLen = 400;
constexpr size_t kWindowStart = (kFftLen - kWindowLen) / 2;  // 56
constexpr double kMelLogStep = 0.06875177742094912;          // ln(6.4) / 27
constexpr double kMelTop = 45.245640471924965;               // mel of 8000 Hz

// Linear below 15 mel, at 200/3 Hz per mel, and exponential above; both branches give 1000 Hz at
// 15, so the scale has no jump.
double mel_to_hz(double m) { return m >= 15.0 ? 1000.0 * std::exp((m - 15.0) * kMelLogStep) : m * 200.0 / 3.0; }

MelFilterbank build_filterbank() {
  MelFilterbank fb;
  fb.weights.assign(kMelBands * kPowerBins, 0.0f);
  double edges[kMelBands + 2];
  // 130 points equally spaced in mel give 128 overlapping triangles: band j rises from edge j,
  // peaks at edge j + 1 and is back at zero at edge j + 2.
  for (size_t i = 0; i < kMelBands + 2; ++i) edges[i] = mel_to_hz(static_cast<double>(i) * kMelTop / 129.0);
  for (size_t j = 0; j < kMelBands; ++j) {
    const double lo = edges[j], mid = edges[j + 1], hi = edges[j + 2];
    const double area = 2.0 / (hi - lo);
    fb.first[j] = kPowerBins;
    fb.last[j] = 0;
    for (size_t k = 0; k < kPowerBins; ++k) {
      const double f = static_cast<double>(k) * 8000.0 / 256.0;
      const double w = std::max(0.0, std::min((f - lo) / (mid - lo), (hi - f) / (hi - mid))) * area;
      const float stored = static_cast<float>(w);
      fb.weights[j * kPowerBins + k] = stored;
      if (stored != 0.0f) {
        fb.first[j] = std::min(fb.first[j], k);
        fb.last[j] = k + 1;
      }
    }
    // A triangle that falls between two bins has no weight at all; its range becomes the empty 0
    // to 0.
    if (fb.first[j] > fb.last[j]) fb.first[j] = fb.last[j];
  }
  return fb;
}

// One plan for every transform; executing a plan on new arrays is thread-safe
// in FFTW, creating one is not, so it is made once under the static's guard.
struct FftPlan {
  fftw_plan plan;
  FftPlan() {
    double in[kFftLen] = {};
    fftw_complex out[kPowerBins];
    // FFTW_UNALIGNED is needed because the plan later runs on other stack arrays, whose alignment
    // may differ from these.
    plan = fftw_plan_dft_r2c_1d(static_cast<int>(kFftLen), in, out, FFTW_ESTIMATE | FFTW_UNALIGNED);
  }
  ~FftPlan() { fftw_destroy_plan(plan); }
};

const FftPlan& fft_plan() {
  static const FftPlan plan;
  return plan;
}

// Sum over bins of power x weight in double precision, in bin order; bins
// whose weight is zero add exactly nothing and are skipped.
void log_bands(std::span<const float, kPowerBins> power, std::span<float, kMelBands> out) {
  const MelFilterbank& fb = mel_filterbank();
  for (size_t b = 0; b < kMelBands; ++b) {
    double e = 0.0;
    const float* w = &fb.weights[b * kPowerBins];
    for (size_t k = fb.first[b]; k < fb.last[b]; ++k) e += static_cast<double>(power[k]) * static_cast<double>(w[k]);
    out[b] = static_cast<float>(std::log(e + kLogFloor));
  }
}

// The 400 window values sit at 56 to 455 with zeros on both sides. A denominator of 399 brings the
// last value back to 0 like the first; 400 stops one step short of that.
std::array<float, kFftLen> hann_window(double denominator) {
  std::array<float, kFftLen> w{};
  for (size_t i = 0; i < kWindowLen; ++i) {
    w[kWindowStart + i] =
        static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / denominator));
  }
  return w;
}

}  // namespace

const MelFilterbank& mel_filterbank() {
  static const MelFilterbank fb = build_filterbank();
  return fb;
}

void power_spectrum_512(std::span<const float, kFftLen> in, std::span<float, kPowerBins> out) {
  double x[kFftLen];
  fftw_complex y[kPowerBins];
  std::copy(in.begin(), in.end(), x);
  fftw_execute_dft_r2c(fft_plan().plan, x, y);
  for (size_t k = 0; k < kPowerBins; ++k) out[k] = static_cast<float>(y[k][0] * y[k][0] + y[k][1] * y[k][1]);
}

LogMelFeatures log_mel_features(std::span<const float> x) {
  LogMelFeatures r;
  const size_t n = x.size();
  const size_t num_frames = n / kHopLen;
  if (num_frames == 0) {
    r.features.assign(kMelBands, 0.0f);
    return r;
  }
  std::vector<float> y(n);
  y[0] = x[0];
  // Reads the previous input sample, not the previous output, so the filter does not feed back
  // into itself.
  for (size_t i = 1; i < n; ++i) y[i] = x[i] - kPreEmphasis * x[i - 1];

  const std::array<float, kFftLen> window = hann_window(400.0);
  r.num_frames = num_frames;
  r.features.resize(kMelBands * num_frames);
  std::array<float, kFftLen> frame;
  std::array<float, kPowerBins> power;
  std::array<float, kMelBands> bands;
  for (size_t t = 0; t < num_frames; ++t) {
    // Centres frame t on sample t * 160. Frame 0 starts at -256, hence the signed type, and
    // positions outside the signal count as zero.
    const int64_t start = static_cast<int64_t>(t * kHopLen) - 256;
    for (size_t j = 0; j < kFftLen; ++j) {
      const int64_t i = start + static_cast<int64_t>(j);
      frame[j] = (i < 0 || i >= static_cast<int64_t>(n)) ? 0.0f : y[static_cast<size_t>(i)] * window[j];
    }
    power_spectrum_512(frame, power);
    log_bands(power, bands);
    for (size_t b = 0; b < kMelBands; ++b) r.features[b * num_frames + t] = bands[b];
  }

  const double count = static_cast<double>(num_frames);
  // Divides by one less than the frame count, but never by zero: a single frame gets divisor 1 and
  // all its bands become 0.
  const double divisor = static_cast<double>(std::max<size_t>(num_frames, 2) - 1);
  for (size_t b = 0; b < kMelBands; ++b) {
    float* row = &r.features[b * num_frames];
    double sum = 0.0;
    for (size_t t = 0; t < num_frames; ++t) sum += row[t];
    const double mean = sum / count;
    double sq = 0.0;
    for (size_t t = 0; t < num_frames; ++t) sq += (row[t] - mean) * (row[t] - mean);
    const double deviation = std::sqrt(sq / divisor) + 0.00001;
    for (size_t t = 0; t < num_frames; ++t) row[t] = static_cast<float>((row[t] - mean) / deviation);
  }
  return r;
}

void mel_frame(std::span<const float, kFftLen> raw, std::span<float, kMelBands> out) {
  static const std::array<float, kFftLen> window = hann_window(399.0);
  std::array<float, kFftLen> frame;
  for (size_t j = 0; j < kFftLen; ++j) frame[j] = raw[j] * window[j];
  std::array<float, kPowerBins> power;
  power_spectrum_512(frame, power);
  log_bands(power, out);
}

}  // namespace hv::vt
