/*
 * Asks the service for what is needed to join a session, checks the reply field by field, and
 * recognises join links. api_session_token posts the request and hands a 200 reply to
 * join_info_read, which also passes the relays it finds to remember_relay. Those go into one list
 * shared by the whole process and guarded by its mutex, from which other_relays later copies the
 * alternatives to a given relay.
 */
#include "desktop/service/calls/join_info.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <mutex>

#include "base/mutex.h"
#include "base/utf8.h"
#include "desktop/relay/policy/url_policy.h"
#include "desktop/service/calls/lenient_json.h"
#include "desktop/service/calls/text_checks.h"

namespace hv::service {
namespace {

constexpr size_t kMaxKnownRelays = 16;

struct KnownRelays {
  Mutex mu;
  std::deque<std::pair<std::string, std::string>> list GUARDED_BY(mu);
};
KnownRelays& known_relays() {
  static KnownRelays relays;
  return relays;
}

bool id_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

}  // namespace

std::optional<nlohmann::json> join_request_body(const ApiClient& client) {
  const std::optional<std::string>& id = client.options().installation_id;
  if (!id) return std::nullopt;
  return nlohmann::json{{"e2e", 2}, {"inst", *id}};
}

Result<JoinInfo, ApiError> api_session_token(const ApiClient& client, const std::string& device_token,
                                             std::string_view sid) {
  if (!session_id_valid(sid)) return ApiError::unexpected("sid");
  const auto body = join_request_body(client);
  nlohmann::json reply;
  auto status = api_request(client, "POST", "/session/api/sessions/" + std::string(sid) + "/token",
                            body ? &*body : nullptr, &device_token, reply);
  if (!status) return status.error();
  switch (*status) {
    case 200: return join_info_read(reply, client.service_host());
    case 401: return ApiError::signed_out();
    case 403: return ApiError::removed();
    case 410: return ApiError::ended();
    // These three statuses carry their reason in the reply's "error" text, which is cut to 40
    // characters; without one the reason is "e2e".
    case 409:
    case 426:
    case 428: {
      const std::string* e = string_member(reply, "error");
      return ApiError::unexpected(std::string(utf8_truncate_chars(e ? *e : std::string("e2e"), 40)));
    }
    default: return ApiError::answered(*status);
  }
}

// Only a refused "ws" address or a missing token fails the read; other bad fields are skipped or
// take a default. A reply that is no object is read as an empty one. Relays are remembered before
// the token is looked at, so they stay in the list even when the read then fails.
Result<JoinInfo, ApiError> join_info_read(const nlohmann::json& reply_in, std::string_view service_domain) {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  const nlohmann::json& reply = reply_in.is_object() ? reply_in : kEmpty;
  JoinInfo j;
  const std::string* ws = string_member(reply, "ws");
  j.ws = ws ? *ws : "wss://" + std::string(service_domain) + "/session/ws";
  if (auto checked = relay::url_policy_check(j.ws, "wss", "ws", service_domain); !checked) {
    return ApiError::unexpected(checked.error());
  }
  if (const std::string* q = string_member(reply, "quic"); q && relay::parse_host_port(*q, service_domain)) j.quic = *q;
  if (const std::string* r = string_member(reply, "relay"); r && relay_name_check(*r)) {
    j.relay = *r;
    remember_relay(j.relay, j.ws, service_domain);
  }
  if (const auto relays = reply.find("relays"); relays != reply.end() && relays->is_array()) {
    size_t examined = 0;
    for (const auto& entry : *relays) {
      // Counts every entry looked at, including unusable ones, so at most 10 are examined however
      // long the list is.
      if (examined++ == 10) break;
      if (!entry.is_object()) continue;
      const std::string* id = string_member(entry, "relay");
      const std::string* addr = string_member(entry, "ws");
      if (id && addr) remember_relay(*id, *addr, service_domain);
    }
  }
  j.open_door = literal_true(reply, "open_door");
  const auto allowed = reply.find("allowed");
  if (allowed != reply.end()) j.allowed = records::allowed_from_json(*allowed);
  j.stranger = literal_true(reply, "stranger");
  if (const std::string* f = string_member(reply, "files"); f && (*f == "all" || *f == "audio_midi")) j.files = *f;
  const std::string* token = string_member(reply, "token");
  if (!token) return ApiError::unexpected("token");
  j.token = *token;
  if (const auto exp = reply.find("exp"); exp != reply.end() && exp->is_number_integer()) {
    // An unsigned value above INT64_MAX does not fit the field and is left out instead of wrapping
    // to a negative one.
    if (!exp->is_number_unsigned() || exp->get<uint64_t>() <= uint64_t(INT64_MAX)) j.exp = exp->get<int64_t>();
  }
  // When "allowed" is an object, it decides both rights. Otherwise they depend on `stranger`,
  // which must therefore be read before this: a stranger gets neither, anyone else gets both.
  if (allowed != reply.end() && allowed->is_object()) {
    j.screen_allowed = literal_true(*allowed, "screen");
    j.control_allowed = literal_true(*allowed, "control");
  } else {
    j.screen_allowed = j.control_allowed = !j.stranger;
  }
  if (const auto e = reply.find("relay_epoch"); e != reply.end() && e->is_number_integer()) {
    // A negative epoch is ignored and a large one is capped: 5000000 becomes 1000000. The sign is
    // checked before the value is read as unsigned, where -1 would turn into a huge number.
    if (e->is_number_unsigned() || e->get<int64_t>() >= 0)
      j.relay_epoch = std::min<uint64_t>(e->get<uint64_t>(), 1000000);
  }
  if (j.open_door) j.ready = literal_true(reply, "ready");
  if (const std::string* e2e = string_member(reply, "e2e"); e2e && *e2e == "required") {
    j.e2e = E2eCredentials{json_token_field(reply, "e2e_ticket", 2048), json_token_field(reply, "e2e_statement", 4096),
                           true};
  }
  return j;
}

// Keeps at most one address for each relay, with the latest at the back. A relay seen again is
// erased and appended, so it counts as new, and a 17th relay pushes out the one not seen for
// longest. A bad name or address is ignored.
void remember_relay(std::string_view relay_id, std::string_view address, std::string_view service_domain) {
  if (!relay_name_check(relay_id) || !relay::url_policy_check(address, "wss", "ws", service_domain)) return;
  std::string stored(address);
  constexpr std::string_view kMedia = "/session/media";
  if (stored.ends_with(kMedia)) stored.replace(stored.size() - kMedia.size(), kMedia.size(), "/session/ws");
  auto& relays = known_relays();
  MutexLock lock(relays.mu);
  std::erase_if(relays.list, [&](const auto& p) { return p.first == relay_id; });
  relays.list.emplace_back(std::string(relay_id), std::move(stored));
  while (relays.list.size() > kMaxKnownRelays) relays.list.pop_front();
}

// Returns copies, oldest first, so the caller can use them without holding the lock.
std::vector<std::pair<std::string, std::string>> other_relays(std::string_view relay_id) {
  auto& relays = known_relays();
  MutexLock lock(relays.mu);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& p : relays.list)
    if (p.first != relay_id) out.push_back(p);
  return out;
}

void known_relays_reset_for_testing() {
  auto& relays = known_relays();
  MutexLock lock(relays.mu);
  relays.list.clear();
}

// Accepts the prefix, an id of exactly 22 characters, a slash and a key of 1 to 64 characters.
// Trailing slashes are dropped first, but a query or fragment is refused because its "?" or "#" is
// not an id character.
bool parse_join_link(std::string_view text, std::string_view service_domain) {
  const std::string prefix = "https://" + std::string(service_domain) + "/session/join/";
  if (!text.starts_with(prefix)) return false;
  std::string_view rest = text.substr(prefix.size());
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view id = rest.substr(0, slash), key = rest.substr(slash + 1);
  if (id.size() != 22 || key.empty() || key.size() > 64) return false;
  for (char c : id)
    if (!id_char(c)) return false;
  for (char c : key)
    if (!id_char(c)) return false;  // also refuses a third part's "/"
  return true;
}

}  // namespace hv::service
