/*
 * Tests the service's replies in two ways: the pure readers sessionsFromReply and joinFromReply
 * get a status and a body directly, and the calls built on HTTP run against a service double on
 * loopback. The tables fix how odd values are clamped, cut or replaced by defaults, and which
 * status gives which message. In the fixture tests the double answers by itself until a reply is
 * scripted for a path, and onlyRequest then shows what was sent. Requests pile up in the double,
 * so a test that calls more than once clears them before counting again.
 */
#include "plugin/service/src/service_calls.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/encoding.h"
#include "base/str_cat.h"
#include "testing/relay/plugin_net/plugin_test_net.h"
#include "testing/relay/relay_test_net.h"
#include "testing/relay/test_ca.h"
#include "testing/service/service_double.h"

namespace hv::plugin {
namespace {

using nlohmann::json;
using testing::ScriptedReply;

constexpr const char* kHost = "hv.test";
constexpr const char* kBase = "https://hv.test";
constexpr const char* kServiceCallsSid = "AbCdEfGhIjKlMnOpQrStUv";

// Pads to the 22 characters a session id must have: 7 gives "s7" and twenty x's. The numbers used
// here stay distinct after padding.
std::string sidNumber(int i) {
  std::string sid = str_cat({"s", std::to_string(i)});
  sid.resize(22, 'x');
  return sid;
}

// Builds a token whose first part is the claims as base64url JSON and whose second part is fixed
// text. The reply reader takes the session id and the expiry from that first part.
std::string callToken(const json& claims) {
  const std::string text = claims.dump();
  return base64url_encode(ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size())) + ".sig";
}

TEST(ServiceReplyTest, ReadsSessionLists) {
  json sixty = json::array();
  // Four entries that have to be skipped come first: a short sid, one of 21 characters, a number
  // in place of an object, and an ended session. As the list read back starts at sidNumber(0) and
  // holds fifty, skipped entries use up none of the fifty places.
  sixty.push_back({{"sid", "x"}});
  sixty.push_back({{"sid", std::string(21, 'a')}});
  sixty.push_back(7);
  sixty.push_back({{"sid", sidNumber(99)}, {"ended", true}});
  for (int i = 0; i < 60; ++i) sixty.push_back({{"sid", sidNumber(i)}});
  const SessionList sixtyRead = sessionsFromReply(200, json{{"sessions", sixty}}.dump(), kHost);
  ASSERT_TRUE(sixtyRead.ok);
  ASSERT_EQ(sixtyRead.sessions.size(), 50u);
  EXPECT_EQ(sixtyRead.sessions.front().sid, sidNumber(0));
  EXPECT_EQ(sixtyRead.sessions.back().sid, sidNumber(49));

  // A two-byte character across the 120-byte limit is dropped whole.
  const std::string title = std::string(119, 't') + "\xC3\xA9";
  // One reply covers the limits of each member. The handle is cut from 70 to 60 bytes, and member
  // counts are held to 0 to 999, so 5000 gives 999 and -5 gives 0. A count of 2.5 also gives 0,
  // and "live" has to be a JSON true, so 1 reads as false. An empty or absent role becomes
  // "musician", and an owner that is not an object leaves both owner fields empty.
  const json one = {{"user", {{"name", "Ada"}, {"handle", std::string(70, 'h')}}},
                    {"sessions",
                     {{{"sid", kServiceCallsSid}, {"title", title}, {"owner", {{"name", "Bo"}, {"handle", "bo"}}},
                       {"members", 5000}, {"live", true}},
                      {{"sid", sidNumber(1)}, {"role", "owner"}, {"members", -5}, {"live", 1}},
                      {{"sid", sidNumber(2)}, {"role", ""}, {"owner", "Bo"}, {"members", 2.5}}}}};
  const SessionList read = sessionsFromReply(200, one.dump(), kHost);
  EXPECT_EQ(read, (SessionList{true, false, "", {"Ada", std::string(60, 'h')},
                               {{kServiceCallsSid, std::string(119, 't'), "musician", "Bo", "bo", 999, true},
                                {sidNumber(1), "", "owner", "", "", 0, false},
                                {sidNumber(2), "", "musician", "", "", 0, false}}}));

  // Under a 200, a body of the wrong shape, or one that is not JSON at all, reads as an empty list
  // and not as a failure. Under other statuses the body is ignored: the 500 row has a valid list,
  // yet only the status reaches the message.
  const struct {
    int32_t status;
    const char* body;
    SessionList want;
  } kCases[] = {
      {200, "[]", {true, false, "", {}, {}}},
      {200, "null", {true, false, "", {}, {}}},
      {200, R"({"sessions":{"sid":"x"}})", {true, false, "", {}, {}}},
      {200, "not json", {true, false, "", {}, {}}},
      {401, "{}", {false, true, "Signed out", {}, {}}},
      {500, R"({"sessions":[]})", {false, false, "hv.test answered 500", {}, {}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    EXPECT_EQ(sessionsFromReply(c.status, c.body, kHost), c.want);
  }
}

TEST(ServiceReplyTest, ReadsTokenReplies) {
  // This expiry is above 2147483647, so it would not survive being stored in a signed 32-bit
  // integer anywhere on its way to JoinResult.
  const std::string good = callToken({{"sid", kServiceCallsSid}, {"v", 1}, {"exp", 4000000000}});
  const std::string other = callToken({{"sid", sidNumber(1)}, {"v", 1}});
  const std::string relay = "wss://relay1.hv.test/session/ws";
  const std::string unknownRelay = "hv.test sent an unknown relay address";
  const std::string unusable = "hv.test sent an unusable session token";
  // The reply's own "exp" wins when it is a non-zero integer; 0, a floating value or none falls
  // back to the claims. A missing "ws" gives the relay on the service's own host. Failed rows
  // expect no token, even the 502 whose body holds a good one.
  const struct {
    const char* name;
    int32_t status;
    // A row's {} is a JSON null, so those replies carry the text "null" and their message has to
    // come from the status alone. The "no token" row uses json::object() to send a real empty
    // object.
    json body;
    JoinResult want;
  } kCases[] = {
      {"all members", 200, {{"token", good}, {"exp", 123}, {"ws", relay}}, {true, 200, "", good, 123, relay}},
      {"no ws: the default relay", 200, {{"token", good}, {"exp", 5}}, {true, 200, "", good, 5, "wss://hv.test/session/ws"}},
      {"exp 0 takes the claims", 200, {{"token", good}, {"exp", 0}}, {true, 200, "", good, 4000000000, "wss://hv.test/session/ws"}},
      {"a floating exp is absent", 200, {{"token", good}, {"exp", 12.5}, {"ws", relay}}, {true, 200, "", good, 4000000000, relay}},
      {"relay of another host", 200, {{"token", good}, {"ws", "wss://relay.evil.test/session/ws"}}, {false, 200, unknownRelay}},
      {"claims of another session", 200, {{"token", other}, {"ws", relay}}, {false, 200, unusable}},
      {"empty token", 200, {{"token", ""}}, {false, 200, unusable}},
      {"no token", 200, json::object(), {false, 200, unusable}},
      {"signed out", 401, {}, {false, 401, "Signed out"}},
      {"removed", 403, {}, {false, 403, "You are no longer a member of this session"}},
      {"ended", 410, {}, {false, 410, "This session has ended"}},
      {"needs a newer plug-in", 426, {},
       {false, 426, "This session is end-to-end encrypted. Update the Halvern Session app and plugin to join"}},
      {"needs this computer set up", 428, {},
       {false, 428, "This session is end-to-end encrypted. Set up this computer in the Halvern Session app first"}},
      {"any other", 502, {{"token", good}}, {false, 502, "hv.test answered 502"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(joinFromReply(c.status, c.body.dump(), kServiceCallsSid, kHost), c.want);
  }
}

TEST(ServiceBaseTest, OnlyTheBuiltInServiceIsUsed) {
  EXPECT_EQ(defaultServiceBase(), "https://halvern.app");
  EXPECT_EQ(pinServiceBase("https://halvern.app"), "https://halvern.app");
  // A trailing slash, plain http or an empty string all lead back to the built-in base. The calls
  // below reach hv.test through the base they are given, so they do not pin it themselves; that
  // has to happen before them.
  for (const char* other : {"https://evil.test", "https://halvern.app/", "http://halvern.app", ""}) {
    EXPECT_EQ(pinServiceBase(other), "https://halvern.app") << other;
  }
}

class ServiceCallsTest : public ::testing::Test {
 protected:
  testing::TestCa ca_;
  testing::ServiceDouble service_{ca_, kHost};
  ServiceNet net_ = testing::plugin_test_net(1, ca_.ca_pem(), service_.port());

  // Expects exactly one request since the start of the test or the last clear_requests. ASSERT_EQ
  // cannot be used in a function that returns a value, so an empty exchange stands in when nothing
  // arrived and all[0] is not read out of range.
  testing::HttpExchange onlyRequest() {
    const auto all = service_.requests();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? testing::HttpExchange{} : all[0];
  }
};

TEST_F(ServiceCallsTest, StartsAPairing) {
  const PairStartResult ok = pairStart(kBase, "plugin", "0.4.7", "linux", "Studio", net_);
  EXPECT_EQ(ok, (PairStartResult{true, "", "dc-1", "ABCD-1234", "https://hv.test/pair", 1, 600}));
  const auto ex = onlyRequest();
  // The comparison is on the exact text, so the alphabetical order of the keys is part of what is
  // checked.
  EXPECT_EQ(ex.body, R"({"client":"plugin","device_name":"Studio","platform":"linux","version":"0.4.7"})");
  EXPECT_FALSE(ex.has_header("authorization"));

  const auto with = [](json body) { return ScriptedReply{200, body.dump()}; };
  // Has neither "interval" nor "expires_in", so rows that do not set them show the defaults of 2
  // and 600 seconds.
  const json all = {{"device_code", "dc"}, {"user_code", "UC"}, {"verify_url", "https://hv.test/p"}};
  // Works on a copy, so one row's replaced or added member does not leak into the next.
  const auto except = [&](const char* key, json value) {
    json b = all;
    b[key] = value;
    return b;
  };
  const std::string cannotStart = "hv.test could not start the sign-in (";
  // The interval is held to 1 to 30 and the lifetime to 30 to 3600, so 45 gives 30 and 7200 gives
  // 3600. User codes are cut at 16 characters. The URL on hv.test.evil begins with the base's own
  // text, so a bare prefix comparison would let it through. Most failed rows still carry the
  // fields that were read, which makes ok the member to test first.
  const struct {
    const char* name;
    ScriptedReply reply;
    PairStartResult want;
  } kCases[] = {
      {"interval 0", with(except("interval", 0)), {true, "", "dc", "UC", "https://hv.test/p", 1, 600}},
      {"interval 45", with(except("interval", 45)), {true, "", "dc", "UC", "https://hv.test/p", 30, 600}},
      {"interval 2.5", with(except("interval", 2.5)), {true, "", "dc", "UC", "https://hv.test/p", 2, 600}},
      {"expires_in 10", with(except("expires_in", 10)), {true, "", "dc", "UC", "https://hv.test/p", 2, 30}},
      {"expires_in 7200", with(except("expires_in", 7200)), {true, "", "dc", "UC", "https://hv.test/p", 2, 3600}},
      {"user code of 20", with(except("user_code", std::string(20, 'U'))),
       {true, "", "dc", std::string(16, 'U'), "https://hv.test/p", 2, 600}},
      {"verify URL of another host", with(except("verify_url", "https://hv.test.evil/p")),
       {false, cannotStart + "200)", "dc", "UC", "https://hv.test.evil/p", 2, 600}},
      {"no device code", with(except("device_code", "")),
       {false, cannotStart + "200)", "", "UC", "https://hv.test/p", 2, 600}},
      {"an error status", ScriptedReply{500, all.dump()},
       {false, cannotStart + "500)", "dc", "UC", "https://hv.test/p", 2, 600}},
      {"too many", ScriptedReply{429, all.dump()}, {false, "Too many attempts. Try again in a minute."}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    service_.reply("POST", "/session/api/pair/start", c.reply);
    EXPECT_EQ(pairStart(kBase, "plugin", "0.4.7", "linux", "Studio", net_), c.want);
  }
}

TEST_F(ServiceCallsTest, PollsAPairing) {
  const auto unexpected = [](int status) {
    return str_cat({"Unexpected answer from hv.test (", std::to_string(status), ")"});
  };
  // A 410 counts as denied only if its body says so; another reason or an empty body counts as
  // expired. A 200 with an empty device token is a failure, although the user that came with it is
  // kept.
  const struct {
    const char* name;
    ScriptedReply reply;
    PairPollResult want;
  } kCases[] = {
      {"waiting", {428, "{}"}, {PairPollState::pending}},
      {"slow down", {429, ""}, {PairPollState::slowDown}},
      {"denied", {410, R"({"status":"denied"})"}, {PairPollState::denied}},
      {"expired", {410, R"({"status":"expired"})"}, {PairPollState::expired}},
      {"gone for another reason", {410, R"({"status":"other"})"}, {PairPollState::expired}},
      {"gone without a reason", {410, ""}, {PairPollState::expired}},
      {"approved", {200, R"({"device_token":"dt","user":{"name":"Ada","handle":"ada"}})"},
       {PairPollState::approved, "", "dt", {"Ada", "ada"}}},
      {"approved without a token", {200, R"({"device_token":"","user":{"name":"Ada"}})"},
       {PairPollState::failed, unexpected(200), "", {"Ada", ""}}},
      {"an error status", {500, "{}"}, {PairPollState::failed, unexpected(500)}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Without this, onlyRequest would count the polls of the earlier rows too.
    service_.clear_requests();
    service_.reply("POST", "/session/api/pair/poll", c.reply);
    EXPECT_EQ(pairPoll(kBase, "dc-1", net_), c.want);
    EXPECT_EQ(onlyRequest().body, R"({"device_code":"dc-1"})");
  }
}

TEST_F(ServiceCallsTest, ListsSessionsWithTheDeviceToken) {
  const SessionList list = fetchSessions(kBase, "dev-1", net_);
  EXPECT_EQ(list, (SessionList{true, false, "", {"Ada", "ada"},
                               {{"abcdefghijklmnopqrstuv", "Jam", "owner", "Ada", "ada", 1, true}}}));
  const auto ex = onlyRequest();
  EXPECT_EQ(ex.method, "GET");
  EXPECT_EQ(ex.headers.at("authorization"), "Bearer dev-1");
  EXPECT_FALSE(ex.has_header("content-type"));
}

TEST_F(ServiceCallsTest, GetsASessionToken) {
  // Makes the double issue tokens with readable claims. Its opaque ones are refused even under a
  // 200, as shown further down.
  service_.claims_tokens = true;
  const JoinResult join = requestSessionToken(kBase, "dev-1", kServiceCallsSid, net_);
  ASSERT_TRUE(join.ok) << join.error;
  EXPECT_EQ(join.relay, "wss://relay1.hv.test/session/ws");
  EXPECT_GT(join.exp, 0);
  const auto ex = onlyRequest();
  EXPECT_EQ(ex.target, std::string("/session/api/sessions/") + kServiceCallsSid + "/token");
  EXPECT_EQ(ex.body, R"({"e2e":2})");
  EXPECT_EQ(ex.headers.at("authorization"), "Bearer dev-1");

  // The double's end-to-end sessions want "e2e" 2, which the plug-in always sends.
  service_.e2e_sessions = true;
  EXPECT_TRUE(requestSessionToken(kBase, "dev-1", kServiceCallsSid, net_).ok);
  // The same request with a bare "{}" gets 426. This shows that the double does check "e2e", and
  // so that the success above comes from the body the plug-in sends.
  EXPECT_EQ(httpRequest(kBase, "POST", std::string("/session/api/sessions/") + kServiceCallsSid + "/token", "{}", "dev-1",
                        std::chrono::seconds(6), std::chrono::seconds(8), net_)
                .status,
            426);

  // The double's opaque token carries no claims.
  service_.claims_tokens = false;
  EXPECT_EQ(requestSessionToken(kBase, "dev-1", kServiceCallsSid, net_).error, "hv.test sent an unusable session token");

  service_.clear_requests();
  // This id has the right length but holds a slash, which would change the request path. It is
  // refused before any traffic, hence status 0 and no recorded request.
  EXPECT_EQ(requestSessionToken(kBase, "dev-1", "AbCdEfGhIjKlMnOpQrS/Uv", net_), (JoinResult{false, 0, "Unknown session"}));
  EXPECT_TRUE(service_.requests().empty());

  ServiceNet away = net_;
  away.loopbackPorts[kHost] = 1;
  EXPECT_EQ(requestSessionToken(kBase, "dev-1", kServiceCallsSid, away),
            (JoinResult{false, 0, "Cannot reach hv.test. Check your internet connection."}));
}

TEST_F(ServiceCallsTest, SignsOut) {
  EXPECT_TRUE(serviceSignOut(kBase, "dev-1", net_));
  const auto ex = onlyRequest();
  EXPECT_EQ(ex.body, "{}");
  EXPECT_EQ(ex.headers.at("authorization"), "Bearer dev-1");
  // A 401 counts as signed out, because the service no longer accepts the token anyway. A 302 is
  // not followed and counts as a failure. The first pair names its type so that the others can be
  // written as plain braces.
  for (const auto& [status, want] : {std::pair{401, true}, {200, true}, {500, false}, {302, false}}) {
    service_.reply("POST", "/session/api/signout", {uint16_t(status), ""});
    EXPECT_EQ(serviceSignOut(kBase, "dev-1", net_), want) << status;
  }
  ServiceNet away = net_;
  away.loopbackPorts[kHost] = 1;
  EXPECT_FALSE(serviceSignOut(kBase, "dev-1", away));
}

}  // namespace
}  // namespace hv::plugin
