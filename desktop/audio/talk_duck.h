// Talk ducking: lowers the session's music (DAW audio and room sound) while
// other members speak. The level follower and gain are updated once per
// output frame by the playback callback. [audio] Never allocates.
#pragma once

#include <cstdint>

namespace hv::audio {

// The setting moved to the nearest of 0, 6, 12 and 18 dB (a tie goes to the smaller).
uint32_t talk_duck_snap_db(uint32_t db) noexcept;
// The music gain while others speak: 10^(-snapped dB / 20).
float talk_duck_target(uint32_t db) noexcept;

struct DuckCoefficients {
  float attack = 0;     // 5 ms
  float release = 0;    // 80 ms
  float duck_down = 0;  // 40 ms
  float recover = 0;    // 350 ms
  uint32_t hold_frames = 0;  // 350 ms
};

// Coefficients 1 - exp(-1 / (T * fs / 1000)) for fs = rate, or 48000 below 8000 Hz.
DuckCoefficients duck_coefficients(uint32_t rate) noexcept;

class TalkDucker {
 public:
  explicit TalkDucker(uint32_t rate) : k_(duck_coefficients(rate)) {}

  // Follows one received-voice sample `v` and returns the music gain for its
  // frame, moving toward `target` (below 0.999: ducking on).
  float step(float v, float target) noexcept;

  float envelope() const { return envelope_; }
  float gain() const { return gain_; }
  uint32_t hold() const { return hold_; }

 private:
  DuckCoefficients k_;
  float envelope_ = 0.0f;
  float gain_ = 1.0f;
  uint32_t hold_ = 0;
};

}  // namespace hv::audio
