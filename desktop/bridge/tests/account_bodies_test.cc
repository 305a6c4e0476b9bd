/*
 * Runs the account command bodies against a service double and checks both what they return and
 * what they send. Most tests use a fresh BridgeFixture, script a reply where a failure is wanted,
 * and then read the last recorded request. The test without a network builds its own client
 * instead, aimed at a port that is no longer served. Since the bodies are called directly, no
 * dispatcher or argument decoding is involved.
 */
#include "desktop/bridge/account_bodies.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/bridge/bridge_fixture.h"
#include "testing/service/service_test_net.h"

namespace hv::bridge {
namespace {

using hv::testing::BridgeFixture;
using nlohmann::json;

TEST(AccountBodiesTest, SignInStartsPollsAndCancels) {
  BridgeFixture f;
  auto start = cmd_signin_start(*f.app().api, "Ada's computer", "linux");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->user_code, "ABCD-1234");
  EXPECT_EQ(start->device_code, "dc-1");
  const json sent = json::parse(f.service().requests().back().body);
  // Comparing parsed JSON ignores member order but fails on a missing or extra member. The caller
  // gave only the name and the platform; the body adds the other two.
  EXPECT_EQ(sent, (json{{"client", "app"}, {"device_name", "Ada's computer"}, {"platform", "linux"},
                        {"version", "0.4.12"}}));

  // One pending answer is queued, so the first poll is pending and the second, with the same
  // device code, is approved.
  f.service().pending_polls = 1;
  auto pending = cmd_signin_poll(*f.app().api, start->device_code);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->kind, service::PairPoll::Kind::kPending);
  auto approved = cmd_signin_poll(*f.app().api, start->device_code);
  ASSERT_TRUE(approved);
  EXPECT_EQ(approved->kind, service::PairPoll::Kind::kApproved);
  EXPECT_EQ(approved->device_token, "device-token-1");
  EXPECT_EQ(json::parse(f.service().requests().back().body), (json{{"device_code", "dc-1"}}));

  f.app().signin_state.set(*start);
  cmd_signin_cancel(f.app());
  EXPECT_FALSE(f.app().signin_state.get());
  // One start and two polls make three: cancelling clears the local state and sends nothing.
  EXPECT_EQ(f.service().request_count("/session/api/pair/"), 3u);
}

TEST(AccountBodiesTest, SignInFailuresComeBackUntouched) {
  BridgeFixture f;
  f.service().reply("POST", "/session/api/pair/start", {503, ""});
  auto start = cmd_signin_start(*f.app().api, "pc", "linux");
  ASSERT_FALSE(start);
  // The error keeps the status as a value, not as text, so the caller can still tell a 503 from
  // other failures.
  EXPECT_EQ(start.error(), service::ApiError::answered(503));
}

TEST(AccountBodiesTest, SignOutIsTrueOnlyFor2xx) {
  // The rows 299 and 300 sit on either side of the upper edge of success.
  const struct {
    uint16_t status;
    bool want;
  } kCases[] = {{204, true}, {200, true}, {299, true}, {300, false}, {401, false}, {500, false}};
  BridgeFixture f;
  f.sign_in();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    f.service().reply("POST", "/session/api/signout", {c.status, "{}"});
    EXPECT_EQ(cmd_signout(*f.app().api, "device-token-1"), c.want);
    const auto sent = f.service().requests().back();
    EXPECT_EQ(sent.target, "/session/api/signout");
    EXPECT_EQ(sent.headers.at("authorization"), "Bearer device-token-1");
  }
  // The refusal is the handler's to act on: the body forgets nothing.
  EXPECT_TRUE(f.app().device_token.get());
}

TEST(AccountBodiesTest, SignOutWithoutNetworkIsFalse) {
  hv::testing::TestCa ca;
  uint16_t closed_port = 0;
  {
    // The double lives only long enough to yield a port number. When this block ends it is
    // destroyed, so the client below has no service to reach there.
    hv::testing::ServiceDouble gone(ca, hv::testing::kBridgeTestDomain);
    closed_port = gone.port();
  }
  auto client = service::ApiClient::create(
      "https://hv.test", hv::testing::service_test_net(hv::testing::kBridgeTestDomain, closed_port, 1, ca.ca_pem()));
  ASSERT_TRUE(client);
  EXPECT_FALSE(cmd_signout(**client, "device-token-1"));
}

TEST(AccountBodiesTest, DeviceKeyAndCompat) {
  BridgeFixture f;
  auto key = cmd_e2e_device(*f.app().api, "device-token-1", "pub-key", "did-1", "inst-1");
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, (service::DeviceKeyReply{"ok", "K-123", "ab cd"}));
  // The token isn't part of the body: only the key and the two identifiers are sent in it.
  EXPECT_EQ(json::parse(f.service().requests().back().body),
            (json{{"key", "pub-key"}, {"did", "did-1"}, {"inst", "inst-1"}}));

  auto compat = cmd_compat_info(*f.app().api);
  ASSERT_TRUE(compat);
  EXPECT_EQ(*compat, (service::CompatInfo{"0.4.0", "0.4.0", "ok"}));
  // This scripted reply replaces the double's normal answer, which the call above has just read
  // successfully.
  f.service().reply("GET", "/session/api/compat", {500, ""});
  EXPECT_FALSE(cmd_compat_info(*f.app().api));
}

}  // namespace
}  // namespace hv::bridge
