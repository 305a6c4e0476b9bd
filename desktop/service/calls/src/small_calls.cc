/*
 * Holds three independent calls: the compatibility notice, avatar images and the upload of a
 * diagnostic report. The two downloads use api_get_raw with a size limit and then check the bytes
 * themselves, while the upload drives http_perform directly to set its own headers and time limit.
 */
#include "desktop/service/calls/small_calls.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "desktop/service/calls/http_transfer.h"
#include "desktop/service/calls/raw_download.h"
#include "desktop/service/calls/text_checks.h"

namespace hv::service {
namespace {

// A missing key, a value that is not a string and a text failing the version check all give an
// empty string, so one bad field does not spoil the rest.
std::string version_or_empty(const nlohmann::json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string() || !version_text_check(it->get_ref<const std::string&>())) return {};
  return it->get<std::string>();
}

// The length is compared first, so memcmp stays inside the buffer.
bool starts(const Bytes& b, const char* prefix, size_t at = 0) {
  const size_t n = std::strlen(prefix);
  return b.size() >= at + n && std::memcmp(b.data() + at, prefix, n) == 0;
}

}  // namespace

Result<CompatInfo, ApiError> api_compat(const ApiClient& client) {
  auto raw = api_get_raw(client, "/session/api/compat", 16384);
  if (!raw) return raw.error();
  auto parsed = json_parse(as_chars(*raw));
  if (!parsed || !parsed->is_object()) return ApiError::unexpected("compat");
  CompatInfo info;
  if (const auto n = parsed->find("notes"); n != parsed->end() && n->is_string())
    info.notes = strip_control_chars(n->get_ref<const std::string&>(), 300);
  info.app_min = version_or_empty(*parsed, "app_min");
  info.plugin_min = version_or_empty(*parsed, "plugin_min");
  return info;
}

Result<Avatar, ApiError> avatar_fetch(const ApiClient& client, std::string_view avatar_address) {
  // Only the path is taken from the address, and the request goes to the client's own base.
  const auto path = media_url_path(avatar_address, client.service_host());
  if (!path) return ApiError::unexpected("avatar url");
  auto raw = api_get_raw(client, *path, 1048576);
  if (!raw) return raw.error();
  const Bytes& b = *raw;
  std::string kind;
  // The type comes from the leading bytes alone, not from the address or a header.
  if (b.size() >= 4 && b[0] == 0x89 && b[1] == 0x50 && b[2] == 0x4E && b[3] == 0x47) {
    kind = "image/png";
  } else if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) {
    kind = "image/jpeg";
  } else if (b.size() >= 13 && starts(b, "RIFF") && starts(b, "WEBP", 8)) {
    // WebP keeps a four-byte size between its marks: "RIFF" at 0 to 3, "WEBP" at 8 to 11. Hence
    // the offset of 8.
    kind = "image/webp";
  } else if (starts(b, "GIF8")) {
    kind = "image/gif";
  } else {
    return ApiError::unexpected("not an image");
  }
  // b refers to the bytes moved here, so it must not be read after this.
  return Avatar{std::move(kind), std::move(*raw)};
}

// Any HTTP status is a success, even 500; the caller has to judge it. Only a transfer without a
// status is an error.
Result<uint16_t, ApiError> api_diag_upload(const ApiClient& client, const std::string& device_token,
                                           const std::string& report, std::chrono::milliseconds limit) {
  HttpRequest req;
  req.method = "POST";
  req.url = client.base() + "/session/api/diag";
  req.headers = {"Content-Type: application/json", "Cache-Control: no-store", "Authorization: Bearer " + device_token};
  req.body = report;
  req.call_limit = limit;
  HttpSink sink;
  // The reply body is accepted and dropped, as only the status matters.
  sink.on_body = [](ByteSpan) { return true; };
  const HttpResult r = http_perform(client, Agent::kApi, req, sink);
  if (r.status == 0) return ApiError::network(r.error);
  return r.status;
}

}  // namespace hv::service
