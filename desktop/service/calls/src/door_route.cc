/*
 * Turns an operation name and its arguments into the description of an HTTP request, and cleans
 * the JSON of a reply; it sends nothing itself. door_api_route looks the name up in the table
 * built by routes() and runs the entry found, which checks ids, builds the body or query and ends
 * in request(), or returns a short refusal text. Most entries are closures made by a few
 * factories, which differ in the id they take and in which argument is checked first.
 * door_reply_sanitize does not use the table; it bounds a reply's depth, sizes and member names.
 */
#include "desktop/service/calls/door_route.h"

#include <cmath>
#include <functional>
#include <map>

#include "desktop/service/calls/src/door_args.h"
#include "desktop/service/calls/src/door_profile.h"
#include "desktop/service/calls/src/door_report_bodies.h"
#include "desktop/service/calls/src/door_room_bodies.h"

namespace hv::service {
namespace {

using RouteResult = Result<DoorRequest, std::string>;
constexpr std::string_view kApi = "/session/api";

// Puts kApi in front, so the table's paths leave it out: "/door" becomes "/session/api/door". A
// body left at nullopt means that none is attached, which is not the same as an empty object.
RouteResult request(std::string method, std::string path, std::optional<nlohmann::json> body = std::nullopt) {
  return DoorRequest{std::move(method), std::string(kApi) + path, std::move(body)};
}

nlohmann::json empty() { return nlohmann::json::object(); }

// A fixed path with no arguments.
auto fixed(const char* method, const char* path, bool with_empty_body = false) {
  // The closure copies the pointers, not the text, and is kept in a static table, so method and
  // path must be string literals or otherwise outlive it.
  return [=](const nlohmann::json&) -> RouteResult {
    return with_empty_body ? request(method, path, empty()) : request(method, path);
  };
}

// "{prefix}{id}{suffix}": the door or knock id, then the body (after the id).
template <class Body>
auto by_id(const char* method, const char* prefix, const char* suffix, Body body) {
  return [=](const nlohmann::json& args) -> RouteResult {
    // The id is checked before the body is built, so when both are bad the caller gets the id's
    // error.
    auto id = door_arg_id(args);
    if (!id) return Unexpected(id.error());
    DoorBody b = body(args);
    if (!b) return Unexpected(b.error());
    return request(method, prefix + *id + suffix, std::move(*b));
  };
}
auto by_id_empty(const char* method, const char* prefix, const char* suffix) {
  return by_id(method, prefix, suffix, [](const nlohmann::json&) -> DoorBody { return empty(); });
}

// "{prefix}{sid}{suffix}". `sid_first`: the session id is checked before the
// body; otherwise the body's arguments are.
template <class Body>
auto by_sid(const char* method, const char* prefix, const char* suffix, bool sid_first, Body body) {
  return [=](const nlohmann::json& args) -> RouteResult {
    // Starts as an empty string only so that it can be assigned later; exactly one of the two
    // sid_first branches replaces it before the path is built.
    Result<std::string, std::string> sid = std::string();
    if (sid_first) {
      sid = door_arg_sid(args);
      if (!sid) return Unexpected(sid.error());
    }
    DoorBody b = body(args);
    if (!b) return Unexpected(b.error());
    if (!sid_first) {
      sid = door_arg_sid(args);
      if (!sid) return Unexpected(sid.error());
    }
    // The body is built whatever the method, since building it can refuse the arguments, but only
    // POST and PUT attach it. With no_body, "room_leave" therefore posts {} while "receipt" and
    // "broadcast_stop" send no body.
    std::optional<nlohmann::json> sent;
    if (std::string_view(method) == "POST" || std::string_view(method) == "PUT") sent = std::move(*b);
    return request(method, prefix + *sid + suffix, std::move(sent));
  };
}
DoorBody no_body(const nlohmann::json&) { return empty(); }
// Wraps a builder that returns plain JSON and cannot refuse, giving it the DoorBody result that
// by_sid tests for an error.
template <class F>
auto always(F f) {
  return [=](const nlohmann::json& args) -> DoorBody { return f(args); };
}

// A fixed path with a body built from the arguments.
auto with_body(const char* method, const char* path, DoorBody (*body)(const nlohmann::json&)) {
  return [=](const nlohmann::json& args) -> RouteResult {
    DoorBody b = body(args);
    if (!b) return Unexpected(b.error());
    return request(method, path, std::move(*b));
  };
}

using Router = std::function<RouteResult(const nlohmann::json&)>;

// Built once, on the first call, and never changed afterwards, so lookups need no lock.
// std::less<> lets find() take a string_view without making a std::string. A repeated name in the
// list would silently keep its first entry, so names must be unique.
const std::map<std::string, Router, std::less<>>& routes() {
  static const std::map<std::string, Router, std::less<>> kRoutes = {
      {"door", fixed("GET", "/door")},
      {"door_open", with_body("PUT", "/door", door_profile_validate)},
      {"door_close", fixed("DELETE", "/door")},
      {"heartbeat", fixed("POST", "/door/heartbeat", true)},
      {"doors",
       [](const nlohmann::json& args) -> RouteResult {
         // The query is appended as it stands, so door_match_query has to supply the leading "?"
         // itself.
         auto q = door_match_query(args);
         if (!q) return Unexpected(q.error());
         return request("GET", "/doors" + *q);
       }},
      {"door_skip", by_id_empty("POST", "/doors/", "/skip")},
      {"door_report", by_id("POST", "/doors/", "/report",
                            [](const nlohmann::json& a) { return door_report_body(a, false); })},
      {"profile",
       [](const nlohmann::json& args) -> RouteResult {
         // Only the boolean true asks for the choices; 1 or "true" gives the plain path. The type
         // is tested first because get<bool>() throws on other types.
         const nlohmann::json& choices = door_arg(args, "choices");
         return request("GET", choices.is_boolean() && choices.get<bool>() ? "/match/profile?choices=1"
                                                                           : "/match/profile");
       }},
      {"profile_set", with_body("PUT", "/match/profile", door_profile_changes)},
      {"knock", by_id_empty("POST", "/doors/", "/knock")},
      {"knock_withdraw",
       [](const nlohmann::json& args) -> RouteResult {
         // Written out because by_id attaches a body, and this DELETE sends none.
         auto id = door_arg_id(args);
         if (!id) return Unexpected(id.error());
         return request("DELETE", "/doors/" + *id + "/knock");
       }},
      {"my_knock", fixed("GET", "/knock")},
      {"knocks", fixed("GET", "/door/knocks")},
      {"knock_accept", by_id_empty("POST", "/door/knocks/", "/accept")},
      {"knock_decline", by_id_empty("POST", "/door/knocks/", "/decline")},
      {"knock_skip", by_id_empty("POST", "/door/knocks/", "/skip")},
      {"knock_report", by_id("POST", "/door/knocks/", "/report",
                             [](const nlohmann::json& a) { return door_report_body(a, false); })},
      {"ready", fixed("GET", "/ready")},
      {"ready_on", with_body("PUT", "/ready", door_ready_body)},
      {"ready_off", fixed("DELETE", "/ready")},
      {"ready_next", by_sid("POST", "/ready/sessions/", "/next", false, always(door_again_body))},
      {"ready_skip", by_sid("POST", "/ready/sessions/", "/skip", false, always(door_again_body))},
      {"room_leave", by_sid("POST", "/door/sessions/", "/leave", true, no_body)},
      {"room_skip", by_sid("POST", "/door/sessions/", "/skip", false, always(door_room_skip_body))},
      {"room_report", by_sid("POST", "/door/sessions/", "/report", true,
                             [](const nlohmann::json& a) { return door_report_body(a, true); })},
      {"room_events", by_sid("POST", "/door/sessions/", "/events", true, door_events_body)},
      {"receipt", by_sid("GET", "/sessions/", "/receipt", true, no_body)},
      {"receipt_accept", by_sid("POST", "/sessions/", "/receipt/accept", false, door_version_body)},
      {"receipt_decline", by_sid("POST", "/sessions/", "/receipt/decline", false, door_version_body)},
      {"receipt_split", by_sid("POST", "/sessions/", "/receipt/split", false, door_split_body)},
      {"receipt_contribution",
       by_sid("POST", "/sessions/", "/receipt/contribution", false, door_contribution_body)},
      {"broadcast", by_sid("GET", "/sessions/", "/broadcast", true, no_body)},
      {"broadcast_start", by_sid("POST", "/sessions/", "/broadcast", false, always(door_broadcast_body))},
      {"broadcast_stop", by_sid("DELETE", "/sessions/", "/broadcast", true, no_body)},
      {"broadcast_destinations", fixed("GET", "/broadcast/destinations")},
      {"stream_links", by_sid("GET", "/sessions/", "/stream/links", true, no_body)},
      {"stream_link_add", by_sid("POST", "/sessions/", "/stream/links", false, always(door_stream_link_body))},
      {"stream_link_revoke",
       [](const nlohmann::json& args) -> RouteResult {
         // The link goes into the path unencoded, so it has to pass is_stream_link_id first. It is
         // also checked before the session id: when both are bad, the answer is "bad link".
         const nlohmann::json& link = door_arg(args, "id");
         if (!link.is_string() || !is_stream_link_id(link.get_ref<const std::string&>())) {
           return Unexpected(std::string("bad link"));
         }
         auto sid = door_arg_sid(args);
         if (!sid) return Unexpected(sid.error());
         return request("DELETE", "/sessions/" + *sid + "/stream/links/" + link.get<std::string>());
       }},
      {"stream_chat",
       [](const nlohmann::json& args) -> RouteResult {
         // The query builder has no way to refuse, so a bad session id is the only error here.
         const std::string query = door_stream_chat_query(args);
         auto sid = door_arg_sid(args);
         if (!sid) return Unexpected(sid.error());
         return request("GET", "/sessions/" + *sid + "/stream/chat" + query);
       }},
      {"stream_say", by_sid("POST", "/sessions/", "/stream/chat", false, door_stream_say_body)},
      {"stream_mod", by_sid("POST", "/sessions/", "/stream/mod", true, stream_mod_body)},
  };
  return kRoutes;
}

// Values at depths 0 to 8 are kept and whatever stands at depth 9 becomes null. With nine nested
// arrays around a 1, the arrays stay and the 1 turns into null.
constexpr size_t kMaxDepth = 9;
constexpr size_t kMaxStringChars = 2000;
constexpr size_t kMaxArrayItems = 200;
constexpr size_t kMaxMembers = 64;
constexpr size_t kMaxNameLen = 40;

// Allows ASCII letters, digits, "-" and "_", at most 40 of them. An empty name passes, as the loop
// finds nothing to reject.
bool member_name_ok(const std::string& name) {
  if (name.size() > kMaxNameLen) return false;
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) {
      return false;
    }
  }
  return true;
}

// Rebuilds the value recursively; the depth limit also bounds the recursion. A value that is too
// deep or of an unsupported kind becomes null, while surplus array elements, surplus members and
// members with a refused name are left out.
nlohmann::json sanitize(const nlohmann::json& v, size_t depth) {
  if (depth >= kMaxDepth) return nullptr;
  switch (v.type()) {
    case nlohmann::json::value_t::number_float:
      // JSON has no way to write infinity or NaN.
      return std::isfinite(v.get<double>()) ? v : nlohmann::json(nullptr);
    case nlohmann::json::value_t::string:
      return strip_control_chars(v.get_ref<const std::string&>(), kMaxStringChars);
    case nlohmann::json::value_t::array: {
      nlohmann::json out = nlohmann::json::array();
      for (size_t i = 0; i < v.size() && i < kMaxArrayItems; ++i) out.push_back(sanitize(v[i], depth + 1));
      return out;
    }
    case nlohmann::json::value_t::object: {
      // Members iterate in byte order of their names.
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [name, value] : v.items()) {
        // Counts the members kept, not those seen, so refused names do not use up the 64 places.
        if (out.size() == kMaxMembers) break;
        if (member_name_ok(name)) out[name] = sanitize(value, depth + 1);
      }
      return out;
    }
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      return nullptr;
    // Null, booleans and integers have nothing to cut.
    default:
      return v;
  }
}

}  // namespace

// An unknown name is refused before the arguments are looked at.
Result<DoorRequest, std::string> door_api_route(std::string_view op, const nlohmann::json& args) {
  const auto& table = routes();
  const auto it = table.find(op);
  if (it == table.end()) return Unexpected(std::string("unknown operation"));
  return it->second(args);
}

nlohmann::json door_reply_sanitize(const nlohmann::json& reply) { return sanitize(reply, 0); }

}  // namespace hv::service
