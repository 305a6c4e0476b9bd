/*
 * Decides whether a failed attempt is retried and how long the loop waits first. The counters live
 * in the caller and carry over from one attempt to the next.
 */
#include "desktop/relay/src/reconnect_policy.h"

#include <limits>

#include "base/random.h"
#include "desktop/relay/relay.h"

namespace hv::relay {
namespace {

uint32_t saturating_inc(uint32_t v) { return v == std::numeric_limits<uint32_t>::max() ? v : v + 1; }

}  // namespace

std::optional<EndReason> reconnect_after_retry(ReconnectCounters& c, std::string_view reason) {
  // Tested before the general "up:" case, which this text also matches: a move reconnects with no
  // delay.
  if (reason == kMovedReason) {
    c.attempt = 0;
    return std::nullopt;
  }
  if (reason == "room_full") {
    c.room_full = saturating_inc(c.room_full);
    if (c.room_full >= kRoomFullLimit) return EndReason::with_text("Session is full");
  }
  if (reason.size() < 3) {
    c.attempt = saturating_inc(c.attempt);
  } else if (reason.starts_with("up:")) {
    // The path had been up, so the backoff restarts at its first step.
    c.attempt = 1;
  } else {
    c.attempt = saturating_inc(c.attempt);
  }
  return std::nullopt;
}

std::string strip_up_prefixes(std::string_view reason) {
  while (reason.starts_with("up:")) reason.remove_prefix(3);
  return std::string(reason);
}

std::chrono::milliseconds relay_backoff_delay(uint32_t attempt, Random& random, std::chrono::milliseconds first) {
  static constexpr uint64_t kTimesFirst[] = {0, 1, 2, 4, 8};
  const uint64_t base = kTimesFirst[attempt < 4 ? attempt : 4] * uint64_t(first.count());
  if (base == 0) return std::chrono::milliseconds(0);
  // Adds up to a quarter of the base. With first = 1000 ms, attempt 3 gives a base of 4000 and a
  // wait of 4000 to 5000 ms.
  const uint64_t jitter = random.next_u64() % (base / 4 + 1);
  return std::chrono::milliseconds(base + jitter);
}

}  // namespace hv::relay
