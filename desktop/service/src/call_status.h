// The status rule of the calls that return nothing: any 2xx succeeds, the
// rest goes through api_check_status.
#pragma once

#include <nlohmann/json.hpp>

#include "desktop/service/api_client.h"

namespace hv::service {

inline Status<ApiError> status_checked(const Result<uint16_t, ApiError>& status, const nlohmann::json& reply) {
  if (!status) return status.error();
  if (auto e = api_check_status(*status, reply)) return *e;
  return {};
}

}  // namespace hv::service
