// The relay's "move" message: a relay tells a client to go to another relay
// of the service. relay_parse_move validates it before the link acts on it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hv::relay {

struct RelayMove {
  std::string relay_id;  // empty when the message's "relay" is not a valid id
  uint64_t epoch = 0;
  std::string ws_url;
  bool operator==(const RelayMove&) const = default;
};

// A valid move, or nullopt: "t" must be "move", "epoch" a non-negative 64-bit
// integer, and the WebSocket URL (and "media", when given) must pass the
// address policy for `service_domain`.
std::optional<RelayMove> relay_parse_move(const nlohmann::json& value, std::string_view service_domain);

// The WebSocket URL of a move: its "ws" text, else "media" with a trailing
// "/session/media" turned into "/session/ws"; nullopt when neither is a string.
std::optional<std::string> relay_ws_url_from_media(const std::string* ws, const nlohmann::json& move);

}  // namespace hv::relay
