/*
 * Drives device pairing against a scripted service: a start call fetches the link and codes, then
 * poll calls repeat until the service approves, denies or lets the pairing expire. The fixture
 * supplies the client and a service double that records requests, so the tests can check both what
 * was sent and how the reply was read. A reply has to be scripted before the call that is to
 * receive it; otherwise the double gives its own answer.
 */
#include "desktop/service/calls/signin.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/service_fixture/service_fixture.h"

namespace hv::service {
namespace {

using hv::testing::ScriptedReply;

class SigninTest : public testing::ServiceTest {
 protected:
  // Scripts the reply first and then makes the call, so each use replaces the double's own answer
  // to a start.
  Result<PairStart, ApiError> start_with(const std::string& body, uint16_t status = 200) {
    service_->reply("POST", "/session/api/pair/start", {status, body});
    return api_pair_start(*client_, "0.4.12", "win", "Studio PC");
  }
  // A reply that passes every check, for varying one optional field; extra must be empty or begin
  // with a comma.
  std::string good(const std::string& extra) {
    return R"({"verify_url":"https://hv.test/pair","user_code":"AB-12","device_code":"dc")" + extra + "}";
  }
};

TEST_F(SigninTest, StartSendsTheBodyAndReadsTheReply) {
  // The tab is removed and the name is then cut to 60 characters: "StudioPC " takes 9, which
  // leaves room for 51 of the 70 x's.
  auto s = api_pair_start(*client_, "0.4.12", "win", "Studio\tPC " + std::string(70, 'x'));
  ASSERT_TRUE(s) << api_error_display(s.error(), testing::kDomain);
  EXPECT_EQ(s->user_code, "ABCD-1234");
  EXPECT_EQ(s->interval, 1u);
  const auto req = service_->requests().back();
  const auto body = nlohmann::json::parse(req.body);
  EXPECT_EQ(body["client"], "app");
  EXPECT_EQ(body["device_name"], "StudioPC " + std::string(51, 'x'));
  EXPECT_EQ(body["platform"], "win");
  EXPECT_EQ(body["version"], "0.4.12");
  // No device token exists yet at this step; it arrives only with an approved poll.
  EXPECT_FALSE(req.has_header("authorization"));
}

TEST_F(SigninTest, StartReplyRules) {
  // A whole number is held between 1 and 30, so 0 gives 1 and 45 gives 30. A string, fraction,
  // negative or absent value gives 2 instead of failing the start, and expires_in falls back to
  // 600.
  const struct { const char* name; std::string extra; uint64_t interval; uint64_t expires; } kIntervals[] = {
      {"0", R"(,"interval":0)", 1, 600},       {"45", R"(,"interval":45)", 30, 600},
      {"7", R"(,"interval":7,"expires_in":900)", 7, 900},
      {"string", R"(,"interval":"5")", 2, 600}, {"fraction", R"(,"interval":2.5)", 2, 600},
      {"negative", R"(,"interval":-3)", 2, 600}, {"absent", "", 2, 600},
  };
  for (const auto& c : kIntervals) {
    SCOPED_TRACE(c.name);
    auto s = start_with(good(c.extra));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->interval, c.interval);
    EXPECT_EQ(s->expires_in, c.expires);
  }
  // Unlike the intervals, these fields fail the call, and the error names the field at fault. The
  // link must be https on the service's host. A body that is not JSON reads like one without a
  // verify_url. An empty user_code passes, as the last row gets as far as device_code, but a blank
  // inside or a 17th character does not.
  const struct { const char* name; std::string body; uint16_t status; ApiError want; } kErrors[] = {
      {"401", "{}", 401, ApiError::answered(401)},
      {"429", "{}", 429, ApiError::answered(429)},
      {"ftp", R"({"verify_url":"ftp://hv.test/p","user_code":"","device_code":"d"})", 200,
       ApiError::unexpected("verify_url host")},
      {"http", R"({"verify_url":"http://hv.test/p","user_code":"","device_code":"d"})", 200,
       ApiError::unexpected("verify_url host")},
      {"other host", R"({"verify_url":"https://evil.app/p","user_code":"","device_code":"d"})", 200,
       ApiError::unexpected("verify_url host")},
      {"number", R"({"verify_url":5})", 200, ApiError::unexpected("verify_url")},
      {"not json", "nope", 200, ApiError::unexpected("verify_url")},
      {"blank code", R"({"verify_url":"https://hv.test/p","user_code":"AB 12","device_code":"d"})", 200,
       ApiError::unexpected("user_code")},
      {"17 code", R"({"verify_url":"https://hv.test/p","user_code":"ABCDEFGHIJKLMNOPQ","device_code":"d"})", 200,
       ApiError::unexpected("user_code")},
      {"no device code", R"({"verify_url":"https://hv.test/p","user_code":""})", 200,
       ApiError::unexpected("device_code")},
  };
  for (const auto& c : kErrors) {
    SCOPED_TRACE(c.name);
    auto s = start_with(c.body, c.status);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), c.want);
  }
}

TEST_F(SigninTest, PollOutcomes) {
  // The double answers 428 twice, then approves.
  EXPECT_EQ(api_pair_poll(*client_, "dc-1")->kind, PairPoll::Kind::kPending);
  EXPECT_EQ(api_pair_poll(*client_, "dc-1")->kind, PairPoll::Kind::kPending);
  // The double counts polls, so this must be the third one in the test to be approved.
  auto ok = api_pair_poll(*client_, "dc-1");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (PairPoll{PairPoll::Kind::kApproved, "device-token-1", "Ada", "ada"}));
  EXPECT_EQ(nlohmann::json::parse(service_->requests().back().body), (nlohmann::json{{"device_code", "dc-1"}}));

  // Each row sets either want or error, and the loop branches on that. A 429 means slow down
  // whatever its body, while in a start it is an error. A 410 means denied only for the exact
  // status "denied"; "Denied" or an empty body counts as expired. Approval needs a token but no
  // user.
  const struct { const char* name; ScriptedReply reply; std::optional<PairPoll> want; std::optional<ApiError> error; } kCases[] = {
      {"slow down", {429, "not json"}, PairPoll{PairPoll::Kind::kSlowDown}, {}},
      {"denied", {410, R"({"status":"denied"})"}, PairPoll{PairPoll::Kind::kDenied}, {}},
      {"Denied", {410, R"({"status":"Denied"})"}, PairPoll{PairPoll::Kind::kExpired}, {}},
      {"expired", {410, ""}, PairPoll{PairPoll::Kind::kExpired}, {}},
      {"no user", {200, R"({"device_token":"t"})"}, PairPoll{PairPoll::Kind::kApproved, "t"}, {}},
      {"no token", {200, R"({"user":{}})"}, {}, ApiError::unexpected("device_token")},
      {"not json", {200, "x"}, {}, ApiError::unexpected("device_token")},
      {"500", {500, "{}"}, {}, ApiError::answered(500)},
      {"401", {401, "{}"}, {}, ApiError::answered(401)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Scripting a reply in each turn overrides the double's own sequence, which has already
    // reached approval.
    service_->reply("POST", "/session/api/pair/poll", c.reply);
    auto p = api_pair_poll(*client_, "dc-1");
    if (c.want) {
      ASSERT_TRUE(p);
      EXPECT_EQ(*p, *c.want);
    } else {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error(), *c.error);
    }
  }
}

}  // namespace
}  // namespace hv::service
