// The reconnect loop's bookkeeping between attempts: the attempt number that
// picks the backoff step and the count of "room_full" retries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/relay/src/link_events.h"

namespace hv::relay {

inline constexpr std::string_view kMovedReason = "up:moved to another relay";
inline constexpr uint32_t kRoomFullLimit = 21;

struct ReconnectCounters {
  uint32_t attempt = 0;
  uint32_t room_full = 0;
};

// Applies one retry: nullopt to reconnect (with `counters.attempt` updated),
// or the link's end ("Session is full" at the 21st "room_full").
std::optional<EndReason> reconnect_after_retry(ReconnectCounters& counters, std::string_view reason);

// The reason without any of its leading "up:" prefixes.
std::string strip_up_prefixes(std::string_view reason);

}  // namespace hv::relay
