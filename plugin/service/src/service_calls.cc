/*
 * Turns each service operation into one HTTPS request and the reply into a result struct. The
 * pairing, list and token calls build a path and body, send them through call, return at once on a
 * transport error, and otherwise pass status and body to their FromReply reader. Those readers use
 * no network, so replies obtained another way can go through them too. Sign-out has no reader and
 * judges by the status alone.
 */
#include "plugin/service/src/service_calls.h"

#include <algorithm>

#include "base/json.h"
#include "base/utf8.h"
#include "plugin/service/relay_check.h"
#include "plugin/service/session_link.h"
#include "plugin/service/src/reply_json.h"

namespace hv::plugin {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr std::chrono::seconds kConnectTimeout = 6s;
constexpr std::chrono::seconds kTransferTimeout = 8s;
constexpr size_t kMaxSessions = 50;

// Gives every request the same two limits, which follow one another: up to 6 s to connect plus 8 s
// to transfer, 14 s in all.
HttpResult call(std::string_view base, std::string_view method, std::string_view path, std::string_view body,
                std::string_view token, const ServiceNet& net) {
  return httpRequest(base, method, path, body, token, kConnectTimeout, kTransferTimeout, net);
}

std::string answered(std::string_view host, int32_t status) {
  return std::string(host) + " answered " + std::to_string(status);
}

}  // namespace

std::string defaultServiceBase(std::string_view serviceHost) { return "https://" + std::string(serviceHost); }

std::string pinServiceBase(std::string_view candidate, std::string_view serviceHost) {
  const std::string builtIn = defaultServiceBase(serviceHost);
  // Compared byte for byte, so a trailing slash or a different case already selects the built-in
  // base.
  return candidate == builtIn ? std::string(candidate) : builtIn;
}

PairStartResult pairStart(std::string_view base, std::string_view client, std::string_view version,
                          std::string_view platform, std::string_view deviceName, const ServiceNet& net) {
  const json body{{"client", client}, {"device_name", utf8_truncate_chars(deviceName, 60)},
                  {"platform", platform}, {"version", version}};
  // The empty token leaves out the Authorization header; the device has no token until the pairing
  // is approved.
  const HttpResult r = call(base, "POST", "/session/api/pair/start", json_compact(body), "", net);
  if (!r.error.empty()) return PairStartResult{.error = r.error};
  return pairStartFromReply(r.status, r.body, base, net.serviceHost);
}

PairStartResult pairStartFromReply(int32_t status, std::string_view body, std::string_view base,
                                   std::string_view serviceHost) {
  PairStartResult out;
  // Answered before the body is parsed, so a 429 gets this text whatever it carries.
  if (status == 429) {
    out.error = "Too many attempts. Try again in a minute.";
    return out;
  }
  const json doc = parseJsonLenient(body);
  out.deviceCode = jsonString(doc, "device_code");
  out.userCode = jsonString(doc, "user_code", 16);
  out.verifyUrl = jsonString(doc, "verify_url");
  // Clamped as 64-bit values before narrowing, so a huge number cannot wrap. An interval of 0
  // becomes 1, 100 becomes 30, and a missing one is 2.
  out.interval = int32_t(std::clamp<int64_t>(jsonInt(doc, "interval", 2), 1, 30));
  out.expiresIn = int32_t(std::clamp<int64_t>(jsonInt(doc, "expires_in", 600), 30, 3600));
  out.ok = status == 200 && !out.deviceCode.empty() && !out.userCode.empty() &&
           out.verifyUrl.starts_with(std::string(base) + "/");
  if (!out.ok) out.error = std::string(serviceHost) + " could not start the sign-in (" + std::to_string(status) + ")";
  return out;
}

PairPollResult pairPoll(std::string_view base, std::string_view deviceCode, const ServiceNet& net) {
  const HttpResult r =
      call(base, "POST", "/session/api/pair/poll", json_compact(json{{"device_code", deviceCode}}), "", net);
  if (!r.error.empty()) return PairPollResult{.state = PairPollState::failed, .error = r.error};
  return pairPollFromReply(r.status, r.body, net.serviceHost);
}

PairPollResult pairPollFromReply(int32_t status, std::string_view body, std::string_view serviceHost) {
  PairPollResult out;
  const json doc = parseJsonLenient(body);
  // The status picks the state; the body matters only for 410, where it tells denied from expired,
  // and for 200.
  switch (status) {
    case 428:
      out.state = PairPollState::pending;
      return out;
    case 429:
      out.state = PairPollState::slowDown;
      return out;
    case 410:
      out.state = jsonString(doc, "status") == "denied" ? PairPollState::denied : PairPollState::expired;
      return out;
    case 200:
      out.deviceToken = jsonString(doc, "device_token");
      out.user = userFromJson(doc, "user");
      // A 200 without a usable token falls through to the failed state below, with `user` possibly
      // filled in.
      if (!out.deviceToken.empty()) {
        out.state = PairPollState::approved;
        return out;
      }
      break;
    default:
      break;
  }
  out.state = PairPollState::failed;
  out.error = "Unexpected answer from " + std::string(serviceHost) + " (" + std::to_string(status) + ")";
  return out;
}

SessionList fetchSessions(std::string_view base, std::string_view deviceToken, const ServiceNet& net) {
  const HttpResult r = call(base, "GET", "/session/api/sessions", "", deviceToken, net);
  if (!r.error.empty()) {
    SessionList out;
    out.error = r.error;
    return out;
  }
  return sessionsFromReply(r.status, r.body, net.serviceHost);
}

SessionList sessionsFromReply(int32_t status, std::string_view body, std::string_view serviceHost) {
  SessionList out;
  // Flagged apart from other errors so that a caller can tell a refused token from a service that
  // merely failed.
  if (status == 401) {
    out.signedOut = true;
    out.error = "Signed out";
    return out;
  }
  if (status != 200) {
    out.error = answered(serviceHost, status);
    return out;
  }
  const json doc = parseJsonLenient(body);
  out.user = userFromJson(doc, "user");
  // A reply with no "sessions" array still counts as a success with an empty list.
  if (const auto it = doc.find("sessions"); it != doc.end() && it->is_array()) {
    for (const json& e : *it) {
      // Counts the entries kept, not those read: if 10 of the first 60 are skipped, all 60 are
      // looked at.
      if (out.sessions.size() == kMaxSessions) break;
      if (!e.is_object() || jsonBool(e, "ended")) continue;
      SessionEntry entry;
      entry.sid = jsonString(e, "sid");
      // Drops the single entry, not the list. requestSessionToken refuses such an id as well, so
      // it could not be joined.
      if (!isValidSessionId(entry.sid)) continue;
      entry.title = jsonString(e, "title", 120);
      // An absent or empty role leaves the struct's default in place.
      if (std::string role = jsonString(e, "role"); !role.empty()) entry.role = std::move(role);
      const UserInfo owner = userFromJson(e, "owner");
      entry.ownerName = owner.name;
      entry.ownerHandle = owner.handle;
      const int64_t members = jsonInt(e, "members", 0);
      // Limited before narrowing to 32 bits: -3 gives 0 and 5000 gives 999.
      entry.members = members < 1 ? 0 : int32_t(std::min<int64_t>(members, 999));
      entry.live = jsonBool(e, "live");
      out.sessions.push_back(std::move(entry));
    }
  }
  out.ok = true;
  return out;
}

JoinResult requestSessionToken(std::string_view base, std::string_view deviceToken, std::string_view sid,
                               const ServiceNet& net) {
  JoinResult out;
  // Checked before anything is sent, because the id becomes part of the request path.
  if (!isValidSessionId(sid)) {
    out.error = "Unknown session";
    return out;
  }
  const HttpResult r = call(base, "POST", "/session/api/sessions/" + std::string(sid) + "/token",
                            json_compact(json{{"e2e", 2}}), deviceToken, net);
  if (!r.error.empty()) {
    // Can be non-zero beside an error, when the header was read but the rest of the answer failed.
    out.status = r.status;
    out.error = r.error;
    return out;
  }
  return joinFromReply(r.status, r.body, sid, net.serviceHost);
}

JoinResult joinFromReply(int32_t status, std::string_view body, std::string_view sid, std::string_view serviceHost) {
  JoinResult out;
  out.status = status;
  if (status != 200) {
    static constexpr std::pair<int32_t, const char*> kRefusals[] = {
        {401, "Signed out"},
        {403, "You are no longer a member of this session"},
        {410, "This session has ended"},
        {426, "This session is end-to-end encrypted. Update the Halvern Session app and plugin to join"},
        {428, "This session is end-to-end encrypted. Set up this computer in the Halvern Session app first"},
    };
    // The general text stands unless the table has the status: 500 keeps "answered 500", while 410
    // becomes "This session has ended".
    out.error = answered(serviceHost, status);
    for (const auto& [code, text] : kRefusals) {
      if (code == status) out.error = text;
    }
    return out;
  }
  json doc = parseJsonLenient(body);
  std::string token = jsonString(doc, "token");
  const int64_t exp = jsonInt(doc, "exp", 0);
  std::string relay = jsonString(doc, "ws");
  // The default relay goes through the same check as one named in the reply.
  if (relay.empty()) relay = defaultRelayUrl(serviceHost);
  if (!checkRelayUrl(relay, serviceHost).ok) {
    out.error = std::string(serviceHost) + " sent an unknown relay address";
    return out;
  }
  // The token is tested by building a session link from it and parsing that back, which yields the
  // session id and expiry it carries. A token for another session than the one asked for is
  // refused, even if it parses.
  const ParsedSessionLink parsed = parseSessionLink(makeSessionLink(token, relay, serviceHost), serviceHost);
  if (!parsed.ok || parsed.sid != sid) {
    out.error = std::string(serviceHost) + " sent an unusable session token";
    return out;
  }
  out.ok = true;
  out.token = std::move(token);
  // The reply's own expiry wins; when it is missing or 0, the one parsed from the link is used.
  out.exp = exp != 0 ? exp : parsed.exp;
  out.relay = std::move(relay);
  return out;
}

bool serviceSignOut(std::string_view base, std::string_view deviceToken, const ServiceNet& net) {
  const HttpResult r = call(base, "POST", "/session/api/signout", "{}", deviceToken, net);
  // The error is tested as well as the status, since an exchange that broke off after the header
  // can still carry a 2xx. So 204 and 401 give true, 500 and a cut-off 200 give false.
  return r.error.empty() && (r.status == 401 || (r.status >= 200 && r.status <= 299));
}

}  // namespace hv::plugin
