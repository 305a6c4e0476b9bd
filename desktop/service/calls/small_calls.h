// Calls beside the JSON API: the compatibility record, a member's avatar and
// the diagnostics upload.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "desktop/service/calls/api_client.h"

namespace hv::service {

struct CompatInfo {
  std::string app_min;
  std::string plugin_min;
  std::string notes;
  bool operator==(const CompatInfo&) const = default;
};

struct Avatar {
  std::string kind;  // "image/png", "image/jpeg", "image/webp" or "image/gif"
  Bytes bytes;
};

Result<CompatInfo, ApiError> api_compat(const ApiClient& client);
Result<Avatar, ApiError> avatar_fetch(const ApiClient& client, std::string_view avatar_address);
// The diagnostics upload's bound on its whole call, as shipped.
inline constexpr std::chrono::milliseconds kDiagUploadLimit{2000};
// Posts the report text as it stands, within `limit`; any status is returned.
Result<uint16_t, ApiError> api_diag_upload(const ApiClient& client, const std::string& device_token,
                                           const std::string& report,
                                           std::chrono::milliseconds limit = kDiagUploadLimit);

}  // namespace hv::service
