// The video token bucket of a writer: refilled from the pacing rate before
// each message, at most 50 ms of the rate or 16 KiB deep, spent by video
// messages and allowed below zero. Pure arithmetic on times the caller reads.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/clock.h"

namespace hv::relay {

class VideoBudget {
 public:
  explicit VideoBudget(Clock::TimePoint start) : last_refill_(start) {}

  // Tops the budget up for the time since the last refill at `pace_bps`.
  void refill(Clock::TimePoint now, uint64_t pace_bps);
  // True when video may be sent: unpaced, or a positive budget.
  bool video_allowed() const { return rate_ <= 0 || tokens_ > 0; }
  // Takes a video message's length off the budget while pacing is on.
  void spend(uint64_t len) {
    if (rate_ > 0) tokens_ -= double(len);
  }
  // How long until the budget is positive again, clamped to 1..500 ms.
  Clock::Duration wait_for_budget() const;

  double tokens() const { return tokens_; }
  double depth() const;

 private:
  double tokens_ = 0;
  double rate_ = 0;  // bytes per second at the last refill
  Clock::TimePoint last_refill_;
};

}  // namespace hv::relay
