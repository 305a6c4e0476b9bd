// The service bodies against the service double's request log.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "desktop/bridge/inbox_bodies.h"
#include "desktop/bridge/session_bodies.h"
#include "desktop/bridge/social_bodies.h"
#include "desktop/shell/device_token.h"
#include "testing/bridge/bridge_fixture.h"
#include "testing/log_capture.h"
#include "testing/test_sid.h"

namespace hv::bridge {

namespace {

using hv::testing::BridgeFixture;
using nlohmann::json;

using hv::testing::kTestSid;
// What the bodies should make of kPictureAddress. No test here scripts a reply for the picture, so
// this has to match what the service double serves for it.
constexpr const char* kPicture = "data:image/png;base64,iVBORw0KGgo=";

using Body = std::function<BodyResult(shell::App&)>;

// One picture for every member, so that a long list costs one download.
constexpr const char* kPictureAddress = "https://hv.test/media/u.png";

// {"name", "handle", "uid", "avatar": a picture address of the service}.
json member(int64_t uid, bool picture = true) {
  // Without a picture the "avatar" key is missing altogether and not empty, so the bodies have to
  // cope with its absence.
  json m{{"name", "M" + std::to_string(uid)}, {"handle", "m" + std::to_string(uid)}, {"uid", uid}};
  if (picture) m["avatar"] = kPictureAddress;
  return m;
}

// The uids are consecutive: members(3, 5) has the uids 5, 6 and 7.
json members(int count, int first_uid = 1) {
  json out = json::array();
  for (int i = 0; i < count; ++i) out.push_back(member(first_uid + i));
  return out;
}

// For successful results only: an error's text, such as signed_out, is not JSON and would make the
// parse throw.
json reply_of(const BodyResult& r) { return json::parse(r.text()); }

// Every body that takes the token itself, with arguments that would pass its checks.
const struct {
  // Shown through SCOPED_TRACE, so that a failure names the row it belongs to.
  const char* name;
  Body body;
} kTokenBodies[] = {
    {"inbox_poll", [](shell::App& a) { return cmd_inbox_poll(a); }},
    {"privacy_get", [](shell::App& a) { return cmd_privacy_get(a); }},
    {"privacy_set bad value", [](shell::App& a) { return cmd_privacy_set(a, "everyone", {}, {}); }},
    {"session_create", [](shell::App& a) { return cmd_session_create(a, "Jam", {}, {}); }},
    {"members", [](shell::App& a) { return cmd_members(a, kTestSid); }},
    {"invites_list", [](shell::App& a) { return cmd_invites_list(a); }},
    {"session_invite", [](shell::App& a) { return cmd_session_invite(a, kTestSid, "bo", "musician"); }},
    {"invite_answer", [](shell::App& a) { return cmd_invite_answer(a, kTestSid, true); }},
    {"invite_withdraw", [](shell::App& a) { return cmd_invite_withdraw(a, kTestSid, 7); }},
    {"contacts_list", [](shell::App& a) { return cmd_contacts_list(a, {}); }},
    {"contact_request", [](shell::App& a) { return cmd_contact_request(a, int64_t{7}); }},
    {"contact_answer", [](shell::App& a) { return cmd_contact_answer(a, 7, "accept"); }},
    {"contact_remove", [](shell::App& a) { return cmd_contact_remove(a, 7); }},
    {"contact_requests_list", [](shell::App& a) { return cmd_contact_requests_list(a); }},
    {"block_member", [](shell::App& a) { return cmd_block_member(a, std::string("bo")); }},
    {"unblock_member", [](shell::App& a) { return cmd_unblock_member(a, 7); }},
    {"blocks_list", [](shell::App& a) { return cmd_blocks_list(a); }},
    {"handles_search", [](shell::App& a) { return cmd_handles_search(a, "bo"); }},
};

TEST(ServiceBodiesTest, SignedOutAnswersAtOnceAndSendsNothing) {
  BridgeFixture f;
  for (const auto& c : kTokenBodies) {
    SCOPED_TRACE(c.name);
    // This holds for the "everyone" row too. When signed in, that word is answered with "bad
    // setting", so the token must be looked at before the arguments.
    EXPECT_EQ(c.body(f.app()), BodyResult::error("signed_out"));
  }
  // Checked once after the loop: a single request from any of the rows would show here.
  EXPECT_TRUE(f.service().requests().empty());
}

TEST(ServiceBodiesTest, ChecksAnswerWithoutARequest) {
  BridgeFixture f;
  // The token has to be there, or each row would end at "signed_out" before its own check is
  // reached.
  f.sign_in();
  // The rows sit just outside what is accepted. 21 letters are one short of a session id,
  // 2147483648 is one more than a signed 32-bit number holds, and "Anyone" fails because case
  // counts. A handle may start with an at sign but needs something after it and no blank inside.
  // Members without an id falls back to the current session, and none is set here.
  const struct {
    const char* name;
    Body body;
    const char* want;
  } kCases[] = {
      {"privacy word", [](shell::App& a) { return cmd_privacy_set(a, "everyone", {}, {}); }, "bad setting"},
      {"privacy case", [](shell::App& a) { return cmd_privacy_set(a, "Anyone", true, {}); }, "bad setting"},
      {"members short sid", [](shell::App& a) { return cmd_members(a, std::string(21, 'a')); }, "bad session id"},
      {"members no session", [](shell::App& a) { return cmd_members(a, {}); }, "not in a session"},
      {"invite owner", [](shell::App& a) { return cmd_session_invite(a, kTestSid, "bo", "owner"); }, "bad invite"},
      {"invite at sign", [](shell::App& a) { return cmd_session_invite(a, kTestSid, "@", "musician"); },
       "That is not a Halvern handle"},
      {"invite blank inside", [](shell::App& a) { return cmd_session_invite(a, kTestSid, "b o", "musician"); },
       "That is not a Halvern handle"},
      {"answer bad sid", [](shell::App& a) { return cmd_invite_answer(a, "short", true); }, "sid"},
      {"withdraw uid 0", [](shell::App& a) { return cmd_invite_withdraw(a, kTestSid, 0); }, "bad invite"},
      {"request uid 0", [](shell::App& a) { return cmd_contact_request(a, int64_t{0}); }, "bad member"},
      {"request bad handle", [](shell::App& a) { return cmd_contact_request(a, std::string("@@")); },
       "That is not a Halvern handle"},
      {"answer block", [](shell::App& a) { return cmd_contact_answer(a, 7, "block"); }, "bad request"},
      {"remove uid 0", [](shell::App& a) { return cmd_contact_remove(a, 0); }, "bad member"},
      {"block uid 0", [](shell::App& a) { return cmd_block_member(a, int64_t{0}); }, "bad member"},
      {"block uid 2^31", [](shell::App& a) { return cmd_block_member(a, int64_t{2147483648}); }, "bad member"},
      {"unblock uid 0", [](shell::App& a) { return cmd_unblock_member(a, 0); }, "bad member"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.body(f.app()), BodyResult::error(c.want));
  }
  // Being turned down must cost no traffic, so the log has to be empty after all rows.
  EXPECT_TRUE(f.service().requests().empty());
}

TEST(ServiceBodiesTest, SendsTheRequestAndAnswers) {
  BridgeFixture f;
  f.sign_in();
  const std::string sid = kTestSid;
  // Each row gives the call, the one request it must cause and the reply. A handle is trimmed and
  // loses its at sign, so " @bo " is sent as "bo". A contacts filter of "@@" has nothing left
  // after that and asks for the whole list without a query. A privacy change sends only the
  // settings that were given, down to an empty object.
  const struct {
    const char* name;
    Body body;
    const char* method;
    // A std::string and not a pointer, because several targets are put together from the session
    // id.
    std::string target;
    json sent;  // null: no body checked
    // Compared after parsing, so key order does not matter. For privacy_set it is the service's
    // answer that comes back, not an echo: the row sends email_sessions as false and the reply
    // still says true.
    const char* want;
  } kCases[] = {
      {"privacy_set one flag", [](shell::App& a) { return cmd_privacy_set(a, {}, {}, false); }, "POST",
       "/session/api/privacy", json{{"email_sessions", false}},
       R"({"email_contacts":true,"email_sessions":true,"session_invites":"contacts"})"},
      {"privacy_set nothing", [](shell::App& a) { return cmd_privacy_set(a, {}, {}, {}); }, "POST",
       "/session/api/privacy", json::object(),
       R"({"email_contacts":true,"email_sessions":true,"session_invites":"contacts"})"},
      {"decline", [](shell::App& a) { return cmd_invite_answer(a, kTestSid, false); }, "POST",
       "/session/api/invites/" + sid + "/decline", nullptr, "null"},
      {"withdraw", [](shell::App& a) { return cmd_invite_withdraw(a, kTestSid, 7); }, "POST",
       "/session/api/sessions/" + sid + "/invites/7/withdraw", nullptr, "null"},
      {"invite", [](shell::App& a) { return cmd_session_invite(a, kTestSid, " @bo ", "cohost"); }, "POST",
       "/session/api/sessions/" + sid + "/invite", json{{"handle", "bo"}, {"role", "cohost"}}, R"("invited")"},
      {"cancel request", [](shell::App& a) { return cmd_contact_answer(a, 7, "cancel"); }, "POST",
       "/session/api/contacts/requests/7/cancel", nullptr, "null"},
      {"remove", [](shell::App& a) { return cmd_contact_remove(a, 7); }, "POST", "/session/api/contacts/7/remove",
       nullptr, "null"},
      {"unblock", [](shell::App& a) { return cmd_unblock_member(a, 7); }, "POST", "/session/api/blocks/7/unblock",
       nullptr, "null"},
      {"block by handle", [](shell::App& a) { return cmd_block_member(a, std::string("@bo")); }, "POST",
       "/session/api/blocks", json{{"handle", "bo"}}, R"({"avatar":"","handle":"bo","name":"Bo","uid":7})"},
      {"contacts all", [](shell::App& a) { return cmd_contacts_list(a, "@@"); }, "GET", "/session/api/contacts",
       nullptr, R"([{"avatar":"","handle":"bo","invites":"contacts","name":"Bo","uid":7}])"},
      {"handles", [](shell::App& a) { return cmd_handles_search(a, " @bo"); }, "GET", "/session/api/handles?q=bo",
       nullptr, R"([{"avatar":"","handle":"bo","name":"Bo","uid":7}])"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The log is emptied for each row, so that exactly one entry belongs to the call under test.
    f.service().clear_requests();
    const BodyResult r = c.body(f.app());
    // Has to stop the test on failure, because reply_of() cannot parse an error text.
    ASSERT_TRUE(r.ok()) << r.text();
    EXPECT_EQ(reply_of(r), json::parse(c.want));
    const auto log = f.service().requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, c.method);
    EXPECT_EQ(log[0].target, c.target);
    // The token that sign_in() put into App, sent as a bearer token with every request in the
    // table.
    EXPECT_EQ(log[0].headers.at("authorization"), "Bearer device-token-1");
    if (!c.sent.is_null()) {
      EXPECT_EQ(json::parse(log[0].body), c.sent);
    }
  }
}

TEST(ServiceBodiesTest, ListsAreCutAndCarryPictures) {
  BridgeFixture f;
  f.sign_in();
  json invites = json::array(), requests = json::array(), reminders = json::array();
  for (int i = 0; i < 45; ++i) {
    // The uid ranges 100, 200 and 300 keep inviters, owners and requesters apart, while they all
    // share one picture address.
    invites.push_back({{"sid", kTestSid}, {"title", "T"}, {"role", "musician"}, {"from", member(100 + i)},
                       {"owner", member(200 + i)}});
    requests.push_back({{"user", member(300 + i)}, {"sent_at", "2030-01-01T00:00:00Z"}});
    reminders.push_back({{"sid", kTestSid}, {"title", "R"}, {"starts_in", i}});
  }
  f.service().reply("GET", "/session/api/inbox",
                    {200, json{{"invites", invites}, {"contact_requests", requests}, {"reminders", reminders}}.dump()});
  // The service client reads at most 20 reminders.
  const json inbox = reply_of(cmd_inbox_poll(f.app()));
  // Of the 45 entries sent, 30 invites and 30 requests are passed on. Checking index 29 for a
  // picture shows that the last one kept is converted as well.
  ASSERT_EQ(inbox["invites"].size(), 30u);
  ASSERT_EQ(inbox["contact_requests"].size(), 30u);
  EXPECT_EQ(inbox["reminders"].size(), 20u);
  EXPECT_EQ(inbox["invites"][29]["from"]["avatar"], kPicture);
  EXPECT_EQ(inbox["invites"][29]["owner"]["avatar"], kPicture);
  EXPECT_EQ(inbox["contact_requests"][29]["user"]["avatar"], kPicture);
  // 30 invites with two members each and 30 requests make 90 pictures, all with the same address,
  // so one download must serve them all.
  EXPECT_EQ(f.service().request_count("/media/"), 1u);

  f.service().clear_requests();
  f.service().reply("GET", "/session/api/contacts", {200, json{{"contacts", members(75)}}.dump()});
  const json contacts = reply_of(cmd_contacts_list(f.app(), {}));
  // The list of contacts is not cut, only its pictures are: indexes 0 to 59 have one, and from 60
  // on the avatar is empty.
  ASSERT_EQ(contacts.size(), 75u);
  EXPECT_EQ(contacts[59]["avatar"], kPicture);
  EXPECT_EQ(contacts[60]["avatar"], "");
  EXPECT_EQ(contacts[74]["avatar"], "");

  json incoming = json::array();
  for (const json& m : members(150, 1000)) incoming.push_back({{"user", m}, {"sent_at", ""}});
  f.service().reply("GET", "/session/api/contacts/requests",
                    {200, json{{"incoming", incoming}, {"outgoing", json::array()}}.dump()});
  const json lists = reply_of(cmd_contact_requests_list(f.app()));
  // Here the list itself is cut, from 150 entries to 100.
  EXPECT_EQ(lists["incoming"].size(), 100u);
  EXPECT_EQ(lists["outgoing"], json::array());

  f.service().reply("GET", "/session/api/handles", {200, json{{"members", members(12, 2000)}}.dump()});
  const json found = reply_of(cmd_handles_search(f.app(), "m2"));
  // A search passes on at most 8 of the 12 members found, and the eighth still has its picture.
  ASSERT_EQ(found.size(), 8u);
  EXPECT_EQ(found[7]["avatar"], kPicture);

  json blocked = json::array();
  // Taken by value, because blocked_at is added to the member's own object.
  for (json m : members(70, 3000)) {
    m["blocked_at"] = "2030-01-01T00:00:00Z";
    blocked.push_back(m);
  }
  f.service().reply("GET", "/session/api/blocks", {200, json{{"blocked", blocked}}.dump()});
  const json blocks = reply_of(cmd_blocks_list(f.app()));
  ASSERT_EQ(blocks.size(), 70u);
  // The limit of 60 pictures for contacts does not apply to blocks; the last of 70 still has one.
  EXPECT_EQ(blocks[69]["avatar"], kPicture);
}

TEST(ServiceBodiesTest, SessionListConvertsTheFirstPictures) {
  BridgeFixture f;
  json sessions = json::array(), invites = json::array();
  for (int i = 0; i < 60; ++i) {
    // Gives 60 different ids of 22 characters. The last two letters count up: i = 0 ends in "Aa",
    // i = 27 in "Bb" and i = 59 in "Ch".
    std::string sid = std::string(20, 'a') + char('A' + i / 26) + char('a' + i % 26);
    sessions.push_back({{"sid", sid}, {"title", "S"}, {"role", "musician"}, {"owner", member(100 + i)}});
  }
  for (int i = 0; i < 25; ++i)
    invites.push_back({{"sid", kTestSid}, {"title", "T"}, {"role", "musician"}, {"from", member(200 + i)},
                       {"owner", member(300 + i)}});
  f.service().reply("GET", "/session/api/sessions",
                    {200, json{{"user", member(1)}, {"sessions", sessions}, {"invites", invites}}.dump()});
  // This body is given the token by its caller, so it works although nobody has signed in, and it
  // returns the list itself and not a finished reply.
  auto list = cmd_list_sessions(f.app(), "device-token-1");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->sessions.size(), 60u);
  ASSERT_EQ(list->invites.size(), 25u);
  EXPECT_EQ(list->user.avatar, kPicture);
  EXPECT_EQ(list->invites[19].from.avatar, kPicture);
  EXPECT_EQ(list->invites[19].owner.avatar, kPicture);
  // Past the first 20 invites and 50 sessions the service's address is left in place, where the
  // contact list would show an empty avatar.
  EXPECT_EQ(list->invites[20].from.avatar, kPictureAddress);
  EXPECT_EQ(list->invites[24].owner.avatar, kPictureAddress);
  EXPECT_EQ(list->sessions[49].owner->avatar, kPicture);
  EXPECT_EQ(list->sessions[50].owner->avatar, kPictureAddress);

  f.service().reply("GET", "/session/api/sessions", {401, "{}"});
  // Puts a token into App, so that the last check can show that a 401 leaves it there.
  f.sign_in();
  EXPECT_EQ(cmd_list_sessions(f.app(), "device-token-1").error(), service::ApiError::signed_out());
  EXPECT_TRUE(f.app().device_token.get()) << "the handler forgets the token, not the body";
}

TEST(ServiceBodiesTest, InviteBlockedIsAnAnswer) {
  BridgeFixture f;
  f.sign_in();
  const std::string path = std::string("/session/api/sessions/") + kTestSid + "/invite";
  f.service().reply("POST", path, {403, R"({"error":"invite_blocked","message":"Only contacts."})"});
  // This one refusal counts as a successful answer: the 403 becomes "blocked:" followed by the
  // service's message, so the caller can tell it from a failure.
  EXPECT_EQ(cmd_session_invite(f.app(), kTestSid, "bo", "musician"), BodyResult::value(json("blocked:Only contacts.")));
  f.service().reply("POST", path, {200, R"({"status":"admitted"})"});
  // On success the status word of the reply is the answer, here "admitted" where the table above
  // got "invited".
  EXPECT_EQ(cmd_session_invite(f.app(), kTestSid, "bo", "musician"), BodyResult::value(json("admitted")));
}

TEST(ServiceBodiesTest, A401ForgetsTheTokenButMembersKeepsIt) {
  BridgeFixture f;
  f.sign_in();
  f.service().reply("GET", std::string("/session/api/sessions/") + kTestSid + "/members", {401, "{}"});
  EXPECT_EQ(cmd_members(f.app(), kTestSid), BodyResult::error("signed_out"));
  // The caller is told signed_out, yet the token stays both in App and in the credential store.
  EXPECT_TRUE(f.app().device_token.get());
  EXPECT_TRUE(shell::device_token_load(f.credentials()));

  f.service().reply("GET", "/session/api/inbox", {401, "{}"});
  EXPECT_EQ(cmd_inbox_poll(f.app()), BodyResult::error("signed_out"));
  // After a 401 on the inbox the token is gone from both places, so it cannot come back from the
  // store later.
  EXPECT_FALSE(f.app().device_token.get());
  EXPECT_FALSE(shell::device_token_load(f.credentials()));
  // Emptied so that the check below proves that the next body stops at the missing token without
  // asking the service.
  f.service().clear_requests();
  EXPECT_EQ(cmd_privacy_get(f.app()), BodyResult::error("signed_out"));
  EXPECT_TRUE(f.service().requests().empty());
}

TEST(ServiceBodiesTest, MembersKeepsPicturesAndLogs) {
  BridgeFixture f;
  f.sign_in();
  f.app().current_session.set(shell::CurrentSession{kTestSid, "Jam"});
  // A picture remembered from earlier for uid 1, to show when it is kept and when it is replaced.
  f.app().member_info.set({{1, "kept"}});
  const std::string path = std::string("/session/api/sessions/") + kTestSid + "/members";
  json three = json::array();
  for (int uid : {1, 2, 3}) {
    json m = member(uid, false);
    m["role"] = "musician";
    three.push_back(m);
  }
  f.service().reply("GET", path, {200, json{{"members", three}}.dump()});
  auto log = std::make_shared<hv::testing::LogCapture>();
  log_set_sink(log);
  // No id is passed, so the body takes the one of the current session set above.
  const json plain = reply_of(cmd_members(f.app(), {}));
  EXPECT_EQ(plain["sid"], kTestSid);
  ASSERT_EQ(plain["members"].size(), 3u);
  // The service sent no avatar for this member, yet the reply has the key with an empty string.
  EXPECT_EQ(plain["members"][2], (json{{"uid", 3}, {"name", "M3"}, {"handle", "m3"}, {"role", "musician"},
                                       {"avatar", ""}}));
  EXPECT_TRUE(log->contains("HalvernSession", "members: 3 people, 0 with a picture"));
  // A member without a picture neither erases the remembered one nor gets an empty entry, so uids
  // 2 and 3 do not appear.
  EXPECT_EQ(f.app().member_info.get(), (std::map<int64_t, std::string>{{1, "kept"}}));

  three[0]["avatar"] = kPictureAddress;
  f.service().reply("GET", path, {200, json{{"members", three}}.dump()});
  const json pictured = reply_of(cmd_members(f.app(), kTestSid));
  EXPECT_EQ(pictured["members"][0]["avatar"], kPicture);
  EXPECT_TRUE(log->contains("HalvernSession", "members: 3 people, 1 with a picture"));
  // Now that uid 1 has a picture, it takes the place of the old one; the other two still leave no
  // entry.
  EXPECT_EQ(f.app().member_info.get(), (std::map<int64_t, std::string>{{1, kPicture}}));

  // Failures carry their display text.
  f.service().reply("GET", path, {503, ""});
  // The reply has no body to take a message from, so the text is made of the service's host and
  // the status.
  EXPECT_EQ(cmd_members(f.app(), kTestSid), BodyResult::error("hv.test answered 503"));
  // The log sink is global, so it is reset to keep later tests from writing into this one's
  // capture.
  log_set_sink(nullptr);
}

TEST(ServiceBodiesTest, SessionCreateAndThePreparedBodies) {
  BridgeFixture f;
  f.sign_in();
  auto log = std::make_shared<hv::testing::LogCapture>();
  log_set_sink(log);
  const json created = reply_of(cmd_session_create(f.app(), "Jam", {}, {}));
  log_set_sink(nullptr);
  EXPECT_EQ(created["sid"], kTestSid);
  EXPECT_TRUE(log->contains("HalvernSession", "session created"));
  const json sent = json::parse(f.service().requests().back().body);
  // Start and duration were not given, so their keys must be missing from the request and not be
  // sent as null.
  EXPECT_FALSE(sent.contains("starts_at"));
  EXPECT_FALSE(sent.contains("duration_min"));

  // The bodies from here on take the client and the token instead of App, and return a value or an
  // ApiError, which the tests can compare by kind.
  const service::ApiClient& client = *f.app().api;
  EXPECT_TRUE(cmd_end_session(client, "device-token-1", kTestSid));
  f.service().reply("POST", std::string("/session/api/sessions/") + kTestSid + "/end", {405, "{}"});
  auto refused = cmd_end_session(client, "device-token-1", kTestSid);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), service::ApiError::answered(405));
  EXPECT_EQ(dashboard_url(client, kTestSid), std::string("https://hv.test/dashboard/sessions/") + kTestSid + "/");

  auto rule = cmd_set_host_rule(client, "device-token-1", kTestSid, true);
  ASSERT_TRUE(rule);
  EXPECT_TRUE(*rule);
  // Emptied so that the check below shows that the role "owner" is turned down here and never
  // reaches the service.
  f.service().clear_requests();
  auto owner = cmd_set_member_role(client, "device-token-1", kTestSid, 7, "owner");
  ASSERT_FALSE(owner);
  EXPECT_EQ(owner.error(), service::ApiError::unexpected("bad role change"));
  EXPECT_TRUE(f.service().requests().empty());
  // The same call with a role that may be given goes through, so it was the role that was refused
  // above and not the id or the uid.
  EXPECT_TRUE(cmd_set_member_role(client, "device-token-1", kTestSid, 7, "cohost"));
}

}  // namespace
}  // namespace hv::bridge
