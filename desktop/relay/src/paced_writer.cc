/*
 * Does the arithmetic of the video token bucket and turns WebSocket close codes and HTTP statuses
 * into a retry with a reason or a final end of the link.
 */
#include "desktop/relay/src/paced_writer.h"

#include <algorithm>

#include "desktop/relay/src/link_end.h"

namespace hv::relay {

// The limits meet at 327680 bytes per second: at 1000000 the depth is 50000, at 100000 it stays
// 16384.
double VideoBudget::depth() const { return std::max(rate_ * 0.05, 16384.0); }

void VideoBudget::refill(Clock::TimePoint now, uint64_t pace_bps) {
  rate_ = double(pace_bps) * 0.125;
  if (rate_ > 0) {
    // A time not later than the last refill adds nothing.
    const double seconds =
        now > last_refill_ ? std::chrono::duration<double>(now - last_refill_).count() : 0.0;
    tokens_ = std::min(tokens_ + rate_ * seconds, depth());
  }
  last_refill_ = now;
}

Clock::Duration VideoBudget::wait_for_budget() const {
  // Tokens of -50000 at a rate of 250000 give 0.2 s; a budget of zero or more still waits 1 ms.
  double seconds = rate_ > 0 ? -tokens_ / rate_ : 0.0;
  seconds = std::clamp(seconds, 0.001, 0.5);
  return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

std::string up_reason(bool welcomed, std::string reason) {
  return welcomed ? "up:" + reason : reason;
}

LinkEnd link_end_for_close(uint16_t code, bool welcomed) {
  // Zero is reported as 1005, the WebSocket code for a close without a status.
  if (code == 0) code = 1005;
  switch (code) {
    case 1000:
      return LinkEnd::end_with(EndReason::left());
    case 4000:
      return LinkEnd::retry_with("replaced");
    case 4009:
      return LinkEnd::retry_with("room_full");
    case 4010:
      return LinkEnd::end_with(EndReason::removed());
    case 4011:
      return LinkEnd::end_with(EndReason::session_ended());
    case 4012:
      return LinkEnd::retry_with("up:moved to another relay");
    default:
      return LinkEnd::retry_with(up_reason(welcomed, "closed " + std::to_string(code)));
  }
}

LinkEnd link_end_for_http_status(unsigned status) {
  switch (status) {
    case 401:
      return LinkEnd::end_with(EndReason::signed_out());
    case 403:
      return LinkEnd::end_with(EndReason::removed());
    case 409:
      return LinkEnd::retry_with("room_full");
    case 410:
      return LinkEnd::end_with(EndReason::session_ended());
    default:
      return LinkEnd::retry_with("http " + std::to_string(status));
  }
}

}  // namespace hv::relay
