// Hostile interface arguments through the Open Door router and hostile
// replies through its clamp: a request or a refusal, never a crash; a clamped
// reply is within bounds, so clamping it again changes nothing.
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "desktop/service/calls/door_route.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kOps[] = {
      "door", "door_open", "door_close", "heartbeat", "doors", "door_skip", "door_report", "profile",
      "profile_set", "knock", "knock_withdraw", "my_knock", "knocks", "knock_accept", "knock_decline",
      "knock_skip", "knock_report", "ready", "ready_on", "ready_off", "ready_next", "ready_skip", "room_leave",
      "room_skip", "room_report", "room_events", "receipt", "receipt_accept", "receipt_decline", "receipt_split",
      "receipt_contribution", "broadcast", "broadcast_start", "broadcast_stop", "broadcast_destinations",
      "stream_links", "stream_link_add", "stream_link_revoke", "stream_chat", "stream_say", "stream_mod"};
  auto parsed = hv::json_parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  for (const char* op : kOps) {
    auto routed = hv::service::door_api_route(op, *parsed);
    if (routed && !routed->path.starts_with("/session/api/")) std::abort();
  }
  const nlohmann::json clamped = hv::service::door_reply_sanitize(*parsed);
  if (hv::service::door_reply_sanitize(clamped) != clamped) std::abort();
  return 0;
}
