// The proxy setting, and the dial through the HTTP proxy double on real loopback sockets.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/relay/policy/proxy_address.h"
#include "desktop/relay/src/relay_dial.h"
#include "desktop/relay/tests/link_harness.h"
#include "testing/log_capture.h"
#include "testing/relay/proxy_double.h"

namespace hv::relay {
namespace {

using namespace std::chrono_literals;

std::string proxy_address(const testing::ProxyDouble& p) {
  return "127.0.0.1:" + std::to_string(p.port());
}

TEST(ProxyAddressTest, ReadsTheSetting) {
  const struct {
    const char* text;
    ProxyAddress want;
  } kCases[] = {
      {"127.0.0.1:8888", {"127.0.0.1", 8888}},
      {"http://http://127.0.0.1:8888//", {"127.0.0.1", 8888}},
      {"HTTP://proxy.corp.example:+3128/", {"proxy.corp.example", 3128}},
      {"[::1]:3128", {"::1", 3128}},
      {"http://[2001:db8::1]:8080", {"2001:db8::1", 8080}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto r = parse_proxy_address(c.text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.want);
  }
}

TEST(ProxyAddressTest, RefusesWhatTheLinkCannotUse) {
  const struct {
    const char* text;
    const char* want;
  } kCases[] = {
      {"https://127.0.0.1:8888", "scheme https not supported"},
      {"SOCKS5://proxy.example:1080", "scheme socks5 not supported"},
      {"http://user:secret@proxy.example:8889", "credentials not supported"},
      {"user:secret@proxy.example:8889", "credentials not supported"},
      {"https://user:secret@proxy.example:8889", "scheme https not supported"},
      {"http://us:er@secret://proxy.example:1", "credentials not supported"},
      {"http://", "bad proxy address"},
      {"http://127.0.0.1/", "bad proxy address"},
      {":8080", "bad proxy address"},
      {"proxy.example:", "bad proxy address"},
      {"proxy.example:0", "bad proxy address"},
      {"proxy.example:65536", "bad proxy address"},
      {"proxy.example:80/path", "bad proxy address"},
      {"proxy example:80", "bad proxy address"},
      {"::1:3128", "bad proxy address"},
      {"[::1]3128", "bad proxy address"},
      {"[proxy.example]:3128", "bad proxy address"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto r = parse_proxy_address(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
}

// Every host and port a network environment was asked to map; the dial asks
// before each name lookup.
class AskedTargets {
 public:
  void wrap(NetEnvironment& net) {
    net.map_target = [this, inner = net.map_target](std::string_view host, uint16_t port) {
      {
        MutexLock lock(mu_);
        asked_.push_back(std::string(host) + ":" + std::to_string(port));
      }
      return inner(host, port);
    };
  }
  std::vector<std::string> asked() {
    MutexLock lock(mu_);
    return asked_;
  }

 private:
  Mutex mu_;
  std::vector<std::string> asked_ GUARDED_BY(mu_);
};

TEST(RelayDialTest, RefusesAProxyWithCredentialsBeforeAnyLookup) {
  auto logs = std::make_shared<testing::LogCapture>();
  log_set_sink(logs);
  LinkHarness h;
  testing::ProxyDouble proxy(h.relay.port());
  AskedTargets targets;
  NetEnvironment net = testing::relay_test_net(h.relay.port(), h.ca.ca_pem());
  targets.wrap(net);
  std::vector<std::string> events;
  {
    RelayRuntime runtime(SystemClock::instance(), SystemRandom::instance(), net, fast_timings());
    const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
    RelayLink refused = relay_connect(runtime, h.tickets, "cid-1", "http://user:secret@" + address, "");
    LinkEvent e = next_event(refused);
    events.push_back(describe(e));
    EXPECT_EQ(std::get<ReconnectingEvent>(e).reason, "proxy connect: credentials not supported");
    EXPECT_EQ(targets.asked(), std::vector<std::string>{});
    relay_leave(refused);
    do {
      e = next_event(refused);
      events.push_back(describe(e));
    } while (!std::holds_alternative<EndedEvent>(e));

    // The same proxy without the user part is asked for, dialled and tunnels. The
    // proxy accepts in order, so a connection of the refused link would come first.
    RelayLink link = relay_connect(runtime, h.tickets, "cid-2", "http://" + address, "");
    expect_event<WelcomeEvent>(link);
    EXPECT_EQ(targets.asked(), std::vector<std::string>{address});
    EXPECT_EQ(proxy.connection_count(), 1u);
    leave_and_wait(link);
  }
  log_set_sink(nullptr);
  for (const auto& text : events) EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  for (const auto& line : logs->lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST(RelayDialTest, TunnelsThroughTheProxy) {
  LinkHarness h;
  testing::ProxyDouble proxy(h.relay.port());
  // Prefixes and trailing slashes are stripped from the proxy setting.
  RelayLink link = h.connect("http://http://" + proxy_address(proxy) + "//");
  expect_event<WelcomeEvent>(link);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0],
            "CONNECT relay1.hv.test:443 HTTP/1.1\r\nHost: relay1.hv.test:443\r\n"
            "User-Agent: HalvernSession/0.4.12\r\n\r\n");
  leave_and_wait(link);
}

TEST(RelayDialTest, ProxyFailures) {
  const std::string long_200 = [] {
    std::string head = "HTTP/1.1 200 OK\r\nX: ";
    head += std::string(4097 - head.size() - 4, 'a');
    return head + "\r\n\r\n";
  }();
  const struct {
    const char* name;
    testing::ProxyScript script;
    const char* reason;  // nullptr: the tunnel opens
  } kCases[] = {
      {"407", {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n", false},
       "proxy refused: HTTP/1.1 407 Proxy Authentication Required"},
      {"slow head", {"HTTP/1.0 200 OK\r\n\r\n", true, 15ms}, nullptr},  // 285 ms in all: the time-out is per byte
      {"stalled head", {"HTTP/1.0 200 OK\r\n\r\n", false, 1000ms}, "proxy reply timeout"},
      {"4097 bytes ending the head", {long_200, true}, nullptr},
      {"4097 bytes without the end", {long_200.substr(0, 4093) + "aaaa", false}, "proxy reply too long"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RelayTimings timings = fast_timings();
    timings.proxy_byte_timeout = 150ms;
    LinkHarness h({}, timings);
    testing::ProxyDouble proxy(h.relay.port());
    proxy.set_script(c.script);
    RelayLink link = h.connect(proxy_address(proxy));
    if (c.reason) {
      expect_reconnecting(link, c.reason, 1);
    } else {
      expect_event<WelcomeEvent>(link);
    }
    leave_and_wait(link);
  }
}

TEST(RelayDialTest, ProxyConnectErrors) {
  LinkHarness h;
  RelayLink refused = h.connect("127.0.0.1:1");
  const auto r = expect_event<ReconnectingEvent>(refused);
  EXPECT_TRUE(r.reason.starts_with("proxy connect: ")) << r.reason;
  leave_and_wait(refused);
  RelayLink no_port = h.connect("http://127.0.0.1/");
  expect_reconnecting(no_port, "proxy connect: bad proxy address", 1);
  leave_and_wait(no_port);
}

TEST(RelayDialTest, KeepsBytesAfterTheProxyHead) {
  testing::ProxyDouble proxy(1);
  proxy.set_script({"HTTP/1.0 200 OK\r\n\r\n", false, 0ms, "HELLO"});
  boost::asio::io_context io;
  std::string got;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        const UrlParts url{"relay1.hv.test", "/session/ws", 443, false};
        const NetEnvironment direct;  // named: GCC 12 mishandles such temporaries in a co_await
        auto stream = co_await relay_dial(url, proxy_address(proxy), direct, RelayTimings{});
        if (!stream) {
          ADD_FAILURE() << stream.error().reason;
          co_return;
        }
        got.resize(5);
        co_await boost::asio::async_read(stream->plain->next_layer(), boost::asio::buffer(got),
                                         boost::asio::use_awaitable);
      },
      [](std::exception_ptr e) { if (e) std::rethrow_exception(e); });
  io.run();
  EXPECT_EQ(got, "HELLO");
}

TEST(RelayDialTest, ServerNames) {
  EXPECT_TRUE(is_dns_name_or_address("relay1.hv.test"));
  EXPECT_TRUE(is_dns_name_or_address("127.0.0.1"));
  EXPECT_TRUE(is_dns_name_or_address("[::1]"));
  EXPECT_FALSE(is_dns_name_or_address("bad$host.hv.test"));
  EXPECT_FALSE(is_dns_name_or_address("a..b"));
  EXPECT_FALSE(is_dns_name_or_address(""));
  EXPECT_EQ(relay_request_target({"h", "/session/ws", 443, true}, "a+b", "c d", "&mode=recv"),
            "/session/ws?token=a%2Bb&cid=c%20d&v=1&mode=recv");
}

}  // namespace
}  // namespace hv::relay
