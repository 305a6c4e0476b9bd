/*
 * Fetches a session's ticket and statement, and sends a device key to the service. Each call goes
 * through api_request, passes its error on, turns an unwanted HTTP status into an ApiError and
 * only then reads the reply. The two session calls refuse a bad session id before any request is
 * made and share ticket_status; the device key call judges statuses by its own rules.
 */
#include "desktop/service/calls/e2e_calls.h"

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "desktop/service/calls/join_info.h"
#include "desktop/service/calls/text_checks.h"

namespace hv::service {
namespace {

// Keeps the characters `keep` accepts, at most `max` of them.
template <class Keep>
std::string filtered(const nlohmann::json& reply, const char* key, size_t max, Keep keep) {
  // The limit counts kept characters, so dropped ones cost nothing: "AB CD-12" read as a code
  // gives "ABCD-12". A missing key, a value that is no string or a reply that is no object gives
  // an empty string.
  if (!reply.is_object()) return {};
  const auto it = reply.find(key);
  if (it == reply.end() || !it->is_string()) return {};
  std::string out;
  for (char c : it->get_ref<const std::string&>()) {
    if (out.size() >= max) break;
    if (keep(c)) out += c;
  }
  return out;
}

// Every path returns a value, and the callers rely on that when they dereference the result
// unchecked.
std::optional<ApiError> ticket_status(uint16_t status) {
  if (status == 401) return ApiError::signed_out();
  if (status == 403) return ApiError::removed();
  return ApiError::answered(status);
}

}  // namespace

Result<std::string, ApiError> api_e2e_ticket(const ApiClient& client, const std::string& device_token,
                                             std::string_view sid) {
  if (!session_id_valid(sid)) return ApiError::unexpected("sid");
  // Empty when the client has no installation id; the request then gets a null body pointer.
  const auto body = join_request_body(client);
  nlohmann::json reply;
  auto status = api_request(client, "POST", "/session/api/sessions/" + std::string(sid) + "/e2e/ticket",
                            body ? &*body : nullptr, &device_token, reply);
  if (!status) return status.error();
  if (*status != 200) return *ticket_status(*status);
  auto ticket = json_token_field(reply, "ticket", 2048);
  if (!ticket) return ApiError::unexpected("ticket");
  return *ticket;
}

Result<std::string, ApiError> api_e2e_state(const ApiClient& client, const std::string& device_token,
                                            std::string_view sid) {
  if (!session_id_valid(sid)) return ApiError::unexpected("sid");
  nlohmann::json reply;
  auto status = api_request(client, "GET", "/session/api/sessions/" + std::string(sid) + "/e2e/state", nullptr,
                            &device_token, reply);
  if (!status) return status.error();
  if (*status != 200) return *ticket_status(*status);
  auto statement = json_token_field(reply, "statement", 4096);
  if (!statement) return ApiError::unexpected("statement");
  return *statement;
}

Result<DeviceKeyReply, ApiError> api_e2e_device_key(const ApiClient& client, const std::string& device_token,
                                                    const std::string& key, const std::string& did,
                                                    const std::string& inst) {
  const nlohmann::json body = {{"key", key}, {"did", did}, {"inst", inst}};
  nlohmann::json reply;
  auto status = api_request(client, "POST", "/session/api/e2e/device-key", &body, &device_token, reply);
  if (!status) return status.error();
  if (*status == 401) return ApiError::signed_out();
  // Both 200 and 201 are successes. Unlike in the session calls, a 403 is reported as answered,
  // not as removed.
  if (*status != 200 && *status != 201) return ApiError::answered(*status);
  DeviceKeyReply out;
  // Nothing below fails the call: a missing or mistyped field only leaves its part of the result
  // unfilled.
  if (reply.is_object())
    if (const auto s = reply.find("status"); s != reply.end() && s->is_string())
      out.status = std::string(utf8_truncate_chars(s->get_ref<const std::string&>(), 10));
  out.code = filtered(reply, "code", 9, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  out.fingerprint = filtered(reply, "fingerprint", 24, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == ' ';
  });
  return out;
}

}  // namespace hv::service
