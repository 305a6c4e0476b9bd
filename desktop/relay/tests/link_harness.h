// A relay double, a runtime whose network environment leads to it, and a
// scripted ticket source: what every link integration test starts from.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "desktop/relay/relay.h"
#include "testing/fake_boot_clock.h"
#include "testing/fake_clock.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/relay_test_net.h"
#include "testing/relay/scripted_ticket_source.h"
#include "testing/relay/test_ca.h"

namespace hv::relay {

inline constexpr const char* kToken = "tok+/= secret";

// A quicker tick, and retries and leaves that wait less than shipped: the
// backoff's own test and the leave's tests take the shipped waits.
inline RelayTimings fast_timings() {
  RelayTimings t;
  t.tick = std::chrono::milliseconds(100);
  t.backoff = std::chrono::milliseconds(10);
  t.leave_delay = std::chrono::milliseconds(20);
  return t;
}

inline RelayTimings shipped_leave_timings() {
  RelayTimings t = fast_timings();
  t.leave_delay = RelayTimings{}.leave_delay;
  return t;
}

struct LinkHarness {
  explicit LinkHarness(testing::RelayDoubleOptions options = {}, RelayTimings timings = fast_timings(),
                       bool fake_clock = true)
      : relay(ca, options),
        runtime(fake_clock ? static_cast<Clock&>(fake) : SystemClock::instance(), SystemRandom::instance(),
                testing::relay_test_net(relay.port(), ca.ca_pem()), timings),
        tickets(std::make_shared<testing::ScriptedTicketSource>(
            RelayTicket{testing::test_relay_url(), kToken})) {
    if (fake_clock) runtime.set_boot_clock(boot);
  }

  RelayLink connect(std::string proxy = "", std::string cid = "cid-1",
                    std::string suffix = "&ver=0.4.12") {
    return relay_connect(runtime, tickets, std::move(cid), std::move(proxy), std::move(suffix));
  }

  testing::TestCa ca;
  testing::RelayDouble relay;
  testing::FakeClock fake;
  testing::FakeBootClock boot{fake};
  RelayRuntime runtime;
  std::shared_ptr<testing::ScriptedTicketSource> tickets;
};

inline LinkEvent next_event(const RelayLink& link,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto e = link.events->receive_for(timeout);
  if (!e) {
    ADD_FAILURE() << "no link event within " << timeout.count() << " ms";
    return EndedEvent{EndReason::with_text("<timeout>")};
  }
  return std::move(*e);
}

inline std::string describe(const LinkEvent& e) {
  if (auto* w = std::get_if<WelcomeEvent>(&e)) return "welcome " + w->value->dump();
  if (auto* m = std::get_if<MessageEvent>(&e)) return "message " + m->value->dump();
  if (auto* m = std::get_if<MediaEvent>(&e)) return "media of " + std::to_string(m->bytes.size());
  if (auto* r = std::get_if<ReconnectingEvent>(&e)) {
    return "reconnecting '" + r->reason + "' " + std::to_string(r->attempt);
  }
  const auto& end = std::get<EndedEvent>(e).reason;
  return "ended " + std::to_string(int(end.code)) + " '" + end.text + "'";
}

// The next event, which must be of type T.
template <class T>
T expect_event(const RelayLink& link, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  LinkEvent e = next_event(link, timeout);
  if (auto* t = std::get_if<T>(&e)) return std::move(*t);
  ADD_FAILURE() << "unexpected event: " << describe(e);
  return T{};
}

inline void expect_reconnecting(const RelayLink& link, const std::string& reason,
                                std::optional<uint32_t> attempt = std::nullopt) {
  const auto r = expect_event<ReconnectingEvent>(link);
  EXPECT_EQ(r.reason, reason);
  if (attempt) {
    EXPECT_EQ(r.attempt, *attempt);
  }
}

inline void expect_ended(const RelayLink& link, const EndReason& reason) {
  EXPECT_EQ(expect_event<EndedEvent>(link).reason, reason);
}

// Leaves a live link and waits for its end.
inline void leave_and_wait(const RelayLink& link) {
  relay_leave(link);
  for (;;) {
    LinkEvent e = next_event(link);
    if (std::holds_alternative<EndedEvent>(e)) return;
  }
}

}  // namespace hv::relay
