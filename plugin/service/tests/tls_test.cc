/*
 * Checks which server certificates the plug-in accepts, then runs its WebSocket over real TLS
 * connections to a relay double. The trust tests hand chains issued by a throwaway authority
 * straight to the verifying functions. The socket tests follow one path: a relay takes its
 * certificate from the fixture's authority, a test net carries the relay's port and that
 * authority's PEM to the socket, and an Events object records what the socket reports. Events must
 * be declared before the socket, so that the socket, which calls into it, is destroyed first.
 * Tests wait on predicates over the recorded state instead of sleeping.
 */
#include <gtest/gtest.h>
#include <mbedtls/x509_crt.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <mutex>
#include <thread>
#include <vector>

#include "plugin/service/src/web_socket.h"
#include "plugin/service/src/tls_trust.h"
#include "testing/notifier.h"
#include "testing/relay/plugin_net/plugin_test_net.h"
#include "testing/relay/relay_double.h"
#include "testing/relay/relay_test_net.h"
#include "testing/relay/test_ca.h"

namespace hv::plugin {
namespace {

using namespace std::chrono_literals;
using testing::TestCa;

// A parsed certificate chain for the trust functions.
struct Chain {
  explicit Chain(const std::string& pem) {
    // Initialising first lets the destructor free the chain even when parsing fails.
    mbedtls_x509_crt_init(&crt);
    // For PEM input the length must count the terminating zero, hence size() + 1. A positive
    // result means some certificates failed to parse, so only 0 counts as success.
    ok = mbedtls_x509_crt_parse(&crt, reinterpret_cast<const unsigned char*>(pem.c_str()), pem.size() + 1) == 0;
  }
  ~Chain() { mbedtls_x509_crt_free(&crt); }
  mbedtls_x509_crt crt;
  bool ok = false;
};

TEST(TrustTest, ChainMustReachTrustedRootNameHostAndServe) {
  const TestCa ca;
  // A second authority that the store does not hold; it issues for the same host name, so only the
  // issuer differs.
  const TestCa other("other ca");
  const auto trust = TrustStore::fromPem(ca.ca_pem());
  ASSERT_FALSE(trust->empty());
  const TestCa::CertOptions expired = TestCa::expired();
  TestCa::CertOptions notYet;
  // Validity starts one hour ahead, so the certificate is refused while its other properties are
  // in order.
  notYet.not_before = 1h;
  TestCa::CertOptions clientOnly;
  clientOnly.extended_usage = "clientAuth";
  const std::vector<std::string> hosts = {"relay1.hv.test"};
  // Each row after the first changes one thing, in the certificate or in the host asked for, so a
  // wrong result points to the check concerned. The empty host name must be refused, not taken as
  // "do not check the name".
  const struct {
    const char* name;
    std::string cert;
    const char* host;
    bool trusted;
  } kCases[] = {
      {"issued by the trusted authority", ca.issue(hosts).cert_pem, "relay1.hv.test", true},
      {"another host name", ca.issue(hosts).cert_pem, "relay1.evil.test", false},
      {"empty host name", ca.issue(hosts).cert_pem, "", false},
      {"another authority", other.issue(hosts).cert_pem, "relay1.hv.test", false},
      {"expired", ca.issue(hosts, expired).cert_pem, "relay1.hv.test", false},
      {"not valid yet", ca.issue(hosts, notYet).cert_pem, "relay1.hv.test", false},
      {"for clients only", ca.issue(hosts, clientOnly).cert_pem, "relay1.hv.test", false},
      {"the host only as the common name", ca.issue(hosts, TestCa::without_alt_names()).cert_pem, "relay1.hv.test",
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Chain chain(c.cert);
    // A chain that did not parse could be refused for the wrong reason, so parsing is checked
    // before the verdict.
    ASSERT_TRUE(chain.ok);
    EXPECT_EQ(verifyChainWithOs(&chain.crt, c.host, *trust), c.trusted);
  }
  Chain chain(ca.issue(hosts).cert_pem);
  // The certificate accepted in the first row fails here because the test authority is not among
  // the system's roots. The last check of this test shows that the system store is not merely
  // empty.
  EXPECT_FALSE(verifyChainWithOs(&chain.crt, "relay1.hv.test", *TrustStore::system()));
  EXPECT_FALSE(verifyChainWithOs(nullptr, "relay1.hv.test", *trust));
  EXPECT_FALSE(TrustStore::system()->empty());
}

// Calls the mbedTLS verify callback by hand. The third argument is the depth in the chain, with 0
// for the server's own certificate. The verdict travels in flags while the return value stays 0,
// since any other value would report a failure of the callback itself.
TEST(TrustTest, CallbackDropsFindingsAboveTheServer) {
  const TestCa ca;
  Chain good(ca.issue({"relay1.hv.test"}).cert_pem);
  Chain bad(TestCa("other ca").issue({"relay1.hv.test"}).cert_pem);
  const VerifyContext context{"relay1.hv.test", TrustStore::fromPem(ca.ca_pem())};
  // At depth 1 all incoming bits are cleared, even for a chain from the wrong authority; the
  // decision is left to the call at depth 0.
  uint32_t flags = 0x0F;
  EXPECT_EQ(osVerifyCallback(const_cast<VerifyContext*>(&context), &bad.crt, 1, &flags), 0);
  EXPECT_EQ(flags, 0u);
  // At depth 0 the store decides: a finding already set is dropped when the chain verifies against
  // it.
  flags = 0x01;
  EXPECT_EQ(osVerifyCallback(const_cast<VerifyContext*>(&context), &good.crt, 0, &flags), 0);
  EXPECT_EQ(flags, 0u);
  // For a refused chain the incoming bits are replaced, not added to: the result must equal
  // kNotTrustedFlag exactly.
  flags = 0x401;
  EXPECT_EQ(osVerifyCallback(const_cast<VerifyContext*>(&context), &bad.crt, 0, &flags), 0);
  EXPECT_EQ(flags, kNotTrustedFlag);
}

TEST(WebSocketUrlTest, SplitsHostPortAndTarget) {
  EXPECT_EQ(parseWebSocketUrl("wss://a.hv.test/session/ws?token=x&cid=y"),
            (WebSocketUrl{"a.hv.test", 443, "/session/ws?token=x&cid=y"}));
  // Without a port the URL means 443, and without a path the target is "/".
  EXPECT_EQ(parseWebSocketUrl("wss://a.hv.test:8443"), (WebSocketUrl{"a.hv.test", 8443, "/"}));
  // Ports run from 1 to 65535, so 0 and 65536 are the nearest values outside. A user part, a
  // scheme other than wss, an empty host and a space in the target are refused too.
  for (const char* bad : {"ws://a/", "wss://", "wss://:1/", "wss://a:0/", "wss://a:65536/", "wss://a:x/",
                          "wss://u@a/", "wss://a/ b"}) {
    EXPECT_FALSE(parseWebSocketUrl(bad)) << bad;
  }
}

// Records a socket's events for a test to wait on.
struct Events {
  // Guards the fields up to closeCode, which the handler writes while the test thread waits on
  // them.
  std::mutex mu;
  std::vector<WebSocketEvent::Kind> kinds;
  std::vector<std::string> texts;
  std::vector<std::string> binaries;
  // -1 means no error event yet. It cannot be 0, because 0 is what a failure before any HTTP
  // answer reports.
  int httpStatus = -1;
  int closeCode = -1;
  testing::Notifier notifier;

  // The returned handler keeps a pointer to this object, so the object must neither move nor go
  // away while a socket can still call it.
  WebSocket::Handler handler() {
    return [this](const WebSocketEvent& e) {
      {
        // The lock ends with the inner block, before notify, because the woken test takes the same
        // mutex to evaluate its predicate.
        std::lock_guard lock(mu);
        kinds.push_back(e.kind);
        if (e.kind == WebSocketEvent::Kind::kMessage) {
          (e.binary ? binaries : texts).emplace_back(e.data);
          EXPECT_EQ(e.wireSize, e.data.size());
        }
        if (e.kind == WebSocketEvent::Kind::kError) httpStatus = e.httpStatus;
        if (e.kind == WebSocketEvent::Kind::kClose) closeCode = e.closeCode;
      }
      notifier.notify();
    };
  }
  // Runs pred with mu held, so pred may read the fields but must not lock mu again.
  template <class P>
  bool wait(P pred) {
    return notifier.wait([&] {
      std::lock_guard lock(mu);
      return pred();
    });
  }
};

class WebSocketTest : public ::testing::Test {
 protected:
  // The URL names no port; the relay's actual port reaches the socket through plugin_test_net.
  std::string url() const { return "wss://" + std::string(testing::kTestRelayHost) + "/session/ws?token=t"; }
  TestCa ca_;
};

TEST_F(WebSocketTest, ExchangesMessagesWithTheRelay) {
  testing::RelayDouble relay(ca_);
  // The relay puts the connection's member number in place of $ME; the first connection gets 101,
  // as the check below shows.
  relay.set_welcome(R"({"t":"welcome","peer":$ME})");
  Events events;
  WebSocket socket(testing::plugin_test_net(relay.port(), ca_.ca_pem()));
  socket.start(url(), 6s, events.handler());
  ASSERT_TRUE(events.wait([&] { return events.texts.size() == 1; }));
  EXPECT_EQ(events.texts[0], R"({"t":"welcome","peer":101})");
  EXPECT_EQ(events.kinds.front(), WebSocketEvent::Kind::kOpen);
  // The first argument selects the kind: false sends text, true binary. The pong repeats ts but
  // not id.
  socket.send(false, R"({"id":1,"t":"ping","ts":5.5})");
  ASSERT_TRUE(events.wait([&] { return events.texts.size() == 2; }));
  EXPECT_EQ(events.texts[1], R"({"t":"pong","ts":5.5})");
  const auto conn = relay.connection(0);
  EXPECT_EQ(conn.target, "/session/ws?token=t");

  // 70000 is above 65535, so as a single frame this needs the 64-bit length form of the WebSocket
  // header.
  relay.send_binary(0, Bytes(70000, 0xAB));
  ASSERT_TRUE(events.wait([&] { return events.binaries.size() == 1; }));
  EXPECT_EQ(events.binaries[0], std::string(70000, '\xAB'));
  relay.close(0, 4010);
  ASSERT_TRUE(events.wait([&] { return events.closeCode >= 0; }));
  EXPECT_EQ(events.closeCode, 4010);
}

TEST_F(WebSocketTest, ClosesAfterQueuedMessages) {
  testing::RelayDouble relay(ca_);
  Events events;
  {
    WebSocket socket(testing::plugin_test_net(relay.port(), ca_.ca_pem()));
    socket.start(url(), 6s, events.handler());
    ASSERT_TRUE(events.wait([&] { return !events.kinds.empty(); }));
    socket.send(false, "first");
    socket.send(true, std::string(5784, 'x'));
    socket.send(false, "last");
    // The close must queue behind the three messages; if it overtook them, the relay would miss
    // some.
    socket.close(1000);
    ASSERT_TRUE(events.wait([&] { return events.closeCode >= 0; }));
  }
  // The close code arrives after the messages, so once it is there the relay's record of them is
  // complete.
  ASSERT_TRUE(relay.wait_until([&] { return relay.connection(0).close_code_received.has_value(); }));
  const auto conn = relay.connection(0);
  EXPECT_EQ(conn.texts, (std::vector<std::string>{"first", "last"}));
  ASSERT_EQ(conn.binaries.size(), 1u);
  EXPECT_EQ(conn.binaries[0].size(), 5784u);
  EXPECT_EQ(*conn.close_code_received, 1000);
}

// Messages wait for the upgrade in the order they were given, those given
// before the kit thread started included.
TEST_F(WebSocketTest, SendsBeforeTheUpgradeLeaveAfterItInOrder) {
  testing::RelayDouble relay(ca_);
  Events events;
  WebSocket socket(testing::plugin_test_net(relay.port(), ca_.ca_pem()));
  socket.send(false, "before start");
  socket.start(url(), 6s, events.handler());
  socket.send(true, std::string(5784, 'x'));
  socket.send(false, "after start");
  // The second text is the last message sent, so its arrival means the binary before it has been
  // handled as well.
  ASSERT_TRUE(relay.wait_until([&] { return relay.connection(0).texts.size() == 2; }));
  const auto conn = relay.connection(0);
  EXPECT_EQ(conn.texts, (std::vector<std::string>{"before start", "after start"}));
  // No binary came before the first text and one before the second, which proves the order across
  // the two kinds.
  EXPECT_EQ(conn.binaries_before_text, (std::vector<size_t>{0, 1}));
  // The relay can hold the last message before the socket has taken it off its count, so the test
  // waits for zero.
  EXPECT_TRUE(relay.wait_until([&] { return socket.bufferedAmount() == 0; }));
}

// Several threads at once, as the connection thread and the engine send:
// every message arrives, each thread's in its own order, and nothing stays
// counted as buffered.
TEST_F(WebSocketTest, SendersOnSeveralThreadsKeepEachTheirOrder) {
  testing::RelayDouble relay(ca_);
  Events events;
  WebSocket socket(testing::plugin_test_net(relay.port(), ca_.ca_pem()));
  socket.start(url(), 6s, events.handler());
  ASSERT_TRUE(events.wait([&] { return !events.kinds.empty(); }));
  constexpr int kSenders = 4;
  constexpr int kEach = 250;
  {
    // The threads join at the end of this block, so every send call has returned before the relay
    // is examined.
    std::vector<std::jthread> senders;
    for (int t = 0; t < kSenders; ++t) {
      senders.emplace_back([&socket, t] {
        // Index 7 gives 3 + 2 * 400 = 803 bytes; the lengths cycle through 3, 403, 803, 1203 and
        // 1603.
        for (int i = 0; i < kEach; ++i) {
          // Sender, then the index in two bytes; lengths vary.
          std::string payload(3 + size_t(i % 5) * 400, char(t));
          payload[1] = char(i >> 8);
          payload[2] = char(i & 0xFF);
          socket.send(true, std::move(payload));
        }
      });
    }
  }
  ASSERT_TRUE(relay.wait_until([&] { return relay.connection(0).binaries.size() == size_t(kSenders * kEach); }));
  // The index expected next from each sender. A lost, repeated or swapped message makes the
  // comparison below fail.
  int next[kSenders] = {};
  for (const Bytes& b : relay.connection(0).binaries) {
    // The size and the sender are checked first because b[0] then indexes next.
    ASSERT_GE(b.size(), 3u);
    ASSERT_LT(b[0], kSenders);
    const int index = b[1] << 8 | b[2];
    ASSERT_EQ(index, next[b[0]]) << "sender " << int(b[0]);
    // The length follows from the index, so a message cut short or joined to another is noticed.
    ASSERT_EQ(b.size(), 3 + size_t(index % 5) * 400);
    ++next[b[0]];
  }
  EXPECT_TRUE(relay.wait_until([&] { return socket.bufferedAmount() == 0; }));
}

TEST_F(WebSocketTest, ClosesOnAMessageAboveOneMebibyte) {
  testing::RelayDouble relay(ca_);
  Events events;
  WebSocket socket(testing::plugin_test_net(relay.port(), ca_.ca_pem()));
  socket.start(url(), 6s, events.handler());
  ASSERT_TRUE(relay.wait_until([&] { return relay.connection(0).open; }));
  // One byte above the limit is enough to make the socket close.
  relay.send_binary(0, Bytes(WebSocket::kMaxMessage + 1, 1));
  ASSERT_TRUE(events.wait([&] { return events.closeCode >= 0; }));
  // 1009 is the WebSocket code for a message too big; the local handler and the relay must both
  // see it.
  EXPECT_EQ(events.closeCode, 1009);
  ASSERT_TRUE(relay.wait_until([&] { return relay.connection(0).close_code_received.has_value(); }));
  EXPECT_EQ(*relay.connection(0).close_code_received, 1009);
}

TEST_F(WebSocketTest, ReportsTheStatusOfARefusedUpgrade) {
  testing::RelayDouble relay(ca_);
  // Set before the socket starts, so that the first upgrade request already meets the refusal.
  relay.refuse_upgrade(409);
  Events events;
  WebSocket socket(testing::plugin_test_net(relay.port(), ca_.ca_pem()));
  socket.start(url(), 6s, events.handler());
  ASSERT_TRUE(events.wait([&] { return events.httpStatus >= 0; }));
  EXPECT_EQ(events.httpStatus, 409);
}

TEST_F(WebSocketTest, UntrustedServersFailTheHandshake) {
  const TestCa other("other ca");
  const TestCa::CertOptions expired = TestCa::expired();
  TestCa::CertOptions clientOnly;
  clientOnly.extended_usage = "clientAuth";
  // Each row changes one property of the relay's certificate; the socket trusts ca_ throughout.
  const struct {
    const char* name;
    testing::RelayDoubleOptions options;
  } kCases[] = {
      {"another authority", {.cert_ca = &other}},
      {"another host name", {.cert_hosts = {"relay1.evil.test"}}},
      {"expired", {.cert_options = expired}},
      {"for clients only", {.cert_options = clientOnly}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::RelayDouble relay(ca_, c.options);
    Events events;
    WebSocket socket(testing::plugin_test_net(relay.port(), ca_.ca_pem()));
    socket.start(url(), 6s, events.handler());
    ASSERT_TRUE(events.wait([&] { return events.httpStatus >= 0; }));
    // 0 rather than an HTTP status: the TLS handshake failed, so no upgrade was answered and the
    // relay counted no connection.
    EXPECT_EQ(events.httpStatus, 0);
    EXPECT_EQ(relay.connection_count(), 0u);
  }
}

TEST_F(WebSocketTest, OneDeadlineCoversTheHandshake) {
  // A listener that accepts and never answers.
  boost::asio::io_context io;
  // Port 0 lets the system pick a free one. The system completes the TCP connection from the
  // listen queue, so the socket gets as far as TLS and then hears nothing.
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::address_v4::loopback(), 0});
  Events events;
  WebSocket socket(testing::plugin_test_net(silent.local_endpoint().port(), ca_.ca_pem()));
  socket.start(url(), 200ms, events.handler());
  ASSERT_TRUE(events.wait([&] { return events.httpStatus >= 0; }));
  EXPECT_EQ(events.httpStatus, 0);
}

TEST_F(WebSocketTest, ClosingNeverWaitsOnALookup) {
  Events events;
  ServiceNet net;  // no loopback map: the name is looked up
  // Held by pointer so that the test can destroy the socket at a chosen moment, while the lookup
  // may still be running.
  auto socket = std::make_unique<WebSocket>(net);
  // Names under .invalid are reserved and never resolve, so no server can answer.
  socket->start("wss://relay.invalid/session/ws", 6s, events.handler());
  socket.reset();  // joins at once whatever the lookup does
  SUCCEED();
}

}  // namespace
}  // namespace hv::plugin
