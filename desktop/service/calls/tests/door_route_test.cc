/*
 * Checks how an operation name and its JSON arguments become one HTTP method, path and body, and
 * how a JSON reply is cut down to fixed bounds. The routing tests are tables: route_outcome
 * flattens success or failure into one string, so a row needs just the operation, its arguments
 * and the expected text. Accepted operations and refusals have a table each, and the refusals also
 * fix which argument is looked at first. No service fixture is involved, since the route is judged
 * by its return value alone. The sanitizer tests feed in values just past each limit and compare
 * what is left.
 */
#include "desktop/service/calls/door_route.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/str_cat.h"
#include "testing/test_sid.h"

namespace hv::service {
namespace {

using nlohmann::json;

using hv::testing::kTestSid;
// Twelve characters, the length a door id must have: the refusal table shows that 11 and 13 both
// give "bad id".
const std::string kId = "door-1234567";
// Eleven characters, one fewer than a door id, which is why kId can stand in as a link id that is
// too long.
const std::string kLink = "link-123456";

// An error comes back as its bare text, a route as "METHOD path" plus a space and the dumped body
// if there is one. A row that ends after the path therefore asserts that no body is present, which
// is different from a row ending in " {}", where an empty object is the body.
std::string route_outcome(std::string_view op, const json& args) {
  auto r = door_api_route(op, args);
  if (!r) return r.error();
  return str_cat({r->method, " ", r->path, r->body ? " " : "", r->body ? r->body->dump() : ""});
}

// Some rows pin how arguments are cleaned as well as where they go. The label " Fans " is trimmed
// to "Fans", the two spaces in "hi  all" become one, and choices adds "?choices=1" for the boolean
// true but nothing for the string "yes".
TEST(DoorRouteTest, EveryOperation) {
  const json sid = {{"sid", kTestSid}};
  const json id = {{"id", kId}};
  // Shared by door_open and ready_on to show their difference: the first sends hours along, the
  // second leaves it out, and both add "mode":"write", which is not among the arguments.
  const json profile = {{"my_role", "dj"}, {"seeking", {"mc"}}, {"hours", 2}};
  const std::string s = "/session/api/sessions/" + kTestSid;
  // Rows also pin defaults and dropped arguments. The three report operations gain "block":true;
  // door_report leaves out uid 4 while room_report keeps it. A missing again becomes true for
  // ready_next, a missing split is sent as null, and stream_chat without a position asks for
  // after=0.
  const struct { const char* op; json args; std::string want; } kCases[] = {
      {"door", json(), "GET /session/api/door"},
      {"door_open", profile, R"(PUT /session/api/door {"hours":2,"mode":"write","my_role":"dj","seeking":["mc"]})"},
      {"door_close", json(), "DELETE /session/api/door"},
      {"heartbeat", json(), "POST /session/api/door/heartbeat {}"},
      {"doors", json(), "GET /session/api/doors"},
      {"doors", json{{"role", "dj"}}, "GET /session/api/doors?role=dj"},
      {"door_skip", id, "POST /session/api/doors/" + kId + "/skip {}"},
      {"door_report", json{{"id", kId}, {"category", "spam"}, {"uid", 4}},
       "POST /session/api/doors/" + kId + R"(/report {"block":true,"category":"spam"})"},
      {"profile", json{{"choices", true}}, "GET /session/api/match/profile?choices=1"},
      {"profile", json{{"choices", "yes"}}, "GET /session/api/match/profile"},
      {"profile_set", json{{"adult", true}}, R"(PUT /session/api/match/profile {"adult":true})"},
      {"knock", id, "POST /session/api/doors/" + kId + "/knock {}"},
      {"knock_withdraw", id, "DELETE /session/api/doors/" + kId + "/knock"},
      {"my_knock", json(), "GET /session/api/knock"},
      {"knocks", json(), "GET /session/api/door/knocks"},
      {"knock_accept", id, "POST /session/api/door/knocks/" + kId + "/accept {}"},
      {"knock_decline", id, "POST /session/api/door/knocks/" + kId + "/decline {}"},
      {"knock_skip", id, "POST /session/api/door/knocks/" + kId + "/skip {}"},
      {"knock_report", json{{"id", kId}, {"category", "sexual"}},
       "POST /session/api/door/knocks/" + kId + R"(/report {"block":true,"category":"sexual"})"},
      {"ready", json(), "GET /session/api/ready"},
      {"ready_on", profile, R"(PUT /session/api/ready {"mode":"write","my_role":"dj","seeking":["mc"]})"},
      {"ready_off", json(), "DELETE /session/api/ready"},
      {"ready_next", sid, "POST /session/api/ready/sessions/" + kTestSid + R"(/next {"again":true})"},
      {"ready_skip", json{{"sid", kTestSid}, {"again", false}}, "POST /session/api/ready/sessions/" + kTestSid + R"(/skip {"again":false})"},
      {"room_leave", sid, "POST /session/api/door/sessions/" + kTestSid + "/leave {}"},
      {"room_skip", json{{"sid", kTestSid}, {"uid", 9}}, "POST /session/api/door/sessions/" + kTestSid + R"(/skip {"uid":9})"},
      {"room_report", json{{"sid", kTestSid}, {"category", "spam"}, {"uid", 4}},
       "POST /session/api/door/sessions/" + kTestSid + R"(/report {"block":true,"category":"spam","uid":4})"},
      {"room_events", json{{"sid", kTestSid}, {"events", {{{"kind", "mic_on"}}}}},
       "POST /session/api/door/sessions/" + kTestSid + R"(/events {"events":[{"kind":"mic_on"}]})"},
      {"receipt", sid, "GET " + s + "/receipt"},
      {"receipt_accept", json{{"sid", kTestSid}, {"version", 2}}, "POST " + s + R"(/receipt/accept {"version":2})"},
      {"receipt_decline", json{{"sid", kTestSid}, {"version", 0}}, "POST " + s + R"(/receipt/decline {"version":0})"},
      {"receipt_split", sid, "POST " + s + R"(/receipt/split {"split":null})"},
      {"receipt_contribution", json{{"sid", kTestSid}, {"contributions", {"mix"}}},
       "POST " + s + R"(/receipt/contribution {"contributions":["mix"]})"},
      {"broadcast", sid, "GET " + s + "/broadcast"},
      {"broadcast_start", json{{"sid", kTestSid}, {"destinations", {3}}, {"link", true}},
       "POST " + s + R"(/broadcast {"destinations":[3],"link":true})"},
      {"broadcast_stop", sid, "DELETE " + s + "/broadcast"},
      {"broadcast_destinations", json(), "GET /session/api/broadcast/destinations"},
      {"stream_links", sid, "GET " + s + "/stream/links"},
      {"stream_link_add", json{{"sid", kTestSid}, {"ttl", "1h"}, {"label", " Fans "}},
       "POST " + s + R"(/stream/links {"label":"Fans","ttl":"1h"})"},
      {"stream_link_revoke", json{{"sid", kTestSid}, {"id", kLink}}, "DELETE " + s + "/stream/links/" + kLink},
      {"stream_chat", sid, "GET " + s + "/stream/chat?after=0"},
      {"stream_chat", json{{"sid", kTestSid}, {"after", 5}, {"rev", 2}}, "GET " + s + "/stream/chat?after=5&rev=2"},
      {"stream_say", json{{"sid", kTestSid}, {"text", "hi  all"}}, "POST " + s + R"(/stream/chat {"text":"hi all"})"},
      {"stream_mod", json{{"sid", kTestSid}, {"action", "chat"}, {"on", true}},
       "POST " + s + R"(/stream/mod {"action":"chat","on":true})"},
  };
  // Bodies are compared as text. This works because nlohmann::json keeps object keys sorted, so
  // the expected keys are alphabetical whatever order a row lists its arguments in.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.op);
    EXPECT_EQ(route_outcome(c.op, c.args), c.want);
  }
}

// Many rows are wrong in two ways at once, so the expected error tells which check comes first.
// With id 5 and no sid, stream_link_revoke answers "bad link", so the link is checked before the
// session; room_events with neither argument answers "bad session", so there the session comes
// first. Reordering checks in the route changes these texts.
TEST(DoorRouteTest, Refusals) {
  const struct { const char* name; const char* op; json args; std::string want; } kCases[] = {
      {"capital", "Door", json(), "unknown operation"},
      {"trailing blank", "door ", json(), "unknown operation"},
      {"empty name", "", json(), "unknown operation"},
      {"11-character door id", "knock", json{{"id", "door-123456"}}, "bad id"},
      {"13-character door id", "knock", json{{"id", "door-12345678"}}, "bad id"},
      {"12-character link id", "stream_link_revoke", json{{"sid", kTestSid}, {"id", kId}}, "bad link"},
      {"link before session", "stream_link_revoke", json{{"id", 5}}, "bad link"},
      {"version before session", "receipt_accept", json::object(), "bad version"},
      {"session before events", "room_events", json::object(), "bad session"},
      {"id before report body", "door_report", json{{"category", "x"}}, "bad id"},
      {"session before report body", "room_report", json{{"category", "x"}}, "bad session"},
      {"report body", "room_report", json{{"sid", kTestSid}}, "Pick what happened"},
      {"session before moderation", "stream_mod", json{{"action", "x"}}, "bad session"},
      {"text before session", "stream_say", json::object(), "bad text"},
      {"split before session", "receipt_split", json{{"split", json::array()}}, "bad split"},
      {"defaults need the session", "ready_next", json::object(), "bad session"},
      {"query needs the session", "stream_chat", json{{"after", 3}}, "bad session"},
      {"profile", "door_open", json{{"my_role", "dj"}}, "expected a list"},
      {"ready profile", "ready_on", json{{"my_role", "dj"}, {"seeking", json::array()}}, "Pick who you are looking for"},
      {"changes", "profile_set", json(), "nothing to change"},
      {"doors", "doors", json{{"mode", "Jam"}}, "bad mode"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(route_outcome(c.op, c.args), c.want);
  }
}

TEST(DoorRouteTest, SanitizeBounds) {
  // Ten arrays around "leaf" come back as nine arrays around null: the tenth array is replaced
  // whole, together with the leaf inside it.
  json deep = "leaf";
  for (int i = 0; i < 10; ++i) deep = json::array({deep});
  json want = nullptr;
  for (int i = 0; i < 9; ++i) want = json::array({want});
  EXPECT_EQ(door_reply_sanitize(deep), want);

  // Oversized values are shortened, not refused: 2500 characters become the first 2000, and 250
  // elements become 200.
  const json out = door_reply_sanitize(json{{"s", std::string(2500, 'x')}, {"a", json(std::vector<int>(250, 1))}});
  EXPECT_EQ(out["s"], std::string(2000, 'x'));
  EXPECT_EQ(out["a"].size(), 200u);

  // The keys run from k100 to k169. Starting at 100 keeps them all at three digits, so their
  // sorted order is also their numeric order, and the 64 keys kept are exactly k100 to k163.
  json wide = json::object();
  for (int i = 0; i < 70; ++i) wide[str_cat({"k", std::to_string(100 + i)})] = i;
  const json kept = door_reply_sanitize(wide);
  ASSERT_EQ(kept.size(), 64u);
  EXPECT_TRUE(kept.contains("k100"));
  EXPECT_TRUE(kept.contains("k163"));
  EXPECT_FALSE(kept.contains("k164"));
}

TEST(DoorRouteTest, SanitizeValues) {
  // The first four keys test the name rule: a space or a 41st character drops the entry, while 40
  // characters or an empty key pass. The control characters in the "ok-_9" value include a
  // two-byte one, U+009F. Its literal is split because b and c are hex digits and would otherwise
  // be read as part of the escape before them.
  const json reply = {{"bad name", 1},
                      {std::string(41, 'n'), 2},
                      {std::string(40, 'n'), 3},
                      {"", 4},
                      {"ok-_9", "a\x01\x7f" "b\xc2\x9f" "c"},
                      {"inf", std::numeric_limits<double>::infinity()},
                      {"nan", std::nan("")},
                      {"num", 1.5},
                      {"flags", {true, nullptr, -3}}};
  // Infinity and NaN turn into null because JSON has no number for them, but their keys stay.
  // Ordinary numbers, booleans and nulls pass unchanged, also inside an array.
  const json want = {{std::string(40, 'n'), 3}, {"", 4},          {"ok-_9", "abc"}, {"inf", nullptr},
                     {"nan", nullptr},          {"num", 1.5},     {"flags", {true, nullptr, -3}}};
  EXPECT_EQ(door_reply_sanitize(reply), want);
  // A letter outside ASCII in the key drops the entry, and the result is still an object, just an
  // empty one.
  EXPECT_EQ(door_reply_sanitize(json::object({{"caf\u00e9", 1}})), json::object());
}

}  // namespace
}  // namespace hv::service
