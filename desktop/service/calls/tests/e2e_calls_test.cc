/*
 * Checks the calls that fetch an end-to-end ticket, a statement and a device key reply, against
 * scripted service answers. Each case scripts a reply, makes the call and compares either the
 * cleaned value or the exact ApiError.
 */
#include "desktop/service/calls/e2e_calls.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/service_fixture/service_fixture.h"
#include "testing/test_sid.h"

namespace hv::service {
namespace {

using hv::testing::kTestSid;

class E2eCallsTest : public testing::ServiceTest {};

TEST_F(E2eCallsTest, TicketAndStatement) {
  EXPECT_EQ(*api_e2e_ticket(*client_, token_, kTestSid), "tkt.abc-1");
  EXPECT_EQ(*api_e2e_state(*client_, token_, kTestSid), "st.abc-1");
  // A 200 is not enough: an empty ticket, one with a plus sign or one of 2049 characters is
  // refused under the field's name. The limit is inclusive, as the 2048-character ticket below
  // shows.
  const struct { const char* name; uint16_t status; std::string body; ApiError want; } kTickets[] = {
      {"empty", 200, R"({"ticket":""})", ApiError::unexpected("ticket")},
      {"plus", 200, R"({"ticket":"a+b"})", ApiError::unexpected("ticket")},
      {"2049", 200, R"({"ticket":")" + std::string(2049, 't') + "\"}", ApiError::unexpected("ticket")},
      {"410", 410, "{}", ApiError::answered(410)},
      {"401", 401, "{}", ApiError::signed_out()},
      {"403", 403, "{}", ApiError::removed()},
  };
  for (const auto& c : kTickets) {
    SCOPED_TRACE(c.name);
    service_->reply("POST", "/session/api/sessions/", {c.status, c.body});
    EXPECT_EQ(api_e2e_ticket(*client_, token_, kTestSid).error(), c.want);
  }
  service_->reply("POST", "/session/api/sessions/", {200, R"({"ticket":")" + std::string(2048, 't') + "\"}"});
  EXPECT_TRUE(api_e2e_ticket(*client_, token_, kTestSid));
  service_->reply("GET", "/session/api/sessions/", {200, R"({"statement":")" + std::string(4097, 's') + "\"}"});
  EXPECT_EQ(api_e2e_state(*client_, token_, kTestSid).error(), ApiError::unexpected("statement"));
  // This id has the right length, 22, so it is the dot that gets it refused.
  EXPECT_EQ(api_e2e_ticket(*client_, token_, "abcdefghijklmnopqrstu.").error(), ApiError::unexpected("sid"));
}

TEST_F(E2eCallsTest, DeviceKey) {
  auto r = api_e2e_device_key(*client_, token_, "pk", "did", "inst");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (DeviceKeyReply{"ok", "K-123", "ab cd"}));
  EXPECT_EQ(nlohmann::json::parse(service_->requests().back().body),
            (nlohmann::json{{"key", "pk"}, {"did", "did"}, {"inst", "inst"}}));
  // Every field is cleaned rather than refused. The status is cut to 10 characters; the code loses
  // its space and underscore and is then cut to 9, giving "abc-12345"; the fingerprint keeps hex
  // digits and spaces, so G and H go in both cases.
  service_->reply("POST", "/session/api/e2e/device-key",
                  {200, R"({"status":"abcdefghijklmnopqr","code":"a b_c-1234567","fingerprint":"ABCDEFGH 0123456789 abcdefgh"})"});
  EXPECT_EQ(*api_e2e_device_key(*client_, token_, "pk", "d", "i"),
            (DeviceKeyReply{"abcdefghij", "abc-12345", "ABCDEF 0123456789 abcdef"}));
  // Here a 403 stays a plain status, whereas the ticket call turns it into removed().
  service_->reply("POST", "/session/api/e2e/device-key", {403, "{}"});
  EXPECT_EQ(api_e2e_device_key(*client_, token_, "pk", "d", "i").error(), ApiError::answered(403));
}

}  // namespace
}  // namespace hv::service
