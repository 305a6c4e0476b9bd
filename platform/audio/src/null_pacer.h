// When a real-time null stream calls back: on a grid of absolute deadlines one
// device buffer apart, as a sound card's clock asks for buffers. A thread that
// wakes late but within the few buffers a device holds runs the callbacks it
// owes back to back and keeps the grid, so a late wake-up costs no audio; one
// that wakes later than that has lost the audio a device would have played,
// as a real underrun does: it calls back once and starts a new grid from then,
// rather than bursting through the time it slept. Pure. [any]
#pragma once

#include <chrono>
#include <cstdint>

namespace hv::platform {

struct NullPacer {
  std::chrono::steady_clock::time_point next;  // the deadline of the next callback
  std::chrono::steady_clock::duration period;  // one buffer at the device's rate
  uint64_t num_gaps = 0;                       // wake-ups too late to catch up from
};

// Buffers a device holds: a thread may wake up to this many periods late and
// still fill them in time. With 10 ms buffers a callback that late stays
// within the three buffers and 10 ms that the playback render takes as on time.
inline constexpr int64_t kNullCatchUpBuffers = 3;

struct NullWake {
  uint32_t num_callbacks = 0;  // to run now, back to back
  bool gap = false;            // audio was lost and the grid starts anew
};

// A pacer whose first callback is due at `now`.
NullPacer null_pacer_start(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration period);
// What to do on waking at `now`; advances `next` past the callbacks it owes.
NullWake null_pacer_wake(NullPacer& pacer, std::chrono::steady_clock::time_point now);

}  // namespace hv::platform
