/*
 * Keeps the state of a back-to-back between two peers and turns it into gains. A message sets it
 * under the lock to none, one peer on air, or a planned handover. No timer ends a fade: the first
 * gain or status query past its end settles it, so messages and queries must pass times of one
 * millisecond clock.
 */
#include "desktop/audio/b2b.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace hv::audio {

namespace {

constexpr double kMaxPeer = 2147483647;

// A peer id as sent: a whole number from 1 to 2^31 - 1.
std::optional<uint32_t> peer_id(const std::optional<double>& v) {
  // Not-a-number fails the range test inside the negation, so the cast only sees whole numbers in
  // range.
  if (!v || !(*v >= 1 && *v <= kMaxPeer) || std::floor(*v) != *v) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

// Infinity also becomes 0, not the upper limit.
double clamp_ms(double v, double hi) { return std::isfinite(v) ? std::clamp(v, 0.0, hi) : 0.0; }

// Completes a fade whose time has passed.
void settle(B2bState& s, double now) REQUIRES(s.mu) {
  if (s.mode == B2bMode::kPlannedOrFading && now >= s.fade_start + s.fade) {
    s.air = s.to;
    s.mode = B2bMode::kFinished;
  }
}

double progress(const B2bState& s, double now) REQUIRES(s.mu) {
  if (now <= s.fade_start) return 0;
  // Guards the division below against a fade of no length.
  if (s.fade == 0) return 1;
  return std::min((now - s.fade_start) / s.fade, 1.0);
}

bool involves(const B2bState& s, uint32_t peer) REQUIRES(s.mu) {
  return s.mode != B2bMode::kNone && (peer == s.a || peer == s.b);
}

float crossfade(B2bState& s, uint32_t peer, double now) REQUIRES(s.mu) {
  if (s.mode == B2bMode::kNone) return 1.0f;
  settle(s, now);
  if (peer != s.a && peer != s.b) return 1.0f;
  if (s.mode == B2bMode::kFinished) return peer == s.air ? 1.0f : 0.0f;
  // Sine and cosine keep the summed power constant: halfway both gains are about 0.71.
  const double theta = progress(s, now) * std::numbers::pi / 2;
  return static_cast<float>(peer == s.to ? std::sin(theta) : std::cos(theta));
}

}  // namespace

void b2b_apply(B2bState& s, const B2bMessage& m, double now) {
  MutexLock lock(s.mu);
  const auto a = peer_id(m.a), b = peer_id(m.b), air = peer_id(m.air);
  // The peer on air must be one of two different valid peers; any other message ends the
  // back-to-back, and every gain returns to 1.
  if (!m.on || !a || !b || !air || *a == *b || (*air != *a && *air != *b)) {
    s.mode = B2bMode::kNone;
    return;
  }
  s.a = *a;
  s.b = *b;
  s.air = *air;
  const auto to = peer_id(m.to);
  if (!to || *to == *air || (*to != *a && *to != *b)) {
    s.mode = B2bMode::kFinished;  // no handover planned: air stays on air
    return;
  }
  const double in = clamp_ms(m.in_ms, 20000);
  const double fade = clamp_ms(m.fade_ms, 120000);
  // Capped at the fade's length, so the fade never ends before now + in.
  const double done = std::min(clamp_ms(m.done_ms, 120000), fade);
  s.mode = B2bMode::kPlannedOrFading;
  // Joining midway puts the start in the past: with in 0, fade 8000 and done 2000 it lies 2000 ms
  // back, and progress is already 0.25, shown as 250.
  s.fade_start = now + in - done;
  s.fade = fade;
  s.to = *to;
}

B2bStatus b2b_status(B2bState& s, double now) {
  MutexLock lock(s.mu);
  if (s.mode == B2bMode::kNone) return {};
  settle(s, now);
  B2bStatus st{.on = true, .a = s.a, .b = s.b, .air = s.air};
  if (s.mode == B2bMode::kPlannedOrFading) {
    st.to = s.to;
    st.fade_ms = static_cast<uint32_t>(s.fade);
    if (now < s.fade_start) {
      st.starts_in_ms = static_cast<uint32_t>(s.fade_start - now);
    } else if (s.fade != 0) {
      st.progress = static_cast<uint32_t>(progress(s, now) * 1000);
    }
  }
  return st;
}

float b2b_crossfade(B2bState& s, uint32_t peer, double now) {
  MutexLock lock(s.mu);
  return crossfade(s, peer, now);
}

float b2b_playback_gain(B2bState& s, uint32_t peer, double now) {
  // Takes no lock here, since b2b_gains locks the mutex itself.
  return b2b_gains(s, peer, now).playback;
}

bool b2b_involves(B2bState& s, uint32_t peer) {
  MutexLock lock(s.mu);
  return involves(s, peer);
}

B2bGains b2b_gains(B2bState& s, uint32_t peer, double now) {
  // One lock covers both answers, so the gain and the involvement come from the same state.
  MutexLock lock(s.mu);
  const float program = crossfade(s, peer, now);
  const bool involved = involves(s, peer);
  const bool cue = involved && s.cue.load(std::memory_order_relaxed);
  // Cueing lifts only the local playback to full level; the program gain still follows the fade.
  return {.playback = cue ? 1.0f : program, .program = program, .involved = involved};
}

}  // namespace hv::audio
