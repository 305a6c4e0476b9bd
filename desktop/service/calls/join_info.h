// The session token call and the join data behind every relay connection,
// the process-wide list of known relays, and the join-link check.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "desktop/records/session_records.h"
#include "desktop/service/calls/api_client.h"

namespace hv::service {

// The end-to-end part of a session-token reply.
struct E2eCredentials {
  std::optional<std::string> ticket;     // at most 2,048 characters
  std::optional<std::string> statement;  // at most 4,096 characters
  bool required = true;
  bool operator==(const E2eCredentials&) const = default;
};

struct JoinInfo {
  std::string token;  // a secret: never logged
  std::string ws;
  std::string relay;
  std::string files;
  std::optional<std::string> quic;
  std::optional<E2eCredentials> e2e;
  int64_t exp = 0;
  uint64_t relay_epoch = 0;
  bool screen_allowed = false;
  bool control_allowed = false;
  bool open_door = false;
  bool stranger = false;
  bool ready = false;
  std::optional<records::SessionAllowed> allowed;
  bool operator==(const JoinInfo&) const = default;
};

// {"e2e":2,"inst":id} of the client's installation id, or none without one.
std::optional<nlohmann::json> join_request_body(const ApiClient& client);

Result<JoinInfo, ApiError> api_session_token(const ApiClient& client, const std::string& device_token,
                                             std::string_view sid);
// The join data of a token reply; relay addresses must be of `service_domain`.
Result<JoinInfo, ApiError> join_info_read(const nlohmann::json& reply, std::string_view service_domain);

// Keeps a relay's address when it passes the address policy for `service_domain`.
void remember_relay(std::string_view relay_id, std::string_view address, std::string_view service_domain);
std::vector<std::pair<std::string, std::string>> other_relays(std::string_view relay_id);
// Empties the list (tests only).
void known_relays_reset_for_testing();

// Whether `text` is a join link of the service: "https://", `service_domain`,
// "/session/join/", a session id and a key.
bool parse_join_link(std::string_view text, std::string_view service_domain);

}  // namespace hv::service
