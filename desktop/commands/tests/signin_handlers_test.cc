/*
 * Drives pairing, polling and sign-out through the dispatcher against the service double.
 * signin_start opens the pairing page, repeated signin_poll calls carry the pairing to approval,
 * and the approved poll leaves a device token in the credentials, which signout later sends and
 * then erases. The steps of the end-to-end test build on one another, so their order matters. A
 * second test has the service refuse the start and checks that no pairing is left behind.
 */
#include "desktop/commands/src/signin_handlers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/commands/src/service_handlers.h"
#include "desktop/shell/device_token.h"
#include "testing/bridge/bridge_fixture.h"

namespace hv::commands {
namespace {

using hv::testing::BridgeFixture;
using nlohmann::json;

using hv::testing::answer_text;

class SigninHandlersTest : public ::testing::Test {
 protected:
  SigninHandlersTest() { add_service_handlers(f_.dispatcher()); }
  std::string call(const char* name, const json& args = json::object()) {
    return answer_text(f_.invoke("main", name, args.dump()));
  }
  BridgeFixture f_;
};

TEST_F(SigninHandlersTest, SignsInPollsSignsOutEndToEnd) {
  // No pairing has been started, so the poll answers "expired" by itself, without a request.
  EXPECT_EQ(call("signin_poll"), R"({"status":"expired"})");
  EXPECT_EQ(f_.service().requests().size(), 0u);

  const json started = json::parse(call("signin_start"));
  EXPECT_EQ(started, json({{"user_code", "ABCD-1234"},
                           {"interval", 1},
                           {"expires_in", 600},
                           {"device_name", shell::host_display_name()}}));
  ASSERT_TRUE(f_.wait_opened(1));
  EXPECT_EQ(f_.opened()[0],
            std::vector<std::string>{std::string("https://") + hv::testing::kBridgeTestDomain + "/pair"});
  const json start_body = json::parse(f_.service().requests().back().body);
  EXPECT_EQ(start_body["platform"], "win");
  EXPECT_EQ(start_body["device_name"], shell::host_display_name());

  EXPECT_EQ(call("signin_poll"), R"({"status":"pending"})");
  EXPECT_EQ(call("signin_poll"), R"({"status":"pending"})");
  // The expected account key is computed from the same token, name and handle that the stored
  // record must hold further down.
  const std::string acct = shell::account_key({"device-token-1", "Ada", "ada"});
  EXPECT_EQ(call("signin_poll"), json({{"status", "approved"}, {"acct", acct}}).dump());
  EXPECT_EQ(f_.service().request_count("/session/api/pair/poll"), 3u);
  // The pairing is gone: the next poll asks nobody.
  EXPECT_EQ(call("signin_poll"), R"({"status":"expired"})");
  EXPECT_EQ(f_.service().request_count("/session/api/pair/poll"), 3u);

  EXPECT_EQ(json::parse(call("auth_status"))["signed_in"], true);
  std::optional<shell::DeviceTokenRecord> stored = shell::device_token_load(f_.credentials());
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, (shell::DeviceTokenRecord{"device-token-1", "Ada", "ada"}));

  const json device = json::parse(call("e2e_device"));
  EXPECT_EQ(device["status"], "ok");
  EXPECT_EQ(device["code"], "K-123");
  EXPECT_EQ(device["fingerprint"], "ab cd");
  EXPECT_EQ(device["confirm_url"], std::string("https://") + hv::testing::kBridgeTestDomain + "/session/e2e/confirm/");
  const json key_body = json::parse(f_.service().requests().back().body);
  // The test pins the lengths of these three values, not their content.
  EXPECT_EQ(key_body["key"].get<std::string>().size(), 43u);
  EXPECT_EQ(key_body["did"].get<std::string>().size(), 22u);
  EXPECT_EQ(key_body["inst"].get<std::string>().size(), 43u);

  EXPECT_EQ(call("signout"), "null");
  ASSERT_EQ(f_.service().request_count("/session/api/signout"), 1u);
  // The request must still carry the token, so signout has to read it before erasing it. The
  // checks below then find it gone.
  EXPECT_EQ(f_.service().requests().back().headers.at("authorization"), "Bearer device-token-1");
  EXPECT_FALSE(shell::device_token_load(f_.credentials()));
  EXPECT_EQ(json::parse(call("auth_status"))["signed_in"], false);

  // Signed out, every service command answers before a request.
  f_.service().clear_requests();
  // The requests were cleared just above, so the zero count at the end covers this whole loop and
  // the repeated signout, which succeeds without a token.
  const char* kServiceCommands[] = {"list_sessions", "e2e_device",   "invites_list",          "inbox_poll",
                                    "privacy_get",   "blocks_list",  "contact_requests_list", "contacts_list"};
  for (const char* name : kServiceCommands) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(name), "error: signed_out");
  }
  EXPECT_EQ(call("signout"), "null");
  EXPECT_EQ(f_.service().requests().size(), 0u);
}

TEST_F(SigninHandlersTest, FailuresOfTheServiceAreItsDisplayTexts) {
  f_.service().reply("POST", "/session/api/pair/start", {503, "{}"});
  EXPECT_EQ(call("signin_start"), std::string("error: ") + hv::testing::kBridgeTestDomain + " answered 503");
  // A failed start leaves no pairing state in App, and no browser page is opened for it.
  EXPECT_FALSE(f_.app().signin_state.get());
  EXPECT_EQ(f_.opened().size(), 0u);
}

}  // namespace
}  // namespace hv::commands
