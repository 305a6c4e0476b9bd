// The end-to-end documents of a session (ticket and statement, opaque texts
// here) and the registration of the device's end-to-end key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/service/calls/api_client.h"

namespace hv::service {

struct DeviceKeyReply {
  std::string status;       // at most 10 characters
  std::string code;         // letters, digits and "-", at most 9
  std::string fingerprint;  // hex digits and blanks, at most 24
  bool operator==(const DeviceKeyReply&) const = default;
};

Result<std::string, ApiError> api_e2e_ticket(const ApiClient& client, const std::string& device_token,
                                             std::string_view sid);
Result<std::string, ApiError> api_e2e_state(const ApiClient& client, const std::string& device_token,
                                            std::string_view sid);
// api_e2e_removed is one of the session calls (session_calls.h).
Result<DeviceKeyReply, ApiError> api_e2e_device_key(const ApiClient& client, const std::string& device_token,
                                                    const std::string& key, const std::string& did,
                                                    const std::string& inst);

}  // namespace hv::service
