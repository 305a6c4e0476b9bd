// The relay double's room mode, which the local try-out (scripts/run) stands
// on: two sessions of this process meet in one room.
#include <gtest/gtest.h>

#include <mutex>

#include "base/clock.h"
#include "base/random.h"
#include "desktop/relay/relay.h"
#include "desktop/session/session.h"
#include "testing/notifier.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/relay_test_net.h"
#include "testing/relay/scripted_ticket_source.h"
#include "testing/relay/test_ca.h"

namespace hv::shell {
namespace {

using namespace std::chrono_literals;

// The newest published state of one session.
class LastState {
 public:
  session::StateCallback callback() {
    return [this](const session::UiState& s) {
      {
        std::lock_guard lock(mu_);
        last_ = s;
      }
      changed_.notify();
    };
  }
  bool wait(const std::function<bool(const session::UiState&)>& pred) {
    return changed_.wait([&] {
      std::lock_guard lock(mu_);
      return pred(last_);
    });
  }

 private:
  std::mutex mu_;
  session::UiState last_;
  hv::testing::Notifier changed_;
};

TEST(RelayRoomTest, FirstMemberHostsAndEveryoneSeesJoinsAndLeaves) {
  hv::testing::TestCa ca;
  hv::testing::RelayDoubleOptions options;
  options.room = true;
  hv::testing::RelayDouble relay(ca, options);
  relay::RelayRuntime relay_runtime(SystemClock::instance(), SystemRandom::instance(),
                                    hv::testing::relay_test_net(relay.port(), ca.ca_pem()));
  session::ThreadedSessionRuntime runtime(SystemClock::instance());
  auto tickets = std::make_shared<hv::testing::ScriptedTicketSource>(relay::RelayTicket{hv::testing::test_relay_url(), "tok"});
  LastState host_states, guest_states;
  auto host = session::session_start(runtime, relay_runtime, {.cid = "host", .daw_receive = false}, tickets, nullptr, nullptr, host_states.callback());
  ASSERT_TRUE(host.ok());
  ASSERT_TRUE(host_states.wait([](const session::UiState& s) { return s.status == "live" && s.i_am_host; }));
  auto guest = session::session_start(runtime, relay_runtime, {.cid = "guest", .daw_receive = false}, tickets, nullptr, nullptr, guest_states.callback());
  ASSERT_TRUE(guest.ok());
  EXPECT_TRUE(guest_states.wait([](const session::UiState& s) {
    return s.status == "live" && !s.i_am_host && s.host == 101 && s.peers.size() == 2;
  }));
  EXPECT_TRUE(host_states.wait([](const session::UiState& s) { return s.peers.size() == 2; }));
  session::session_stop(**guest);
  EXPECT_TRUE(host_states.wait([](const session::UiState& s) { return s.peers.size() == 1; }));
  session::session_stop(**host);
  EXPECT_TRUE(session::session_wait_finished(**guest, 10s));
  EXPECT_TRUE(session::session_wait_finished(**host, 10s));
}

}  // namespace
}  // namespace hv::shell
