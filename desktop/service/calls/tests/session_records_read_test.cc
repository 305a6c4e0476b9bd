/*
 * Checks how session, invite and member JSON becomes settled records: bad optional values fall
 * back or are capped, while a bad id drops the whole record. The first test normalizes structs in
 * place, and the others pass parsed JSON to a reader and compare the result with a complete
 * expected struct. Links and avatars are judged against kDomain, so each reader takes the domain
 * as an argument. Nothing here touches the network, and the tests share only constants.
 */
#include "desktop/service/calls/src/session_records_read.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace hv::service {
namespace {

using nlohmann::json;
using records::SessionAllowed;
using records::SessionInfo;
using records::User;

constexpr const char* kDomain = "hv.test";
// 22 characters is the length the readers accept; the tests below see 5 and 23 refused.
const std::string kSessionRecordsReadSid(22, 's');
const std::string kJoin = "https://hv.test/session/join/" + std::string(22, 's') + "/key";

// Taking the struct by value lets the in-place normalizer work on a copy, so the const table rows
// stay unchanged.
SessionInfo normalized(SessionInfo s) {
  session_info_normalize(s, kDomain);
  return s;
}

TEST(SessionRecordsReadTest, NormalizeSettlesEveryField) {
  SessionInfo base;
  base.sid = kSessionRecordsReadSid;
  base.starts_at = "2030-01-01T10:00:00Z";
  // Each row changes a copy of base, so comparing whole structs also catches a change to a field
  // the row does not mention.
  const auto with = [&](auto change) {
    SessionInfo s = base;
    change(s);
    return s;
  };
  // Status matching is case sensitive, so "Now" is blanked. A start that is no time, such as
  // "soon", is blanked and takes the length of 60 with it. In the title the newline goes before
  // the cut at 120, which leaves "a" and 119 of the 130 b's.
  const struct { const char* name; SessionInfo in; SessionInfo want; } kCases[] = {
      {"status Now", with([](SessionInfo& s) { s.status = "Now"; }), with([](SessionInfo& s) { s.status = ""; })},
      {"status now", with([](SessionInfo& s) { s.status = "now"; }), with([](SessionInfo& s) { s.status = "now"; })},
      {"length capped", with([](SessionInfo& s) { s.duration_min = 900; }),
       with([](SessionInfo& s) { s.duration_min = 720; })},
      {"length without start", with([](SessionInfo& s) { s.starts_at = "soon"; s.duration_min = 60; }),
       with([](SessionInfo& s) { s.starts_at = ""; })},
      {"title", with([](SessionInfo& s) { s.title = "a\n" + std::string(130, 'b'); }),
       with([](SessionInfo& s) { s.title = "a" + std::string(119, 'b'); })},
      {"foreign invite link", with([](SessionInfo& s) { s.invite_url = "https://evil.test/session/join/x/k"; }),
       base},
      {"plain session loses door fields",
       with([](SessionInfo& s) {
         // open_door is not set here, so all of these values must fall back to those of base.
         s.stranger = s.ready = true;
         s.allowed = SessionAllowed{true, true, true, true, true};
         s.files = "most";
       }),
       base},
      {"door with stranger",
       with([](SessionInfo& s) {
         // With a stranger let in, the valid join link is removed, the last two permissions come
         // back false and "most" becomes "audio_midi".
         s.open_door = s.stranger = true;
         s.invite_url = kJoin;
         s.files = "most";
       }),
       with([](SessionInfo& s) {
         s.open_door = s.stranger = true;
         s.allowed = SessionAllowed{true, true, true, false, false};
         s.files = "audio_midi";
       })},
      {"door without stranger",
       with([](SessionInfo& s) {
         // The input leaves allowed untouched, yet all five permissions come back true. Without a
         // stranger the link and "all" survive.
         s.open_door = true;
         s.invite_url = kJoin;
         s.files = "all";
       }),
       with([](SessionInfo& s) {
         s.open_door = true;
         s.invite_url = kJoin;
         s.allowed = SessionAllowed{true, true, true, true, true};
         s.files = "all";
       })},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalized(c.in), c.want);
  }
}

TEST(SessionRecordsReadTest, CreatedReplyTakesOnlyItsFields) {
  const std::string sid = R"("sid":")" + kSessionRecordsReadSid + R"(")";
  const auto a = session_created_read(json::parse("{" + sid + "}"), kDomain);
  // The same fields may sit under "session". This reply also carries open_door and allowed, and
  // neither may reach the result.
  const auto b = session_created_read(json::parse(R"({"session":{)" + sid + R"(,"open_door":true,
      "allowed":{"mic":true},"invite_url":")" + kJoin + R"("}})"), kDomain);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  SessionInfo want;
  want.sid = kSessionRecordsReadSid;
  // Neither reply states a role or live; the reader fills in both for the session's creator.
  want.role = "owner";
  want.live = true;
  EXPECT_EQ(*a, want);
  want.invite_url = kJoin;
  EXPECT_EQ(*b, want);
  for (const char* bad : {R"({"sid":"short"})", R"({"sid":7})", R"({"session":{}})", "[]"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(session_created_read(json::parse(bad), kDomain));
  }
}

TEST(SessionRecordsReadTest, InviteFields) {
  const User ann{"Ann", "ann", 3, ""};
  // The extra text is spliced in after the sid, so it must be empty or start with a comma.
  const auto read = [](const std::string& extra) {
    return session_invite_read(json::parse(R"({"sid":")" + kSessionRecordsReadSid + R"(")" + extra + "}"), kDomain);
  };
  // With only a sid sent, the title and role get these stand-by values instead of staying empty.
  SessionInvite plain;
  plain.sid = kSessionRecordsReadSid;
  plain.title = "A session";
  plain.role = "musician";
  EXPECT_EQ(read(""), plain);

  auto full = read(R"(,"title":"Jam\u0007","role":"cohost","owner":{"name":"Ann","handle":"ann","uid":3},
      "invited_at":"2030-01-01 10:00","live":false,"members":250,"status":"now","duration_min":1000,
      "expires_at":"2030-01-02T00:00:00Z")");
  ASSERT_TRUE(full);
  // The blank in invited_at is dropped, 250 members become 100 and 1000 minutes become 720. The
  // owner fills both user fields. Unlike in the normalizer, the length is kept although the JSON
  // gives no start.
  SessionInvite want{kSessionRecordsReadSid, "Jam", "cohost", ann, "2030-01-0110:00", false, 100, ann, "now", "", 720,
                     "2030-01-02T00:00:00Z"};
  EXPECT_EQ(*full, want);

  // A negative or fractional count reads as 0 and an unknown role as "musician"; neither costs the
  // invite.
  const struct { const char* extra; uint32_t members; std::string role; } kFields[] = {
      {R"(,"members":-3,"role":"boss")", 0, "musician"},
      {R"(,"members":2.5,"role":"owner")", 0, "owner"},
  };
  for (const auto& c : kFields) {
    SCOPED_TRACE(c.extra);
    auto in = read(c.extra);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->members, c.members);
    EXPECT_EQ(in->role, c.role);
  }
  // Either sign of an ended session drops the invite as a whole.
  for (const char* dropped : {R"(,"status":"ended")", R"(,"ended":true)"}) {
    SCOPED_TRACE(dropped);
    EXPECT_FALSE(read(dropped));
  }
  EXPECT_FALSE(session_invite_read(json{{"sid", std::string(23, 's')}}, kDomain));
}

TEST(SessionRecordsReadTest, InviteListReadsFiftyLeadingEntries) {
  json list = json::array();
  list.push_back({{"sid", "bad"}});
  // 60 entries go in and only the first 50 are looked at: one bad and 49 good.
  for (int i = 0; i < 59; ++i) list.push_back({{"sid", kSessionRecordsReadSid}});
  EXPECT_EQ(invite_list_read(list, kDomain).size(), 49u);  // the dropped first entry counts
  EXPECT_EQ(invite_list_read(json{{"invites", list}}, kDomain).size(), 49u);
  // An object where the array belongs gives an empty list, not an error.
  EXPECT_TRUE(invite_list_read(json{{"invites", json::object()}}, kDomain).empty());
  EXPECT_TRUE(invite_list_read(json("x"), kDomain).empty());
}

TEST(SessionRecordsReadTest, MemberFields) {
  const auto m = session_member_read(
      json{{"uid", -12}, {"name", std::string(200, 'n')}, {"handle", "ann"}, {"avatar", "https://hv.test/media/a.png"}},
      kDomain);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (SessionMember{-12, std::string(120, 'n'), "ann", "", "https://hv.test/media/a.png"}));
  // A foreign avatar is blanked, but the member is still returned.
  EXPECT_EQ(session_member_read(json{{"uid", 1}, {"avatar", "https://evil.test/media/a.png"}}, kDomain)->avatar, "");
  // The uid must be a whole JSON number that fits int64_t; 9223372036854775808 is one too large.
  for (const json& bad : {json{{"uid", "12"}}, json{{"uid", 1.5}}, json{{"uid", 9223372036854775808ull}}, json{}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_FALSE(session_member_read(bad, kDomain));
  }
}

}  // namespace
}  // namespace hv::service
