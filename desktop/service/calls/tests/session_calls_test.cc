/*
 * Checks the calls that create, end, configure and list sessions, manage members and invites, and
 * search handles. Bad arguments are caught before anything is sent, so the first test ends by
 * asserting that the service saw no request. The other tests script a reply for a path prefix,
 * make the call, then compare its result or the request the service recorded. Many calls share one
 * prefix, so each case sets its reply right before its call.
 */
#include "desktop/service/calls/session_calls.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "base/str_cat.h"
#include "desktop/records/time_text.h"
#include "testing/service_fixture/service_fixture.h"

namespace hv::service {
namespace {

using nlohmann::json;

// Exactly 22 characters, the length a session id must have; the cases below lengthen it by one or
// use other characters to get it refused.
const std::string kSessionCallsSid(22, 's');

using testing::error_of;

class SessionCallsTest : public testing::ServiceTest {};

TEST_F(SessionCallsTest, LocalChecksSendNothing) {
  const auto& c = *client_;
  const std::string& t = token_;
  // Each row wraps its call in a lambda, which runs in the loop below, where a failure can be
  // traced to the row's name. The lengths 14 and 721 sit just outside the accepted 15 to 720
  // minutes. A bad session id is reported as "sid" by most calls, but the role and invite calls
  // fold it into their own "bad role change" and "bad invite".
  const struct { const char* name; std::function<std::optional<ApiError>()> call; const char* text; } kCases[] = {
      {"blank title", [&] { return error_of(api_session_create(c, t, " \x07\t ", std::nullopt, std::nullopt)); },
       "Give the session a name"},
      {"no zone", [&] { return error_of(api_session_create(c, t, "Jam", "2030-01-01T10:00:00", std::nullopt)); },
       "Pick a start date and time"},
      {"not a time", [&] { return error_of(api_session_create(c, t, "Jam", "tomorrow", std::nullopt)); },
       "Pick a start date and time"},
      {"14 minutes", [&] { return error_of(api_session_create(c, t, "Jam", "2030-01-01T10:00:00Z", 14u)); },
       "The length must be between 15 minutes and 12 hours"},
      {"721 minutes", [&] { return error_of(api_session_create(c, t, "Jam", "2030-01-01T10:00:00Z", 721u)); },
       "The length must be between 15 minutes and 12 hours"},
      {"end", [&] { return error_of(api_session_end(c, t, "short")); }, "sid"},
      {"settings", [&] { return error_of(api_session_settings(c, t, kSessionCallsSid + "x", true)); }, "sid"},
      {"members", [&] { return error_of(api_members_list(c, t, std::string(22, '+'))); }, "sid"},
      {"role owner", [&] { return error_of(api_member_role_set(c, t, kSessionCallsSid, 5, "owner")); }, "bad role change"},
      {"role uid 0", [&] { return error_of(api_member_role_set(c, t, kSessionCallsSid, 0, "cohost")); }, "bad role change"},
      {"role sid", [&] { return error_of(api_member_role_set(c, t, "x", 5, "cohost")); }, "bad role change"},
      {"invite handle", [&] { return error_of(api_session_invite(c, t, kSessionCallsSid, "a b", "cohost")); },
       "That is not a Halvern handle"},
      {"invite role", [&] { return error_of(api_session_invite(c, t, kSessionCallsSid, "ann", "owner")); }, "bad invite"},
      {"invite sid", [&] { return error_of(api_session_invite(c, t, "x", "ann", "listener")); }, "bad invite"},
      {"answer", [&] { return error_of(api_invite_answer(c, t, "x", true)); }, "sid"},
      {"removed", [&] { return error_of(api_e2e_removed(c, t, "x", 1, 2)); }, "sid"},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.call(), ApiError::unexpected(k.text));
  }
  // Too little to search for is not an error: "@a" leaves a single character and the others leave
  // none, and each gives an empty list without a request.
  for (const char* query : {"@a", " ", "@@ ~!"}) {
    SCOPED_TRACE(query);
    auto found = api_handles_search(c, t, query);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
  }
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(SessionCallsTest, CreateSendsTheCleanedFields) {
  // The title is trimmed first and then cut, so 100 letters between blanks become 80 letters.
  auto made = api_session_create(*client_, token_, "  " + std::string(100, 'j') + " ", std::nullopt, 60u);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->sid, "abcdefghijklmnopqrstuv");
  EXPECT_EQ(made->role, "owner");
  EXPECT_EQ(last_body(), (json{{"title", std::string(80, 'j')}}));  // the length goes without a start

  for (const char* at : {"2030-01-01T10:00:00Z", "2030-01-01T10:00:00+02:00", " 2030-01-01T10:00:00-05:00 "}) {
    SCOPED_TRACE(at);
    ASSERT_TRUE(api_session_create(*client_, token_, "Jam", at, 90u));
    // The expected value comes from the same parser the records use, so this pins that the start
    // time is normalised by it, whatever zone or surrounding blanks were typed.
    EXPECT_EQ(last_body()["starts_at"], std::string(hv::records::parse_iso_timestamp(at)));
    EXPECT_EQ(last_body()["duration_min"], 90);
  }
  // A start of blanks counts as no start, so the length of 90 is left out as well.
  ASSERT_TRUE(api_session_create(*client_, token_, "Jam", "  ", 90u));
  EXPECT_EQ(last_body(), (json{{"title", "Jam"}}));

  // The status says success, but a session without a sid is unusable, so the call fails with a
  // general message.
  service_->reply("POST", "/session/api/sessions", {201, R"({"session":{"title":"x"}})"});
  EXPECT_EQ(error_of(api_session_create(*client_, token_, "Jam", std::nullopt, std::nullopt)),
            ApiError::unexpected("hv.test sent an answer the app does not understand"));
  // A known error code is turned into a sentence for the user; the code itself does not appear in
  // the error.
  service_->reply("POST", "/session/api/sessions", {400, R"({"error":"invalid_starts_at"})"});
  EXPECT_EQ(error_of(api_session_create(*client_, token_, "Jam", std::nullopt, std::nullopt)),
            ApiError::unexpected("Pick a start time from now up to 90 days ahead."));
}

TEST_F(SessionCallsTest, StatusRows) {
  const auto& c = *client_;
  const std::string& t = token_;
  using Call = std::function<std::optional<ApiError>()>;
  // The calls are named here and the table holds pointers to them, so that one call can be run
  // under several statuses without repeating its lambda.
  const Call end = [&] { return error_of(api_session_end(c, t, kSessionCallsSid)); };
  const Call settings = [&] { return error_of(api_session_settings(c, t, kSessionCallsSid, true)); };
  const Call members = [&] { return error_of(api_members_list(c, t, kSessionCallsSid)); };
  const Call role = [&] { return error_of(api_member_role_set(c, t, kSessionCallsSid, 5, "cohost")); };
  const Call answer = [&] { return error_of(api_invite_answer(c, t, kSessionCallsSid, false)); };
  const Call removed = [&] { return error_of(api_e2e_removed(c, t, kSessionCallsSid, 1, 2)); };
  const Call list = [&] { return error_of(api_sessions_list(c, t)); };
  // An empty optional is what error_of gives for a call that succeeded.
  const std::optional<ApiError> ok;
  // The same status means different things to different calls, and these rows keep them apart. A
  // 410 on end is a success, because the session is over either way; for members it is ended(),
  // and for a role change it stays a plain status. A 204 satisfies end but not settings, role or
  // removed. A 401 means signed out for end and list, while removed passes it on as answered(401).
  const struct { const char* name; const char* method; const char* path; const Call* call; uint16_t status;
                 std::optional<ApiError> want; } kCases[] = {
      {"end 204", "POST", "/session/api/sessions/", &end, 204, ok},
      {"end 410", "POST", "/session/api/sessions/", &end, 410, ok},
      {"end 403", "POST", "/session/api/sessions/", &end, 403, ApiError::removed()},
      {"end 401", "POST", "/session/api/sessions/", &end, 401, ApiError::signed_out()},
      {"end 500", "POST", "/session/api/sessions/", &end, 500, ApiError::answered(500)},
      {"settings 204", "POST", "/session/api/sessions/", &settings, 204, ApiError::answered(204)},
      {"settings 403", "POST", "/session/api/sessions/", &settings, 403, ApiError::removed()},
      {"members 410", "GET", "/session/api/sessions/", &members, 410, ApiError::ended()},
      {"members 403", "GET", "/session/api/sessions/", &members, 403, ApiError::removed()},
      {"role 204", "POST", "/session/api/sessions/", &role, 204, ApiError::answered(204)},
      {"role 410", "POST", "/session/api/sessions/", &role, 410, ApiError::answered(410)},
      {"answer 202", "POST", "/session/api/invites/", &answer, 202, ok},
      {"answer 404", "POST", "/session/api/invites/", &answer, 404, ApiError::unexpected("That invite is no longer there.")},
      {"removed 204", "POST", "/session/api/sessions/", &removed, 204, ApiError::answered(204)},
      {"removed 401", "POST", "/session/api/sessions/", &removed, 401, ApiError::answered(401)},
      {"list 201", "GET", "/session/api/sessions", &list, 201, ApiError::answered(201)},
      {"list 401", "GET", "/session/api/sessions", &list, 401, ApiError::signed_out()},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    // The sentence expected for "answer 404" depends on the error code in the body, so that row
    // alone needs more than an empty object.
    const std::string body = std::string(k.name) == "answer 404" ? R"({"error":"no_invite"})" : "{}";
    service_->reply(k.method, k.path, {k.status, body});
    EXPECT_EQ((*k.call)(), k.want);
  }
}

TEST_F(SessionCallsTest, SessionsListKeepsOnlyUsableSessions) {
  // Builds one session entry; extra is pasted in before the closing brace and so must begin with
  // its own comma.
  const auto entry = [](const std::string& sid, const std::string& extra = "") {
    return R"({"sid":")" + sid + R"(","title":"t","role":"owner")" + extra + "}";
  };
  // Four unusable entries come first: two ended ones, marked by flag and by status, one whose sid
  // is a character short, and one with no title or role. The fifth is usable and is told apart by
  // its status "now".
  std::string sessions = entry(kSessionCallsSid, R"(,"ended":true)") + "," + entry(kSessionCallsSid, R"(,"status":"ended")") + "," +
                         entry(std::string(21, 's')) + "," + R"({"sid":")" + kSessionCallsSid + R"("})" + "," +
                         entry(kSessionCallsSid, R"(,"status":"now")");
  // This makes 205 entries in all. The limit of 200 counts entries examined, not entries kept, so
  // the last five are not reached and 200 less four unusable leaves 196.
  for (int i = 0; i < 200; ++i) sessions.append(",").append(entry(kSessionCallsSid));
  service_->reply("GET", "/session/api/sessions",
                  {200, R"({"sessions":[)" + sessions + R"(],"invites":[{"sid":")" + kSessionCallsSid + R"("}]})"});
  auto list = api_sessions_list(*client_, token_);
  ASSERT_TRUE(list);
  // A reply without a user gives a default one and does not fail the call.
  EXPECT_EQ(list->user, records::User{});
  ASSERT_EQ(list->sessions.size(), 196u);  // 200 examined, four of them unusable
  // The usable entry was fifth in the reply and is now first, so unusable ones leave no gap and
  // order is kept.
  EXPECT_EQ(list->sessions[0].status, "now");
  ASSERT_EQ(list->invites.size(), 1u);

  // The reverse case: a user but no sessions key, which reads as an empty list.
  service_->reply("GET", "/session/api/sessions", {200, R"({"user":{"name":"Ada","handle":"ada","uid":1}})"});
  list = api_sessions_list(*client_, token_);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->user, (records::User{"Ada", "ada", 1, ""}));
  EXPECT_TRUE(list->sessions.empty());
}

TEST_F(SessionCallsTest, SettingsMembersAndRoles) {
  // In this test value_or is given the opposite of the expected answer, so a failed call cannot
  // pass as a correct one.
  EXPECT_EQ(api_session_settings(*client_, token_, kSessionCallsSid, true).value_or(false), true);
  EXPECT_EQ(last_body(), (json{{"host_owner_decides", true}}));
  // Without the setting in the reply, the call returns the value it was asked to set. If the reply
  // does name it, as in the next case, the service's value wins over the request.
  service_->reply("POST", "/session/api/sessions/", {200, "{}"});
  EXPECT_EQ(api_session_settings(*client_, token_, kSessionCallsSid, false).value_or(true), false);
  service_->reply("POST", "/session/api/sessions/", {200, R"({"host_owner_decides":true})"});
  EXPECT_EQ(api_session_settings(*client_, token_, kSessionCallsSid, false).value_or(false), true);

  ASSERT_TRUE(api_member_role_set(*client_, token_, kSessionCallsSid, 42, "listener"));
  EXPECT_EQ(last_target(), "/session/api/sessions/" + kSessionCallsSid + "/members/42/role");
  EXPECT_EQ(last_body(), (json{{"role", "listener"}}));

  // The first uid is a string where a number is needed, so that member is skipped. It still uses
  // up one of the 100 entries examined out of 121, which leaves 99.
  json members = json::array();
  members.push_back({{"uid", "7"}});
  for (int i = 0; i < 120; ++i) members.push_back({{"uid", i}, {"name", "m"}});
  service_->reply("GET", "/session/api/sessions/", {200, json{{"members", members}}.dump()});
  auto listed = api_members_list(*client_, token_, kSessionCallsSid);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 99u);  // the first 100 examined, one unreadable

  // The largest 64-bit value has to reach the body unchanged, which would fail if the uid passed
  // through a signed or floating-point type.
  ASSERT_TRUE(api_e2e_removed(*client_, token_, kSessionCallsSid, 18446744073709551615ull, 9));
  EXPECT_EQ(last_body(), (json{{"uid", 18446744073709551615ull}, {"epoch", 9}}));
  ASSERT_TRUE(api_invite_answer(*client_, token_, kSessionCallsSid, true));
  // The answer is carried by the path, /accept here, and the body is an empty object.
  EXPECT_EQ(last_target(), "/session/api/invites/" + kSessionCallsSid + "/accept");
  EXPECT_EQ(last_body(), json::object());
}

TEST_F(SessionCallsTest, InviteOutcomes) {
  // The handle is cleaned before it is sent: blanks and leading at signs go, and capitals are
  // lowered, so "  @@Ann.Lee" becomes "ann.lee".
  EXPECT_EQ(api_session_invite(*client_, token_, kSessionCallsSid, "  @@Ann.Lee", "cohost").value_or(""), "invited");
  EXPECT_EQ(last_body(), (json{{"handle", "ann.lee"}, {"role", "cohost"}}));
  // The status is matched exactly, so "Admitted" with a capital falls back to "invited". A 403
  // with invite_blocked is a normal outcome and not an error: the result is "blocked:" followed by
  // the service's message, or by a standard sentence if it sent none.
  const struct { uint16_t status; const char* body; std::string want; } kCases[] = {
      {200, R"({"status":"admitted"})", "admitted"},
      {201, R"({"status":"Admitted"})", "invited"},
      {403, R"({"error":"invite_blocked","message":"Only friends, sorry."})", "blocked:Only friends, sorry."},
      {403, R"({"error":"invite_blocked"})",
       "blocked:They only take invites from contacts - send a contact request or share the link."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    service_->reply("POST", "/session/api/sessions/", {c.status, c.body});
    EXPECT_EQ(api_session_invite(*client_, token_, kSessionCallsSid, "ann", "musician").value_or("error"), c.want);
  }
  // Any other refusal, even with the same 403, is an error; the code in the body makes the
  // difference.
  service_->reply("POST", "/session/api/sessions/", {403, R"({"error":"not_manager"})"});
  EXPECT_EQ(error_of(api_session_invite(*client_, token_, kSessionCallsSid, "ann", "musician")),
            ApiError::unexpected("Only the owner and co-hosts can invite people."));
}

TEST_F(SessionCallsTest, HandleSearchEncodesAndCaps) {
  // Thirty entries, the first without a handle. Twenty are examined and that one is skipped, so 19
  // come back.
  json users = json::array();
  users.push_back({{"name", "no handle"}});
  for (int i = 0; i < 29; ++i) users.push_back({{"name", "n"}, {"handle", str_cat({"h", std::to_string(i)})}});
  // The list may be the whole reply or sit under "members" or "handles". A reply with neither is
  // an empty result, not a failure.
  const struct { const char* name; std::string body; size_t want; } kReplies[] = {
      {"bare array", users.dump(), 19},
      {"members", json{{"members", users}}.dump(), 19},
      {"handles", json{{"handles", users}}.dump(), 19},
      {"neither", R"({"users":[]})", 0},
  };
  for (const auto& r : kReplies) {
    SCOPED_TRACE(r.name);
    service_->reply("GET", "/session/api/handles", {200, r.body});
    auto found = api_handles_search(*client_, token_, " @ann lee\xd0\x96~" + std::string(40, 'x'));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), r.want);
    // The query is filtered, then cut to 30 characters, then encoded. The at sign and the tilde
    // go, "ann lee" and the Cyrillic letter make 8 characters, and 22 of the 40 x's fill the rest.
    // Cutting after encoding would count %20 as three characters and could split an escape.
    EXPECT_EQ(last_target(), "/session/api/handles?q=ann%20lee%D0%96" + std::string(22, 'x'));
  }
}

}  // namespace
}  // namespace hv::service
