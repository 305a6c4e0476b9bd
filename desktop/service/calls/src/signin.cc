/*
 * Signs a device in by pairing. api_pair_start sends the app's details and gets an address and a
 * code for the user plus a device code; the caller then passes that device code to api_pair_poll
 * until it reports something other than pending or slow down. Neither call sends a device token,
 * since the approved poll is what delivers it. Waiting between polls is left to the caller.
 */
#include "desktop/service/calls/signin.h"

#include <nlohmann/json.hpp>

#include "desktop/relay/policy/url_policy.h"
#include "desktop/service/calls/lenient_json.h"
#include "desktop/service/calls/text_checks.h"

namespace hv::service {
namespace {

// Takes ASCII letters, digits and hyphens, at most 16; "ABCD-1234" passes, a space does not. An
// empty code passes as well.
bool user_code_ok(const std::string& code) {
  if (code.size() > 16) return false;
  for (char c : code)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

}  // namespace

Result<PairStart, ApiError> api_pair_start(const ApiClient& client, std::string_view version,
                                           std::string_view platform, std::string_view device_name) {
  // Written in byte order of the keys, which is the order the service expects.
  const nlohmann::json body = {{"client", "app"},
                               {"device_name", strip_control_chars(device_name, 60)},
                               {"platform", std::string(platform)},
                               {"version", std::string(version)}};
  nlohmann::json reply;
  auto status = api_request(client, "POST", "/session/api/pair/start", &body, nullptr, reply);
  if (!status) return status.error();
  if (*status != 200) return ApiError::answered(*status);

  PairStart out;
  const std::string* url = string_member(reply, "verify_url");
  if (!url) return ApiError::unexpected("verify_url");
  // The address must satisfy the policy for the client's own service host; otherwise the pairing
  // stops here and no code is handed out.
  if (!relay::url_policy_check(*url, "https", "http", client.service_host())) {
    return ApiError::unexpected("verify_url host");
  }
  const std::string* code = string_member(reply, "user_code");
  if (!code || !user_code_ok(*code)) return ApiError::unexpected("user_code");
  const std::string* device = string_member(reply, "device_code");
  if (!device) return ApiError::unexpected("device_code");
  out.verify_url = *url;
  out.user_code = *code;
  out.device_code = *device;
  const uint64_t interval = unsigned_member(reply, "interval").value_or(2);
  // Keeps the interval between 1 and 30: 0 becomes 1, 45 becomes 30, and an absent one takes 2.
  out.interval = interval == 0 ? 1 : std::min<uint64_t>(interval, 30);
  out.expires_in = unsigned_member(reply, "expires_in").value_or(600);
  return out;
}

Result<PairPoll, ApiError> api_pair_poll(const ApiClient& client, const std::string& device_code) {
  const nlohmann::json body = {{"device_code", device_code}};
  nlohmann::json reply;
  auto status = api_request(client, "POST", "/session/api/pair/poll", &body, nullptr, reply);
  if (!status) return status.error();
  // Waiting, slowing down, denial and expiry are normal outcomes and come back as kinds; only
  // statuses not listed here are errors.
  switch (*status) {
    case 200: {
      const std::string* token = string_member(reply, "device_token");
      if (!token) return ApiError::unexpected("device_token");
      PairPoll out{PairPoll::Kind::kApproved, *token, {}, {}};
      // Asked first because operator[] on a non-const object would insert a missing key. Name and
      // handle are optional and stay empty without it.
      if (reply.contains("user")) {
        const auto& user = reply["user"];
        if (const std::string* n = string_member(user, "name")) out.name = *n;
        if (const std::string* h = string_member(user, "handle")) out.handle = *h;
      }
      return out;
    }
    case 428: return PairPoll{PairPoll::Kind::kPending};
    case 429: return PairPoll{PairPoll::Kind::kSlowDown};
    case 410: {
      const std::string* s = string_member(reply, "status");
      // Only the exact text "denied" means a refusal; a 410 with another status or none counts as
      // expired.
      return PairPoll{s && *s == "denied" ? PairPoll::Kind::kDenied : PairPoll::Kind::kExpired};
    }
    default: return ApiError::answered(*status);
  }
}

}  // namespace hv::service
