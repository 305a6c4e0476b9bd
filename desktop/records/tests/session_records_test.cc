/*
 * Checks how session, user, permission and broadcast records are read from parsed JSON. Some
 * session fields are strict, so a wrong type refuses the whole record with an exact message, while
 * others are lenient and fall back to a default or a capped value. The nested permission and
 * broadcast readers return an optional and give no error text. Sessions and users can also arrive
 * as arrays, with the fields by position.
 */
#include "desktop/records/session_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace hv::records {
namespace {

using nlohmann::json;

// The JSON parser throws on malformed text, so the texts given here must be valid JSON; the
// returned error covers just the step from JSON to record.
Result<SessionInfo, std::string> read(const char* text) { return session_info_deserialize(json::parse(text)); }

// Sets nearly every field at once and compares the whole record. The broadcast id `b/1-x_y` loses
// its slash and becomes `b1-x_y`, and the unknown member `extra` is skipped.
TEST(SessionRecordsTest, ReadsFullSession) {
  auto s = read(R"({"sid":"abcdefghijklmnopqrstuv","title":"Jam","role":"host",
      "owner":{"name":"Ann","handle":"ann","uid":42,"avatar":"a.png"},"members":3,"live":true,
      "invite_url":"https://x/join/1","status":"now","starts_at":"2026-01-02T03:04:05Z","duration_min":90,
      "open_door":true,"stranger":false,"ready":true,"allowed":{"mic":true,"screen":true},"files":"all",
      "relay_epoch":7,"broadcast":{"live":true,"id":"b/1-x_y","page":true,"started_at":"2026-01-02T03:04:05+00:00"},
      "extra":[1,{"x":null}]})");
  ASSERT_TRUE(s) << s.error();
  SessionInfo want;
  want.sid = "abcdefghijklmnopqrstuv";
  want.title = "Jam";
  want.role = "host";
  want.owner = User{"Ann", "ann", 42, "a.png"};
  want.members = 3;
  want.live = true;
  want.invite_url = "https://x/join/1";
  want.status = "now";
  want.starts_at = "2026-01-02T03:04:05Z";
  want.duration_min = 90;
  want.open_door = true;
  want.ready = true;
  // Positional values: the second is `mic` and the fourth is `screen`; the permissions that the
  // text leaves out are false.
  want.allowed = SessionAllowed{false, true, false, true, false};
  want.files = "all";
  want.relay_epoch = 7;
  want.broadcast = SessionBroadcast{"b1-x_y", true, true, "2026-01-02T03:04:05+00:00"};
  EXPECT_EQ(*s, want);
}

// `sid`, `title` and `role` are enough; the other fields must equal those of a default-built
// record.
TEST(SessionRecordsTest, MinimalSessionTakesDefaults) {
  auto s = read(R"({"sid":"s","title":"t","role":"r"})");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (SessionInfo{.sid = "s", .title = "t", .role = "r"}));
}

// For these fields a bad value never refuses the session. Numbers are capped, so 20000 minutes
// become 10000 and epoch 2000000 becomes 1000000, and a negative duration gives 0. The type
// counts, not the value: 90.0 and 1e2 are floating point and give 0. `starts_at` takes any string,
// even one that is no date.
TEST(SessionRecordsTest, LenientFields) {
  const struct { const char* member; uint32_t duration; uint64_t epoch; bool open_door; std::string starts; } kCases[] = {
      {R"("duration_min":20000)", 10000, 0, false, ""},
      {R"("duration_min":-5)", 0, 0, false, ""},
      {R"("duration_min":"90")", 0, 0, false, ""},
      {R"("duration_min":90.0)", 0, 0, false, ""},
      {R"("duration_min":1e2)", 0, 0, false, ""},
      {R"("relay_epoch":2000000)", 0, 1000000, false, ""},
      {R"("relay_epoch":{"a":1})", 0, 0, false, ""},
      {R"("open_door":"true")", 0, 0, false, ""},
      {R"("open_door":1)", 0, 0, false, ""},
      {R"("open_door":true)", 0, 0, true, ""},
      {R"("starts_at":5)", 0, 0, false, ""},
      {R"("starts_at":null)", 0, 0, false, ""},
      {R"("starts_at":"soon")", 0, 0, false, "soon"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.member);
    // The member under test is added behind the three required ones, so a failure can come from
    // that member alone.
    auto s = session_info_deserialize(json::parse(std::string(R"({"sid":"s","title":"t","role":"r",)") + c.member + "}"));
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->duration_min, c.duration);
    EXPECT_EQ(s->relay_epoch, c.epoch);
    EXPECT_EQ(s->open_door, c.open_door);
    EXPECT_EQ(s->starts_at, c.starts);
  }
}

// Null is not the same as absent here: `status` may be missing, but null is an error. `members`
// must fit in 32 bits, so 4294967296 is one too large. An array must reach at least the required
// third element and may not go past 17; with 18 the message names the length found.
TEST(SessionRecordsTest, RefusesStrictFields) {
  const struct { const char* text; const char* want; } kCases[] = {
      {R"({"sid":"s","title":"t"})", "missing field `role`"},
      {R"({"sid":"s","title":"t","role":null})", "invalid type: null, expected a string"},
      {R"({"sid":"s","title":"t","role":"r","status":null})", "invalid type: null, expected a string"},
      {R"({"sid":"s","title":"t","role":"r","members":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"sid":"s","title":"t","role":"r","members":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"sid":"s","title":"t","role":"r","members":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"sid":"s","title":"t","role":"r","live":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"sid":"s","title":"t","role":"r","invite_url":3})", "invalid type: integer `3`, expected a string"},
      {R"({"sid":"s","title":"t","role":"r","owner":{"name":"a"}})", "missing field `handle`"},
      {R"({"sid":"s","title":"t","role":"r","owner":"a"})", "invalid type: string \"a\", expected struct User"},
      {R"("x")", "invalid type: string \"x\", expected struct SessionInfo"},
      {R"(["s","t"])", "invalid length 2, expected struct SessionInfo with 17 elements"},
      {R"(["s","t","r",null,0,false,null,"","",0,false,false,false,null,"",0,null,1])",
       "invalid length 18, expected fewer elements in array"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto s = read(c.text);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), c.want);
  }
}

// An array may stop early once the required elements are there: the fields after `live` take their
// defaults. The owner can be an array too, and its missing `uid` and avatar become 0 and empty.
TEST(SessionRecordsTest, ArrayForm) {
  auto s = read(R"(["s","t","r",["Bo","bo"],2,true])");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->owner, (User{"Bo", "bo", 0, ""}));
  EXPECT_EQ(s->members, 2u);
  EXPECT_TRUE(s->live);
  EXPECT_FALSE(s->allowed);
}

// These two fields accept null as absent, unlike `status`, which refuses it.
TEST(SessionRecordsTest, OwnerNullAndInviteNullAreAbsent) {
  auto s = read(R"({"sid":"s","title":"t","role":"r","owner":null,"invite_url":null})");
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->owner);
  EXPECT_FALSE(s->invite_url);
}

// `uid` is a signed 64-bit number, so -3 is fine and 9223372036854775808, one above the maximum,
// is refused. A user is strict throughout: a null avatar is an error although the field may be
// left out.
TEST(SessionRecordsTest, Users) {
  auto u = user_deserialize(json::parse(R"({"name":"a","handle":"h","uid":-3})"));
  ASSERT_TRUE(u);
  EXPECT_EQ(*u, (User{"a", "h", -3, ""}));
  const struct { const char* text; const char* want; } kCases[] = {
      {R"({"name":"a"})", "missing field `handle`"},
      {R"({"name":"a","handle":"h","uid":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"name":"a","handle":"h","uid":"1"})", "invalid type: string \"1\", expected i64"},
      {R"({"name":"a","handle":"h","avatar":null})", "invalid type: null, expected a string"},
      {R"(5)", "invalid type: integer `5`, expected struct User"},
      {R"(["a"])", "invalid length 1, expected struct User with 4 elements"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto r = user_deserialize(json::parse(c.text));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
}

// No object means no value, while an empty object means a present record with every permission
// false. Callers can tell the two apart. Just a JSON true grants a permission, so `camera` with 1
// stays false.
TEST(SessionRecordsTest, Allowed) {
  EXPECT_FALSE(allowed_from_json(json(nullptr)));
  EXPECT_FALSE(allowed_from_json(json::array()));
  EXPECT_EQ(allowed_from_json(json::object()), SessionAllowed{});
  EXPECT_EQ(allowed_from_json(json::parse(R"({"mic":true,"camera":1,"x":true})")),
            (SessionAllowed{false, true, false, false, false}));
}

// Without a real boolean true in `live` there is no broadcast at all; the string "true" does not
// count.
TEST(SessionRecordsTest, Broadcast) {
  EXPECT_FALSE(broadcast_from_json(json::parse(R"({"live":"true","id":"a"})")));
  EXPECT_FALSE(broadcast_from_json(json::parse(R"([true])")));
  // Once `live` is true, a bad detail just resets that field: id 7 becomes empty and page 1
  // becomes false. Angle brackets are stripped from a start time before its shape is judged, and
  // an overlong id is cut at its end, here losing `XYZ`.
  const struct { const char* text; SessionBroadcast want; } kCases[] = {
      {R"({"live":true})", {"", true, false, ""}},
      {R"({"live":true,"id":7,"page":1,"started_at":"2026-01-02T03:04:05"})", {"", true, false, "2026-01-02T03:04:05"}},
      {R"({"live":true,"started_at":"2026-01-02 03:04:05"})", {"", true, false, ""}},     // no "T"
      {R"({"live":true,"started_at":"2026-01-02T03:04"})", {"", true, false, ""}},        // too short
      {R"({"live":true,"started_at":"<2026-01-02T03:04:05>"})", {"", true, false, "2026-01-02T03:04:05"}},
      {R"({"live":true,"id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaXYZ"})",
       {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true, false, ""}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(broadcast_from_json(json::parse(c.text)), c.want);
  }
}

}  // namespace
}  // namespace hv::records
