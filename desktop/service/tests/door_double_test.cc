// The service double's scripted Open Door meeting, reached through the
// program's own door operations: what the end-to-end run of the pages
// relies on, checked without a page.
#include <gtest/gtest.h>

#include <optional>

#include "desktop/service/calls/session_calls.h"
#include "desktop/service/door_commands.h"
#include "testing/service/door_routes.h"
#include "testing/service_fixture/service_fixture.h"

namespace hv::service::testing {
namespace {

using hv::testing::door_script_parse;
using hv::testing::DoorRoutes;
using nlohmann::json;

// Both ids have the exact length that door_script_parse asks for, 12 characters here and 22 for
// kRoom. A change of length makes SetUp fail for every DoorDoubleTest.
constexpr const char* kKnock = "knock0000001";
constexpr const char* kRoom = "openDoorRoom_000000001";

// The tests compare answers with these same objects, so a value changed here changes what is
// served and what is expected together. DoorScriptTest edits copies and leaves this one whole.
const json kScript = {
    {"profile", {{"eligibility", {{"ok", true}}}, {"languages", {"en"}}}},
    {"knock", {{"id", kKnock}, {"member", {{"name", "Bo"}, {"handle", "bo"}}}, {"common_languages", {"en"}}}},
    {"session", {{"sid", kRoom}, {"title", "Open Door"}, {"owner", {{"name", "Ada"}, {"handle", "ada"}}}}},
    {"receipt", {{"number", 7}, {"state", "waiting"}}},
};

class DoorDoubleTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // The script goes in as text, so the fixture takes the same way through the parser that
    // DoorScriptTest checks. A refused script stops here with its message, before routes_ is
    // filled.
    auto script = door_script_parse(kScript.dump());
    ASSERT_TRUE(script) << script.error();
    routes_.emplace(*service_, std::move(*script));
  }
  // {status, body} of one door operation.
  std::pair<uint16_t, json> op(std::string_view name, const json& args = json::object()) {
    auto r = door_api_send(*client_, token_, name, args);
    // A failed send becomes status 0 with the error's text, so the comparison fails with the
    // reason printed and the empty result is not dereferenced.
    if (!r) return {0, json(r.error().text)};
    return {r->status, r->body};
  }
  // Optional because the routes need service_ and a parsed script, and SetUp has both only after
  // its first steps.
  std::optional<DoorRoutes> routes_;
};

const json kNotFound = {{"error", "not_found"}};

TEST_F(DoorDoubleTest, AKnockComesToTheOpenedDoorAndItsAcceptanceMakesTheRoom) {
  EXPECT_EQ(op("profile", {{"choices", true}}), std::make_pair(uint16_t(200), kScript["profile"]));
  EXPECT_EQ(op("door"), std::make_pair(uint16_t(200), json({{"door", nullptr}, {"knocks", json::array()}})));
  EXPECT_EQ(op("knocks").second["knocks"], json::array()) << "no knock before a door";

  const auto [opened, door] = op("door_open", {{"my_role", "producer"}, {"seeking", {"vocalist"}}, {"hours", 2}});
  EXPECT_EQ(opened, 201);
  EXPECT_EQ(door["opened"], true);
  EXPECT_EQ(door["knocks"], json::array()) << "the knock comes with the next poll";
  EXPECT_EQ(door["door"]["state"], "open");
  EXPECT_EQ(door["door"]["my_role"], "producer");
  EXPECT_EQ(door["door"]["heartbeat_every"], 30);
  EXPECT_EQ(op("door_open", {{"my_role", "producer"}, {"seeking", {"vocalist"}}}).first, 200) << "updated, not opened";

  const json knocks = op("knocks").second["knocks"];
  ASSERT_EQ(knocks.size(), 1u);
  EXPECT_EQ(knocks[0]["id"], kKnock);
  EXPECT_EQ(knocks[0]["member"]["handle"], "bo");
  EXPECT_TRUE(knocks[0]["expires_at"].is_string());
  // The whole array is compared, expires_at included, so a deadline worked out anew for a later
  // poll would fail here.
  EXPECT_EQ(op("heartbeat").second["knocks"], knocks) << "the same knock, the same time to answer";
  // A failed listing turns into an empty vector, which the size checks below then report.
  const auto listed = [this] {
    auto list = api_sessions_list(*client_, token_);
    return list ? list->sessions : std::vector<records::SessionInfo>();
  };
  // The service double lists one session of its own from the start. One is therefore the baseline,
  // and two after the acceptance means the room was added.
  EXPECT_EQ(listed().size(), 1u) << "no room before the answer";

  // An id of the right shape that nobody knocked with. The error is "gone", not the "not_found" of
  // kNotFound, which tells an unknown knock from an operation that has no route.
  EXPECT_EQ(op("knock_accept", {{"id", "knock0000002"}}), std::make_pair(uint16_t(404), json({{"error", "gone"}})));
  const auto [accepted, answer] = op("knock_accept", {{"id", kKnock}});
  EXPECT_EQ(accepted, 200);
  EXPECT_EQ(answer["session"]["sid"], kRoom);
  EXPECT_EQ(answer["session"]["open_door"], true);
  EXPECT_EQ(answer["session"]["stranger"], true);
  // Accepting also closes the door: the answer is again the null door and empty list seen before
  // door_open.
  EXPECT_EQ(op("door"), std::make_pair(uint16_t(200), json({{"door", nullptr}, {"knocks", json::array()}})));
  EXPECT_EQ(op("knock_accept", {{"id", kKnock}}).first, 404) << "answered once";

  // The room is listed with its Open Door facts, and its token carries them.
  const std::vector<records::SessionInfo> sessions = listed();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[1].sid, kRoom);
  EXPECT_TRUE(sessions[1].open_door);
  EXPECT_TRUE(sessions[1].stranger);
  // Here `token_` authorizes the request, while `token` receives the answer's body, whose own
  // "token" field is checked last.
  json token;
  const json asked = json::object();
  ASSERT_EQ(*api_request(*client_, "POST", std::string("/session/api/sessions/") + kRoom + "/token", &asked, &token_, token),
            200);
  EXPECT_EQ(token["open_door"], true);
  EXPECT_EQ(token["stranger"], true);
  EXPECT_EQ(token["files"], "audio_midi");
  EXPECT_TRUE(token["token"].is_string());

  EXPECT_EQ(op("room_events", {{"sid", kRoom}, {"events", json::array({{{"kind", "connected"}}})}}).first, 200);
  EXPECT_EQ(op("room_leave", {{"sid", kRoom}}).first, 200);
  EXPECT_EQ(op("receipt", {{"sid", kRoom}}), std::make_pair(uint16_t(200), json({{"receipt", kScript["receipt"]}})));
  EXPECT_EQ(op("receipt", {{"sid", "otherSession_000000001"}}).first, 404);

  EXPECT_TRUE(routes_->concerns("/session/api/door/knocks"));
  EXPECT_TRUE(routes_->concerns(std::string("/session/api/sessions/") + kRoom + "/receipt"));
  // This sid has 22 characters too, so it is refused for not being the scripted room and not for
  // its shape.
  EXPECT_FALSE(routes_->concerns("/session/api/sessions/abcdefghijklmnopqrstuv/token"));
}

TEST_F(DoorDoubleTest, WhatTheScriptDoesNotRouteIsNotFound) {
  // op gives status 0 when the send itself fails, so the expected 404 also shows that these
  // arguments got past door_api_send and were answered.
  const std::pair<const char*, json> kCases[] = {
      {"doors", json::object()},
      {"ready", json::object()},
      {"knock", {{"id", "door00000009"}}},
      {"knock_decline", {{"id", kKnock}}},
      {"profile_set", {{"languages", {"en"}}}},
      {"room_skip", {{"sid", kRoom}, {"uid", 7}}},
      {"room_events", {{"sid", "otherSession_000000001"}, {"events", json::array({{{"kind", "connected"}}})}}},
      {"broadcast", {{"sid", kRoom}}},
  };
  for (const auto& [name, args] : kCases) {
    EXPECT_EQ(op(name, args), std::make_pair(uint16_t(404), kNotFound)) << name;
  }
  // Closing is routed and succeeds even though this test never opened a door.
  EXPECT_EQ(op("door_close").first, 200);
}

TEST(DoorScriptTest, RefusesAScriptItCannotPlay) {
  const auto without = [](const char* key) {
    json s = kScript;
    s.erase(key);
    return s.dump();
  };
  const auto with = [](const char* key, const char* field, json value) {
    json s = kScript;
    s[key][field] = std::move(value);
    return s.dump();
  };
  // "[]" is valid JSON of the wrong type and "{" does not parse, yet both get the same message.
  // "knock/000001" does have 12 characters, so it is the slash that fails it.
  const std::pair<std::string, std::string> kCases[] = {
      {"[]", "the door script is not a JSON object"},
      {"{", "the door script is not a JSON object"},
      {without("receipt"), "the door script has no \"receipt\" object"},
      {with("knock", "id", "short"), "the knock's \"id\" is not 12 id characters"},
      {with("knock", "id", "knock/000001"), "the knock's \"id\" is not 12 id characters"},
      {with("session", "sid", 5), "the session's \"sid\" is not 22 id characters"},
  };
  for (const auto& [text, error] : kCases) {
    auto parsed = door_script_parse(text);
    // A script accepted by mistake shows up as "parsed" against the expected message, so error()
    // is not read from a success.
    EXPECT_EQ(parsed ? std::string("parsed") : parsed.error(), error) << text;
  }
  // The session row's own facts win over the defaults.
  auto ready = door_script_parse(with("session", "ready", true));
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->session["ready"], true);
  // kScript gives no "members", so the 2 is the parser's default, filled in beside the "ready"
  // that the script set itself.
  EXPECT_EQ(ready->session["members"], 2);
}

}  // namespace
}  // namespace hv::service::testing
