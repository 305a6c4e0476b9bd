// The back-to-back handover of a session: two members sharing sound ("a"
// and "b") take turns on air, and a handover crossfades from the one on air
// to the other with equal-power gains, starting at a time the room agreed
// on. The relay's "b2b" messages set it; the room sound mix asks it for
// gains and the interface for its status.
//
// Times are milliseconds of a monotonic clock (64-bit float). The state sits
// behind its own lock, which every call takes briefly; `me` and `cue` are
// atomics read without it. [any]
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "base/mutex.h"

namespace hv::audio {

enum class B2bMode : uint8_t { kNone, kPlannedOrFading, kFinished };

// A "b2b" message as read from the relay: ids as sent (unchecked), times in
// ms; a missing time is 0.
struct B2bMessage {
  bool on = false;
  std::optional<double> a, b, air, to;
  double in_ms = 0, fade_ms = 0, done_ms = 0;
};

struct B2bStatus {
  bool on = false;
  uint32_t a = 0, b = 0, air = 0, to = 0;
  uint32_t starts_in_ms = 0;
  uint32_t progress = 0;  // permille of the fade
  uint32_t fade_ms = 0;
  bool operator==(const B2bStatus&) const = default;
};

struct B2bState {
  Mutex mu;
  B2bMode mode GUARDED_BY(mu) = B2bMode::kNone;
  double fade_start GUARDED_BY(mu) = 0;
  double fade GUARDED_BY(mu) = 0;
  uint32_t a GUARDED_BY(mu) = 0, b GUARDED_BY(mu) = 0, air GUARDED_BY(mu) = 0, to GUARDED_BY(mu) = 0;
  std::atomic<uint32_t> me{0};  // this member's peer id, 0 while unknown
  std::atomic<bool> cue{false};  // local playback hears a and b at full volume
};

// Sets, moves or clears the handover. Invalid ids clear it.
void b2b_apply(B2bState& state, const B2bMessage& message, double now_ms);
// All zero and "on" false without a handover.
B2bStatus b2b_status(B2bState& state, double now_ms);
// The gain of `peer` in the program mix: 1 for peers outside the handover.
float b2b_crossfade(B2bState& state, uint32_t peer, double now_ms);
// The gain of `peer` in local playback: 1 for a and b while cueing.
float b2b_playback_gain(B2bState& state, uint32_t peer, double now_ms);
// Whether a handover exists (planned, fading or finished) with `peer` as a or b.
bool b2b_involves(B2bState& state, uint32_t peer);

// The three above for one peer at one instant, under one lock.
struct B2bGains {
  float playback = 1.0f;
  float program = 1.0f;
  bool involved = false;
};
B2bGains b2b_gains(B2bState& state, uint32_t peer, double now_ms);

}  // namespace hv::audio
