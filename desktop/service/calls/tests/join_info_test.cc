/*
 * Checks how a client asks for a session token and how the reply is read into a JoinInfo,
 * including defaults, clamping and fields that are ignored when malformed. Reading a reply also
 * feeds a list of known relays that is shared by the whole process, so the fixture clears it
 * before each test. The later tests cover that list's size and order, and the form of a join link.
 */
#include "desktop/service/calls/join_info.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/str_cat.h"
#include "testing/service_fixture/service_fixture.h"
#include "testing/test_sid.h"

namespace hv::service {
namespace {

using J = nlohmann::json;
using hv::testing::kTestSid;

class JoinInfoTest : public testing::ServiceTest {
 protected:
  // The relay list belongs to no client or fixture object, so without the reset a relay remembered
  // by one test would show up in the counts of the next.
  void SetUp() override {
    ServiceTest::SetUp();
    known_relays_reset_for_testing();
  }
  // Uses EXPECT because an ASSERT cannot be used in a function that returns a value. After a
  // failed read the test goes on with a default JoinInfo and is already marked as failed.
  JoinInfo read(J reply) {
    auto j = join_info_read(reply, testing::kDomain);
    EXPECT_TRUE(j) << api_error_display(j.error(), testing::kDomain);
    return j ? *j : JoinInfo{};
  }
};

TEST_F(JoinInfoTest, SessionTokenCall) {
  // Each client's join carries its own installation's id, one without an id
  // none: two programs in one process do not share it.
  const std::shared_ptr<const ApiClient> plain = client_;
  const std::shared_ptr<const ApiClient> other = *ApiClient::create(testing::kBase, net_, {.installation_id = "inst-2"});
  client_ = *ApiClient::create(testing::kBase, net_, {.installation_id = "inst-1"});
  ASSERT_TRUE(api_session_token(*other, token_, kTestSid));
  EXPECT_EQ(J::parse(service_->requests().back().body), (J{{"e2e", 2}, {"inst", "inst-2"}}));
  ASSERT_TRUE(api_session_token(*plain, token_, kTestSid));
  EXPECT_EQ(service_->requests().back().body, "{}");  // POST without a body
  auto j = api_session_token(*client_, token_, kTestSid);
  ASSERT_TRUE(j) << api_error_display(j.error(), testing::kDomain);
  EXPECT_EQ(j->token, "relay-token-1");
  EXPECT_EQ(j->relay, "eu-1");
  const auto req = service_->requests().back();
  EXPECT_EQ(req.target, std::string("/session/api/sessions/") + kTestSid + "/token");
  EXPECT_EQ(J::parse(req.body), (J{{"e2e", 2}, {"inst", "inst-1"}}));

  // For statuses without a fixed meaning the service's own error text becomes the error, cut to 40
  // characters, as the 409 row shows with 50. An empty 428 falls back to "e2e". A 201 is an error
  // even though its body holds a token.
  const struct { const char* name; uint16_t status; std::string body; ApiError want; } kCases[] = {
      {"401", 401, "{}", ApiError::signed_out()},  {"403", 403, "{}", ApiError::removed()},
      {"410", 410, "{}", ApiError::ended()},       {"426", 426, R"({"error":"update"})", ApiError::unexpected("update")},
      {"428 empty", 428, "", ApiError::unexpected("e2e")},
      {"409 long", 409, R"({"error":")" + std::string(50, 'e') + "\"}", ApiError::unexpected(std::string(40, 'e'))},
      {"201", 201, R"({"token":"t"})", ApiError::answered(201)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    service_->reply("POST", "/session/api/sessions/", {c.status, c.body});
    EXPECT_EQ(api_session_token(*client_, token_, kTestSid).error(), c.want);
  }
  // The first id is 21 characters long, one short; the second has 22 but contains a plus sign. The
  // unchanged request count shows that both are refused before anything is sent.
  const size_t before = service_->requests().size();
  EXPECT_EQ(api_session_token(*client_, token_, "abcdefghijklmnopqrstu").error(), ApiError::unexpected("sid"));
  EXPECT_EQ(api_session_token(*client_, token_, "abcdefghijklmnopqrst+v").error(), ApiError::unexpected("sid"));
  EXPECT_EQ(service_->requests().size(), before);
}

TEST_F(JoinInfoTest, ReplyRules) {
  // A token alone is a complete reply: the socket address is then built from the service domain,
  // and screen and control are both allowed.
  const JoinInfo d = read(J{{"token", "t"}});
  EXPECT_EQ(d.ws, "wss://hv.test/session/ws");
  EXPECT_TRUE(d.screen_allowed && d.control_allowed);
  EXPECT_EQ(join_info_read(J{{"token", "t"}, {"ws", "https://hv.test/session/ws"}}, testing::kDomain).error(),
            ApiError::unexpected("scheme https not allowed"));
  EXPECT_EQ(join_info_read(J{{"ws", "wss://relay.hv.test/session/ws"}}, testing::kDomain).error(), ApiError::unexpected("token"));
  EXPECT_EQ(join_info_read(J("not an object"), testing::kDomain).error(), ApiError::unexpected("token"));

  // Most fields here are out of range or malformed, and yet the read succeeds. The epoch 5000000
  // is clamped to 1000000, a negative exp is kept, and "ALL" is no accepted value for files, so it
  // becomes empty. An explicit allowed list overrides what stranger implies: screen is on because
  // it is listed, control is off because it is not.
  const JoinInfo j = read(J{{"token", "t"}, {"relay", std::string(16, 'a')}, {"relay_epoch", 5000000}, {"exp", -5},
                            {"files", "ALL"}, {"ready", true}, {"stranger", true}, {"allowed", {{"screen", true}}},
                            {"quic", "relay.hv.test:443"}, {"e2e", "required"}, {"e2e_ticket", "a/b"},
                            {"e2e_statement", "st.1"}});
  EXPECT_EQ(j.relay, std::string(16, 'a'));
  EXPECT_EQ(j.relay_epoch, 1000000u);
  EXPECT_EQ(j.exp, -5);
  EXPECT_EQ(j.files, "");
  EXPECT_FALSE(j.ready);  // outside Open Door
  EXPECT_TRUE(j.screen_allowed);
  EXPECT_FALSE(j.control_allowed);
  EXPECT_EQ(j.quic, "relay.hv.test:443");
  ASSERT_TRUE(j.e2e);
  // The ticket "a/b" has a character that is not accepted, so it is left out alone; the statement
  // and the required flag survive.
  EXPECT_EQ(*j.e2e, (E2eCredentials{std::nullopt, "st.1", true}));

  // Clears what the first reply may have added, so that the empty list at the end speaks for the
  // second reply alone.
  known_relays_reset_for_testing();
  // With stranger set and no allowed list, both permissions are off. The fraction 1.5 and the
  // negative epoch both become 0, and "optional" yields no credentials at all. ready counts this
  // time because open_door is set too.
  const JoinInfo s = read(J{{"token", "t"}, {"stranger", true}, {"exp", 1.5}, {"relay_epoch", -3},
                            {"relay", "Eu-1"}, {"e2e", "optional"}, {"open_door", true}, {"ready", true}});
  EXPECT_FALSE(s.screen_allowed || s.control_allowed);
  EXPECT_EQ(s.exp, 0);
  EXPECT_EQ(s.relay_epoch, 0u);
  EXPECT_EQ(s.relay, "");
  EXPECT_FALSE(s.e2e);
  EXPECT_TRUE(s.ready);
  EXPECT_TRUE(other_relays("").empty());  // "Eu-1" is no relay id, so nothing was remembered
}

TEST_F(JoinInfoTest, KnownRelays) {
  // Eleven relays are offered and the first ten are taken, r0 to r9. Their path /session/media is
  // replaced by /session/ws.
  J relays = J::array();
  for (int i = 0; i < 11; ++i)
    relays.push_back({{"relay", str_cat({"r", std::to_string(i)})}, {"ws", "wss://r.hv.test/session/media"}});
  read(J{{"token", "t"}, {"relays", relays}});
  auto all = other_relays("none");
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all[0], (std::pair<std::string, std::string>{"r0", "wss://r.hv.test/session/ws"}));
  // Seven more, s10 to s16, would make 17 entries, one above the limit of 16, so r0 has to go.
  for (int i = 10; i < 17; ++i) remember_relay(str_cat({"s", std::to_string(i)}), "wss://s.hv.test/session/ws", testing::kDomain);
  all = other_relays("none");
  ASSERT_EQ(all.size(), 16u);
  EXPECT_EQ(all[0].first, "r1");  // the oldest was pushed out
  // Remembering a known relay again replaces its address and moves it to the end, without adding
  // an entry. The list still holds 16, and other_relays leaves out the one it is given, hence 15.
  remember_relay("r1", "wss://new.hv.test/session/ws", testing::kDomain);
  all = other_relays("r2");
  EXPECT_EQ(all.back(), (std::pair<std::string, std::string>{"r1", "wss://new.hv.test/session/ws"}));
  EXPECT_EQ(all.size(), 15u);
  // A host outside the service domain is ignored, so the count stays at 16.
  remember_relay("bad", "wss://evil.app/session/ws", testing::kDomain);
  EXPECT_EQ(other_relays("none").size(), 16u);
}

TEST(JoinLinkTest, Rule) {
  const std::string prefix = "https://halvern.app/session/join/";
  const std::string id(22, 'a');
  // A link needs a 22-character id and a key of at most 64 characters. Trailing slashes are
  // tolerated, but a missing key, a further path segment, a 65th key character or another host is
  // not.
  EXPECT_TRUE(parse_join_link(prefix + id + "/" + std::string(64, 'k') + "///", relay::kServiceDomain));
  EXPECT_FALSE(parse_join_link(prefix + id, relay::kServiceDomain));
  EXPECT_FALSE(parse_join_link(prefix + id + "/k/x", relay::kServiceDomain));
  EXPECT_FALSE(parse_join_link(prefix + id + "/" + std::string(65, 'k'), relay::kServiceDomain));
  EXPECT_FALSE(parse_join_link("https://evil.app/session/join/" + id + "/k", relay::kServiceDomain));
}

}  // namespace
}  // namespace hv::service
