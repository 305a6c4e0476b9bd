// The status rule shared by the service calls: any 2xx succeeds, the rest
// goes through api_check_status; and the paths of a session's calls.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "desktop/service/calls/api_client.h"

namespace hv::service {

inline Status<ApiError> status_checked(const Result<uint16_t, ApiError>& status, const nlohmann::json& reply) {
  if (!status) return status.error();
  if (auto e = api_check_status(*status, reply)) return *e;
  return {};
}

// A call with the device token whose reply `read` turns into the result on success.
template <class Read>
auto read_call(const ApiClient& client, const std::string& token, std::string_view method, const std::string& path,
               const nlohmann::json* body, Read read) -> Result<decltype(read(nlohmann::json())), ApiError> {
  nlohmann::json reply;
  auto status = api_request(client, method, path, body, &token, reply);
  if (!status) return status.error();
  if (auto e = api_check_status(*status, reply)) return *e;
  return read(reply);
}

// A POST of "{}" whose reply says nothing but its status.
inline Status<ApiError> post_empty(const ApiClient& client, const std::string& token, const std::string& path) {
  const nlohmann::json body = nlohmann::json::object();
  nlohmann::json reply;
  return status_checked(api_request(client, "POST", path, &body, &token, reply), reply);
}

// "/session/api/sessions/<sid><rest>".
inline std::string session_path(std::string_view sid, std::string_view rest) {
  return "/session/api/sessions/" + std::string(sid) + std::string(rest);
}

}  // namespace hv::service
