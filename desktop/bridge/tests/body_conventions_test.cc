/*
 * Sends a privacy read through service_body to check the handling that service commands share.
 * Without a token nothing is sent; a 401 for the current token forgets the sign-in; other failures
 * keep it and become text for the page. The sign-in is held twice, in app.device_token and in the
 * credential store, and the tests look at both because they must be cleared together.
 */
#include "desktop/bridge/body_conventions.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/bridge/reply_writers.h"
#include "desktop/service/calls/chat_commands.h"
#include "desktop/shell/device_token.h"
#include "testing/bridge/bridge_fixture.h"

namespace hv::bridge {
namespace {

using hv::testing::BridgeFixture;
using service::ApiError;

constexpr const char* kPrivacy = "/session/api/privacy";

// A service body: the member's privacy settings.
BodyResult privacy_body(shell::App& app) {
  // Both returns name the full Result type because a lambda without a declared return type needs
  // them to agree.
  return service_body(app, [](const service::ApiClient& client, const std::string& token) {
    auto r = service::api_privacy_get(client, token);
    if (!r) return Result<nlohmann::json, ApiError>(Unexpected(r.error()));
    return Result<nlohmann::json, ApiError>(privacy_serialize(*r));
  });
}

// Reads the credential store, not App's copy, so it shows what a later start would find.
bool stored_sign_in(BridgeFixture& f) { return shell::device_token_load(f.credentials()).has_value(); }

TEST(BodyConventionsTest, SignedOutSendsNothing) {
  BridgeFixture f;
  EXPECT_EQ(privacy_body(f.app()), BodyResult::error("signed_out"));
  // The count shows that the text came from a local check and not from a refusal by the service.
  EXPECT_EQ(f.service().request_count(kPrivacy), 0u);
  f.sign_in();
  EXPECT_EQ(privacy_body(f.app()).text(),
            R"({"email_contacts":true,"email_sessions":true,"session_invites":"contacts"})");
  ASSERT_EQ(f.service().request_count(kPrivacy), 1u);
  EXPECT_EQ(f.service().requests().back().headers.at("authorization"), "Bearer device-token-1");
}

TEST(BodyConventionsTest, ARefusedTokenIsForgotten) {
  BridgeFixture f;
  f.sign_in();
  f.service().reply("GET", kPrivacy, {401, "{}"});
  EXPECT_EQ(privacy_body(f.app()), BodyResult::error("signed_out"));
  EXPECT_FALSE(f.app().device_token.get());
  EXPECT_FALSE(stored_sign_in(f));
  EXPECT_EQ(privacy_body(f.app()), BodyResult::error("signed_out"));
  // Still one request: the second "signed_out" came from the missing token, since the first call
  // had forgotten it.
  EXPECT_EQ(f.service().request_count(kPrivacy), 1u);
}

TEST(BodyConventionsTest, ALate401KeepsANewerSignIn) {
  BridgeFixture f;
  f.sign_in("device-token-new");
  // The refused token is the one the request was sent with. It differs from the one now held, so
  // the text still says signed out but the newer sign-in stays.
  EXPECT_EQ(service_failure_text(f.app(), ApiError::signed_out(), "device-token-old"), "signed_out");
  ASSERT_TRUE(f.app().device_token.get());
  EXPECT_EQ(f.app().device_token.get()->t, "device-token-new");
  EXPECT_TRUE(stored_sign_in(f));
  // With the token that is currently held, the same refusal does remove the stored sign-in, and
  // the result says so.
  EXPECT_TRUE(forget_refused_sign_in(f.app(), "device-token-new"));
  EXPECT_FALSE(stored_sign_in(f));
}

TEST(BodyConventionsTest, MapsServiceFailures) {
  BridgeFixture f;
  f.sign_in();
  // The text has three sources: an empty 503 falls back to host and status, a "message" member is
  // passed on as it is, and 429 has fixed wording whatever its body says.
  const struct {
    uint16_t status;
    const char* body;
    const char* want;
  } kCases[] = {
      {503, "", "hv.test answered 503"},
      {400, R"({"message": "That session is full."})", "That session is full."},
      {429, R"({"error": "slow_down"})", "Too many tries in a short time - wait a minute and try again."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    f.service().reply("GET", kPrivacy, {c.status, c.body});
    EXPECT_EQ(privacy_body(f.app()), BodyResult::error(c.want));
  }
  EXPECT_TRUE(f.app().device_token.get());

  // The same error can read differently in the two mappings: a network failure keeps its detail in
  // one and becomes a plain sentence in the other. The last two rows read alike in both.
  const struct {
    ApiError error;
    const char* service_text;
    const char* chat_text;
  } kErrors[] = {
      {ApiError::network("connection refused"), "network: connection refused", "No connection to hv.test right now."},
      {ApiError::removed(), "removed", "You're not in this session any more."},
      {ApiError::ended(), "ended", "This session has ended."},
      {ApiError::unexpected("bad member"), "bad member", "bad member"},
      {ApiError::answered(502), "hv.test answered 502", "hv.test answered 502"},
  };
  for (const auto& e : kErrors) {
    SCOPED_TRACE(e.service_text);
    EXPECT_EQ(service_failure_text(f.app(), e.error, "device-token-1"), e.service_text);
    EXPECT_EQ(service::chat_error_text(e.error, f.app().api->service_host()), e.chat_text);
  }
  // Each call above passed the current token, so this shows that being removed from a session, or
  // the session ending, doesn't sign the member out.
  EXPECT_TRUE(f.app().device_token.get());
}

}  // namespace
}  // namespace hv::bridge
