// Relay probes against the relay double, the proxy double and a listener
// that never answers, on real loopback sockets.
#include "desktop/relay/relay_probe.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "desktop/relay/tests/link_harness.h"
#include "testing/relay/proxy_double.h"

namespace hv::relay {
namespace {

using namespace std::chrono_literals;

// Takes the future by value because get() uses it up. The 20 s bound is well above the shipped
// probe deadline of 4 s.
records::RelayProbe finish(std::future<records::RelayProbe> f) {
  EXPECT_EQ(f.wait_for(20s), std::future_status::ready);
  return f.get();
}

std::string proxy_of(const testing::ProxyDouble& p) { return "http://127.0.0.1:" + std::to_string(p.port()); }

TEST(RelayProbeTest, ReachesTheRelayDirectlyAndThroughTheProxy) {
  LinkHarness h;
  const auto direct = finish(relay_probe(h.runtime, "eu-1", testing::test_relay_url(), ""));
  EXPECT_EQ(direct.relay, "eu-1");
  EXPECT_TRUE(direct.ok);

  // The proxy double is given the relay double's port, so a probe can succeed through it just as
  // the direct one did.
  testing::ProxyDouble proxy(h.relay.port());
  const auto tunnelled = finish(relay_probe(h.runtime, "eu-2", testing::test_relay_url(), proxy_of(proxy)));
  EXPECT_TRUE(tunnelled.ok);
  // One recorded request shows that the probe really went through the proxy; the relay double
  // alone could not tell the two routes apart.
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_TRUE(proxy.requests()[0].starts_with("CONNECT relay1.hv.test:443 ")) << proxy.requests()[0];

  // A proxy that refuses the tunnel is an ordinary failed probe: the future still delivers a
  // value, with the relay's name kept and the time at 0.
  proxy.set_script({"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", false});
  EXPECT_EQ(finish(relay_probe(h.runtime, "eu-3", testing::test_relay_url(), proxy_of(proxy))),
            (records::RelayProbe{"eu-3", 0, false}));
  // The direct probe above succeeded on this same runtime, so falling back from a dead proxy to a
  // direct dial would show up here as ok.
  EXPECT_FALSE(finish(relay_probe(h.runtime, "eu-4", testing::test_relay_url(), "127.0.0.1:1")).ok);
}

TEST(RelayProbeTest, RefusedAddressesOpenNoConnection) {
  LinkHarness h;
  testing::ProxyDouble proxy(h.relay.port());
  // One address for each way to be refused: wrong scheme, empty host, foreign domain, unencrypted
  // scheme, no scheme at all.
  for (const char* address : {"https://relay1.hv.test/session/ws", "wss:///session/ws", "wss://relay1.evil.test/x",
                              "ws://relay1.hv.test/session/ws", "relay1.hv.test"}) {
    auto f = relay_probe(h.runtime, "eu-1", address, proxy_of(proxy));
    // A wait of zero passes only if the refusal is decided before relay_probe returns, with no
    // work left to the runtime.
    ASSERT_EQ(f.wait_for(0s), std::future_status::ready) << address;
    EXPECT_EQ(f.get(), (records::RelayProbe{"eu-1", 0, false})) << address;
  }
  EXPECT_EQ(proxy.connection_count(), 0u);
}

TEST(RelayProbeTest, TlsThatNeverCompletesFailsAtTheDeadline) {
  EXPECT_EQ(RelayTimings{}.probe_deadline, 4s);  // as shipped; a shorter one here, as a timer runs on real time
  // Accepted by the kernel's backlog, never answered.
  boost::asio::io_context io;
  // Port 0 lets the system pick a free one. The TCP connect succeeds without an accept call, so
  // the dial gets as far as TLS and hangs there.
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  testing::TestCa ca;
  testing::FakeClock clock;
  RelayTimings slow;  // every step of the dial would wait longer than the probe
  slow.connect_timeout = slow.tls_timeout = 30s;
  slow.probe_deadline = 400ms;
  RelayRuntime runtime(clock, SystemRandom::instance(), testing::relay_test_net(silent.local_endpoint().port(), ca.ca_pem()),
                       slow);
  const auto start = std::chrono::steady_clock::now();
  auto f = relay_probe(runtime, "eu-1", testing::test_relay_url(), "");
  // The probe must still be running at 200 ms; otherwise an early failure, such as a refused
  // connect, would pass for the deadline.
  EXPECT_EQ(f.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(finish(std::move(f)), (records::RelayProbe{"eu-1", 0, false}));
  // Only a lower bound is checked, since a loaded machine may finish late but never before the 400
  // ms are over.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
}

// Fractions are cut off, not rounded (1234.5 ms gives 1234), and the result is held between 0 and
// 60000, so a negative or huge duration cannot wrap.
TEST(RelayProbeTest, WholeMilliseconds) {
  EXPECT_EQ(probe_handshake_ms(1234500us), 1234u);
  EXPECT_EQ(probe_handshake_ms(999us), 0u);
  EXPECT_EQ(probe_handshake_ms(60s), 60000u);
  EXPECT_EQ(probe_handshake_ms(61s), 60000u);
  EXPECT_EQ(probe_handshake_ms(Clock::Duration::max()), 60000u);
  EXPECT_EQ(probe_handshake_ms(-5ms), 0u);
}

}  // namespace
}  // namespace hv::relay
