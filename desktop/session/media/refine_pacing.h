// The pacing of lossless refinement tiles: a token bucket filled with a
// share of the screen's bit rate (a quarter while pictures are fresh, 60 %
// once the picture stood still for 300 ms, at most 4 Mbit/s), held back by
// recent remote input and by queued video. Kept by the encoder thread.
#pragma once

#include <cstdint>
#include <optional>

#include "base/clock.h"

namespace hv::session {

struct RefineBucket {
  double bytes = 0;
  Clock::TimePoint filled_at{};
};

struct RefinePacingInputs {
  uint32_t bitrate_bps = 0;
  Clock::TimePoint now;
  Clock::TimePoint last_encode;
  uint64_t now_us = 0;                // media_clock_us
  uint64_t last_remote_input_us = 0;  // 0 = none
  uint64_t video_backlog_bytes = 0;
  uint64_t refine_backlog_bytes = 0;
};

// Fills the bucket up to now and returns the byte budget for tiles this
// pass, or none when tiles wait (too little in the bucket, input less than
// 400 ms ago, or more than 24 KiB of video or 16 KiB of tiles queued).
std::optional<uint64_t> refine_budget(RefineBucket& bucket, const RefinePacingInputs& in);

}  // namespace hv::session
