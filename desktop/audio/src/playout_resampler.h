// PlayoutResampler: reads a SampleRing of 48 kHz stereo at an output
// device's rate with libsamplerate's callback interface (sinc, medium
// quality) and a variable rate correction. An empty ring never makes it
// wait: it inserts silence in 64-frame pieces and counts them.
//
// Owned by one reader thread ([audio] for a device); resampler_read never
// allocates and never blocks. mix_add_ramped is the gain-ramped mixing step
// of the sound mixes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "desktop/audio/src/sample_ring.h"

struct SRC_STATE_tag;

namespace hv::audio {

inline constexpr size_t kResamplerInputValues = 512;
inline constexpr size_t kRingSilenceFrames = 64;

struct PlayoutResampler {
  ~PlayoutResampler();

  SRC_STATE_tag* state = nullptr;  // none when libsamplerate could not make one
  double device_rate = 48000;
  std::vector<float> scratch;  // 2 x max_frames
  // The rate correction to apply; above 1 drains the ring faster. Set by the
  // owner before each read; clamped to 0.98 .. 1.02 when used.
  double correction = 1.0;
  // State of the input callback.
  std::array<float, kResamplerInputValues> input{};
  std::shared_ptr<SampleRing> ring;
  std::atomic<uint64_t> silent_frames{0};
};

// A resampler of `ring` for `device_rate` Hz, producing at most `max_frames`
// frames a read.
std::unique_ptr<PlayoutResampler> playout_resampler_new(std::shared_ptr<SampleRing> ring, double device_rate,
                                                        size_t max_frames);

// Writes min(frames, max_frames, left.size()) frames into `left` and, when
// it is not empty, `right` (which must hold as many); frames the resampler
// could not produce are silence. Returns the frames written. [owner]
size_t resampler_read(PlayoutResampler& r, std::span<float> left, std::span<float> right, size_t frames) noexcept;

// Adds `n` frames of `left` and `right` times `gain` into the interleaved
// device frames at `out`: a mono device gets their mean, others channels 0
// and 1 (the rest untouched). Returns whether any value was non-zero. [any]
bool add_stereo_to_device(float* out, uint16_t channels, const float* left, const float* right, size_t n,
                          float gain) noexcept;

// Reads frames through `r` and adds them times `gain` into the interleaved
// `out` of `channels` channels (as add_stereo_to_device does); returns
// whether any value added was non-zero. [owner] No allocation.
bool resampler_add_to_device(PlayoutResampler& r, std::span<float> out, uint16_t channels, float gain) noexcept;

// Adds interleaved stereo `src` into `dst`, ramping the gain from g0 to g1 so
// that it reaches g1 on the last frame of `src`; returns the frames added
// (as many as both hold). [any] No allocation.
size_t mix_add_ramped(std::span<float> dst, std::span<const float> src, float g0, float g1) noexcept;

}  // namespace hv::audio
