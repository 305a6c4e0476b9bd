/*
 * Plays one scripted meeting over the routes of the service double. door_script_parse checks and
 * completes the script, and DoorRoutes installs handlers that share one State, whose mutex guards
 * the meeting's progress. Opening a door makes the knock due, the next call that looks for knocks
 * starts its wait, and accepting it removes the door and makes the session exist. The handlers
 * hold the State by shared pointer, so it outlives the DoorRoutes object.
 */
#include "testing/service/door_routes.h"

#include <chrono>
#include <ctime>
#include <optional>

#include "base/mutex.h"

namespace hv::testing {
namespace {

using nlohmann::json;
using Clock = std::chrono::system_clock;

constexpr std::string_view kApi = "/session/api";
constexpr auto kKnockWaits = std::chrono::minutes(5);
constexpr int kHeartbeatEvery = 30;
constexpr const char* kDoorId = "door00000001";

// The allowed characters need no escaping in a URL, which matters because the sid becomes part of
// the route paths and the knock's id is compared with a path segment.
bool id_of_length(const json& v, size_t len) {
  if (!v.is_string() || v.get_ref<const std::string&>().size() != len) return false;
  for (char c : v.get_ref<const std::string&>()) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) {
      return false;
    }
  }
  return true;
}

std::string iso_utc(Clock::time_point t) {
  const std::time_t s = Clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

ScriptedReply answer(uint16_t status, const json& body) { return {status, body.dump()}; }
ScriptedReply not_found() { return {404, R"({"error":"not_found"})"}; }

}  // namespace

Result<DoorScript, std::string> door_script_parse(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value, which the object check refuses
  // along with arrays and plain values.
  const json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return Unexpected(std::string("the door script is not a JSON object"));
  DoorScript s;
  for (const char* key : {"profile", "knock", "session", "receipt"}) {
    if (!j.contains(key) || !j[key].is_object()) return Unexpected("the door script has no \"" + std::string(key) + "\" object");
  }
  s.profile = j["profile"];
  s.knock = j["knock"];
  s.session = j["session"];
  s.receipt = j["receipt"];
  // Indexing a missing key inserts null, which id_of_length refuses because it is not a string.
  if (!id_of_length(s.knock["id"], 12)) return Unexpected(std::string("the knock's \"id\" is not 12 id characters"));
  if (!id_of_length(s.session["sid"], 22)) return Unexpected(std::string("the session's \"sid\" is not 22 id characters"));
  const json defaults = {{"title", "Open Door"}, {"role", "owner"},    {"members", 2},       {"live", true},
                         {"ended", false},       {"status", "now"},    {"open_door", true},  {"stranger", true},
                         {"ready", false},       {"files", "audio_midi"}};
  // Fills in absent keys only: a value the script gives, even false or null, stays.
  for (const auto& [key, value] : defaults.items()) {
    if (!s.session.contains(key)) s.session[key] = value;
  }
  return s;
}

// The script and sid are const, so handlers read them without the mutex. The script must be
// declared before sid, which is initialised from it.
struct DoorRoutes::State {
  explicit State(DoorScript s) : script(std::move(s)), sid(script.session["sid"].get<std::string>()) {}

  const DoorScript script;
  const std::string sid;
  Mutex mu;
  json door GUARDED_BY(mu);                         // my open door, or null
  bool knock_due GUARDED_BY(mu) = false;  // a door was opened and the knock may come
  bool accepted GUARDED_BY(mu) = false;   // the knock was accepted: the session exists
  std::optional<Clock::time_point> knock_since GUARDED_BY(mu);  // when the knock arrived

  // The knocks waiting at my door now; the knock arrives with the first call.
  json knocks() REQUIRES(mu) {
    // Not a pure read: the first call with an open door and a due knock starts the wait. If that
    // is at 12:00:00, the knock carries an expiry of 12:05:00 and is gone from a call at 12:05:00
    // on. The start is set once, so closing and reopening the door does not restart the wait.
    json list = json::array();
    if (door.is_null() || !knock_due || accepted) return list;
    const Clock::time_point now = Clock::now();
    if (!knock_since) knock_since = now;
    if (now - *knock_since >= kKnockWaits) return list;
    json k = script.knock;
    k["expires_at"] = iso_utc(*knock_since + kKnockWaits);
    list.push_back(std::move(k));
    return list;
  }

  json door_answer() REQUIRES(mu) { return {{"door", door}, {"knocks", knocks()}}; }

  ScriptedReply open(const HttpExchange& ex) {
    json card = json::parse(ex.body, nullptr, false);
    if (!card.is_object()) return answer(400, {{"error", "bad_request"}});
    const int hours = card.value("hours", 3);
    // These two are inputs of the request and must not come back as fields of the door.
    card.erase("hours");
    card.erase("utc_offset");
    MutexLock lock(mu);
    // Opening while a door is open replaces its card and answers 200 with "opened" false; a new
    // door answers 201.
    const bool opened = door.is_null();
    card["id"] = kDoorId;
    card["state"] = "open";
    card["open_until"] = iso_utc(Clock::now() + std::chrono::hours(hours));
    card["heartbeat_every"] = kHeartbeatEvery;
    door = std::move(card);
    // Once the knock was accepted, a later door gets no second one.
    if (!accepted) knock_due = true;
    // The knock comes with the next poll, not with the opening itself.
    return answer(opened ? 201 : 200, {{"door", door}, {"knocks", json::array()}, {"opened", opened}});
  }

  ScriptedReply get(const std::string& path) {
    MutexLock lock(mu);
    if (path == "/door") return answer(200, door_answer());
    if (path == "/door/knocks") return answer(200, {{"knocks", knocks()}});
    return not_found();
  }

  ScriptedReply post(const std::string& path) {
    if (path == "/door/heartbeat") {
      MutexLock lock(mu);
      return answer(200, door_answer());
    }
    const std::string knocks_path = "/door/knocks/";
    if (path.starts_with(knocks_path) && path.ends_with("/accept")) {
      // The 7 is the length of "/accept" and the prefix has 13 characters, so
      // "/door/knocks/abc/accept", 23 long, leaves 3 characters: "abc".
      const std::string id = path.substr(knocks_path.size(), path.size() - knocks_path.size() - 7);
      MutexLock lock(mu);
      // An empty list covers a closed door, an expired knock and one already accepted, so a
      // repeated accept answers 404. The call itself can make a due knock arrive, so accepting
      // works without an earlier poll.
      if (id != script.knock["id"] || knocks().empty()) return answer(404, {{"error", "gone"}});
      accepted = true;
      door = nullptr;
      return answer(200, {{"session", script.session}});
    }
    const std::string room = "/door/sessions/" + sid;
    if (path == room + "/events" || path == room + "/leave") return answer(200, json::object());
    return not_found();
  }

  ScriptedReply close() {
    MutexLock lock(mu);
    door = nullptr;
    return answer(200, json::object());
  }

  // The session token with the room's Open Door facts, as the service gives them.
  ScriptedReply token(const ServiceDouble& service, const HttpExchange& ex) const {
    ScriptedReply r = service.token_reply(ex);
    json body = json::parse(r.body, nullptr, false);
    // A refusal from the service double, or a body that is no object, passes through unchanged.
    if (r.status != 200 || !body.is_object()) return r;
    // Only facts present in the session row are copied; "allowed" has no default, so it appears
    // only when the script gives it.
    for (const char* key : {"open_door", "stranger", "ready", "files", "allowed"}) {
      if (script.session.contains(key)) body[key] = script.session[key];
    }
    r.body = body.dump();
    return r;
  }
};

DoorRoutes::DoorRoutes(ServiceDouble& service, DoorScript script)
    : state_(std::make_shared<State>(std::move(script))) {
  const std::string api(kApi);
  const std::shared_ptr<State> s = state_;
  service.reply("GET", api + "/match/profile", {200, s->script.profile.dump()});
  // "/door" is also the start of "/doors": each handler matches whole paths.
  service.on("GET", api + "/door", [s, api](const HttpExchange& ex) { return s->get(ex.target.substr(api.size())); });
  service.on("POST", api + "/door", [s, api](const HttpExchange& ex) { return s->post(ex.target.substr(api.size())); });
  service.on("PUT", api + "/door", [s, api](const HttpExchange& ex) {
    return ex.target == api + "/door" ? s->open(ex) : not_found();
  });
  service.on("DELETE", api + "/door", [s, api](const HttpExchange& ex) {
    return ex.target == api + "/door" ? s->close() : not_found();
  });
  const std::string session = api + "/sessions/" + s->sid;
  service.on("GET", session + "/receipt", [s, session](const HttpExchange& ex) {
    return ex.target == session + "/receipt" ? answer(200, {{"receipt", s->script.receipt}}) : not_found();
  });
  // The service is captured by reference, as it is the one that keeps this handler.
  service.on("POST", session + "/token", [s, &service](const HttpExchange& ex) { return s->token(service, ex); });
  // Listed once the knock is accepted, as the service lists the member's sessions.
  service.list_also([s]() -> std::optional<std::string> {
    MutexLock lock(s->mu);
    if (!s->accepted) return std::nullopt;
    return s->script.session.dump();
  });
}

bool DoorRoutes::concerns(std::string_view target) const {
  const std::string api(kApi);
  // The closing slash keeps out the bare session path and any longer id that starts with this sid.
  const std::string session = api + "/sessions/" + state_->sid + "/";
  return target.starts_with(api + "/match/") || target.starts_with(api + "/door") || target.starts_with(session);
}

}  // namespace hv::testing
