/*
 * Tests a session handle against a scripted token endpoint on the service double. The reply is
 * built from fixture members, so a test changes those, calls fetch() and then checks the ticket or
 * the handle's state. The tests cover token caching, relay generation changes, and what drops or
 * keeps the cached room data.
 */
#include "desktop/service/session_handle.h"

#include <gtest/gtest.h>

#include <future>

#include "testing/fake_clock.h"
#include "testing/service_fixture/service_fixture.h"
#include "testing/test_sid.h"

namespace hv::service {
namespace {

using hv::testing::ScriptedReply;
using hv::testing::kTestSid;

class SessionHandleTest : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // Known relays are kept outside the handle, so entries left by an earlier test must go.
    known_relays_reset_for_testing();
    now_ = static_cast<int64_t>(unix_ms(clock_.wall_now()) / 1000);
    // The members are read at request time, so a change applies from the next request. Every
    // request takes a new token number, even one answered with an error status.
    service_->on("POST", "/session/api/sessions/", [this](const hv::testing::HttpExchange&) {
      return ScriptedReply{status_, R"({"token":"tok-)" + std::to_string(++issued_) + R"(","ws":")" + ws_ +
                                        R"(","relay":"eu-2","relay_epoch":)" + std::to_string(epoch_) +
                                        R"(,"exp":)" + std::to_string(now_ + exp_in_) + extra_ + "}"};
    });
    handle_ = SessionHandle::create(token_, kTestSid, client_, clock_);
  }
  // Blocks the test until the callback delivers its result through the promise.
  relay::TicketResult fetch() {
    std::promise<relay::TicketResult> done;
    auto f = done.get_future();
    handle_->fetch_ticket([&done](relay::TicketResult r) { done.set_value(std::move(r)); });
    EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return f.get();
  }
  size_t token_calls() const { return service_->request_count("/session/api/sessions/"); }

  hv::testing::FakeClock clock_;
  int64_t now_ = 0;
  int64_t exp_in_ = 3600;
  uint64_t epoch_ = 3;
  uint16_t status_ = 200;
  int issued_ = 0;
  std::string ws_ = "wss://relay.hv.test/session/ws";
  std::string extra_;
  std::shared_ptr<SessionHandle> handle_;
};

TEST_F(SessionHandleTest, CachesFreshTokensAndUsesTheMediaAddress) {
  EXPECT_EQ(handle_->join_flags(), (relay::JoinFlags{false, false}));
  auto first = fetch();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->url, "wss://relay.hv.test/session/media");
  EXPECT_EQ(first->token, "tok-1");
  auto second = fetch();
  EXPECT_EQ(second->token, "tok-1");
  EXPECT_EQ(token_calls(), 1u);
  // Ten minutes or less left: every fetch asks the service.
  clock_.advance(std::chrono::seconds(3000));
  // exp was set to now_ + 3600 and now_ stays at its SetUp value, so after 3000 s exactly 600 s
  // remain.
  EXPECT_EQ(fetch()->token, "tok-2");
  exp_in_ = 0;
  (void)fetch();
  (void)fetch();
  // One call for the first two fetches, one for tok-2 and two with exp_in_ at 0.
  EXPECT_EQ(token_calls(), 4u);
  // A path other than /session/ws comes back unchanged.
  ws_ = "wss://relay.hv.test/other";
  EXPECT_EQ(fetch()->url, "wss://relay.hv.test/other");
}

TEST_F(SessionHandleTest, GenerationsAndMoves) {
  exp_in_ = 0;  // every fetch asks the service
  (void)fetch();
  EXPECT_EQ(handle_->relay_generation(), 0u);
  EXPECT_EQ(handle_->relay_position(), (relay::RelayPosition{"eu-2", 3}));
  epoch_ = 4;
  (void)fetch();
  EXPECT_EQ(handle_->relay_generation(), 1u);  // a higher epoch in a fresh reply

  // Epoch 4 is already the current one, so the move is refused; 7 is higher and is accepted below.
  EXPECT_FALSE(handle_->on_relay_move(4, "eu-9", "wss://nine.hv.test/session/ws"));
  EXPECT_EQ(handle_->relay_generation(), 1u);
  EXPECT_TRUE(handle_->join_room_info());  // cache kept
  EXPECT_EQ(other_relays("eu-2").back().first, "eu-9");  // but the relay is remembered
  EXPECT_TRUE(handle_->on_relay_move(7, "eu-9", "wss://nine.hv.test/session/ws"));
  EXPECT_EQ(handle_->relay_generation(), 2u);
  EXPECT_FALSE(handle_->join_room_info());
  EXPECT_EQ(handle_->relay_position(), (relay::RelayPosition{"", 7}));
  handle_->on_relay_moved();
  EXPECT_EQ(handle_->relay_generation(), 3u);
}

TEST_F(SessionHandleTest, RelayAnswersFlagsAndFailures) {
  exp_in_ = 0;  // every fetch asks the service
  extra_ = R"(,"stranger":true,"e2e":"required","e2e_ticket":"t.1")";
  (void)fetch();
  EXPECT_EQ(handle_->join_flags(), (relay::JoinFlags{true, true}));
  EXPECT_EQ(handle_->api_auth_snapshot(), (E2eCredentials{"t.1", std::nullopt, true}));
  EXPECT_FALSE(handle_->note_relay_answer(3, false));
  EXPECT_TRUE(handle_->join_room_info());
  EXPECT_TRUE(handle_->note_relay_answer(3, true));
  EXPECT_FALSE(handle_->join_room_info());

  (void)fetch();
  // The fetch above refilled the cache that the true answer had dropped, so the 403 has data to
  // leave in place.
  status_ = 403;
  auto removed = fetch();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "removed");
  EXPECT_TRUE(handle_->join_room_info());  // the last good data stays
  status_ = 500;
  EXPECT_EQ(fetch().error(), "hv.test answered 500");
}

}  // namespace
}  // namespace hv::service
