// Device-code sign-in: one request per call; the caller decides when to poll.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "desktop/service/calls/api_client.h"

namespace hv::service {

struct PairStart {
  std::string verify_url;
  std::string user_code;
  std::string device_code;  // a secret: never logged
  uint64_t interval = 2;    // seconds, 1..30
  uint64_t expires_in = 600;
  bool operator==(const PairStart&) const = default;
};

struct PairPoll {
  enum class Kind { kApproved, kPending, kSlowDown, kExpired, kDenied };
  Kind kind;
  std::string device_token;  // kApproved; a secret
  std::string name;
  std::string handle;
  bool operator==(const PairPoll&) const = default;
};

Result<PairStart, ApiError> api_pair_start(const ApiClient& client, std::string_view version,
                                           std::string_view platform, std::string_view device_name);
Result<PairPoll, ApiError> api_pair_poll(const ApiClient& client, const std::string& device_code);

}  // namespace hv::service
