/*
 * Drives the translation calls and ServerTranslator against the fixture's scripted service: a test
 * sets the reply for a path, then checks both the result and the requests the service recorded.
 * The plain calls are checked for how they cut, drop or refuse odd replies. The translator test is
 * one sequence on a fake clock, so its request counts build on the steps before them.
 */
#include "desktop/service/calls/translate_calls.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/fake_clock.h"
#include "testing/service_fixture/service_fixture.h"
#include "testing/test_sid.h"

namespace hv::service {
namespace {

using namespace std::chrono_literals;
using hv::testing::kTestSid;

class TranslateCallsTest : public testing::ServiceTest {
 protected:
  ServerTranslator make() {
    // The token source captures the fixture and the translator keeps a reference to clock_, so a
    // translator made here must not outlive the test object.
    return ServerTranslator(kTestSid, client_, [this] { return std::optional<std::string>(token_); }, clock_);
  }
  hv::testing::FakeClock clock_;
  const TranslateRequest request_{"en", {"ru"}, "hello", {"earlier line"}};
};

TEST_F(TranslateCallsTest, RoomReplyRules) {
  using J = nlohmann::json;
  const TranslateRoom r = translate_room_read(
      J{{"server_uids", {7, "x", 2.5, -3, 18446744073709551615ull}}, {"reason", std::string(300, 'r')}, {"allowed", 1}});
  // Only whole numbers that fit int64_t stay, in their order; the text, 2.5 and 2^64-1 are dropped
  // without failing the read.
  EXPECT_EQ(r.server_uids, (std::vector<int64_t>{7, -3}));
  EXPECT_EQ(r.reason.size(), 200u);
  EXPECT_FALSE(r.allowed);
  J many = J::array();
  for (int i = 0; i < 100; ++i) many.push_back(i);
  EXPECT_EQ(translate_room_read(J{{"server_uids", many}}).server_uids.size(), 64u);
  auto set = api_translate_room_set(*client_, token_, kTestSid, true);
  ASSERT_TRUE(set);
  EXPECT_TRUE(set->allowed);
  EXPECT_EQ(service_->requests().back().body, R"({"server":true})");
  EXPECT_EQ(api_translate_room_get(*client_, token_, "short").error(), ApiError::unexpected("sid"));
}

TEST_F(TranslateCallsTest, TranslateReplies) {
  const struct { const char* name; std::string body; std::optional<Translations> want; } kCases[] = {
      {"fallback", R"({"fallback":true,"out":{"ru":"x"}})", std::nullopt},
      {"mixed", R"({"out":{"ru":"privet","de":5}})", Translations{{"ru", "privet"}}},
      {"out string", R"({"out":"x"})", Translations{}},
      {"long", R"({"out":{"ru":")" + std::string(1500, 'a') + "\"}}", Translations{{"ru", std::string(1200, 'a')}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    service_->reply("POST", "/session/api/translate", {200, c.body});
    auto r = api_translate(*client_, "tk", request_);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.want);
  }
  const auto req = service_->requests().back();
  EXPECT_EQ(req.headers.at("authorization"), "Bearer tk");
  EXPECT_EQ(nlohmann::json::parse(req.body),
            (nlohmann::json{{"ctx", {"earlier line"}}, {"domain", "studio"}, {"src", "en"}, {"text", "hello"}, {"tgt", {"ru"}}}));
  // One byte over the 1,023 limit: a long ticket is refused, not cut.
  service_->reply("POST", "/session/api/sessions/", {200, R"({"ticket":")" + std::string(1024, 't') + "\"}"});
  EXPECT_EQ(api_translate_ticket(*client_, token_, kTestSid).error(), ApiError::unexpected("ticket"));
}

TEST_F(TranslateCallsTest, ServerTranslatorCachesTicketsAndBacksOff) {
  ServerTranslator tr = make();
  EXPECT_EQ(tr.server_translate(request_), (Translations{{"ru", "privet"}}));
  // The ticket lasts 5 h 55 min, or 21,300 s, so it still serves at 21,299 s and counts as expired
  // at exactly 21,300 s.
  clock_.advance(21299s);
  EXPECT_TRUE(tr.server_translate(request_));
  EXPECT_EQ(service_->request_count("/session/api/sessions/"), 1u);  // one ticket for both
  clock_.advance(1s);
  EXPECT_TRUE(tr.server_translate(request_));
  EXPECT_EQ(service_->request_count("/session/api/sessions/"), 2u);  // expired: a new ticket

  service_->reply("POST", "/session/api/translate", {500, "{}"});
  EXPECT_FALSE(tr.server_translate(request_));
  EXPECT_EQ(service_->request_count("/session/api/sessions/"), 2u);  // ticket kept, no back-off
  EXPECT_EQ(service_->request_count("/session/api/translate"), 4u);

  service_->reply("POST", "/session/api/translate", {403, "{}"});
  EXPECT_FALSE(tr.server_translate(request_));
  // A good reply is in place before the next call, so that call's failure can come only from the
  // back-off.
  service_->reply("POST", "/session/api/translate", {200, R"({"out":{"ru":"da"}})"});
  clock_.advance(10s);
  EXPECT_FALSE(tr.server_translate(request_));
  EXPECT_EQ(service_->request_count("/session/api/translate"), 5u);  // backing off: no request
  // 10 s + 21 s puts this call 31 s after the 403, just past the 30 s back-off.
  clock_.advance(21s);
  EXPECT_EQ(tr.server_translate(request_), (Translations{{"ru", "da"}}));
  EXPECT_EQ(service_->request_count("/session/api/sessions/"), 3u);  // the dropped ticket was replaced

  ServerTranslator signed_out(kTestSid, client_, [] { return std::optional<std::string>(); }, clock_);
  EXPECT_FALSE(signed_out.server_translate(request_));
}

}  // namespace
}  // namespace hv::service
