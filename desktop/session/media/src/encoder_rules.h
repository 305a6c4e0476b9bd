// The screen encoder thread's decisions as plain functions of their inputs:
// the dark-picture test, the wait between passes, the QP ceilings of the
// quality presets, frame pacing with the quick path after remote input, the
// encoded size with the viewers' width limit and crop, the encoder's bit
// rate with parity and still-picture boost, the software encoder's speed
// and the send scale. Nothing here locks, blocks or reads a clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/bytes.h"
#include "base/clock.h"
#include "desktop/session/media/parity_budget.h"
#include "desktop/session/media/screen_picture_send.h"

namespace hv::session {

// True when at least one pixel was sampled (every 16th across and down from
// (0, 0), within the buffer) and at most 1 % of the samples have a blue,
// green or red byte above 8. A frame of width or height 0 is not dark.
bool frame_is_dark(ByteSpan pixels, uint64_t width, uint64_t height, uint64_t stride);

// How long the encoder waits for a new frame: 4 ms while the held frame
// waits to be encoded, 200 ms when idle without refinement, else 15 ms.
std::chrono::milliseconds encoder_wait_timeout(bool fresh, bool idle, bool refine_was_on);

// The largest quantiser for a preset (0 saver .. 4 smooth); with refinement
// on, `refine_qp` replaces the preset's value when given.
int32_t qp_ceiling(uint8_t preset, bool refine_on, std::optional<int32_t> refine_qp = std::nullopt);

// The pacing frame rate: the smaller of the planned rate and the encoder's
// speed cap, the planned rate when either is not a number.
float pacing_rate(float planned_fps, float fps_cap);

// Whether the held frame is due now. `since_last_encode` is the time since
// the last encode started; remote input at most 150 ms before the capture
// allows a picture every 16 ms, otherwise one per 1 / max(rate, 1) s.
bool picture_due(bool key_wanted, Clock::Duration since_last_encode, float rate, uint64_t last_remote_input_us,
                 uint64_t capture_us);

// The encoded size and the source rectangle of the captured frame W x H.
struct PlannedSize {
  uint64_t width = 0;
  uint64_t height = 0;
  std::optional<CropRect> crop;  // the source when not the whole frame
  bool operator==(const PlannedSize&) const = default;
};
// `width_limit` 0 means none; `divisor` 0 counts as 1. The crop is used when
// it is at least 64 x 64, inside the frame, smaller than the frame in one
// direction and no recording tap is installed.
PlannedSize planned_size(uint64_t width, uint64_t height, uint64_t width_limit, uint64_t divisor,
                         const std::optional<CropRect>& crop, bool recorder_tap);

// What the parity bookkeeping tells the encoder's rate.
struct ParityFigures {
  double parity_ratio = 0;
  double loss = 0;
  uint64_t fec_pictures = 0;
};
// The encoder's bit rate: with parity on, `bitrate` / (1 + r), r the measured
// parity ratio once a picture was protected, else planned from the loss; a
// still-picture refresh (boost) gets 4 times that, at most 40 Mbit/s.
uint32_t encoder_bitrate(uint32_t bitrate, bool fec_on, const ParityFigures& parity, bool boost);

// W / encoded width, halves away from zero, at least 1.
uint64_t send_scale(uint64_t captured_width, uint64_t encoded_width);

// The software encoder's measured speed.
struct SoftwareSpeed {
  double ema_ms = 0;
  uint64_t count = 0;
  float fps_cap = std::numeric_limits<float>::max();
};
// Notes one software encode of `ms`; true when an upgrade to a hardware
// encoder is due (from the 60th picture, slower than 68.75 ms on average).
bool software_speed_note(SoftwareSpeed& speed, double ms);

}  // namespace hv::session
