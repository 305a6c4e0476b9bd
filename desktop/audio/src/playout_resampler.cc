/*
 * Pulls 48 kHz stereo from a ring through libsamplerate and adds it to a device buffer at the
 * device's rate. Control runs backwards: a request for output makes the library call read_ring
 * whenever it needs more input. resampler_read gathers the output in scratch and splits it into
 * left and right, and resampler_add_to_device repeats that in small blocks and mixes them in. The
 * ramped mixing step at the end stands apart and uses no resampler.
 */
#include "desktop/audio/src/playout_resampler.h"

#include <samplerate.h>

#include <algorithm>

namespace hv::audio {

namespace {

constexpr double kRingRate = 48000;

// libsamplerate asks for input: up to 512 values from the ring, or 64
// frames of silence when it is empty.
long read_ring(void* client, float** data) {
  auto* r = static_cast<PlayoutResampler*>(client);
  // Whole frames only, so left and right never swap.
  const size_t even = std::min(kResamplerInputValues, r->ring->fill() & ~size_t{1});
  size_t n = r->ring->read(std::span(r->input).first(even));
  // Returning zero frames would tell libsamplerate that the input has ended, so silence is
  // supplied instead.
  if (n < 2) {
    std::fill_n(r->input.begin(), 2 * kRingSilenceFrames, 0.0f);
    r->silent_frames.fetch_add(kRingSilenceFrames, std::memory_order_relaxed);
    n = 2 * kRingSilenceFrames;
  }
  *data = r->input.data();
  // The library counts frames, not values: a full 512-value input is 256 frames.
  return static_cast<long>(n / 2);
}

}  // namespace

PlayoutResampler::~PlayoutResampler() {
  if (state) src_delete(state);
}

std::unique_ptr<PlayoutResampler> playout_resampler_new(std::shared_ptr<SampleRing> ring, double device_rate,
                                                        size_t max_frames) {
  auto r = std::make_unique<PlayoutResampler>();
  r->ring = std::move(ring);
  r->device_rate = device_rate;
  r->scratch.assign(2 * max_frames, 0.0f);
  int error = 0;
  // The converter keeps r.get() for its callbacks, so the resampler must stay at this heap address
  // for as long as the state lives.
  r->state = src_callback_new(read_ring, SRC_SINC_MEDIUM_QUALITY, 2, &error, r.get());
  if (error != 0 && r->state) {
    src_delete(r->state);
    r->state = nullptr;
  }
  return r;
}

size_t resampler_read(PlayoutResampler& r, std::span<float> left, std::span<float> right, size_t frames) noexcept {
  size_t n = std::min({frames, r.scratch.size() / 2, left.size()});
  if (!right.empty()) n = std::min(n, right.size());
  size_t produced = 0;
  if (r.state) {
    // Output rate over input rate: 44100 Hz gives 0.91875, and a correction of 1.02 lowers it to
    // about 0.9007, so the same output uses up more of the ring.
    const double ratio = r.device_rate / kRingRate / std::clamp(r.correction, 0.98, 1.02);
    while (produced < n) {
      const long got = src_callback_read(r.state, ratio, static_cast<long>(n - produced), &r.scratch[2 * produced]);
      if (got <= 0) break;
      produced += static_cast<size_t>(got);
    }
  }
  // Scratch still holds an earlier read's samples, so the part not produced is cleared before it
  // is copied out.
  std::fill(r.scratch.begin() + static_cast<ptrdiff_t>(2 * produced), r.scratch.begin() + static_cast<ptrdiff_t>(2 * n),
            0.0f);
  for (size_t i = 0; i < n; ++i) {
    left[i] = r.scratch[2 * i];
    if (!right.empty()) right[i] = r.scratch[2 * i + 1];
  }
  return n;
}

bool add_stereo_to_device(float* out, uint16_t channels, const float* left, const float* right, size_t n,
                          float gain) noexcept {
  bool heard = false;
  for (size_t i = 0; i < n; ++i) {
    heard = heard || left[i] != 0.0f || right[i] != 0.0f;
    if (channels == 1) {
      out[i] += (left[i] + right[i]) * gain * 0.5f;
    } else {
      out[i * channels] += left[i] * gain;
      out[i * channels + 1] += right[i] * gain;
    }
  }
  return heard;
}

bool resampler_add_to_device(PlayoutResampler& r, std::span<float> out, uint16_t channels, float gain) noexcept {
  if (channels == 0) return false;
  const size_t frames = out.size() / channels;
  std::array<float, 512> left, right;
  bool heard = false;
  for (size_t done = 0; done < frames;) {
    const size_t n = resampler_read(r, left, right, std::min(left.size(), frames - done));
    // Zero frames would leave done unchanged and the loop would never end.
    if (n == 0) break;
    heard |= add_stereo_to_device(out.data() + done * channels, channels, left.data(), right.data(), n, gain);
    done += n;
  }
  return heard;
}

size_t mix_add_ramped(std::span<float> dst, std::span<const float> src, float g0, float g1) noexcept {
  const size_t frames = std::min(src.size() / 2, dst.size() / 2);
  // The step comes from the length of src alone: 4 frames from 0 to 1 get 0.25, 0.5, 0.75 and 1. A
  // shorter dst stops partway up that ramp.
  const float step = (g1 - g0) / static_cast<float>(std::max<size_t>(src.size() / 2, 1));
  for (size_t i = 0; i < frames; ++i) {
    const float g = g0 + static_cast<float>(i + 1) * step;
    dst[2 * i] += src[2 * i] * g;
    dst[2 * i + 1] += src[2 * i + 1] * g;
  }
  return frames;
}

}  // namespace hv::audio
