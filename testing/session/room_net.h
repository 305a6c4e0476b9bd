// The relay double in room mode (the first member hosts; the member list goes
// to everyone on each join and leave) with what sessions of this process
// need to join it: the test CA, a relay runtime pointed at it, a session
// runtime and a fixed ticket.
#pragma once

#include <memory>

#include "base/clock.h"
#include "base/random.h"
#include "desktop/relay/relay.h"
#include "desktop/session/session_runtime.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/relay_test_net.h"
#include "testing/relay/scripted_ticket_source.h"
#include "testing/relay/test_ca.h"

namespace hv::testing {

struct RoomNet {
  RoomNet() = default;
  // The relay link on `timings`: relay_test_timings() for sessions whose leave no test looks for.
  explicit RoomNet(const relay::RelayTimings& timings)
      : relay_runtime{SystemClock::instance(), SystemRandom::instance(), relay_test_net(relay.port(), ca.ca_pem()),
                      timings} {}

  static RelayDoubleOptions room_options() {
    RelayDoubleOptions options;
    options.room = true;
    return options;
  }

  TestCa ca;
  RelayDouble relay{ca, room_options()};
  relay::RelayRuntime relay_runtime{SystemClock::instance(), SystemRandom::instance(),
                                    relay_test_net(relay.port(), ca.ca_pem())};
  session::ThreadedSessionRuntime runtime{SystemClock::instance()};
  std::shared_ptr<ScriptedTicketSource> tickets =
      std::make_shared<ScriptedTicketSource>(relay::RelayTicket{test_relay_url(), "tok"});
};

}  // namespace hv::testing
