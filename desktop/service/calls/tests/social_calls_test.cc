/*
 * Exercises the contact, block, privacy and inbox calls from argument checks through request paths
 * and bodies to the reading of replies. Bad arguments are turned down locally, before any request
 * goes out. Accepted calls go to a service double, whose last recorded target and body are
 * compared. List replies are capped by entries read, so an unusable entry uses up a place. The
 * member reference and inbox reader tests work on plain values and need no service.
 */
#include "desktop/service/calls/social_calls.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "base/str_cat.h"
#include "desktop/service/calls/inbox.h"
#include "testing/service_fixture/service_fixture.h"

namespace hv::service {
namespace {

using nlohmann::json;
using records::User;

const std::string kSocialCallsSid(22, 's');
const User kBo{"Bo", "bo", 7, ""};

using testing::error_of;

// Makes n distinct users h0, h1 and so on. The uid equals the index, so the first has uid 0, which
// the list readers accept although a member reference refuses it.
json users(int n) {
  json out = json::array();
  for (int i = 0; i < n; ++i) out.push_back({{"name", "n"}, {"handle", str_cat({"h", std::to_string(i)})}, {"uid", i}});
  return out;
}

class SocialCallsTest : public testing::ServiceTest {};

TEST(MemberRefTest, Bodies) {
  // A uid must lie between 1 and 2147483647, the largest signed 32-bit value; 0 and 2147483648 are
  // refused below.
  EXPECT_EQ(*member_ref_json(MemberRef{int64_t{2147483647}}), (json{{"uid", 2147483647}}));
  // The blank and the @ are taken off and the letters lowered before the handle is sent.
  EXPECT_EQ(*member_ref_json(MemberRef{std::string(" @Some.Name")}), (json{{"handle", "some.name"}}));
  EXPECT_EQ(member_ref_json(MemberRef{int64_t{0}}).error(), "bad member");
  EXPECT_EQ(member_ref_json(MemberRef{int64_t{2147483648}}).error(), "bad member");
  EXPECT_EQ(member_ref_json(MemberRef{std::string("some name")}).error(), "That is not a Halvern handle");
}

TEST_F(SocialCallsTest, LocalChecksSendNothing) {
  const auto& c = *client_;
  const std::string& t = token_;
  // Wrapping every call in a function that returns only its error lets calls with different result
  // types share one table. The answer word is case sensitive, so "Accept" fails where "accept"
  // would pass, and the 21-character sid is one short.
  const struct { const char* name; std::function<std::optional<ApiError>()> call; const char* text; } kCases[] = {
      {"answer Accept", [&] { return error_of(api_contact_answer(c, t, 5, "Accept")); }, "bad request"},
      {"answer uid 0", [&] { return error_of(api_contact_answer(c, t, 0, "accept")); }, "bad request"},
      {"answer uid 2^31", [&] { return error_of(api_contact_answer(c, t, 2147483648, "cancel")); }, "bad request"},
      {"remove", [&] { return error_of(api_contact_remove(c, t, -1)); }, "bad member"},
      {"unblock", [&] { return error_of(api_unblock_member(c, t, 0)); }, "bad member"},
      {"request uid", [&] { return error_of(api_contact_request(c, t, MemberRef{int64_t{0}})); }, "bad member"},
      {"request handle", [&] { return error_of(api_contact_request(c, t, MemberRef{std::string("a b")})); },
       "That is not a Halvern handle"},
      {"block handle", [&] { return error_of(api_block_member(c, t, MemberRef{std::string("@")})); },
       "That is not a Halvern handle"},
      {"privacy", [&] { return error_of(api_privacy_set(c, t, "everyone", std::nullopt, std::nullopt)); },
       "bad setting"},
      {"withdraw sid", [&] { return error_of(api_invite_withdraw(c, t, std::string(21, 's'), 5)); }, "bad invite"},
      {"withdraw uid", [&] { return error_of(api_invite_withdraw(c, t, kSocialCallsSid, 0)); }, "bad invite"},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.call(), ApiError::unexpected(k.text));
  }
  // Checked once after the loop, this covers every row: a single request sent by any of them would
  // show here.
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(SocialCallsTest, RequestsAndBodies) {
  auto requested = api_contact_request(*client_, token_, MemberRef{std::string("@Some.Name")});
  ASSERT_TRUE(requested);
  EXPECT_EQ(*requested, (ContactRequestResult{"requested", kBo}));
  EXPECT_EQ(last_body(), (json{{"handle", "some.name"}}));
  // Any wording is not passed on as it stands: "pending" is reported as "requested". The missing
  // user gives an empty one and the call still succeeds.
  service_->reply("POST", "/session/api/contacts/requests", {200, R"({"status":"pending"})"});
  EXPECT_EQ(*api_contact_request(*client_, token_, MemberRef{int64_t{9}}), (ContactRequestResult{"requested", {}}));
  EXPECT_EQ(last_body(), (json{{"uid", 9}}));
  // "accepted" is kept apart, since it tells the caller that the two are already contacts.
  service_->reply("POST", "/session/api/contacts/requests", {200, R"({"status":"accepted","user":{"handle":"x"}})"});
  EXPECT_EQ(api_contact_request(*client_, token_, MemberRef{int64_t{9}})->status, "accepted");

  // These calls carry their ids in the path, so the body must be an empty JSON object and not an
  // empty string.
  const struct { std::function<bool()> call; std::string target; } kPaths[] = {
      {[&] { return api_contact_answer(*client_, token_, 12, "decline").ok(); },
       "/session/api/contacts/requests/12/decline"},
      {[&] { return api_contact_remove(*client_, token_, 12).ok(); }, "/session/api/contacts/12/remove"},
      {[&] { return api_unblock_member(*client_, token_, 12).ok(); }, "/session/api/blocks/12/unblock"},
      {[&] { return api_invite_withdraw(*client_, token_, kSocialCallsSid, 12).ok(); },
       "/session/api/sessions/" + kSocialCallsSid + "/invites/12/withdraw"},
  };
  for (const auto& p : kPaths) {
    SCOPED_TRACE(p.target);
    EXPECT_TRUE(p.call());
    EXPECT_EQ(last_target(), p.target);
    EXPECT_EQ(last_body(), json::object());
  }
  EXPECT_EQ(*api_block_member(*client_, token_, MemberRef{int64_t{7}}), kBo);
  // A user without a handle cannot be read, but the block itself went through, so the call returns
  // an empty User and no error.
  service_->reply("POST", "/session/api/blocks", {200, R"({"user":{"name":"no handle"}})"});
  EXPECT_EQ(*api_block_member(*client_, token_, MemberRef{int64_t{7}}), User{});

  // The scripted path is only the start of the real target, /session/api/contacts/3/remove. The
  // service's error code is turned into a sentence for the user.
  service_->reply("POST", "/session/api/contacts/", {403, R"({"error":"not_a_contact"})"});
  EXPECT_EQ(error_of(api_contact_remove(*client_, token_, 3)), ApiError::unexpected("You are not contacts any more."));
  // A 401 becomes the signed-out error and not a plain answered(401), as it would be in the
  // pairing calls.
  service_->reply("POST", "/session/api/contacts/", {401, "{}"});
  EXPECT_EQ(error_of(api_contact_remove(*client_, token_, 3)), ApiError::signed_out());
}

TEST_F(SocialCallsTest, ContactListQueryAndCaps) {
  // Outer blanks and every leading @ are removed and the inner blank is sent as %20. If nothing is
  // left, as with " @@ ", the q parameter is omitted, just as when no query is given.
  const struct { std::optional<std::string_view> query; std::string target; } kQueries[] = {
      {"  @@ann lee ", "/session/api/contacts?q=ann%20lee"},
      {" @@ ", "/session/api/contacts"},
      {std::nullopt, "/session/api/contacts"},
  };
  for (const auto& q : kQueries) {
    SCOPED_TRACE(q.target);
    ASSERT_TRUE(api_contacts_list(*client_, token_, q.query));
    EXPECT_EQ(last_target(), q.target);
  }
  json contacts = users(600);
  contacts[0] = {{"name", "no handle"}};
  contacts[1]["invites"] = "anyone";
  contacts[2]["invites"] = "friends";
  service_->reply("GET", "/session/api/contacts", {200, json{{"contacts", contacts}}.dump()});
  auto listed = api_contacts_list(*client_, token_, std::nullopt);
  ASSERT_TRUE(listed);
  // Of 600 entries the first 500 are read, and the one without a handle is dropped, which leaves
  // 499 with h1 in front.
  ASSERT_EQ(listed->size(), 499u);
  EXPECT_EQ((*listed)[0], (Contact{User{"n", "h1", 1, ""}, "anyone"}));
  // An unknown invites value such as "friends" is read as "contacts".
  EXPECT_EQ((*listed)[1].invites, "contacts");

  json requests = json::array();
  for (const json& u : users(250)) requests.push_back({{"user", u}, {"sent_at", "2030-01-01T10:00:00Z"}});
  // Replacing the first entry leaves it without a user, so the 200 entries read yield 199.
  requests[0] = {{"sent_at", "x"}};
  service_->reply("GET", "/session/api/contacts/requests",
                  {200, json{{"incoming", requests}, {"outgoing", json::array({{{"user", users(1)[0]}, {"sent_at", 5}}})}}
                            .dump()});
  auto lists = api_contact_requests_list(*client_, token_);
  ASSERT_TRUE(lists);
  EXPECT_EQ(lists->incoming.size(), 199u);
  EXPECT_EQ(lists->incoming[0].sent_at, "2030-01-01T10:00:00Z");
  // A sent_at that is a number gives an empty time, but the request is kept.
  EXPECT_EQ(lists->outgoing, (std::vector<ContactRequest>{{User{"n", "h0", 0, ""}, ""}}));

  json blocked = users(501);
  blocked[0]["blocked_at"] = "2030-01-01 10:00";
  service_->reply("GET", "/session/api/blocks", {200, json{{"blocked", blocked}}.dump()});
  auto blocks = api_blocks_list(*client_, token_);
  ASSERT_TRUE(blocks);
  EXPECT_EQ(blocks->size(), 500u);
  // This time is discarded whole, whereas invited_at in a session invite only loses its blank.
  EXPECT_EQ((*blocks)[0].blocked_at, "");
}

TEST_F(SocialCallsTest, Privacy) {
  // An unset option is left out of the body while false is sent, so a setting can be switched off
  // without touching the others.
  ASSERT_TRUE(api_privacy_set(*client_, token_, std::nullopt, std::nullopt, false));
  EXPECT_EQ(last_body(), (json{{"email_sessions", false}}));
  ASSERT_TRUE(api_privacy_set(*client_, token_, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(last_body(), json::object());
  ASSERT_TRUE(api_privacy_set(*client_, token_, "nobody", true, std::nullopt));
  EXPECT_EQ(last_body(), (json{{"session_invites", "nobody"}, {"email_contacts", true}}));
  // Missing or unusable fields fall back to contacts, true and true. The number 0 is not a JSON
  // boolean, so email_sessions stays true, and an array as the body gives all three defaults.
  const struct { const char* body; PrivacySettings want; } kReplies[] = {
      {R"({"session_invites":"friends"})", {"contacts", true, true}},
      {R"({"session_invites":"anyone","email_contacts":false,"email_sessions":0})", {"anyone", false, true}},
      {"[]", {"contacts", true, true}},
  };
  for (const auto& r : kReplies) {
    SCOPED_TRACE(r.body);
    service_->reply("GET", "/session/api/privacy", {200, r.body});
    EXPECT_EQ(*api_privacy_get(*client_, token_), r.want);
  }
}

TEST(InboxTest, Reads) {
  EXPECT_EQ(inbox_read(json::object(), "hv.test"), Inbox{});
  EXPECT_EQ(inbox_read(json::array(), "hv.test"), Inbox{});
  // Starts from a valid reminder and overwrites the given fields, so each entry below differs only
  // where it says so.
  const auto reminder = [](json fields) {
    json r = {{"sid", kSocialCallsSid}, {"starts_in", 60}};
    r.update(fields);
    return r;
  };
  json reminders = json::array({
      reminder({{"sid", std::string(21, 's')}}),
      reminder({{"starts_in", 1.5}}),
      reminder({{"starts_in", nullptr}}),
      reminder({{"starts_in", 100000}, {"starts_at", "2030-01-01T10:00:00Z"}}),
      reminder({{"starts_in", -90000}, {"title", ""}}),
      reminder({{"title", str_cat({"\x01", std::string(149, 't')})}}),
  });
  json r = reminder(json::object());
  // Overwriting can only set starts_in to null, so the key is erased here and the result takes the
  // place of entry 2, to test a truly absent field.
  r.erase("starts_in");
  reminders[2] = r;
  // Together with the six above this makes 31 reminders, more than the 20 that are read.
  for (int i = 0; i < 25; ++i) reminders.push_back(reminder(json::object()));
  json requests = json::array();
  for (const json& u : users(250)) requests.push_back({{"user", u}});
  const Inbox inbox = inbox_read(
      json{{"reminders", reminders}, {"contact_requests", requests}, {"invites", json::array({{{"sid", kSocialCallsSid}}})}},
      "hv.test");
  ASSERT_EQ(inbox.reminders.size(), 17u);  // of the first 20, three dropped
  // 100000 seconds are held to 86400, one day, and -90000 to -86400 in the next entry. A missing
  // title becomes "A session", while one sent as "" stays empty.
  EXPECT_EQ(inbox.reminders[0], (SessionReminder{kSocialCallsSid, "A session", "2030-01-01T10:00:00Z", 86400}));
  EXPECT_EQ(inbox.reminders[1], (SessionReminder{kSocialCallsSid, "", "", -86400}));
  // The cut at 120 comes before the control character is removed, so \x01 uses one place and 119
  // t's remain. Session titles do it the other way round and keep 120.
  EXPECT_EQ(inbox.reminders[2].title, std::string(119, 't'));
  EXPECT_EQ(inbox.contact_requests.size(), 200u);
  ASSERT_EQ(inbox.invites.size(), 1u);
  EXPECT_EQ(inbox.invites[0].sid, kSocialCallsSid);
}

TEST_F(SocialCallsTest, InboxCall) {
  ASSERT_TRUE(api_inbox(*client_, token_));
  EXPECT_EQ(last_target(), "/session/api/inbox");
  // Other failure statuses such as 503 reach the caller as they are.
  service_->reply("GET", "/session/api/inbox", {503, "{}"});
  EXPECT_EQ(error_of(api_inbox(*client_, token_)), ApiError::answered(503));
}

}  // namespace
}  // namespace hv::service
