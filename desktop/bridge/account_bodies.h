// The account commands' bodies: the device-code sign-in (start, poll,
// cancel), signing out at the service, registering this computer's
// end-to-end key and the service's compatibility record. The sign-in and
// key bodies hand the service's answer back untouched; their handlers write
// the replies and keep what must be kept in App.
// [any]: bodies run on the blocking pool and hold no lock during a call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/service/calls/api_client.h"
#include "desktop/service/calls/e2e_calls.h"
#include "desktop/service/calls/signin.h"
#include "desktop/service/calls/small_calls.h"
#include "desktop/shell/app.h"

namespace hv::bridge {

// Asks the service for a pairing for `device_name` on `platform`, as this
// program's version.
Result<service::PairStart, service::ApiError> cmd_signin_start(const service::ApiClient& client,
                                                               std::string_view device_name,
                                                               std::string_view platform);
// One poll of the pending pairing.
Result<service::PairPoll, service::ApiError> cmd_signin_poll(const service::ApiClient& client,
                                                             const std::string& device_code);
// Forgets the pending sign-in; the service is not told.
void cmd_signin_cancel(shell::App& app);
// Tells the service this device signs out: true only for a 2xx answer;
// every failure, the network's included, is false and has no text.
bool cmd_signout(const service::ApiClient& client, const std::string& device_token);
// Registers the device's public signing key under its device and installation ids.
Result<service::DeviceKeyReply, service::ApiError> cmd_e2e_device(const service::ApiClient& client,
                                                                   const std::string& device_token,
                                                                   const std::string& public_key,
                                                                   const std::string& device_id,
                                                                   const std::string& install_id);
// The compatibility record; nothing on any failure.
std::optional<service::CompatInfo> cmd_compat_info(const service::ApiClient& client);

}  // namespace hv::bridge
