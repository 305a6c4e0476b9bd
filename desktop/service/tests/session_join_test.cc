// A relay link joins a session with a ticket the session handle fetched from
// the service double, end to end over loopback TLS.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/relay/relay.h"
#include "desktop/service/session_handle.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/relay_test_net.h"
#include "testing/service_fixture/service_fixture.h"

namespace hv::service {
namespace {

class SessionJoinTest : public testing::ServiceTest {};

TEST_F(SessionJoinTest, LinkJoinsWithATicketFromTheService) {
  hv::testing::RelayDouble relay(ca());
  // SetUp routed relay hosts to port 0. This must run before the runtime below is built, since the
  // runtime is given net_ and has to reach the relay double's port.
  route_relays_to(relay.port());
  relay::RelayRuntime runtime(SystemClock::instance(), SystemRandom::instance(), net_,
                              hv::testing::relay_test_timings());
  auto handle = SessionHandle::create(token_, "abcdefghijklmnopqrstuv", client_);
  relay::RelayLink link = relay::relay_connect(runtime, handle, "cid-1", "", "&ver=0.4.12");

  auto first = link.events->receive_for(std::chrono::seconds(15));
  ASSERT_TRUE(first);
  ASSERT_TRUE(std::holds_alternative<relay::WelcomeEvent>(*first));
  const auto conn = relay.connection(0);
  // The ticket travels in the query string, so the path is compared only up to the '?'.
  EXPECT_EQ(conn.target.substr(0, conn.target.find('?')), "/session/media");
  EXPECT_EQ(conn.query.at("token"), "relay-token-1");
  EXPECT_EQ(conn.query.at("cid"), "cid-1");
  EXPECT_EQ(service_->request_count("/session/api/sessions/abcdefghijklmnopqrstuv/token"), 1u);
  // The device token goes to the service, while the relay was given the fetched relay token.
  EXPECT_EQ(service_->requests().back().headers.at("authorization"), "Bearer device-token-1");

  relay::relay_leave(link);
  // Other events may come before the end, so they are skipped. Each wait is limited to 15 s, so a
  // missing event fails the test instead of hanging it.
  for (;;) {
    auto e = link.events->receive_for(std::chrono::seconds(15));
    ASSERT_TRUE(e);
    if (auto* end = std::get_if<relay::EndedEvent>(&*e)) {
      EXPECT_EQ(end->reason, relay::EndReason::left());
      break;
    }
  }
}

}  // namespace
}  // namespace hv::service
