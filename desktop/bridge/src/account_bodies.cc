/*
 * Carries out the sign-in, sign-out, device-key and compatibility commands, with at most one
 * service call in each body. The caller supplies the client and, where needed, the device token,
 * so nothing is kept here between calls. Pairing and device-key failures go back unchanged, while
 * sign-out and the compatibility query reduce theirs to false or no value.
 */
#include "desktop/bridge/account_bodies.h"

#include <nlohmann/json.hpp>

namespace hv::bridge {

Result<service::PairStart, service::ApiError> cmd_signin_start(const service::ApiClient& client,
                                                               std::string_view device_name,
                                                               std::string_view platform) {
  return service::api_pair_start(client, shell::kVersion, platform, device_name);
}

Result<service::PairPoll, service::ApiError> cmd_signin_poll(const service::ApiClient& client,
                                                             const std::string& device_code) {
  return service::api_pair_poll(client, device_code);
}

// Empties App's sign-in slot only; the service is not told.
void cmd_signin_cancel(shell::App& app) { app.signin_state.set(std::nullopt); }

bool cmd_signout(const service::ApiClient& client, const std::string& device_token) {
  nlohmann::json reply;
  // The program signs out whatever the service says: a 401 here must not
  // run the forget hook a second time, the handler deletes the token anyway.
  auto status = service::api_request(client, "POST", "/session/api/signout", nullptr, &device_token, reply,
                                     service::OnSignedOut::kKeepToken);
  // No status counts as failure, like one outside 2xx: 204 gives true, 302 false. The reply body
  // is not read.
  return status && *status >= 200 && *status <= 299;
}

Result<service::DeviceKeyReply, service::ApiError> cmd_e2e_device(const service::ApiClient& client,
                                                                   const std::string& device_token,
                                                                   const std::string& public_key,
                                                                   const std::string& device_id,
                                                                   const std::string& install_id) {
  return service::api_e2e_device_key(client, device_token, public_key, device_id, install_id);
}

std::optional<service::CompatInfo> cmd_compat_info(const service::ApiClient& client) {
  auto r = service::api_compat(client);
  // The error is dropped, so callers see only that no information came.
  if (!r) return std::nullopt;
  return *r;
}

}  // namespace hv::bridge
